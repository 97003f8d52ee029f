// Test support of the map of events: a generated catalogue with an event
// cache over it, the three viewports of a map of events inside one holding
// widget, and helpers to deliver posted reports and to read queued or
// reported messages.
#ifndef ZQPLOT_TESTS_MAPEVENTS_FIXTURE_H
#define ZQPLOT_TESTS_MAPEVENTS_FIXTURE_H

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <QColor>
#include <QCoreApplication>
#include <QWidget>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "XV.h"
#include "ZQGlyphsGraphicsContext.h"
#include "ZQMapevents.h"
#include "ZQViewport.h"
#include "basekit.h"
#include "catalog_gen.h"
#include "support_viewport.h"
#include "xv_fixture.h"
#include "xv_live.h"

namespace zqtest {

// Maps read their data files below $QUORVANE; the build tree holds them.
inline void useBuildTreeMaps()
{
    if (getenv("QUORVANE") == nullptr) setenv("QUORVANE", QV_BUILD_DIR, 1);
}

using ReportedText = ReportCapture;

// A catalogue of `events` events (two hours apart, so that the detection
// window of a cache whose ages count from its newest event holds some),
// a cache over it that refreshes only when asked, and a map of events with
// the viewports asked for. The holding widget is 800 x 400 pixels.
struct MapeventsWorld {
    std::unique_ptr<SmallCatalogue> catalogue;
    XVServer *server = nullptr;
    QWidget *holder = nullptr;
    ZQViewport *main = nullptr;
    ZQViewport *event = nullptr;
    ZQViewport *origins = nullptr;
    ZQMapevents *map = nullptr;

    explicit MapeventsWorld(bool with_event = true, bool with_origins = true, long events = 6)
    {
        ensureApplication();
        useBuildTreeMaps();
        catalogue.reset(new SmallCatalogue(events, 12, 3));
        // Ages count from the newest event: detections of the generated
        // catalogue lie in the cache's window.
        server = new XVServer(catalogue->db, 0, 0, 0);
        holder = new QWidget();
        holder->resize(800, 400);
        main = new ZQViewport(holder, 0, 0);
        main->setGeometry(0, 0, 800, 400);
        main->configure("map", "merc", "range", "120.0", (char *)NULL);
        if (with_event) {
            event = new ZQViewport(holder, 0, 0);
            event->setGeometry(0, 0, 800, 400);
        }
        if (with_origins) {
            origins = new ZQViewport(holder, 0, 0);
            origins->setGeometry(0, 0, 800, 400);
        }
        map = new ZQMapevents(main, event, origins, 0, 0);
    }
    ~MapeventsWorld()
    {
        delete map;
        delete holder;
        delete server;
        zu_clear_register(0);
    }

