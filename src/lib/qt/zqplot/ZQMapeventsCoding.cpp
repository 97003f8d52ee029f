// The glyph coding of a map of events (the data values that drive coded
// style items: ages, depths, magnitudes, residuals) and the built-in texts
// that setDefaults installs: style items, glyph definitions, the event
// buttons of the taskbar and their rows.

#include <float.h>
#include <math.h>

#include "ZQGlyph.h"
#include "ZQMapevents.h"
#include "sysdep.h"
#include "tabdb.h"
#include "zelkutil.h"

namespace {

// Reads one number field of a scratch row; failures leave the value as
// it was (they are not reported).
double field(DbCursor cursor, const char *name)
{
    double value = 0.0;
    db_get_values(cursor, NULL, name, &value, (char *)NULL);
    return value;
}

// Depth (from the origin row), age and magnitude of an origin.
int origin_value(const ZQMapevents *m, ZQXVClient *client, XVOrigin *origin, double magnitude, const QString &coding,
                 double age_reference, double *value)
{
    if (coding == QLatin1String("magnitude")) {
        *value = magnitude;
        return 1;
    }
    // The origin's time is kept with the record as read from its row, so
    // ages need no row read: coding runs for every glyph at every rebuild.
    if (coding == QLatin1String("age")) {
        *value = age_reference - origin->time;
        return 1;
    }
    if (coding != QLatin1String("depth")) return 0;
    if (m->depth_read.origin != nullptr && m->depth_read.origin == origin) {
        *value = m->depth_read.depth;
        return 1;
    }
    DbCursor dborigin;
    client->getDbCursor(origin, &dborigin, nullptr);
    *value = field(dborigin, "depth");
    return 1;
}

}  // namespace

// Only the outermost gathering collects anything. If another gathering has already installed its
// rows, this one sets its own m to null, so it installs nothing and its destructor says nothing.
// Rows met inside nested makings are then said once, together, when the outermost gathering ends.
ZQMapevents::UncodableGathering::UncodableGathering(ZQMapevents *m) : m(m)
{
    // The outermost making gathers.
    if (m != nullptr && m->uncodable_rows != nullptr) this->m = nullptr;
    // Points the map at this object's own rows. The pointer is valid only while this gathering
    // lives, which is why the destructor clears it.
    if (this->m != nullptr) m->uncodable_rows = &rows;
}

// An inner gathering, whose m was nulled in the constructor, neither clears the pointer nor
// reports, so the outer collection goes on undisturbed.
ZQMapevents::UncodableGathering::~UncodableGathering()
{
    if (m == nullptr) return;
    // Cleared before saying, so that no coding call made after this point writes into rows that
    // are about to be destroyed; such calls complain directly instead.
    m->uncodable_rows = nullptr;
    // Reports everything gathered during the making, at most one complaint per table and coding
    // pair, or one per row when the rows were few.
    rows.say();
}

// Each kind is keyed by a (table, coding) pair. A kind with few rows gets one complaint per row. A
// larger kind gets a single summary naming the stored rows and counting the rest. For example, if
// named were 3 and five event depths failed, the summary reads "5 events have a depth ... (event 1
// (inf), event 2 (inf), event 3 (inf) and 2 more)".
void ZQMapevents::UncodableRows::say()
{
    for (const auto &[what, kind] : kinds) {
        const char *table = what.first.c_str(), *coding = what.second.c_str();
        // Rows are stored only while fewer than named are held, but every row is counted. So when
        // count is at most named, every counted row is in named and none is lost by listing them
        // one by one.
        if (kind.count <= ZQ_PlaceSaying::named) {
            for (const std::string &row : kind.named) {
                // "event 12 (1e+300)": the number after the row's name.
                const size_t open = row.find(" (");
                zu_complain(0,
                            "ZQMapevents: the %s of %s%s is no number its glyph can be styled from; the glyph is "
                            "not drawn. Said once.\n",
                            coding, row.substr(0, open).c_str(), row.substr(open).c_str());
            }
            // A kind small enough to be listed row by row gets no summary as well.
            continue;
        }
        // Names are joined with ", ", e.g. "a, b, c".
        std::string names;
        for (size_t i = 0; i < kind.named.size(); i++) names += (i > 0 ? ", " : "") + kind.named[i];
        // The "more" count is positive here, because count exceeds named, which is at least the
        // number of stored names.
        names += " and " + std::to_string(kind.count - kind.named.size()) + " more";
        zu_complain(0,
                    "ZQMapevents: %zu %ss have a %s no glyph can be styled from (%s); their glyphs are not drawn. "
                    "Said once.\n",
                    kind.count, table, coding, names.c_str());
    }
    // Emptied so that a second call does not repeat what was already said.
    kinds.clear();
}

