// The map of events as built and configured: which drawers exist for which
// viewports, the settings' defaults, every custom setting's effect and
// failure message, the built-in defaults with and without the real-time
// button, and the real-time timer's floor and lifetime.
#include <gtest/gtest.h>
#include <errno.h>

#include <QPointer>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "ZQDrawEvent.h"
#include "ZQDrawEvents.h"
#include "ZQDrawOrigins.h"
#include "ZQGlyphsGraphicsContext.h"
#include "ZQMap.h"
#include "ZQTaskbar.h"
#include "mapevents_fixture.h"
#include "sysdep.h"

using namespace zqtest;

namespace {

// Only 0 or 1 switches give readable digits: "events=no" clears events_event and events_detection,
// giving 001111, which reads as 1111. A -1 switch from an empty boolean skews the sum, so such
// rows check the field itself.
int popups(const ZqMapevents &p)
{
    // The six switches as one number, events_event the highest digit.
    return p.popup_events_event * 100000 + p.popup_events_detection * 10000 + p.popup_event_event * 1000 +
           p.popup_event_detection * 100 + p.popup_event_arrival * 10 + p.popup_origins_origin;
}

// Finds the settings row called key and returns the text its custom print procedure makes from the
// map's parameters. It returns "(null)" when the procedure gives no text and "(no print)" when no
// row of that name has a print procedure.
std::string print(ZQMapevents *m, const char *key)
{
    // The table has no length; a row whose type is "end" closes it, so the loop stops there and
    // never reads past it.
    for (ZU_ConfigureSpec *s = ZQMapevents::settingsTable(); strcmp(s->type, "end") != 0; s++) {
        // Rows with another name, with no custom part or with no print procedure are passed over.
        // If a name only matches such rows, the loop runs to the end and the function returns "(no
        // print)".
        if (strcmp(s->name, key) != 0 || s->customPtr == nullptr || s->customPtr->printProc == nullptr) continue;
        // The procedure gets the row, the address of m->par as the base with the row's offset, and
        // the map itself. Its result is freed just below, so the caller owns the buffer.
        char *t = s->customPtr->printProc(s, nullptr, (char *)&m->par, s->offset, m);
        // A null result becomes "(null)" before the free, so free is only ever given t as
        // returned.
        std::string r = t ? t : "(null)";
        free(t);
        return r;
    }
    return "(no print)";
}

}  // namespace

// The two flags given to MapeventsWorld choose an event viewport and an origins viewport. Each
// block builds its own world, so nothing carries over from one block to the next.
TEST(MapeventsBuild, DrawersFollowTheViewportsGiven)
{
    {
        // With neither viewport, only the events drawer and the base map exist; the event view,
        // event map, origins drawer, taskbar and client all stay null.
        MapeventsWorld w(false, false);
        EXPECT_NE(w.map->par.draw_events, nullptr);
        EXPECT_NE(w.map->getMap(), nullptr);
        EXPECT_EQ(w.map->getEventViewport(), nullptr);
        EXPECT_EQ(w.map->getEventMap(), nullptr);
        EXPECT_EQ(w.map->par.draw_origins, nullptr);
        EXPECT_EQ(w.map->getTaskbar(), nullptr);
        EXPECT_EQ(w.map->par.client, nullptr);
    }
    {
        // An event viewport alone is handed back as given and gets its own event map, but still no
        // origins drawer.
        MapeventsWorld w(true, false);
        EXPECT_EQ(w.map->getEventViewport(), w.event);
        EXPECT_NE(w.map->getEventMap(), nullptr);
        EXPECT_EQ(w.map->par.draw_origins, nullptr);
    }
    {
        // An origins viewport alone has no effect.
        MapeventsWorld w(false, true);
        EXPECT_EQ(w.map->par.draw_event, nullptr);
        EXPECT_EQ(w.map->par.draw_origins, nullptr);
    }
    {
        // The origins drawer appears only when both viewports are given, and it sits on the
        // world's origins viewport.
        MapeventsWorld w(true, true);
        ASSERT_NE(w.map->par.draw_origins, nullptr);
        EXPECT_EQ(w.map->par.draw_origins->getViewportParent(), w.origins);
    }
}

