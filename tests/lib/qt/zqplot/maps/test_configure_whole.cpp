// A configure refused by one of its keys leaves the item exactly as it
// was: the keys given before the refused one are put back, for every kind
// of item a script configures. Random runs of valid keys followed by a
// refused one, each compared with the item's settings before it (and, for
// a viewport, with its pixels and the world coordinates of its pixels).
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <QCoreApplication>
#include <QImage>
#include <QWidget>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ZQAxes.h"
#include "ZQDrawEvents.h"
#include "ZQMap.h"
#include "ZQMapLayer.h"
#include "ZQMapevents.h"
#include "ZQNavigator.h"
#include "ZQPolyline.h"
#include "ZQPolypoint.h"
#include "ZQTaskbar.h"
#include "ZQText.h"
#include "ZQTextPopup.h"
#include "ZQViewport.h"
#include "support_zqclient.h"

using namespace zqtest;

namespace {

// A key and the value given for it in one configure call; both point at string literals held by
// the static kind tables below, so they stay valid for the whole test.
typedef std::pair<const char *, const char *> Pair;

// Prints a double in the "%a" hexadecimal form, which shows every bit of it, so two values that
// differ only in their last bit print differently (0.5 prints as "0x1p-1 "); the trailing space
// keeps joined values apart.
std::string exact(double v)
{
    char text[64];
    snprintf(text, sizeof text, "%a ", v);
    return text;
}

// Every setting of a record by its table: plain fields exactly, colours and
// fonts by their text and value, custom rows by their print procedure;
// but the row named skip.
std::string dumpTable(ZU_ConfigureSpec *table, char *record, void *object, const char *skip = "")
{
    // The settings are read by walking the table up to its row of type "end", so each row the
    // table gains is compared without a change here.
    std::string out;
    for (ZU_ConfigureSpec *row = table; strcmp(row->type, "end"); row++) {
        // Skipping a row lets the map of events leave out its buttons row, whose text the bar
        // itself changes when the buttons' actions run.
        if (strcmp(row->name, skip) == 0) continue;
        out += std::string(row->name) + "=";
        // The field sits at the row's offset from the start of the record, so the record must be
        // the very structure the table was written for (the item's par).
        char *field = record + row->offset;
        // Both int and boolean rows are stored as an int.
        if (!strcmp(row->type, "int") || !strcmp(row->type, "boolean")) {
            out += std::to_string(*(int *)field);
        } else if (!strcmp(row->type, "double")) {
            out += exact(*(double *)field);
        } else if (!strcmp(row->type, "string")) {
            out += *(char **)field ? *(char **)field : "(null)";
        } else if (!strcmp(row->type, "color")) {
            // A colour shows both its text and the value it resolved to (0 when invalid), so a
            // refusal that restored the text but not the value would still differ.
            const ZQ_Color *c = (const ZQ_Color *)field;
            out += s(c->spec) + " " + std::to_string(c->color.isValid() ? c->color.rgba() : 0u);
        } else if (!strcmp(row->type, "font")) {
            const ZQ_Font *f = (const ZQ_Font *)field;
            out += s(f->spec) + " " + s(f->family) + " " + std::to_string(f->size);
        } else if (row->customPtr != nullptr && row->customPtr->printProc != nullptr) {
            // A custom row prints through its own procedure, which gets the row, its client data,
            // the record, the offset and the object; the text it returns is released with free.
            char *text = row->customPtr->printProc(row, row->customPtr->clientData, record, row->offset, object);
            out += text ? text : "(null)";
            free(text);
        }
        out += "\n";
    }
    return out;
}

// The viewport's view as saveView snapshots it: all its doubles in exact form, then its
// translations, map flag and axis modes as integers, ending in a newline.
std::string dumpView(const ZqViewport &p)
{
    ZqViewportView v = ZQViewport::saveView(&p);
    std::string out;
    for (double d : {v.exleft, v.exright, v.eybottom, v.eytop, v.xleft, v.xright, v.ybottom, v.ytop, v.xgain, v.ygain,
                     v.latr, v.lonr, v.range, v.latl, v.lonl, v.latr_asked, v.latr_stored, v.lonr_asked,
                     v.lonr_stored, v.constant_aspect, v.opacity})
        out += exact(d);
    for (int i : {v.xtranslate, v.ytranslate, v.map, v.xmode, v.ymode}) out += std::to_string(i) + " ";
    return out + "\n";
}

// A kind of item under test: its name for the trace, keys that configure accepts alone, and keys
// that make configure refuse. Both lists must be non-empty, since a key is picked by taking
// random() modulo the list's size.
struct Kind {
    const char *name;
    std::vector<Pair> valid;
    std::vector<Pair> refused;
};

// One item under test: its handle and what reads its state back (on the
// Qt thread).
struct Subject {
    const Kind *kind;
    QString handle;
    // Reads the item's state as one string; it is only called inside onQtThread, because it
    // touches widgets and may paint.
    std::function<std::string()> state;
};

// Makes the viewport paint now: setStale then repaint, then processEvents delivers what the paint
// posted, so a read that follows sees the view as the paint left it.
void render(ZQViewport *vp)
{
    vp->setStale();
    vp->repaint();
    QCoreApplication::processEvents();
}

}  // namespace

