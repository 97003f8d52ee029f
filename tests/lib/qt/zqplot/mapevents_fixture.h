// Test support of the map of events: a generated catalogue with an event
// cache over it, the three viewports of a map of events inside one holding
// widget, and helpers to deliver posted reports and to read queued or
// reported messages.
#ifndef ZQPLOT_TESTS_MAPEVENTS_FIXTURE_H
#define ZQPLOT_TESTS_MAPEVENTS_FIXTURE_H

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QWidget>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "XV.h"
#include "ZQMapevents.h"
#include "ZQViewport.h"
#include "basekit.h"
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