// Checks the state straight after construction, before setDefaults has run.
TEST(MapeventsBuild, SettingsStartAtTheirDefaults)
{
    MapeventsWorld w(false, false);
    const ZqMapevents &p = w.map->par;
    // 111111 means all six pop-up switches start at 1.
    EXPECT_EQ(popups(p), 111111);
    EXPECT_EQ(p.show_detections, 1);
    EXPECT_EQ(p.auto_center, 0);
    EXPECT_EQ(p.auto_show_event, 0);
    EXPECT_EQ(p.age_ref_now, 1);
    // An interval of 0 goes with a null timer: no timer exists until an interval is set.
    EXPECT_EQ(p.update_interval, 0.0);
    EXPECT_EQ(p.update_timer, nullptr);
    EXPECT_EQ(p.max_age_detections, 86400.0);
    EXPECT_EQ(p.selected_evid, -1);
    EXPECT_EQ(p.selected_orid, -1);
    EXPECT_EQ(p.draw_events->par.selection_size_factor, 4.0);
    EXPECT_EQ(p.draw_events->par.selection_opacity_factor, 0.5);
    EXPECT_EQ(w.map->store.events_table, nullptr);
    // The interval prints with six decimals, so 0 prints as "0.000000".
    EXPECT_EQ(print(w.map, "update_interval"), "0.000000");
    // No taskbar buttons exist yet, so the print procedure returns no text and print() turns that
    // into "(null)".
    EXPECT_EQ(print(w.map, "mapevents_taskbar_buttons"), "(null)");
}

// One configure call per row: its result, the first queued line, and what
// must hold afterwards.
struct SettingCase {
    // Setting name passed to configure.
    const char *key;
    // Text value passed with it; it may be empty.
    const char *value;
    // Expected return of configure: 0 when taken, -1 when refused.
    int result;
    const char *message;  // first queued line; "" for none
    // Optional predicate on the map after the call; nullptr skips the state check.
    std::function<bool(ZQMapevents *)> check;
};

