// Test support for the live event cache: rows appended to the flat files
// of a generated catalogue (one write per row, as another process would
// append them; see catalog_files.h), a client that records its reports,
// and waiting with a deadline.
#ifndef TESTS_XV_LIVE_H
#define TESTS_XV_LIVE_H

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "XV.h"
#include "catalog_files.h"

inline std::string event_row(long evid, long prefor, double lddate)
{
    char buf[256];
    char name[32];
    snprintf(name, sizeof name, "add-%ld", evid);
    snprintf(buf, sizeof buf, "%8ld %-15s %8ld %-15s %8ld %17.5f", evid, name, prefor, "add", -1L,
             lddate);
    return buf;
}

inline std::string origin_row(long orid, long evid, double time, double lat, double lon,
                              double depth, double mb, double lddate)
{
    char buf[512];
    snprintf(buf, sizeof buf,
             "%9.4f %9.4f %9.4f %17.5f %8ld %8ld %8ld %4d %4d %4d %8d %8d %-7s %9.4f %-1s %7.2f "
             "%8d %7.2f %8d %7.2f %8d %-15s %-15s %8d %17.5f",
             lat, lon, depth, time, orid, evid, 2020257L, 0, 0, -1, -1, -1, "-", -999.0, "f", mb,
             -1, -999.0, -1, -999.0, -1, "locsat", "add", -1, lddate);
    return buf;
}

inline std::string netmag_row(long magid, long orid, long evid, const char *type, double value,
                              double lddate)
{
    char buf[256];
    snprintf(buf, sizeof buf, "%8ld %-8s %8ld %8ld %-6s %8d %7.2f %7.2f %-15s %8d %17.5f", magid,
             "XX", orid, evid, type, 5, value, 0.1, "add", -1, lddate);
    return buf;
}

// Appends an event with one origin (and, when magid >= 0, one network
// magnitude), the event row last so that a reader who sees the event finds
// its origin.
inline void append_event(const std::string &db, long evid, long orid, long magid, double time,
                         double lddate)
{
    append_row(db + ".origin", origin_row(orid, evid, time, 1.0, 2.0, 10.0, -999.0, lddate));
    if (magid >= 0) append_row(db + ".netmag", netmag_row(magid, orid, evid, "ml", 3.5, lddate));
    append_row(db + ".event", event_row(evid, orid, lddate));
}

inline void set_file_time(const std::string &file, double t)
{
    struct utimbuf u;
    u.actime = u.modtime = (time_t)t;
    utime(file.c_str(), &u);
}

// Leaves out `count` rows of a table file at places drawn by next(n) (a
// number below n), keeping at least `keep` rows; the number of rows left
// out (-1 when the file could not be written).
template <class Next>
int delete_rows(const std::string &file, int count, size_t keep, bool in_place, Next &&next)
{
    std::vector<std::string> lines = table_lines(file);
    int dropped = 0;
    for (int k = 0; k < count && lines.size() > keep; k++, dropped++)
        lines.erase(lines.begin() + (long)next((unsigned)lines.size()));
    std::string text;
    for (const std::string &l : lines) text += l;
    if (dropped > 0 && !rewrite_table(file, text, in_place)) return -1;
    return dropped;
}

// A client that keeps every report it is given.
class RecordingClient : public XVClient {
  public:
    explicit RecordingClient(XVServer *xv, std::vector<int> *order = nullptr, int id = 0)
        : XVClient(xv, 1), order_(order), id_(id)
    {
        registerWithServer();
    }
    ~RecordingClient() override { unregister(); }
    void responseCallback(XVResponse r) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.push_back(r);
        if (order_) order_->push_back(id_);
        cond_.notify_all();
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_.size();
    }
    XVResponse last()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_.empty() ? XVResponse() : reports_.back();
    }
    // Waits until at least n reports came; false at the deadline.
    bool wait_for(size_t n, double seconds)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::duration<double>(seconds),
                              [&] { return reports_.size() >= n; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<XVResponse> reports_;
    std::vector<int> *order_;
    int id_;
};

#endif
