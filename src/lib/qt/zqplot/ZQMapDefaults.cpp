// The built-in layer definitions and templates of a map: a full set on the
// image base map, and a vector-only set for when the image files cannot be
// used.
#include <QList>
#include <QString>
#include <QStringList>

#include "ZQMap.h"
#include "basekit.h"
#include "zuerror.h"

namespace {

// Both sets define the coast outlines alike.
#define COAST_OUTLINES                                                                                  \
    "\tcoast_outlines &Arr{\n"                                                                          \
    "\t\tmapdata_source_file\tcoasts.vector.zmd\n\t\topacity\t\t1.0\n\t\tantialias\t1\n"                \
    "\t\ttype \t\tvector\n\t\tzq_layer\tvector\n\t\toutline_color\t\\#40000000\n"                       \
    "\t\toutline_linewidth\t0\n\t}\n"

// Defines every layer that the full set's templates name: two image grid layers, the water mask,
// the filled coasts, the coast outlines, the political borders, two river layers and shade. The
// $FILL_WATER and $FILL_LAND values stay in the text as written, and configure receives them
// unchanged.
const char *text1 =
    "maplayer_definitions &Arr{\n"
    "\tbluemarble &Arr{\n"
    "\t\tmapdata_source_file\t/opt/quorvane/data/maps/zmd/bluemarble.world.200407.v01.grid.zmd\n"
    "\t\topacity\t\t1.0\n\t\tgamma\t\t0.7\n\t\tlightmin\t0.1\n\t\tantialias\t0\n\t\ttype \t\tgrid\n"
    "\t\tzq_layer\timage\n\t}\n"
    "\tdem &Arr{\n"
    "\t\tmapdata_source_file\t/opt/quorvane/data/maps/zmd/srtm30.dem.world.v01.grid.zmd\n"
    "\t\topacity\t\t1.0\n\t\tantialias\t0\n\t\ttype \t\tgrid\n\t\tzq_layer\timage\n\t}\n"
    "\twater &Arr{\n"
    "\t\tmapdata_source_file\tcoasts.vector.zmd\n\t\topacity\t\t1.0\n\t\tantialias\t0\n\t\ttype \t\tvector_fill\n"
    "\t\tzq_layer\twater\n\t\toutline_linewidth\t-1\n\t\tbackground_color\t$FILL_WATER\n"
    "\t\tfill_color\t\t$FILL_LAND\n\t\ttransparent_color\t$FILL_LAND\n\t}\n"
    "\tcoasts &Arr{\n"
    "\t\tmapdata_source_file\tcoasts.vector.zmd\n\t\topacity\t\t1.0\n\t\tantialias\t1\n\t\ttype \t\tvector_fill\n"
    "\t\tzq_layer\tvector\n\t\toutline_linewidth\t1\n\t\toutline_color\t\t\\#000000\n"
    "\t\tbackground_color\t$FILL_WATER\n\t\tfill_color\t\t$FILL_LAND\n\t}\n"
    COAST_OUTLINES
    "\tpolitical &Arr{\n"
    "\t\tmapdata_source_file\tpolitical.vector.zmd\n\t\topacity\t\t1.0\n\t\tantialias\t1\n\t\ttype \t\tvector\n"
    "\t\tzq_layer\tvector\n\t\tlevels &Tbl{\n\t\t\t1\t\\#80ff0000\n\t\t\t0\t\\#8000a000\t3\n\t\t\t0\t\\#c0a52a2a\n\t\t}\n\t}\n"
    "\trivers &Arr{\n"
    "\t\tmapdata_source_file\trivers.vector.zmd\n\t\topacity\t\t1.0\n\t\tantialias\t1\n\t\ttype \t\tvector\n"
    "\t\tzq_layer\tvector\n\t\tlevels &Tbl{\n\t\t\t1\t\\#c0c0ff\n\t\t}\n\t}\n"
    "\trivers_image &Arr{\n"
    "\t\tmapdata_source_file\trivers.vector.zmd\n\t\topacity\t\t1.0\n\t\tantialias\t1\n\t\ttype \t\tvector\n"
    "\t\tzq_layer\tvector\n\t\tlevels &Tbl{\n\t\t\t1\t\\#400000ff\n\t\t\t1\t\\#400000ff\t3\n\t\t\t1\t\\#400000ff\t3\n\t\t}\n\t}\n"
    "\tshade &Arr{\n\t\topacity\t\t1.0\n\t\ttype \t\tshade\n\t\tzq_layer\tvector\n\t\tproj \t\tglobe\n\t}\n"
    "}\n";

// Each template lists, by name, layers that text1 defines. The bluemarble and dem templates draw
// rivers_image rather than rivers and leave out shade, while demw adds the water layer and shade
// over the dem.
const char *text2 =
    "maplayers_templates &Arr{\n"
    "\tvector &Arr{\n\t\tmaplayers &Tbl{\n\t\t\tcoasts\n\t\t\trivers\n\t\t\tpolitical\n\t\t\tshade\n\t\t}\n\t}\n"
    "\tvector_coasts &Arr{\n\t\tmaplayers &Tbl{\n\t\t\tcoasts\n\t\t\tcoast_outlines\n\t\t\trivers\n\t\t\tpolitical\n"
    "\t\t\tshade\n\t\t}\n\t}\n"
    "\tbluemarble &Arr{\n\t\tmaplayers &Tbl{\n\t\t\tbluemarble\n\t\t\trivers_image\n\t\t\tpolitical\n\t\t}\n\t}\n"
    "\tdem &Arr{\n\t\tmaplayers &Tbl{\n\t\t\tdem\n\t\t\trivers_image\n\t\t\tpolitical\n\t\t}\n\t}\n"
    "\tdemw &Arr{\n\t\tmaplayers &Tbl{\n\t\t\tdem\n\t\t\twater\n\t\t\trivers_image\n\t\t\tpolitical\n\t\t\tshade\n"
    "\t\t}\n\t}\n"
    "}\n";

// Holds the vector-only layer set: the layers of text1 without the two image grids, water and
// rivers_image, which no vector template uses. The first political level here gets a different
// colour from the one in text1.
const char *text3 =
    "maplayer_definitions &Arr{\n"
    "\tcoasts &Arr{\n"
    "\t\tmapdata_source_file\tcoasts.vector.zmd\n\t\topacity\t\t1.0\n\t\tantialias\t1\n\t\ttype \t\tvector_fill\n"
    "\t\tzq_layer\tvector\n\t\toutline_linewidth\t1\n\t\toutline_color\t\t\\#000000\n"
    "\t\tbackground_color\t$FILL_WATER\n\t\tfill_color\t\t$FILL_LAND\n\t}\n"
    // The vector_coasts template, a state of the base map button, draws
    // the coast outlines over the filled coasts: without them the button
    // would fail and leave the map with the coasts alone.
    COAST_OUTLINES
    "\tpolitical &Arr{\n"
    "\t\tmapdata_source_file\tpolitical.vector.zmd\n\t\topacity\t\t1.0\n\t\tantialias\t1\n\t\ttype \t\tvector\n"
    "\t\tzq_layer\tvector\n\t\tlevels &Tbl{\n\t\t\t1\t\\#ff0000\n\t\t\t0\t\\#8000a000\t3\n\t\t\t0\t\\#c0a52a2a\n\t\t}\n\t}\n"
    "\trivers &Arr{\n"
    "\t\tmapdata_source_file\trivers.vector.zmd\n\t\topacity\t\t1.0\n\t\tantialias\t1\n\t\ttype \t\tvector\n"
    "\t\tzq_layer\tvector\n\t\tlevels &Tbl{\n\t\t\t1\t\\#c0c0ff\n\t\t}\n\t}\n"
    "\tshade &Arr{\n\t\topacity\t\t1.0\n\t\ttype \t\tshade\n\t\tzq_layer\tvector\n\t\tproj \t\tglobe\n\t}\n"
    "}\n";

// Holds only the two templates whose layers text3 defines. A template that names a layer missing
// from text3 would be left undefined.
const char *text4 =
    "maplayers_templates &Arr{\n"
    "\tvector &Arr{\n\t\tmaplayers &Tbl{\n\t\t\tcoasts\n\t\t\trivers\n\t\t\tpolitical\n\t\t\tshade\n\t\t}\n\t}\n"
    "\tvector_coasts &Arr{\n\t\tmaplayers &Tbl{\n\t\t\tcoasts\n\t\t\tcoast_outlines\n\t\t\trivers\n\t\t\tpolitical\n"
    "\t\t\tshade\n\t\t}\n\t}\n"
    "}\n";


// One state of a taskbar button, as button() writes it. Description may be null or empty, and then
// no description line is written. A not_symbol of true adds show_not_symbol, which only the off
// states of the toggles use.
struct State {
    const char *name, *label, *description, *action, *background, *fill;
    int order;
    bool not_symbol;
};

// One button with states, in the taskbar's definition format. An action
// holding "; " is a list of lines.
QString button(const char *name, const char *description, const QList<State> &states)
{
    // Every button opens with the same fixed height of 26, followed by its description and an open
    // states table that the loop below fills.
    QString t = QString("\t%1 &Arr{\n\t\theight 26\n\t\tdescription %2\n\t\tstates &Arr{\n").arg(name, description);
    for (const State &st : states) {
        t += QString("\t\t\t%1 &Arr{\n\t\t\t\tlabel\t%2\n").arg(st.name, st.label);
        if (st.description && *st.description) t += QString("\t\t\t\tdescription\t%1\n").arg(st.description);
        // An action with no "; " gives a one-element list and is written as a single action line.
        // "configure maplayer_show rivers; configure maplayer_show rivers_image" splits into two
        // entries of an action table.
        QStringList lines = QString(st.action).split("; ");
        if (lines.size() == 1) {
            t += QString("\t\t\t\taction\t%1\n").arg(lines[0]);
        } else {
            t += "\t\t\t\taction &Tbl{\n";
            for (const QString &l : lines) t += "\t\t\t\t\t" + l + "\n";
            t += "\t\t\t\t}\n";
        }
        // The first arg fills %1 and %2 with the two colours, and the chained arg(int) then fills
        // the lowest remaining marker, %3. An order of 2, for example, gives "order\t2".
        t += QString("\t\t\t\topacity\t0.5\n\t\t\t\tbackground_color %1\n\t\t\t\tfill_color\t%2\n\t\t\t\torder\t%3\n")
                 .arg(st.background, st.fill)
                 .arg(st.order);
        if (st.not_symbol) t += "\t\t\t\tshow_not_symbol  yes\n";
        t += "\t\t\t}\n";
    }
    // Closes the states table and then the button itself, matching the two levels opened above.
    t += "\t\t}\n\t}\n";
    return t;
}

// A one-state button whose action table picks the zoom factor by the shift modifier: shift takes
// the first factor and no shift takes the second.
QString zoom_button(const char *name, const char *label, const char *description, const char *shift,
                    const char *notshift)
{
    return QString("\t%1 &Arr{\n\t\theight 26\n\t\tlabel\t%2\n\t\tdescription %3\n\t\taction &Tbl{\n"
                   "\t\t\tmod=shift configure zoom %4\n\t\t\tmod=notshift configure zoom %5\n\t\t}\n"
                   "\t\topacity\t0.5\n\t\tbackground_color \\#fff2e5\n\t\tfill_color\tblack\n\t}\n")
        .arg(name, label, description, shift, notshift);
}

// Text 5 (full) or 6 (vector only) of the button definitions.
QString button_definitions(bool vector_only)
{
    // The one escaped colour used as the background of nearly every state. zoom_button writes the
    // same text itself.
    const char *L = "\\#fff2e5";
    QList<State> base;
    if (!vector_only) {
        // With the image files available, the base map cycles through five templates, ordered 0 to
        // 4. The vector-only list below offers just the two templates that text4 defines, ordered
        // 1 and 2.
        base = {{"bluemarble", "BaB", "NASA Bluemarble", "configure maplayers_template bluemarble", "blue", "yellow", 0, false},
                {"dem", "BaD", "SRTM30 DEM", "configure maplayers_template dem", L, "black", 1, false},
                {"demw", "BaW", "SRTM30 DEM with water masks", "configure maplayers_template demw", L, "black", 2, false},
                {"vector", "BaV", "fill based on vector shorelines", "configure maplayers_template vector", L, "black", 3, false},
                {"vector_coasts", "BaVC", "fill based on vector shorelines with shorelines",
                 "configure maplayers_template vector_coasts", L, "black", 4, false}};
    } else {
        base = {{"vector", "BaV", "vector shorelines", "configure maplayers_template vector", L, "black", 1, false},
                {"vector_coasts", "BaVC", "fill based on vector shorelines with shorelines",
                 "configure maplayers_template vector_coasts", L, "black", 2, false}};
    }
    QString t = "map_buttons_definitions &Arr{\n";
    t += button("basemap", "base map", base);
    t += button("projection", "map projection",
                {{"globe", "PrGl", "globe projection", "configure projection globe", L, "blue", 0, false},
                 {"edp", "PrE", "equal distance projection", "configure projection edp", L, "blue", 1, false},
                 {"merc", "PrM", "Mercator projection", "configure projection merc", L, "blue", 2, false},
                 {"geog", "PrLL", "lat-lon projection", "configure projection geog", L, "blue", 3, false}});
    t += button("political", "toggle political",
                {{"on", "P", "", "configure maplayer_show political", L, "red", 0, false},
                 {"off", "P", "", "configure maplayer_hide political", L, "red", 1, true}});
    // In the full set, the image templates draw rivers_image instead of rivers, so the toggle must
    // show or hide both. Each of these states is therefore written as a two-line action.
    if (vector_only)
        t += button("rivers", "toggle rivers",
                    {{"on", "R", "", "configure maplayer_show rivers", L, "blue", 0, false},
                     {"off", "R", "", "configure maplayer_hide rivers", L, "blue", 1, true}});
    else
        t += button("rivers", "toggle rivers",
                    {{"on", "R", "", "configure maplayer_show rivers; configure maplayer_show rivers_image", L, "blue", 0, false},
                     {"off", "R", "", "configure maplayer_hide rivers; configure maplayer_hide rivers_image", L, "blue", 1, true}});
    t += button("nav", "show/hide navigator window",
                {{"auto", "NaA", "auto", "configure show_nav auto", L, "blue", 0, false},
                 {"on", "Na", "on", "configure show_nav on", L, "blue", 1, false},
                 {"off", "Na", "off", "configure show_nav off", L, "blue", 2, true}});
    // Shift zooms in by 2.0, and a plain click zooms in by 1.1.
    t += zoom_button("zoomin", "+", "zoom in", "2.0", "1.1");
    // The zoom-out factors are the reciprocals of the zoom-in ones. 1/1.1 is 0.90909..., so a
    // plain zoom out undoes a plain zoom in, and 0.5 undoes a shift zoom in.
    t += zoom_button("zoomout", "-", "zoom out", "0.5", "0.9090909090909");
    t += "}\n";
    return t;
}

// Text 7 (with the nav button) or 8 (without) of the button row.
QString button_row(bool with_nav)
{
    // Each row names a button from button_definitions. Only the projection row carries a fifth
    // field, edp.
    QString t = "map_buttons &Tbl{\n\tbasemap\t\tneb\t1.0v-2\t1.0v-2\t0\n\tprojection\tneb\t-1r-1   0r\tedp\n"
                "\tpolitical\tneb\t-1r-1   0r\n\trivers\t\tneb\t-1r-1   0r\n";
    // The nav button is always defined, but it is placed in the row only when the navigator is on.
    if (with_nav) t += "\tnav\t\tneb\t-1r-1   0r\n";
    t += "\tzoomin\t\tneb\t-1r-1   0r\n\tzoomout\t\tneb\t-1r-1   0r\n}\n";
    return t;
}

}  // namespace