// Each row runs on a fresh world with both viewports, so one row's setting or failure cannot
// change the next row's starting state.
TEST(MapeventsSettings, EachCustomRowAndItsMessages)
{
    // Compares the first two entries of a glyph-name array, for example events_gc_names[0] and
    // [1].
    auto names = [](const QString *n, const char *a, const char *b) { return n[0] == a && n[1] == b; };
    // Worked popup values: "event=no" clears event_event, event_detection and event_arrival,
    // leaving 110001; "origins_origin=no" clears only the last digit, leaving 111110; "all=no"
    // clears all six, leaving 0.
    const std::vector<SettingCase> cases = {
        {"show_popups", "events=no", 0, "", [](ZQMapevents *m) { return popups(m->par) == 1111; }},
        {"show_popups", "all=no", 0, "", [](ZQMapevents *m) { return popups(m->par) == 0; }},
        // A switch of no known name is refused naming it, every switch kept.
        {"show_popups", "weather=no", -1,
         "mapevents_parse_show_popups: Input parameter 'weather' not in show_popups (all, events, events_event, "
         "events_detection, event, event_event, event_detection, event_arrival, origins, origins_origin).\n",
         [](ZQMapevents *m) { return popups(m->par) == 111111; }},
        {"show_popups", "=no", -1,
         "mapevents_parse_show_popups: Input parameter '' not in show_popups (all, events, events_event, "
         "events_detection, event, event_event, event_detection, event_arrival, origins, origins_origin).\n",
         [](ZQMapevents *m) { return popups(m->par) == 111111; }},
        {"show_popups", "event=no", 0, "", [](ZQMapevents *m) { return popups(m->par) == 110001; }},
        {"show_popups", "origins_origin=no", 0, "", [](ZQMapevents *m) { return popups(m->par) == 111110; }},
        {"show_popups", "all", -1, "mapevents_parse_show_popups: Need exactly one '=' character in all.\n",
         [](ZQMapevents *m) { return popups(m->par) == 111111; }},
        {"show_popups", "all=yes=no", -1,
         "mapevents_parse_show_popups: Need exactly one '=' character in all=yes=no.\n", nullptr},
        {"show_popups", "all=maybe", -1, "mapevents_parse_show_popups: ZQ_ParseBoolean(all=maybe) error.\n",
         [](ZQMapevents *m) { return popups(m->par) == 111111; }},
        // An empty boolean reads as -1, which counts as shown.
        {"show_popups", "all=", 0, "", [](ZQMapevents *m) { return m->par.popup_origins_origin == -1; }},
        {"set_gc_definitions", "events=events", 0, "",
         [&](ZQMapevents *m) { return names(m->par.events_gc_names, "events", ""); }},
        {"set_gc_definitions", "events=a,b,c", 0, "",
         [&](ZQMapevents *m) { return names(m->par.events_gc_names, "a", "b"); }},
        {"set_gc_definitions", "events=", 0, "", [&](ZQMapevents *m) { return names(m->par.events_gc_names, "", ""); }},
        {"set_gc_definitions", "origins_pref=p,q", 0, "",
         [&](ZQMapevents *m) { return names(m->par.origins_pref_gc_names, "p", "q"); }},
        {"set_gc_definitions", "stations=x", -1,
         "mapevents_parse_set_gc_definitions: Input parameter 'stations' not in set_gc_definitions (events, "
         "events_selected, origins, origins_pref).\n",
         [&](ZQMapevents *m) { return names(m->par.events_gc_names, "", "") && names(m->par.origins_gc_names, "", ""); }},
        {"set_gc_definitions", "events", -1,
         "mapevents_parse_set_gc_definitions: Need exactly one '=' character in events.\n", nullptr},
        {"update_interval", "-5", 0, "",
         [](ZQMapevents *m) { return m->par.update_interval == 0.0 && m->par.update_timer == nullptr; }},
        {"update_interval", "abc", 0, "", [](ZQMapevents *m) { return m->par.update_interval == 0.0; }},
        {"update_interval", "nan", 0, "",
         [](ZQMapevents *m) { return m->par.update_interval == 0.0 && m->par.update_timer == nullptr; }},
        {"show_evid", "12abc", -1, "mapevents_parse_show_evid: strtol(12abc) error.\n", nullptr},
        // Before an event cache is attached: accepted, nothing happens.
        {"show_evid", "0x10", 0, "", [](ZQMapevents *m) { return m->par.selected_evid == -1; }},
        {"show_orid", "7 ", -1, "mapevents_parse_show_orid: strtol(7 ) error.\n", nullptr},
        {"show_orid", "7", 0, "", [](ZQMapevents *m) { return m->par.selected_orid == -1; }},
        {"events_window_selection_size_increase_factor", "2.5", 0, "",
         [](ZQMapevents *m) { return m->par.draw_events->par.selection_size_factor == 2.5; }},
        {"events_window_selection_opacity_reduction_factor", "0.25", 0, "",
         [](ZQMapevents *m) { return m->par.draw_events->par.selection_opacity_factor == 0.25; }},
        {"events_window_selection_size_increase_factor", "2.5x", -1,
         "mapevents_parse_events_window: strtod(2.5x) error.\n",
         [](ZQMapevents *m) { return m->par.draw_events->par.selection_size_factor == 4.0; }},
        // Factors that leave nothing to draw: refused, the factor kept.
        {"events_window_selection_size_increase_factor", "nan", -1,
         "mapevents_parse_events_window: factor 'nan' is not finite or is negative; the setting is kept.\n",
         [](ZQMapevents *m) { return m->par.draw_events->par.selection_size_factor == 4.0; }},
        {"events_window_selection_size_increase_factor", "-2", -1,
         "mapevents_parse_events_window: factor '-2' is not finite or is negative; the setting is kept.\n",
         [](ZQMapevents *m) { return m->par.draw_events->par.selection_size_factor == 4.0; }},
        {"events_window_selection_opacity_reduction_factor", "NaN", -1,
         "mapevents_parse_events_window: factor 'NaN' is not finite or is negative; the setting is kept.\n",
         [](ZQMapevents *m) { return m->par.draw_events->par.selection_opacity_factor == 0.5; }},
        {"events_window_selection_opacity_reduction_factor", "inf", -1,
         "mapevents_parse_events_window: factor 'inf' is not finite or is negative; the setting is kept.\n",
         [](ZQMapevents *m) { return m->par.draw_events->par.selection_opacity_factor == 0.5; }},
        {"events_window_selection_opacity_reduction_factor", "-0.5", -1,
         "mapevents_parse_events_window: factor '-0.5' is not finite or is negative; the setting is kept.\n",
         [](ZQMapevents *m) { return m->par.draw_events->par.selection_opacity_factor == 0.5; }},
        {"events_window_selection_opacity_reduction_factor", "0", 0, "",
         [](ZQMapevents *m) { return m->par.draw_events->par.selection_opacity_factor == 0.0; }},
        {"auto_show_event", "maybe", -1, "mapevents_parse_auto_show_event: ZQ_ParseBoolean(maybe) error.\n",
         [](ZQMapevents *m) { return m->par.auto_show_event == 0; }},
        // Switching on without a cache still enters one-event display.
        {"auto_show_event", "yes", 0, "",
         [](ZQMapevents *m) { return m->par.auto_show_event == 1 && m->par.draw_events->par.display_mode == 1; }},
        {"auto_show_event", "", 0, "", [](ZQMapevents *m) { return m->par.auto_show_event == 1; }},
        {"mapevents_taskbar_buttons", "mapevents_buttons &Tbl{\n}\n", -1,
         "mapevents_parse_buttons: Must define taskbar object with taskbar_buttons_definitions configuration "
         "first\n",
         [](ZQMapevents *m) { return m->par.taskbar == nullptr; }},
        {"mapevents_taskbar_buttons_definitions", "other &Arr{\n}\n", -1,
         "ZQ_make_param_text: param_get(mapevents_buttons_definitions) error - key not found.\n", nullptr},
        {"glyphs_gc_definitions", "glyphs_gc_definitions &Arr{\nx &Tbl{\nsymbol:nothing\n}\n}\n", -1, "",
         [](ZQMapevents *m) { return m->par.gc_definitions_text.isEmpty(); }},
        {"glyphs_gcitem_definition", "size:big constant 40", 0, "",
         [](ZQMapevents *m) { return m->par.glyphs_gc->item_definitions.contains("size:big"); }},
        {"glyphs_gcitem_definition", "size:big magnitude 4.0,10:7.0,50:10:100", 0, "",
         [](ZQMapevents *m) { return m->par.glyphs_gc->item_definitions.value("size:big").coding == "magnitude"; }},
        // A coding this map's glyphs are never given would leave the item
        // at its first value: refused naming it, in both forms.
        {"glyphs_gcitem_definition", "size:big magnitud 4.0,10:7.0,50:10:100", -1,
         "glyphsgraphicscontext_parse_gcitem_definition: Unknown coding magnitud for size:big (constant, age, "
         "depth, magnitude, residual).\n",
         [](ZQMapevents *m) { return !m->par.glyphs_gc->item_definitions.contains("size:big"); }},
        {"glyphs_gcitem_definitions", "glyphs_gcitem_definitions &Arr{\nopacity:old Age 0,1:10,0:0:1\n}\n", -1,
         "glyphsgraphicscontext_parse_gcitem_definitions: Unknown coding Age for opacity:old (constant, age, "
         "depth, magnitude, residual).\n",
         [](ZQMapevents *m) { return !m->par.glyphs_gc->item_definitions.contains("opacity:old"); }},
        {"update_displays", "stations", 0, "", nullptr},
        // Boolean rows take an empty value without ending the process.
        {"show_detections", "", 0, "", [](ZQMapevents *m) { return m->par.show_detections == -1; }},
        {"max_age_detections", "3600", 0, "", [](ZQMapevents *m) { return m->par.max_age_detections == 3600.0; }},
    };
    // The whole loop runs even after a failed row, and SCOPED_TRACE names the key and value in any
    // failure report.
    for (const SettingCase &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = '" + c.value + "'");
        // Both viewports are given so that the origins and events drawers the rows touch exist.
        MapeventsWorld w(true, true);
        // Drains whatever construction queued, so queuedLines() below holds only this configure
        // call's lines.
        takeErrors();
        // None of these failures is a failed system call: an error number
        // left over from an earlier call must add nothing to the messages.
        errno = ENOENT;
        // configure takes key and value pairs and ends the list at a null pointer; here only one
        // pair is passed.
        int rc = w.map->configure(c.key, c.value, (char *)NULL);
        EXPECT_EQ(rc, c.result);
        std::string queued = queuedLines();
        // A non-empty expected message must appear somewhere in the queue. A refusal with "" must
        // still queue something, and a taken value must queue nothing at all.
        if (c.message[0] != '\0')
            EXPECT_NE(queued.find(c.message), std::string::npos) << queued;
        else if (c.result < 0)
            EXPECT_FALSE(queued.empty());
        else
            EXPECT_EQ(queued, "");
        // Rows without a check only test the return code and the messages.
        if (c.check) {
            EXPECT_TRUE(c.check(w.map));
        }
    }
}