// Supplies the data value behind a coded style item. user_data is the ZQMapevents and
// glyph->par.client_data is the record the glyph stands for. The function returns 1 with *value
// set, or 0 when this definition and coding pair has no value here or its record is missing.
// Definitions are matched by name in a fixed order. "events_detections" is tested before the
// "events" prefix, which it also carries. Names such as "event_origins" or "origins_pref_bb" fall
// to the "origins" test. Names like "arrivals_def" match no branch and return 0.
int ZQMapevents::coding_callback(ZQGlyph *glyph, QString definition, QString coding, double *value,
                                 void *user_data)
{
    // Null pointers give 0 at once, before anything is written through value.
    ZQMapevents *m = static_cast<ZQMapevents *>(user_data);
    if (m == nullptr || glyph == nullptr || value == nullptr) return 0;
    // A value a coded style cannot be made of (beyond the range of the
    // coding inputs, or no number) leaves its glyph undrawn (see
    // ZQGlyph::codable): said here, where the row is known, once per row
    // and coding.
    auto checked_value = [&](const char *table, long id, int rc) {
        // Any result other than 1 means no value was set, so there is nothing to check and the
        // code is passed back unchanged.
        if (rc != 1) return rc;
        // The key names the row and the coding, e.g. "event 12 depth", so the same row can be said
        // once for depth and once for age.
        auto key_of = [&]() { return QStringLiteral("%1 %2 %3").arg(QLatin1String(table)).arg(id).arg(coding); };
        // NaN fails this comparison, so it counts as uncodable along with infinities and finite
        // values beyond float range, such as 1e300. The returned code stays 1 whatever is said;
        // only the saying depends on the check.
        if (fabs(*value) <= FLT_MAX) {
            // A row mended is forgotten, so that spoiling it anew is said
            // anew. Cheap while nothing is remembered: the common case.
            if (!m->said_uncodable.isEmpty()) m->said_uncodable.remove(key_of());
            return rc;
        }
        const QString key = key_of();
        // A row already said stays silent until it is mended or the memory is cleared.
        if (m->said_uncodable.contains(key)) return rc;
        // Keeps the memory bounded. On reaching the bound everything is forgotten, so rows said
        // before may be said once more later.
        if ((size_t)m->said_uncodable.size() >= ZQ_PlaceMemory::bound) m->said_uncodable.clear();
        // Remembered before it is said, whether it is gathered or complained about at once.
        m->said_uncodable.insert(key);
        // In the C form whatever the locale.
        const QByteArray text = QByteArray::number(*value, 'g', 6);
        const std::string what = coding.toStdString();
        // Inside a gathering the row is only collected, and the gathering's end says it together
        // with the others.
        if (m->uncodable_rows != nullptr) {
            UncodableRows::Kind &kind = m->uncodable_rows->kinds[std::make_pair(std::string(table), what)];
            // Only the first named rows of a kind keep their text; later rows only raise the count
            // reported as "more".
            if (kind.named.size() < ZQ_PlaceSaying::named)
                kind.named.push_back(std::string(table) + " " + std::to_string(id) + " (" + text.constData() + ")");
            kind.count++;
            return rc;
        }
        // Outside any gathering each new uncodable row is complained about at once.
        zu_complain(0,
                    "ZQMapevents: the %s of %s %ld (%s) is no number its glyph can be styled from; the glyph is "
                    "not drawn. Said once.\n",
                    what.c_str(), table, id, text.constData());
        return rc;
    };
    // The rows are read through the client's scratch records: without a
    // client there is no data behind a glyph.
    ZQXVClient *client = m->par.client;
    void *data = glyph->par.client_data;
    if (client == nullptr || data == nullptr) return 0;
    // With age_ref_now set, a non-zero age_now is used, and 0.0 falls back to the current time;
    // otherwise the fixed age_reference is used. It is computed on every call, even for codings
    // that never use it.
    double age_reference =
        m->par.age_ref_now ? (m->par.age_now != 0.0 ? m->par.age_now : time_now()) : m->par.age_reference;

    // Detections code only age. Their time is read from the detection's row on each call. A failed
    // read leaves the time at 0.0, which makes the age equal to the reference itself, still a
    // finite number.
    if (definition == QLatin1String("events_detections")) {
        if (coding != QLatin1String("age")) return 0;
        DbCursor dbdetection;
        client->getDbCursor(static_cast<XVDetection *>(data), &dbdetection, nullptr);
        *value = age_reference - field(dbdetection, "time");
        // The result is always 1 here, so only the value's range decides whether the row is said.
        // The detection's record number serves as its id.
        return checked_value("detection row", static_cast<XVDetection *>(data)->recno_detection, 1);
    }
    // Event glyphs are coded from their preferred origin, but the magnitude is the event's own. An
    // event without a preferred origin gives 0 and is not said.
    if (definition.startsWith(QLatin1String("events"))) {
        XVEvent *event = static_cast<XVEvent *>(data);
        XVOrigin *origin = XVClient::getPreferredOrigin(event);
        // Returned before checked_value, so no uncodable saying happens for such events.
        if (origin == nullptr) return 0;
        // Rows are said under the event's evid, although depth and age come from its origin.
        return checked_value("event", event->evid,
                             origin_value(m, client, origin, event->magnitude, coding, age_reference, value));
    }
    // Origin glyphs use the origin record's own magnitude.
    if (definition.contains(QLatin1String("origins"))) {
        XVOrigin *origin = static_cast<XVOrigin *>(data);
        return checked_value("origin", origin->orid,
                             origin_value(m, client, origin, origin->magnitude, coding, age_reference, value));
    }
    // Residuals are taken from the detection record with no row read. They are returned directly,
    // without the range check, so nothing is said for these rows.
    if (definition.startsWith(QLatin1String("arrivals_detections"))) {
        // Any other coding gives 0 for arrival detections.
        if (coding != QLatin1String("residual")) return 0;
        XVDetection *detection = static_cast<XVDetection *>(data);
        *value = fmin(fabs(detection->presidual), fabs(detection->sresidual));
        // fmin returns the other operand when one is NaN. With a P residual of -3.2 and an S
        // residual of 1.5, the value is 1.5.
        return 1;
    }
    // Definitions that match none of the names above have no coded value.
    return 0;
}