// Tries the full image set first. If it fails, it falls back to the vector-only set, and it ends
// the process if even that cannot be configured. The button row is set last in both cases.
void ZQMap::setDefaults()
{
    // Without the image template the vector-only defaults replace what was
    // tried, complaints and all.
    const long mark = log_queue_mark();
    // Results of the first two calls go unchecked. A failure in them shows up only when the
    // bluemarble template is selected on the next line.
    configure("maplayer_definitions", text1, (char *)NULL);
    configure("define_maplayers_templates", text2, (char *)NULL);
    if (configure("maplayers_template", "bluemarble", (char *)NULL) >= 0) {
        // The byte array is held in a local so that constData stays valid for the whole configure
        // call.
        QByteArray b = button_definitions(false).toLocal8Bit();
        configure("map_taskbar_buttons_definitions", b.constData(), (char *)NULL);
        par.vector_only = 0;
    } else {
        log_flush_to_queue_mark(mark);
        QByteArray b = button_definitions(true).toLocal8Bit();
        // The || chain stops at the first failed call. Since no fallback remains, any failure here
        // is fatal.
        if (configure("maplayer_definitions", text3, (char *)NULL) < 0 ||
            configure("define_maplayers_templates", text4, (char *)NULL) < 0 ||
            configure("maplayers_template", "vector", (char *)NULL) < 0 ||
            configure("map_taskbar_buttons_definitions", b.constData(), (char *)NULL) < 0)
            zu_die(0, "ZQMap::setDefaults: Cannot set default parameters.\n");
        // Records which set is in force for other code that reads par.
        par.vector_only = 1;
    }
    // The row is configured after the button definitions in both branches, so every name it lists
    // is already defined.
    QByteArray row = button_row(par.with_navigator != 0).toLocal8Bit();
    if (configure("map_taskbar_buttons", row.constData(), (char *)NULL) < 0)
        zu_die(0, "ZQMap::setDefaults: Cannot set default parameters.\n");
}