// When a setting is handed on to another object's configure and fails there, the map's own parser
// adds a line naming itself.
TEST(MapeventsSettings, ForwardedRowsNameThemselvesOnFailure)
{
    MapeventsWorld w(false, false);
    takeErrors();
    // "nothing" cannot be read as a definition, so the forwarded configure fails and the call
    // returns -1.
    EXPECT_EQ(w.map->configure("glyphs_change_gc_definitions", "nothing", (char *)NULL), -1);
    std::string all = takeErrors();
    EXPECT_NE(all.find("mapevents_parse_glyphs_change_gc_definitions: configure() error.\n"), std::string::npos) << all;
    // The array is opened but never closed, so parsing fails.
    EXPECT_EQ(w.map->configure("glyphs_gcitem_definitions", "x &Arr{\n", (char *)NULL), -1);
    all = takeErrors();
    EXPECT_NE(all.find("mapevents_parse_glyphs_gcitem_definitions: configure() error.\n"), std::string::npos) << all;
    // The failed text is not kept: gcitem_definitions_text stays empty.
    EXPECT_TRUE(w.map->par.gcitem_definitions_text.isEmpty());
}

// setDefaults(1) builds the defaults without the real-time button.
TEST(MapeventsDefaults, WithoutRealTimeButton)
{
    MapeventsWorld w(true, true);
    // setDefaults also creates the taskbar, so after it getTaskbar() returns the same object held
    // in par.
    ASSERT_EQ(w.map->setDefaults(1), 0);
    const ZqMapevents &p = w.map->par;
    ASSERT_NE(p.taskbar, nullptr);
    EXPECT_EQ(w.map->getTaskbar(), p.taskbar);
    // The real-time button is defined but not on the bar.
    EXPECT_FALSE(p.taskbar->par.bar.contains(p.taskbar->par.buttons.value("rt")));
    for (const char *b : {"symbol", "size", "color", "fader", "autoc"})
        EXPECT_TRUE(p.taskbar->par.bar.contains(p.taskbar->par.buttons.value(b))) << b;
    // Exactly the five buttons listed above are on the bar, so adding a button to the defaults
    // changes this count.
    EXPECT_EQ(p.taskbar->par.bar.size(), 5);
    // The starting states: beach balls, depth colours, constant sizes, no
    // fading, automatic centring; no timer.
    EXPECT_EQ(p.events_gc_names[0], "events");
    EXPECT_EQ(p.events_gc_names[1], "events_bb");
    EXPECT_EQ(p.events_selected_gc_names[1], "events_selected_bb");
    EXPECT_EQ(p.origins_gc_names[1], "origins_bb");
    EXPECT_EQ(p.origins_pref_gc_names[1], "origins_pref_bb");
    EXPECT_EQ(p.auto_center, 1);
    EXPECT_EQ(p.auto_show_event, 0);
    EXPECT_EQ(p.update_timer, nullptr);
    EXPECT_EQ(p.draw_events->par.selection_size_factor, 4.0);
    EXPECT_EQ(p.draw_events->par.selection_opacity_factor, 0.5);
    EXPECT_FALSE(p.gcitem_definitions_text.isEmpty());
    EXPECT_FALSE(p.gc_definitions_text.isEmpty());
    // With no real-time button, the printed buttons text equals the default_buttons_nort string
    // exactly.
    EXPECT_EQ(print(w.map, "mapevents_taskbar_buttons"), ZQMapevents::default_buttons_nort);
    // Every built-in definition and its style items reached the registry.
    ZQGlyphsGraphicsContext *reg = p.glyphs_gc;
    // Each of these thirteen definition names must have a registry index of 0 or more.
    for (const char *d : {"events", "events_bb", "events_selected", "events_selected_bb", "events_detections",
                          "origins", "origins_pref", "origins_bb", "origins_pref_bb", "arrivals_def",
                          "arrivals_ndef", "arrivals_detections", "arrivals_detections_late"})
        EXPECT_GE(reg->getGcIndex(d), 0) << d;
    // The exact count of style items from the built-in text; adding or removing an item there
    // changes it.
    EXPECT_EQ(reg->item_definitions.size(), 40);
    // The colour button's start state codes the fill by depth; the fader's
    // leaves events unfaded.
    const ZqGlyphsDefinition &events = reg->definitions_by_name.value("events");
    ASSERT_EQ(events.fill_colors.size(), 1);
    EXPECT_EQ(events.fill_colors[0].coding, "depth");
    ASSERT_EQ(events.opacities.size(), 1);
    EXPECT_EQ(events.opacities[0].value, "1.0");
}