// ------------------------------------------------------------ built-in texts
// Colour texts carry a backslash before the hash sign, which would
// otherwise start a comment.

const char *const ZQMapevents::default_gcitem_definitions =
    "glyphs_gcitem_definitions &Arr{\n"
    "\tsymbol:events\tcircle\n"
    "\tsymbol:events_bb\tbeachball\n"
    "\tsymbol:origins\tcircle\n"
    "\tsymbol:origins_bb\tbeachball\n"
    "\tsymbol:arrivals\ttriangle\n"
    "\tsymbol:events_detections\ttriangle\n"
    "\tsize:constant\tconstant\t20\n"
    "\tsize:events\tconstant\t10\n"
    "\tsize:events_bb\tconstant\t20\n"
    "\tsize:origins\tconstant\t20\n"
    "\tsize:origins_pref\tconstant\t30\n"
    "\tsize:arrivals\tconstant\t10\n"
    "\tsize:event_origins\tconstant\t30\n"
    "\tsize:events_detections\tage\t0.0,25.0:1800.0,12.0:12.0:25.0\n"
    "\tsize:magnitude\tmagnitude\t4.0,10:7.0,50:10:100\n"
    "\tsize:arrivals_detections\tresidual\t5.0,20:5.01,15:15:20\n"
    "\tfill_color:constant\tconstant\t\\#a0a0a0\n"
    "\tfill_color:constant2\tconstant\t\\#d0d0d0\n"
    "\tfill_color:depth\tdepth\t0.0,240.0:650.0,0.0;1.0;0.8\n"
    "\tfill_color:depthbb\tdepth\t0.0,240.0:650.0,0.0;1.0;0.8\n"
    "\tfill_color:depthbbnode\tdepth\t0.0,240.0:650.0,0.0;1.0;0.7\n"
    "\tfill_color:arrivals_def\tconstant\tmagenta\n"
    "\tfill_color:arrivals_ndef\tconstant\torange\n"
    "\tfill_color:arrivals_detections\tconstant\tcyan\n"
    "\tfill_color:arrivals_detections_late\tconstant\tyellow\n"
    "\tfill_color:events_detections\tconstant\tmagenta\n"
    "\toutline_color:events\tconstant\t\\#80000000\n"
    "\toutline_color:events_selected\tconstant\tred\n"
    "\toutline_color:origins_pref\tconstant\tred\n"
    "\toutline_linewidth:0\tconstant\t0.5\n"
    "\toutline_linewidth:3\tconstant\t3.0\n"
    "\toutline_linewidth:none\tconstant\t-1.0\n"
    "\topacity:1\tconstant\t1.0\n"
    "\topacity:age1y\tage\t0.0,1.0:31536000.0,0.0:0.0:1.0\n"
    "\topacity:age1m\tage\t0.0,1.0:2592000.0,0.0:0.0:1.0\n"
    "\topacity:age1w\tage\t0.0,1.0:604800.0,0.0:0.0:1.0\n"
    "\topacity:age1d\tage\t0.0,1.0:86400.0,0.0:0.0:1.0\n"
    "\topacity:age1h\tage\t0.0,1.0:3600.0,0.0:0.0:1.0\n"
    "\topacity:arrivals_detections\tresidual\t5.0,1:10.0,0.4:0.4:1\n"
    "\topacity:events_detections\tage\t0.0,1:3600.0,0.0:0.0:1\n"
    "}\n";