TEST(ConfigureWhole, ARefusedConfigureLeavesEveryKindOfItemAsItWas)
{
    // The gains and translations are left out: a paint applies them anew,
    // so that no two paints of such a view read back alike.
    static const Kind viewport_kind = {
        "viewport",
        {{"mleft", "150"}, {"mbottom", "120"}, {"mright", "7"}, {"mtop", "33"}, {"margin", "10 20 30 40"},
         {"fill", "red"}, {"fill_frame", "#123456"}, {"width", "300"}, {"height", "200"}, {"xleft", "2"},
         {"xright", "9"}, {"ybottom", "-1"}, {"ytop", "3"}, {"opacity", "0.5"}, {"center", "4 1"},
         {"ygain_anchor", "3"}},
        {{"xleft", "abc"}, {"map", "bogus"}, {"width", "-5"}, {"fill", "nocolour"}, {"xmode", "Log"},
         {"xleft", "nan"}, {"margin", "1 2 3 4 5"}, {"display_width", "5"}, {"mleft", "12abc"},
         {"xleft", "-1e300"}}};
    // Refused keys here include values carrying a unit suffix ("12mm", "2px", "4x") and a wrongly
    // cased boolean ("YES").
    static const Kind axes_kind = {
        "axes",
        {{"xlabel", "Time"}, {"linewidth_tics", "3"}, {"length_tics", "7.25"}, {"color_grids", "red"},
         {"xformat", "%d"}, {"mindx", "40"}, {"tic_style", "so"}, {"font_labels", "Helvetica 9"},
         {"color_labels", "blue"}, {"linewidth_grids_x", "4"}, {"xvisible_grids", "yes"}, {"xincrement", "2.5"}},
        {{"length_tics", "12mm"}, {"linewidth_tics", "2px"}, {"color_grids", "nocolour"},
         {"color_labels", "nocolour"}, {"mindx", "4x"}, {"xvisible_grids", "YES"}}};
    static const Kind text_kind = {
        "text",
        {{"text", "Hello"}, {"angle", "30"}, {"justification", "c"}, {"color_text", "blue"},
         {"font", "Helvetica 20"}, {"width", "40"}, {"opacity", "0.3"}, {"color_background", "yellow"},
         {"show_not_symbol", "yes"}, {"relative", ""}},
        {{"color_text", "nocolour"}, {"width", "12abc"}, {"relative", "abc"}, {"angle", "xyz"},
         {"show_not_symbol", "maybe"}}};
    static const Kind polyline_kind = {
        "polyline",
        {{"linewidth", "3"}, {"color_outline", "red"}, {"color_fill", "#00ff00"}, {"test", "1"},
         {"fill_black", "white"}},
        {{"linewidth", "3x"}, {"color_outline", "nocolour"}, {"vector", "nosuchvector"}, {"thistory", "nosuch"}}};
    static const Kind polypoint_kind = {
        "polypoint",
        {{"symbol", "circle"}, {"size", "9"}, {"color_fill", "red"}, {"linewidth", "2"}, {"opacity", "0.4"},
         {"interaction", "move"}, {"font", "Helvetica 9"}, {"linestyle", "DashLine"}, {"showlabels", "no"},
         {"color_outline", ""}, {"capstyle", "RoundCap"}},
        {{"symbol", "bogus"}, {"interaction", "bogus"}, {"size", "5x"}, {"color_fill", "nocolour"},
         {"vector", "nosuchvector"}, {"opacity", "x"}}};
    static const Kind textpopup_kind = {
        "textpopup",
        {{"text", "Hi"}, {"position", "10 20"}, {"justification", "ne"}, {"opacity", "0.5"}, {"timeout", "2"},
         {"color_background", "red"}},
        {{"position", "1"}, {"color_background", "nocolour"}, {"opacity", "x"}, {"position", "inf 3"}}};
    // A refusal must also undo keys whose effects reach beyond the table: taskbar states that
    // switch the projection and layers, and layer visibility.
    static const Kind map_kind = {
        "map",
        {{"fill_land", "red"}, {"fill_water", "blue"}, {"projection", "merc"}, {"latr", "10"}, {"lonr", "20"},
         {"range", "50"}, {"maplayer_hide", "coasts"}, {"maplayer_visibility_toggle", "coasts"},
         {"show_nav", "no"}, {"nthreads", "4"},
         // A state's action sets the map's keys: part of the call.
         {"map_taskbar_set_state", "projection:globe"}, {"map_taskbar_set_state", "projection:edp"},
         {"map_taskbar_set_state", "nav:on"}, {"map_taskbar_set_state", "political:off"}},
        {{"projection", "bogus"}, {"nthreads", "4x"}, {"fill_land", "nocolour"}, {"range", "1e400"},
         {"show_nav", "maybe"}}};
    // The taskbar is configured both on its own and through the owner's keys; both kinds act on
    // the same taskbar handle.
    static const Kind taskbar_kind = {"taskbar", {{"taskbar_background", "red"}, {"taskbar_background", "#102030"}},
                                      {{"taskbar_background", "nocolour"}}};
    // A map's taskbar takes its owner's keys too: a refusal puts those back
    // as the owner's own configure does.
    static const Kind map_taskbar_kind = {
        "map taskbar",
        {{"latr", "50"}, {"lonr", "60"}, {"projection", "merc"}, {"maplayer_hide", "coasts"},
         {"show_nav", "no"}, {"range", "40"}, {"fill_land", "green"}, {"taskbar_background", "red"}},
        {{"taskbar_background", "notacolour"}, {"projection", "bogus"}, {"show_nav", "maybe"}}};
    // The two button tables differ in the starting-state column (2 and 1, then 1 and 0), so
    // choosing one after the other changes what the buttons' actions set.
    static const Kind mapevents_kind = {
        "mapevents",
        {{"show_popups", "events=no"}, {"set_gc_definitions", "events=a,b"}, {"update_interval", "5"},
         {"auto_center", "yes"}, {"max_age_detections", "100"},
         {"events_window_selection_size_increase_factor", "2"},
         {"events_window_selection_opacity_reduction_factor", "0.25"}, {"show_detections", "no"},
         // The buttons' starting states run their actions on the map of
         // events (the bar itself acts: its text is left out below).
         {"mapevents_taskbar_buttons", "mapevents_buttons &Tbl{\n\trt\tneb\t1.0v-2\t1.0v-30\t2\n"
                                       "\tautoc\tneb\t-1r-1\t0r\t1\n}\n"},
         {"mapevents_taskbar_buttons", "mapevents_buttons &Tbl{\n\trt\tneb\t1.0v-2\t1.0v-30\t1\n"
                                       "\tautoc\tneb\t-1r-1\t0r\t0\n}\n"}},
        {{"show_popups", "bogus"}, {"events_window_selection_size_increase_factor", "-1"},
         {"max_age_detections", "x"}, {"auto_center", "maybe"}, {"set_gc_definitions", "a"}}};
    static const Kind mapevents_taskbar_kind = {
        "mapevents taskbar",
        {{"update_interval", "7"}, {"show_popups", "events=no"}, {"auto_show_event", "no"},
         {"set_gc_definitions", "events=a,b"}, {"events_window_selection_size_increase_factor", "3"},
         {"events_window_selection_opacity_reduction_factor", "0.5"}, {"taskbar_background", "blue"}},
        {{"taskbar_background", "notacolour"}, {"show_popups", "bogus"}, {"auto_center", "maybe"}}};

    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            QString frame = ok(server, "frame");
            // Three frames, each with one viewport: one holds the plain items, one the map, one
            // the map of events, so the three never share a view.
            QString plain = ok(server, "viewport", frame);
            QString mapframe = ok(server, "frame");
            QString mapview = ok(server, "viewport", mapframe);
            QString eventsframe = ok(server, "frame");
            QString eventsview = ok(server, "viewport", eventsframe);
            // The plain frame is 400 x 300 pixels; the pixels sampled later, (10, 10), (200, 200)
            // and (390, 290), all lie inside it.
            ok(server, "geometry", frame, {"400", "300"});
            ok(server, "show", frame);
            // The plain viewport spans x 0 to 10 and y 0 to 5 on white before any item is placed
            // on it.
            ASSERT_EQ(configure(server, plain, {{"xleft", "0"}, {"xright", "10"}, {"ybottom", "0"}, {"ytop", "5"},
                                                {"fill", "white"}})
                          .status,
                      0);
            QString axes = ok(server, "axes", plain);
            // The text item is given its text and a position relative to the viewport's left and
            // top edges.
            QString text = ok(server, "text", plain, {"Station", "left+10", "top-20"});
            QString line = ok(server, "polyline", plain);
            QString points = ok(server, "polypoint", plain);
            QString popup = ok(server, "textpopup", plain, {"ignored"});
            QString map = ok(server, "map", mapview);
            ok(server, "map_setdefaults", map);
            QString taskbar = ok(server, "map_gettaskbar", map);
            QString events = ok(server, "mapevents", eventsview, {});
            ok(server, "mapevents_setdefaults_nort", events);
            QString events_taskbar = ok(server, "mapevents_gettaskbar", events);

            // Looks an item up by its handle; the type it reports is not used, and the object is
            // cast to a viewport item, from which each reader casts to its own kind.
            auto item = [&](const QString &handle) {
                int type = -1;
                return static_cast<ZQViewportItem *>(object(server, handle, &type));
            };
            std::vector<Subject> subjects;
            // A viewport's state: its table settings, its view, the world coordinates of three
            // pixels, and one number for all its pixels.
            subjects.push_back({&viewport_kind, plain, [&] {
                                    ZQViewport *vp = viewportOf(server, plain);
                                    render(vp);
                                    std::string out = dumpTable(ZQViewport::configSpecs, (char *)&vp->par, vp) +
                                                      dumpView(vp->par);
                                    // What each pixel shows, as getwcoords answers it, and
                                    // the pixels themselves.
                                    for (QPointF px : {QPointF(200, 200), QPointF(10, 10), QPointF(390, 290)}) {
                                        double wx = 0, wy = 0;
                                        vp->getWcoords(px.x(), px.y(), &wx, &wy, 0, 0);
                                        out += exact(wx) + exact(wy);
                                    }
                                    QImage image = vp->grab().toImage();
                                    // Equal pixels give equal hashes, so a refused configure that
                                    // left the picture different shows up as a different number.
                                    out += std::to_string(qHash(QByteArray((const char *)image.constBits(),
                                                                           (int)image.sizeInBytes())));
                                    return out;
                                }});
            subjects.push_back({&axes_kind, axes, [&] {
                                    ZQAxes *a = static_cast<ZQAxes *>(item(axes));
                                    // The four tic lengths are added after the table rows and
                                    // printed exactly, so a change to them shows up.
                                    return dumpTable(ZQAxes::configSpecs, (char *)&a->par, a) +
                                           exact(a->par.xtic_length) + exact(a->par.ytic_length) +
                                           exact(a->par.xtic_small_length) + exact(a->par.ytic_small_length);
                                }});
            subjects.push_back({&text_kind, text, [&] {
                                    ZQText *t = static_cast<ZQText *>(item(text));
                                    return dumpTable(ZQText::configSpecs, (char *)&t->par, t) +
                                           std::to_string((unsigned long)t->par.relative);
                                }});
            subjects.push_back({&polyline_kind, line, [&] {
                                    ZQPolyline *l = static_cast<ZQPolyline *>(item(line));
                                    std::string out = dumpTable(ZQPolyline::configSpecs, (char *)&l->par, l);
                                    out += std::to_string(l->par.npts) + " " + std::to_string(l->par.sorted);
                                    // Samples every 97th point; with 300 points that reads indices
                                    // 0, 97, 194 and 291.
                                    for (int i = 0; i < l->par.npts; i += 97) out += exact(l->par.x[i]) + exact(l->par.y[i]);
                                    return out;
                                }});
            subjects.push_back({&polypoint_kind, points, [&] {
                                    ZQPolypoint *p = static_cast<ZQPolypoint *>(item(points));
                                    return dumpTable(ZQPolypoint::configSpecs, (char *)&p->par, p) +
                                           exact(p->par.size) + exact(p->par.linewidth) + exact(p->par.opacity) +
                                           s(p->par.color_outline_text) + std::to_string(p->par.symbol);
                                }});
            subjects.push_back({&textpopup_kind, popup, [&] {
                                    ZQTextPopup *t = static_cast<ZQTextPopup *>(item(popup));
                                    return dumpTable(ZQTextPopup::configSpecs, (char *)&t->par, t) +
                                           s(t->par.text) + "|" + s(t->par.justification) + "|" +
                                           std::to_string(t->par.position.x()) + "," +
                                           std::to_string(t->par.position.y()) + "|" +
                                           s(t->par.color_background.spec);
                                }});
            auto map_state = [&] {
                ZQMap *m = static_cast<ZQMap *>(item(map));
                ZQViewport *vp = m->getViewportParent();
                std::string out = dumpTable(ZQMap::settingsTable(), (char *)&m->par, m) + dumpView(vp->par);
                // Each map layer is listed by its key with its processed flag, so a hidden or
                // toggled layer that was not put back shows.
                for (auto i = m->par.layers.constBegin(); i != m->par.layers.constEnd(); ++i)
                    out += s(i.key()) + std::to_string(i.value()->processed);
                // The navigator's show mode is read only when the map has a navigator.
                if (m->par.navigator) out += std::to_string(m->par.navigator->par.show_mode);
                // The place under the middle pixel, as getwcoords answers it.
                double wx = 0, wy = 0;
                // The place under the middle pixel; on a 400-pixel-wide viewport that pixel's x is
                // 200.0.
                vp->getWcoords(vp->width() / 2.0, vp->height() / 2.0, &wx, &wy, 0, 0);
                return out + exact(wx) + exact(wy);
            };
            subjects.push_back({&map_kind, map, map_state});
            // The map's taskbar takes its owner's keys, so its state includes the whole map state
            // as well as its own table.
            subjects.push_back({&map_taskbar_kind, taskbar, [&] {
                                    ZQTaskbar *t = static_cast<ZQTaskbar *>(item(taskbar));
                                    return map_state() + dumpTable(ZQTaskbar::configSpecs, (char *)&t->par, t);
                                }});
            // The same taskbar handle as a kind of its own, with only the taskbar's own key and
            // table.
            subjects.push_back({&taskbar_kind, taskbar, [&] {
                                    ZQTaskbar *t = static_cast<ZQTaskbar *>(item(taskbar));
                                    return dumpTable(ZQTaskbar::configSpecs, (char *)&t->par, t);
                                }});
            auto mapevents_state = [&] {
                ZQMapevents *m = static_cast<ZQMapevents *>(item(events));
                std::string out =
                    dumpTable(ZQMapevents::settingsTable(), (char *)&m->par, m, "mapevents_taskbar_buttons");
                // The two names of the event looks and of the origin looks, so a refused
                // set_gc_definitions that left either name changed is caught.
                for (const QString *names : {m->par.events_gc_names, m->par.origins_gc_names})
                    out += s(names[0]) + "," + s(names[1]) + ";";
                out += std::to_string(m->par.popup_events_event) + std::to_string(m->par.popup_events_detection) +
                       std::to_string(m->par.auto_show_event) + exact(m->par.update_interval) +
                       exact(m->par.draw_events->par.selection_size_factor) +
                       exact(m->par.draw_events->par.selection_opacity_factor);
                return out;
            };
            subjects.push_back({&mapevents_kind, events, mapevents_state});
            subjects.push_back({&mapevents_taskbar_kind, events_taskbar, [&] {
                                    ZQTaskbar *t = static_cast<ZQTaskbar *>(item(events_taskbar));
                                    return mapevents_state() +
                                           dumpTable(ZQTaskbar::configSpecs, (char *)&t->par, t);
                                }});

            // A fixed seed draws the same keys on every run, so a failing call can be reproduced
            // from its trace.
            std::mt19937 random(80);
            for (const Subject &subject : subjects) {
                const Kind &kind = *subject.kind;
                // Thirty rounds for each subject; each round starts from the state the previous
                // round's accepted keys left.
                for (int round = 0; round < 30; round++) {
                    // One to four valid keys, in any order and repeats, then
                    // a refused one (and, sometimes, valid keys after it that
                    // are never reached).
                    std::vector<Pair> pairs;
                    // random() % 4 gives 0 to 3, so one to four valid keys come before the refused
                    // one; picks may repeat a key.
                    const int before = 1 + (int)(random() % 4);
                    for (int i = 0; i < before; i++) pairs.push_back(kind.valid[random() % kind.valid.size()]);
                    pairs.push_back(kind.refused[random() % kind.refused.size()]);
                    // In about one round of three a valid key follows the refused one, which
                    // configure must not apply.
                    if (random() % 3 == 0) pairs.push_back(kind.valid[random() % kind.valid.size()]);
                    std::string what = std::string(kind.name) + ":";
                    for (const Pair &p : pairs) what += std::string(" ") + p.first + " '" + p.second + "'";
                    // The call is shown in full in any failure message of this round.
                    SCOPED_TRACE(what);

                    std::string was, is;
                    onQtThread([&] { was = subject.state(); });
                    std::string again;
                    // If reading the state changed it, a difference after the refused call could
                    // not be laid to the refusal.
                    onQtThread([&] { again = subject.state(); });
                    // (Read twice: reading, which paints, changes nothing.)
                    EXPECT_EQ(again, was);
                    Reply r = configure(server, subject.handle, pairs);
                    // Status 1 is a refusal; the reply's text is printed when the status differs.
                    EXPECT_EQ(r.status, 1) << s(r.text);
                    onQtThread([&] { is = subject.state(); });
                    // The item must read back exactly as before the call, including every key
                    // given before the refused one.
                    EXPECT_EQ(is, was);

                    // The valid keys alone are taken: the state moves on.
                    pairs.resize((size_t)before);
                    r = configure(server, subject.handle, pairs);
                    // Accepting them moves the state on, so the next round checks a refusal from a
                    // different starting state.
                    EXPECT_EQ(r.status, 0) << s(r.text);
                    // What the round's calls registered is taken here, once per round.
                    takeRegister();
                }
            }

            // A font set again, or put back by a refusal, adds no font to
            // the list the item keeps for its glyphs: repeated calls do not
            // grow it.
            ZQPolypoint *pp = static_cast<ZQPolypoint *>(item(points));
            // Two fonts that alternate, each a call of its own.
            const std::vector<Pair> fonts[] = {{{"font", "Helvetica 9"}}, {{"font", "Courier 12"}}};
            // Both fonts are set once before counting, so each is already in the item's font list.
            for (const std::vector<Pair> &f : fonts) ASSERT_EQ(configure(server, points, f).status, 0);
            int known = 0;
            // The list's size with both fonts known is the number every later call must keep.
            onQtThread([&] { known = pp->par.fonts.size(); });
            for (int i = 0; i < 20; i++) {
                // The font is given before the refused size, so the refusal must put the font back
                // without adding another entry to the list.
                EXPECT_EQ(configure(server, points, {{"font", "Helvetica 9"}, {"size", "5x"}}).status, 1);
                // i % 2 alternates between the two fonts: Helvetica on even rounds, Courier on odd
                // ones.
                EXPECT_EQ(configure(server, points, fonts[i % 2]).status, 0);
                takeRegister();
            }
            int now = 0;
            onQtThread([&] { now = pp->par.fonts.size(); });
            // After twenty refusals and twenty accepted fonts the list must be the size it was.
            EXPECT_EQ(now, known);
        });
    });
}