// setDefaults(0) puts the real-time button on the bar and starts following the newest event.
TEST(MapeventsDefaults, WithRealTimeButtonFollowsTheNewestEvent)
{
    MapeventsWorld w(true, true);
    ASSERT_EQ(w.map->setDefaults(0), 0);
    const ZqMapevents &p = w.map->par;
    ASSERT_NE(p.taskbar, nullptr);
    // The real-time button comes first on the bar, ahead of the other five, which makes six.
    EXPECT_EQ(p.taskbar->par.bar.value(0), p.taskbar->par.buttons.value("rt"));
    EXPECT_EQ(p.taskbar->par.bar.size(), 6);
    EXPECT_EQ(p.taskbar->par.buttons.value("rt")->current_state, 2);
    // The real-time state gives an interval of 10 seconds, so the timer runs every 10000 ms and is
    // already active.
    EXPECT_EQ(p.update_interval, 10.0);
    EXPECT_EQ(p.auto_show_event, 1);
    ASSERT_NE(p.update_timer, nullptr);
    EXPECT_EQ(p.update_timer->interval(), 10000);
    EXPECT_TRUE(p.update_timer->isActive());
    // Display mode 1 is the one-event display that auto_show_event enters, as in the settings rows
    // above.
    EXPECT_EQ(p.draw_events->par.display_mode, 1);
}