// Each named table lists style items by the names defined in default_gcitem_definitions. A renamed
// item must be renamed here too, and in the button actions that name it. The table names are the
// ones the symbol button's set_gc_definitions actions pair up, e.g. events with events_bb.
const char *const ZQMapevents::default_gc_definitions =
    "glyphs_gc_definitions &Arr{\n"
    "\tevents &Tbl{\n"
    "\t\tsymbol:events\n"
    "\t\tsize:events\n"
    "\t\tfill_color:depth\n"
    "\t\toutline_linewidth:0\n"
    "\t\toutline_color:events\n"
    "\t\topacity:age1y\n"
    "\t}\n"
    "\tevents_bb &Tbl{\n"
    "\t\tsymbol:events_bb\n"
    "\t\tsize:events_bb\n"
    "\t\tfill_color:depthbb\n"
    "\t\toutline_linewidth:0\n"
    "\t\toutline_color:events\n"
    "\t\topacity:age1y\n"
    "\t\tfill_color:depthbbnode\n"
    "\t\toutline_linewidth:0\n"
    "\t}\n"
    "\tevents_selected &Tbl{\n"
    "\t\tsymbol:events\n"
    "\t\tsize:events\n"
    "\t\tfill_color:depth\n"
    "\t\toutline_linewidth:3\n"
    "\t\toutline_color:events_selected\n"
    "\t\topacity:age1y\n"
    "\t}\n"
    "\tevents_selected_bb &Tbl{\n"
    "\t\tsymbol:events_bb\n"
    "\t\tsize:events_bb\n"
    "\t\tfill_color:depthbb\n"
    "\t\toutline_linewidth:3\n"
    "\t\toutline_color:events_selected\n"
    "\t\topacity:age1y\n"
    "\t\tfill_color:depthbbnode\n"
    "\t\toutline_linewidth:0\n"
    "\t}\n"
    "\tevents_detections &Tbl{\n"
    "\t\tsymbol:events_detections\n"
    "\t\tsize:events_detections\n"
    "\t\tfill_color:events_detections\n"
    "\t\toutline_linewidth:0\n"
    "\t\toutline_color:events\n"
    "\t\topacity:events_detections\n"
    "\t}\n"
    "\torigins &Tbl{\n"
    "\t\tsymbol:origins\n"
    "\t\tsize:origins\n"
    "\t\tfill_color:depth\n"
    "\t\toutline_linewidth:0\n"
    "\t\toutline_color:events\n"
    "\t\topacity:1\n"
    "\t}\n"
    "\torigins_pref &Tbl{\n"
    "\t\tsymbol:origins\n"
    "\t\tsize:origins_pref\n"
    "\t\tfill_color:depth\n"
    "\t\toutline_linewidth:3\n"
    "\t\toutline_color:origins_pref\n"
    "\t\topacity:1\n"
    "\t}\n"
    "\torigins_bb &Tbl{\n"
    "\t\tsymbol:origins_bb\n"
    "\t\tsize:origins\n"
    "\t\tfill_color:depth\n"
    "\t\toutline_linewidth:0\n"
    "\t\toutline_color:events\n"
    "\t\topacity:1\n"
    "\t\tfill_color:depthbbnode\n"
    "\t}\n"
    "\torigins_pref_bb &Tbl{\n"
    "\t\tsymbol:origins_bb\n"
    "\t\tsize:origins_pref\n"
    "\t\tfill_color:depth\n"
    "\t\toutline_linewidth:3\n"
    "\t\toutline_color:events\n"
    "\t\topacity:1\n"
    "\t\tfill_color:depthbbnode\n"
    "\t\toutline_linewidth:0\n"
    "\t}\n"
    "\tarrivals_def &Tbl{\n"
    "\t\tsymbol:arrivals\n"
    "\t\tsize:arrivals\n"
    "\t\tfill_color:arrivals_def\n"
    "\t\toutline_linewidth:none\n"
    "\t\toutline_color:events\n"
    "\t\topacity:1\n"
    "\t}\n"
    "\tarrivals_ndef &Tbl{\n"
    "\t\tsymbol:arrivals\n"
    "\t\tsize:arrivals\n"
    "\t\tfill_color:arrivals_ndef\n"
    "\t\toutline_linewidth:none\n"
    "\t\toutline_color:events\n"
    "\t\topacity:1\n"
    "\t}\n"
    "\tarrivals_detections &Tbl{\n"
    "\t\tsymbol:arrivals\n"
    "\t\tsize:arrivals_detections\n"
    "\t\tfill_color:arrivals_detections\n"
    "\t\toutline_linewidth:0\n"
    "\t\toutline_color:events\n"
    "\t\topacity:arrivals_detections\n"
    "\t}\n"
    "\tarrivals_detections_late &Tbl{\n"
    "\t\tsymbol:arrivals\n"
    "\t\tsize:arrivals_detections\n"
    "\t\tfill_color:arrivals_detections_late\n"
    "\t\toutline_linewidth:0\n"
    "\t\toutline_color:events\n"
    "\t\topacity:arrivals_detections\n"
    "\t}\n"
    "}\n";

