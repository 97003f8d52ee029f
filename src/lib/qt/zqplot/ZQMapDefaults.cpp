// The built-in layer definitions and templates of a map: a full set on the
// image base map, and a vector-only set for when the image files cannot be
// used.
#include "ZQMap.h"
#include "zuerror.h"

namespace {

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
    "\tcoast_outlines &Arr{\n"
    "\t\tmapdata_source_file\tcoasts.vector.zmd\n\t\topacity\t\t1.0\n\t\tantialias\t1\n\t\ttype \t\tvector\n"
    "\t\tzq_layer\tvector\n\t\toutline_color\t\\#40000000\n\t\toutline_linewidth\t0\n\t}\n"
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

const char *text3 =
    "maplayer_definitions &Arr{\n"
    "\tcoasts &Arr{\n"
    "\t\tmapdata_source_file\tcoasts.vector.zmd\n\t\topacity\t\t1.0\n\t\tantialias\t1\n\t\ttype \t\tvector_fill\n"
    "\t\tzq_layer\tvector\n\t\toutline_linewidth\t1\n\t\toutline_color\t\t\\#000000\n"
    "\t\tbackground_color\t$FILL_WATER\n\t\tfill_color\t\t$FILL_LAND\n\t}\n"
    "\tpolitical &Arr{\n"
    "\t\tmapdata_source_file\tpolitical.vector.zmd\n\t\topacity\t\t1.0\n\t\tantialias\t1\n\t\ttype \t\tvector\n"
    "\t\tzq_layer\tvector\n\t\tlevels &Tbl{\n\t\t\t1\t\\#ff0000\n\t\t\t0\t\\#8000a000\t3\n\t\t\t0\t\\#c0a52a2a\n\t\t}\n\t}\n"
    "\trivers &Arr{\n"
    "\t\tmapdata_source_file\trivers.vector.zmd\n\t\topacity\t\t1.0\n\t\tantialias\t1\n\t\ttype \t\tvector\n"
    "\t\tzq_layer\tvector\n\t\tlevels &Tbl{\n\t\t\t1\t\\#c0c0ff\n\t\t}\n\t}\n"
    "\tshade &Arr{\n\t\topacity\t\t1.0\n\t\ttype \t\tshade\n\t\tzq_layer\tvector\n\t\tproj \t\tglobe\n\t}\n"
    "}\n";

const char *text4 =
    "maplayers_templates &Arr{\n"
    "\tvector &Arr{\n\t\tmaplayers &Tbl{\n\t\t\tcoasts\n\t\t\trivers\n\t\t\tpolitical\n\t\t\tshade\n\t\t}\n\t}\n"
    "\tvector_coasts &Arr{\n\t\tmaplayers &Tbl{\n\t\t\tcoasts\n\t\t\tcoast_outlines\n\t\t\trivers\n\t\t\tpolitical\n"
    "\t\t\tshade\n\t\t}\n\t}\n"
    "}\n";

}  // namespace

void ZQMap::setDefaults()
{
    configure("maplayer_definitions", text1, (char *)NULL);
    configure("define_maplayers_templates", text2, (char *)NULL);
    if (configure("maplayers_template", "bluemarble", (char *)NULL) >= 0) {
        // The taskbar's buttons are installed when the taskbar is part of
        // the build; until then the map has layers and templates only.
        par.vector_only = 0;
        return;
    }
    zu_clear_register(0);
    if (configure("maplayer_definitions", text3, (char *)NULL) < 0 ||
        configure("define_maplayers_templates", text4, (char *)NULL) < 0 ||
        configure("maplayers_template", "vector", (char *)NULL) < 0)
        zu_die(0, "ZQMap::setDefaults: configure() error.\n");
    par.vector_only = 1;
}