// Setting a button's state through the taskbar's configure runs that state's action on the map of
// events.
TEST(MapeventsDefaults, ButtonActionsReachTheMapOfEvents)
{
    MapeventsWorld w(false, false);
    ASSERT_EQ(w.map->setDefaults(1), 0);
    ZQTaskbar *bar = w.map->par.taskbar;
    // The magnitude size state also sets both selection factors: size 1.0 and opacity 0.25.
    ASSERT_EQ(bar->configure("taskbar_set_state", "size:magnitude", (char *)NULL), 0);
    EXPECT_EQ(w.map->par.draw_events->par.selection_size_factor, 1.0);
    EXPECT_EQ(w.map->par.draw_events->par.selection_opacity_factor, 0.25);
    // The circle symbol puts "events" in place of "events_bb" as the second glyph name.
    ASSERT_EQ(bar->configure("taskbar_set_state", "symbol:circle", (char *)NULL), 0);
    EXPECT_EQ(w.map->par.events_gc_names[1], "events");
    ASSERT_EQ(bar->configure("taskbar_set_state", "autoc:none", (char *)NULL), 0);
    EXPECT_EQ(w.map->par.auto_center, 0);
}

// The timer never runs faster than the repaint cap, whatever a script
// asks for, and it goes with the map of events.
TEST(MapeventsTimer, IntervalHasAFloorAndStopsWithTheMap)
{
    // value is the text passed to configure, stored is the interval kept in par, and interval_ms
    // is the timer's period.
    struct Case {
        const char *value;
        double stored;
        int interval_ms;
    };
    // Below the floor the stored value is kept but the timer still runs every 10000 ms, so 0.5 and
    // 0.0005 give 10000. 30 gives 30000, and 1e12 is capped at 2147483647 ms, the largest int.
    const Case cases[] = {{"0.5", 0.5, 10000}, {"0.0005", 0.0005, 10000}, {"10", 10.0, 10000},
                          {"30", 30.0, 30000}, {"1e12", 1e12, 2147483647}};
    // A single world is used for every row, so each configure replaces the timer from the row
    // before.
    MapeventsWorld w(false, false);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_EQ(w.map->configure("update_interval", c.value, (char *)NULL), 0);
        EXPECT_EQ(w.map->par.update_interval, c.stored);
        ASSERT_NE(w.map->par.update_timer, nullptr);
        EXPECT_EQ(w.map->par.update_timer->interval(), c.interval_ms);
        EXPECT_TRUE(w.map->par.update_timer->isActive());
    }
    // Print shows the stored interval, not the capped period, so 1e12 prints in full.
    EXPECT_EQ(print(w.map, "update_interval"), "1000000000000.000000");
    // Replacing the interval replaces the timer; 0 stops it.
    QPointer<QTimer> first(w.map->par.update_timer);
    ASSERT_EQ(w.map->configure("update_interval", "20", (char *)NULL), 0);
    EXPECT_TRUE(first.isNull());
    // An interval of 0 leaves no timer at all, not a stopped one.
    ASSERT_EQ(w.map->configure("update_interval", "0", (char *)NULL), 0);
    EXPECT_EQ(w.map->par.update_timer, nullptr);

    ASSERT_EQ(w.map->configure("update_interval", "0.5", (char *)NULL), 0);
    QPointer<QTimer> timer(w.map->par.update_timer);
    ASSERT_FALSE(timer.isNull());
    // Deleting the map destroys its timer with it; w.map is cleared so the world holds no pointer
    // to the deleted map.
    delete w.map;
    w.map = nullptr;
    EXPECT_TRUE(timer.isNull());
    // The viewport that held the timer lives on, and so does the event loop.
    QCoreApplication::processEvents();
    EXPECT_NE(w.main, nullptr);
}