// Each button has a height, a description and named states. A state's action is either a single
// configure line or a table of them. The color, size and fader states rewrite style items inside
// the tables of default_gc_definitions by item name, and each action table ends by asking for
// displays to be updated. The fader states touch only the events tables and update only the events
// display, so the origin tables keep opacity:1. The size states also set the selection opacity and
// size factors together with the size items.
const char *const ZQMapevents::default_buttons_definitions =
    "mapevents_buttons_definitions &Arr{\n"
    "\trt &Arr{\n"
    "\t\theight\t26\n"
    "\t\tdescription\treal-time processing\n"
    "\t\tstates &Arr{\n"
    "\t\t\tnone &Arr{\n"
    "\t\t\t\tlabel\tRt\n"
    "\t\t\t\tdescription\tno real-time processing\n"
    "\t\t\t\taction &Tbl{\n"
    "\t\t\t\t\tconfigure update_interval 0\n"
    "\t\t\t\t\tconfigure auto_show_event no\n"
    "\t\t\t\t}\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color\t\\#a0ffa0\n"
    "\t\t\t\tfill_color\tblack\n"
    "\t\t\t\torder\t0\n"
    "\t\t\t\tshow_not_symbol\tyes\n"
    "\t\t\t}\n"
    "\t\t\trt &Arr{\n"
    "\t\t\t\tlabel\tRt\n"
    "\t\t\t\tdescription\tenable real-time processing\n"
    "\t\t\t\taction &Tbl{\n"
    "\t\t\t\t\tconfigure update_interval 10\n"
    "\t\t\t\t\tconfigure auto_show_event no\n"
    "\t\t\t\t}\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color\t\\#a0ffa0\n"
    "\t\t\t\tfill_color\tblack\n"
    "\t\t\t\torder\t1\n"
    "\t\t\t}\n"
    "\t\t\trtp &Arr{\n"
    "\t\t\t\tlabel\tRtE\n"
    "\t\t\t\tdescription\tenable real-time processing plus auto show event\n"
    "\t\t\t\taction &Tbl{\n"
    "\t\t\t\t\tconfigure update_interval 10\n"
    "\t\t\t\t\tconfigure auto_show_event yes\n"
    "\t\t\t\t}\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color\t\\#a0ffa0\n"
    "\t\t\t\tfill_color\tblack\n"
    "\t\t\t\torder\t1\n"
    "\t\t\t}\n"
    "\t\t}\n"
    "\t}\n"
    "\tautoc &Arr{\n"
    "\t\theight\t26\n"
    "\t\tdescription\tautomatic event centering\n"
    "\t\tstates &Arr{\n"
    "\t\t\tnone &Arr{\n"
    "\t\t\t\tlabel\tXvC\n"
    "\t\t\t\tdescription\tno event automatic centering\n"
    "\t\t\t\taction\tconfigure auto_center no\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color\t\\#a0ffa0\n"
    "\t\t\t\tfill_color\tblack\n"
    "\t\t\t\torder\t0\n"
    "\t\t\t\tshow_not_symbol\tyes\n"
    "\t\t\t}\n"
    "\t\t\tdepth &Arr{\n"
    "\t\t\t\tlabel\tXvC\n"
    "\t\t\t\tdescription\tenable event automatic centering\n"
    "\t\t\t\taction\tconfigure auto_center yes\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color\t\\#a0ffa0\n"
    "\t\t\t\tfill_color\tblack\n"
    "\t\t\t\torder\t1\n"
    "\t\t\t}\n"
    "\t\t}\n"
    "\t}\n"
    "\tsymbol &Arr{\n"
    "\t\theight\t26\n"
    "\t\tdescription\tsymbol coding\n"
    "\t\tstates &Arr{\n"
    "\t\t\tcircle &Arr{\n"
    "\t\t\t\tlabel\tSyC\n"
    "\t\t\t\tdescription\tcircle\n"
    "\t\t\t\taction &Tbl{\n"
    "\t\t\t\t\tconfigure set_gc_definitions events=events,events\n"
    "\t\t\t\t\tconfigure set_gc_definitions events_selected=events_selected,events_selected\n"
    "\t\t\t\t\tconfigure set_gc_definitions origins=origins,origins\n"
    "\t\t\t\t\tconfigure set_gc_definitions origins_pref=origins_pref,origins_pref\n"
    "\t\t\t\t\tconfigure update_displays all\n"
    "\t\t\t\t}\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color\t\\#a0ffa0\n"
    "\t\t\t\tfill_color\tblack\n"
    "\t\t\t\torder\t0\n"
    "\t\t\t}\n"
    "\t\t\tbeachball &Arr{\n"
    "\t\t\t\tlabel\tSyBB\n"
    "\t\t\t\tdescription\tbeachballs\n"
    "\t\t\t\taction &Tbl{\n"
    "\t\t\t\t\tconfigure set_gc_definitions events=events,events_bb\n"
    "\t\t\t\t\tconfigure set_gc_definitions events_selected=events_selected,events_selected_bb\n"
    "\t\t\t\t\tconfigure set_gc_definitions origins=origins,origins_bb\n"
    "\t\t\t\t\tconfigure set_gc_definitions origins_pref=origins_pref,origins_pref_bb\n"
    "\t\t\t\t\tconfigure update_displays all\n"
    "\t\t\t\t}\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color\t\\#a0ffa0\n"
    "\t\t\t\tfill_color\tblack\n"
    "\t\t\t\torder\t1\n"
    "\t\t\t}\n"
    "\t\t}\n"
    "\t}\n"
    "\tcolor &Arr{\n"
    "\t\theight\t26\n"
    "\t\tdescription\tcolor coding\n"
    "\t\tstates &Arr{\n"
    "\t\t\tnone &Arr{\n"
    "\t\t\t\tlabel\tCl\n"
    "\t\t\t\tdescription\tno color coding\n"
    "\t\t\t\taction &Tbl{\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events=fill_color:constant\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events_bb=fill_color:constant,fill_color:constant2\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events_selected=fill_color:constant\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events_selected_bb=fill_color:constant,fill_color:constant2\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions origins=fill_color:constant\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions origins_bb=fill_color:constant,fill_color:constant2\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions origins_pref=fill_color:constant\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions origins_pref_bb=fill_color:constant,fill_color:constant2\n"
    "\t\t\t\t\tconfigure update_displays all\n"
    "\t\t\t\t}\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color\t\\#a0ffa0\n"
    "\t\t\t\tfill_color\tblack\n"
    "\t\t\t\torder\t0\n"
    "\t\t\t\tshow_not_symbol\tyes\n"
    "\t\t\t}\n"
    "\t\t\tdepth &Arr{\n"
    "\t\t\t\tlabel\tClD\n"
    "\t\t\t\tdescription\tdepth coding\n"
    "\t\t\t\taction &Tbl{\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events=fill_color:depth\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events_bb=fill_color:depthbb,fill_color:depthbbnode\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events_selected=fill_color:depth\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events_selected_bb=fill_color:depthbb,fill_color:depthbbnode\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions origins=fill_color:depth\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions origins_bb=fill_color:depthbb,fill_color:depthbbnode\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions origins_pref=fill_color:depth\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions origins_pref_bb=fill_color:depthbb,fill_color:depthbbnode\n"
    "\t\t\t\t\tconfigure update_displays all\n"
    "\t\t\t\t}\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color\t\\#a0ffa0\n"
    "\t\t\t\tfill_color\tblack\n"
    "\t\t\t\torder\t1\n"
    "\t\t\t}\n"
    "\t\t}\n"
    "\t}\n"
    "\tsize &Arr{\n"
    "\t\theight\t26\n"
    "\t\tdescription\tsize coding\n"
    "\t\tstates &Arr{\n"
    "\t\t\tnone &Arr{\n"
    "\t\t\t\tlabel\tSz\n"
    "\t\t\t\tdescription\tno size coding\n"
    "\t\t\t\taction &Tbl{\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events=size:events\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events_bb=size:events_bb\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events_selected=size:events\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events_selected_bb=size:events_bb\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions origins=size:origins\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions origins_bb=size:origins\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions origins_pref=size:origins_pref\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions origins_pref_bb=size:origins_pref\n"
    "\t\t\t\t\tconfigure events_window_selection_opacity_reduction_factor 0.5\n"
    "\t\t\t\t\tconfigure events_window_selection_size_increase_factor 4.0\n"
    "\t\t\t\t\tconfigure update_displays all\n"
    "\t\t\t\t}\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color\t\\#a0ffa0\n"
    "\t\t\t\tfill_color\tblack\n"
    "\t\t\t\torder\t0\n"
    "\t\t\t\tshow_not_symbol\tyes\n"
    "\t\t\t}\n"
    "\t\t\tmagnitude &Arr{\n"
    "\t\t\t\tlabel\tSzM\n"
    "\t\t\t\tdescription\tmagnitude coding\n"
    "\t\t\t\taction &Tbl{\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events=size:magnitude\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events_bb=size:magnitude\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events_selected=size:magnitude\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events_selected_bb=size:magnitude\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions origins=size:magnitude\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions origins_bb=size:magnitude\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions origins_pref=size:magnitude\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions origins_pref_bb=size:magnitude\n"
    "\t\t\t\t\tconfigure events_window_selection_opacity_reduction_factor 0.25\n"
    "\t\t\t\t\tconfigure events_window_selection_size_increase_factor 1.0\n"
    "\t\t\t\t\tconfigure update_displays all\n"
    "\t\t\t\t}\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color\t\\#a0ffa0\n"
    "\t\t\t\tfill_color\tblack\n"
    "\t\t\t\torder\t1\n"
    "\t\t\t}\n"
    "\t\t}\n"
    "\t}\n"
    "\tfader &Arr{\n"
    "\t\theight\t26\n"
    "\t\tdescription\tfader coding\n"
    "\t\tstates &Arr{\n"
    "\t\t\tnone &Arr{\n"
    "\t\t\t\tlabel\tFd\n"
    "\t\t\t\tdescription\tno fader coding\n"
    "\t\t\t\taction &Tbl{\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events=opacity:1\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events_bb=opacity:1\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events_selected=opacity:1\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events_selected_bb=opacity:1\n"
    "\t\t\t\t\tconfigure update_displays events\n"
    "\t\t\t\t}\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color\t\\#a0ffa0\n"
    "\t\t\t\tfill_color\tblack\n"
    "\t\t\t\torder\t0\n"
    "\t\t\t\tshow_not_symbol\tyes\n"
    "\t\t\t}\n"
    "\t\t\tageyr &Arr{\n"
    "\t\t\t\tlabel\tFdAy\n"
    "\t\t\t\tdescription\tfader age coding one year\n"
    "\t\t\t\taction &Tbl{\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events=opacity:age1y\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events_bb=opacity:age1y\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events_selected=opacity:age1y\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events_selected_bb=opacity:age1y\n"
    "\t\t\t\t\tconfigure update_displays events\n"
    "\t\t\t\t}\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color\t\\#a0ffa0\n"
    "\t\t\t\tfill_color\tblack\n"
    "\t\t\t\torder\t1\n"
    "\t\t\t}\n"
    "\t\t\tagemo &Arr{\n"
    "\t\t\t\tlabel\tFdAm\n"
    "\t\t\t\tdescription\tfader age coding one month\n"
    "\t\t\t\taction &Tbl{\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events=opacity:age1m\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events_bb=opacity:age1m\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events_selected=opacity:age1m\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events_selected_bb=opacity:age1m\n"
    "\t\t\t\t\tconfigure update_displays events\n"
    "\t\t\t\t}\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color\t\\#a0ffa0\n"
    "\t\t\t\tfill_color\tblack\n"
    "\t\t\t\torder\t2\n"
    "\t\t\t}\n"
    "\t\t\tagewk &Arr{\n"
    "\t\t\t\tlabel\tFdAw\n"
    "\t\t\t\tdescription\tfader age coding one week\n"
    "\t\t\t\taction &Tbl{\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events=opacity:age1w\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events_bb=opacity:age1w\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events_selected=opacity:age1w\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events_selected_bb=opacity:age1w\n"
    "\t\t\t\t\tconfigure update_displays events\n"
    "\t\t\t\t}\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color\t\\#a0ffa0\n"
    "\t\t\t\tfill_color\tblack\n"
    "\t\t\t\torder\t3\n"
    "\t\t\t}\n"
    "\t\t\tageda &Arr{\n"
    "\t\t\t\tlabel\tFdAd\n"
    "\t\t\t\tdescription\tfader age coding one day\n"
    "\t\t\t\taction &Tbl{\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events=opacity:age1d\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events_bb=opacity:age1d\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events_selected=opacity:age1d\n"
    "\t\t\t\t\tconfigure glyphs_change_gc_definitions events_selected_bb=opacity:age1d\n"
    "\t\t\t\t\tconfigure update_displays events\n"
    "\t\t\t\t}\n"
    "\t\t\t\topacity\t0.5\n"
    "\t\t\t\tbackground_color\t\\#a0ffa0\n"
    "\t\t\t\tfill_color\tblack\n"
    "\t\t\t\torder\t4\n"
    "\t\t\t}\n"
    "\t\t}\n"
    "\t}\n"
    "}\n";

// Each row places one button. The first column must be a button key of
// default_buttons_definitions, such as rt, symbol or fader.
const char *const ZQMapevents::default_buttons =
    "mapevents_buttons &Tbl{\n"
    "\trt\tneb\t1.0v-2\t1.0v-30\t2\n"
    "\tsymbol\tneb\t-1r-1\t0r\t1\n"
    "\tsize\tneb\t-1r-1\t0r\t0\n"
    "\tcolor\tneb\t-1r-1\t0r\t1\n"
    "\tfader\tneb\t-1r-1\t0r\t0\n"
    "\tautoc\tneb\t-1r-1\t0r\t1\n"
    "}\n";

// The same rows without the rt button. The symbol button moves up to take the placement fields
// that rt has in default_buttons.
const char *const ZQMapevents::default_buttons_nort =
    "mapevents_buttons &Tbl{\n"
    "\tsymbol\tneb\t1.0v-2\t1.0v-30\t1\n"
    "\tsize\tneb\t-1r-1\t0r\t0\n"
    "\tcolor\tneb\t-1r-1\t0r\t1\n"
    "\tfader\tneb\t-1r-1\t0r\t0\n"
    "\tautoc\tneb\t-1r-1\t0r\t1\n"
    "}\n";

