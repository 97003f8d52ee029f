// A writer that keeps changing a generated catalogue the way a live
// network's programs do, at a steady rate, in a thread of its own: of its
// changes about 45% append an event (origin row, then event row) at a
// random place on the earth, 45% revise an origin row in place (its load
// date), and 10% delete an event row. Revisions and deletions write the
// table anew, renamed over the old file or rewritten in place, half and
// half. Only events outside the protected ones are deleted, so that a
// reader can ask for events that stay; the deleted evids are kept.
#ifndef BENCH_CATALOG_WRITER_H
#define BENCH_CATALOG_WRITER_H

#include <ctype.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalog_files.h"

class CatalogWriter {
  public:
    // db: the catalogue's path (db.event, db.origin, ...); events whose
    // evid is at most protected_evid are never deleted.
    CatalogWriter(std::string db, unsigned seed, double changes_per_second, long protected_evid)
        : db_(std::move(db)), seed_(seed), period_(1.0 / changes_per_second), protected_(protected_evid)
    {
        for (const std::string &line : table_lines(db_ + ".event")) {
            long evid = -1;
            if (sscanf(line.c_str(), "%ld", &evid) == 1 && evid > next_id_) next_id_ = evid;
        }
        next_id_ += 1000000;
    }
    ~CatalogWriter() { stop(); }
    CatalogWriter(const CatalogWriter &) = delete;
    CatalogWriter &operator=(const CatalogWriter &) = delete;

    void start()
    {
        stop_ = false;
        thread_ = std::thread([this] { run(); });
    }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // One change, in the caller's thread.
    void change()
    {
        const unsigned op = next(20);
        if (op < 9)
            append();
        else if (op < 18)
            revise();
        else
            remove();
        changes_++;
    }
    long changes() const { return changes_.load(); }
    std::set<long> deleted()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return deleted_;
    }

  private:
    unsigned next(unsigned n)
    {
        seed_ = seed_ * 1103515245u + 12345u;
        return (seed_ >> 8) % n;
    }
    void run()
    {
        auto due = std::chrono::steady_clock::now();
        while (!stop_.load()) {
            change();
            due += std::chrono::microseconds((long)(period_ * 1e6));
            std::this_thread::sleep_until(due);
        }
    }
    static bool write_table(const std::string &file, const std::vector<std::string> &rows, bool in_place)
    {
        std::string text;
        for (const std::string &r : rows) text += r;
        return rewrite_table(file, text, in_place);
    }
    double now() const
    {
        return (double)std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count() /
               1e6;
    }
    void append()
    {
        const long evid = ++next_id_, orid = evid;
        const double lat = -70.0 + (double)next(14000) / 100.0;
        const double lon = -180.0 + (double)next(36000) / 100.0;
        const double when = now();
        char row[600];
        snprintf(row, sizeof row,
                 "%9.4f %9.4f %9.4f %17.5f %8ld %8ld %8ld %4d %4d %4d %8d %8d %-7s %9.4f %-1s %7.2f "
                 "%8d %7.2f %8d %7.2f %8d %-15s %-15s %8d %17.5f",
                 lat, lon, 10.0, when - 60.0, orid, evid, 2020257L, 0, 0, -1, -1, -1, "-", -999.0, "f", 4.0, -1,
                 -999.0, -1, -999.0, -1, "locsat", "writer", -1, when);
        append_row(db_ + ".origin", row);
        char name[32];
        snprintf(name, sizeof name, "w-%ld", evid);
        snprintf(row, sizeof row, "%8ld %-15s %8ld %-15s %8ld %17.5f", evid, name, orid, "writer", -1L, when);
        append_row(db_ + ".event", row);
    }
    void revise()
    {
        std::vector<std::string> rows = table_lines(db_ + ".origin");
        if (rows.empty()) return;
        std::string &row = rows[next((unsigned)rows.size())];
        // The load date's last digit before the line end.
        const size_t digit = row.size() >= 2 ? row.size() - 2 : 0;
        if (!isdigit((unsigned char)row[digit])) return;
        row[digit] = row[digit] == '9' ? '0' : (char)(row[digit] + 1);
        write_table(db_ + ".origin", rows, next(2) == 1);
    }
    void remove()
    {
        std::vector<std::string> rows = table_lines(db_ + ".event");
        std::vector<size_t> open;
        for (size_t i = 0; i < rows.size(); i++) {
            long evid = -1;
            if (sscanf(rows[i].c_str(), "%ld", &evid) == 1 && evid > protected_) open.push_back(i);
        }
        if (open.empty()) return;
        const size_t at = open[next((unsigned)open.size())];
        long evid = -1;
        sscanf(rows[at].c_str(), "%ld", &evid);
        rows.erase(rows.begin() + (long)at);
        {
            // Noted before the files change: a reader that sees the event
            // gone knows why.
            std::lock_guard<std::mutex> lock(mutex_);
            deleted_.insert(evid);
        }
        write_table(db_ + ".event", rows, next(2) == 1);
    }

    std::string db_;
    unsigned seed_;
    double period_;
    long protected_;
    long next_id_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<long> changes_{0};
    std::thread thread_;
    std::mutex mutex_;
    std::set<long> deleted_;
};

#endif