// timerCallback repaints only with an event cache attached, and only once a full repaint cap has
// passed since last_redraw_time.
TEST(MapeventsTimer, TicksRepaintAtMostOncePerCap)
{
    MapeventsWorld w(false, false);
    // Without a cache a tick does nothing.
    w.map->timerCallback();
    EXPECT_EQ(w.map->par.last_redraw_time, 0.0);
    // Attaching the server as the event view gives the callback something to repaint.
    ASSERT_EQ(w.map->setEventView(w.server), 0);
    double before = time_now();
    // last_redraw_time starts at 0, so the first tick with a cache is outside the cap and repaints
    // at once, setting the time to now.
    w.map->timerCallback();
    double first = w.map->par.last_redraw_time;
    EXPECT_GE(first, before);
    // Inside the cap: no repaint.
    w.map->timerCallback();
    EXPECT_EQ(w.map->par.last_redraw_time, first);
    // Moving the last repaint back 5 seconds is still inside the cap, so the tick keeps the time
    // unchanged.
    w.map->par.last_redraw_time = time_now() - 5.0;
    double inside = w.map->par.last_redraw_time;
    w.map->timerCallback();
    EXPECT_EQ(w.map->par.last_redraw_time, inside);
    // A tick at the cap repaints.
    w.map->par.last_redraw_time = time_now() - ZQ_MAPEVENTS_REPAINT_CAP;
    w.map->timerCallback();
    EXPECT_GE(w.map->par.last_redraw_time, before);
}