    // Delivers what the cache posted to the Qt thread.
    static void deliver() { QCoreApplication::sendPostedEvents(nullptr, 0); }
};

// A generated catalogue of `events` events ten minutes apart on 20 sites,
// three associations an origin: 0, or -1 with *error said.
inline int generateSpacedCatalogue(const std::string &db, long events, CatalogGenCounts *counts, std::string *error)
{
    CatalogGenOptions o;
    o.events = events;
    o.sites = 20;
    o.assocs_per_origin = 3;
    o.spacing = 600.0;
    return catalog_generate(db, o, counts, error);
}

// An event callback's call: the event's evid (-2 for a null event) and the
// display mode.
struct EventCall {
    long evid;
    int mode;
};

// Plain looks, so that a pixel tells which definition drew it: events
// ("ev", circles of `size` pixels) red, the selected event ("ev_sel")
// blue; more_items and more_definitions add further ones.
const QRgb kPlainSelected = qRgb(0, 0, 255);
inline std::string plainGlyphItems(int size, const std::string &more_items = "")
{
    return "glyphs_gcitem_definitions &Arr{\n"
           "symbol:c circle\n"
           "size:ev constant " +
           std::to_string(size) +
           "\n"
           "fill_color:red constant red\n"
           "fill_color:blue constant blue\n"
           "outline_linewidth:none constant -1.0\n"
           "outline_color:black constant black\n"
           "opacity:1 constant 1.0\n" +
           more_items + "}\n";
}
inline std::string plainGlyphDefinitions(const std::string &more_definitions = "")
{
    return "glyphs_gc_definitions &Arr{\n"
           "ev &Tbl{\nsymbol:c\nsize:ev\nfill_color:red\noutline_linewidth:none\noutline_color:black\nopacity:1\n}\n"
           "ev_sel &Tbl{\nsymbol:c\nsize:ev\nfill_color:blue\noutline_linewidth:none\noutline_color:black\nopacity:1\n}"
           "\n" +
           more_definitions + "}\n";
}

// A map of events drawing its events in the plain looks (glyphs of `size`
// pixels), no detections, no pop-up over the glyph whose colour is read,
// the map neither centred nor switched to an event by itself, and its
// event callbacks recorded in *calls. False when the looks were refused
// (the errors are registered).
inline bool usePlainLooks(ZQMapevents *me, int size, std::vector<EventCall> *calls)
{
    ZQGlyphsGraphicsContext *gc = me->par.glyphs_gc;
    if (gc->configure("gcitem_definitions", plainGlyphItems(size).c_str(), (char *)NULL) < 0 ||
        gc->configure("gc_definitions", plainGlyphDefinitions().c_str(), (char *)NULL) < 0)
        return false;
    me->par.events_gc_names[0] = me->par.events_gc_names[1] = "ev";
    me->par.events_selected_gc_names[0] = me->par.events_selected_gc_names[1] = "ev_sel";
    me->par.show_detections = 0;
    me->par.auto_center = 0;
    me->par.auto_show_event = 0;
    me->par.popup_events_event = me->par.popup_events_detection = 0;
    me->setEventCallback(
        [](XVEvent *event, int mode, void *data) {
            static_cast<std::vector<EventCall> *>(data)->push_back({event ? event->evid : -2, mode});
        },
        calls);
    return true;
}

// A queued line without the system's error note that a flag-1 message
// may carry (" (text)" before the newline).
inline std::string withoutNote(std::string line)
{
    size_t note = line.rfind(" (");
    if (note != std::string::npos && line.size() >= 2 && line[line.size() - 2] == ')' && line.back() == '\n')
        line.erase(note, line.size() - 1 - note);
    return line;
}

// The error register's lines, each without its note, and the register
// emptied.
inline std::string queuedLines()
{
    std::string all = takeErrors(), out;
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        end = end == std::string::npos ? all.size() : end + 1;
        out += withoutNote(all.substr(at, end - at));
        at = end;
    }
    return out;
}

// The first queued line (without its note), and the register emptied.
inline std::string firstQueuedLine()
{
    std::string all = queuedLines();
    size_t end = all.find('\n');
    return end == std::string::npos ? all : all.substr(0, end + 1);
}

// Holds the cache's database (the cache then answers busy for every event
// it has not expanded) until let go or the scope ends, also when an
// assertion ends the test early (the cache's end waits for its threads,
// which wait for the database).
class DatabaseHeld
{
public:
    explicit DatabaseHeld(XVServer *server) : server_(server) { hold(); }
    ~DatabaseHeld() { release(); }
    DatabaseHeld(const DatabaseHeld &) = delete;
    DatabaseHeld &operator=(const DatabaseHeld &) = delete;
    void hold()
    {
        if (held_) return;
        pthread_mutex_lock(&server_->vars.dblock);
        held_ = true;
    }
    void release()
    {
        if (held_) pthread_mutex_unlock(&server_->vars.dblock);
        held_ = false;
    }

private:
    XVServer *server_;
    bool held_ = false;
};

// A thread joined when the scope ends, however it ends: a thread left
// joinable would end the test program without a word of the failure.
class JoinedThread
{
public:
    JoinedThread() = default;
    template <typename F>
    void start(std::atomic<bool> *stop, F &&f)
    {
        stop_ = stop;
        thread_ = std::thread(std::forward<F>(f));
    }
    void join()
    {
        if (stop_ != nullptr) stop_->store(true);
        if (thread_.joinable()) thread_.join();
    }
    ~JoinedThread() { join(); }

private:
    std::atomic<bool> *stop_ = nullptr;
    std::thread thread_;
};

}  // namespace zqtest

#endif