// A script's taskbar definitions try each action's value with the setting's
// own parser, and a taken one changes nothing of the map of events: not the
// maps' tile caches, the timer, the automatic showing of events, the
// selection's factors, the pop-ups or the glyph names.
TEST(MapeventsDefaults, ActionsTriedAtTheirDefinitionChangeNothing)
{
    // setDefaults(1) gives a taskbar whose button definitions can then be replaced by a script.
    MapeventsWorld w(false, false);
    ASSERT_EQ(w.map->setDefaults(1), 0);
    ZqMapevents &p = w.map->par;
    // Snapshot of every value the actions below could touch, as one string, so a single comparison
    // catches any change.
    auto state = [&]() {
        std::string s = std::to_string(w.map->getMap()->par.cache_maxsize) + " " +
                        std::to_string(p.update_interval) + " " + std::to_string(p.update_timer != nullptr) + " " +
                        std::to_string(p.auto_show_event) + " " + std::to_string(popups(p)) + " " +
                        std::to_string(p.draw_events->par.selection_size_factor) + " " +
                        std::to_string(p.draw_events->par.selection_opacity_factor) + " " +
                        std::to_string(p.draw_events->par.display_mode) + " " +
                        std::to_string(p.max_age_detections) + " " + std::to_string(p.show_detections);
        // Only the first two glyph names are part of the snapshot.
        for (int i = 0; i < 2; i++) s += " " + p.events_gc_names[i].toStdString();
        return s;
    };
    const std::string before = state();
    ZU_ExactValues script;
    // Eleven actions, each a configure command that would change one value in the snapshot if it
    // were run.
    for (const char *action :
         {"configure cache_maxsize 1000", "configure update_interval 0.5", "configure auto_show_event yes",
          "configure show_popups all=no", "configure events_window_selection_size_increase_factor 9",
          "configure events_window_selection_opacity_reduction_factor 0.9", "configure set_gc_definitions events=a,b",
          "configure max_age_detections 5", "configure show_detections no", "configure show_evid 3",
          "configure show_orid 3"}) {
        SCOPED_TRACE(action);
        // Wraps the action in a one-button definitions array, button b1 labelled X.
        const std::string defs = std::string("mapevents_buttons_definitions &Arr{\nb1 &Arr{\nlabel X\naction ") +
                                 action + "\n}\n}\n";
        // The definition must be taken; on failure the queued errors are shown.
        EXPECT_EQ(w.map->configure("mapevents_taskbar_buttons_definitions", defs.c_str(), (char *)NULL), 0)
            << takeErrors();
        // Trying the action's value while reading the definition must leave the snapshot exactly
        // as before.
        EXPECT_EQ(state(), before);
    }
    // Refused, by the setting's own reason.
    EXPECT_LT(w.map->configure("mapevents_taskbar_buttons_definitions",
                               "mapevents_buttons_definitions &Arr{\nb1 &Arr{\nlabel X\naction configure cache_maxsize "
                               "-1\n}\n}\n",
                               (char *)NULL),
              0);
    // The message comes from the cache_maxsize parser and gives its range of 0 to 2147483647.
    EXPECT_NE(takeErrors().find("'-1' for cache_maxsize is outside 0 to 2147483647"), std::string::npos);
    // A refused definition also leaves the snapshot unchanged.
    EXPECT_EQ(state(), before);
}
