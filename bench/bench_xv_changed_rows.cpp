// The refresh of the event cache after one change, against the least any
// refresh that must notice a changed row can do: read the changed table's
// bytes once and compare them with a copy (the byte floor), measured in the
// same run.
//
// Cases:
// - one_revision: the made-up catalogue of catalog_gen.h at 1,000, 10,000
//   and 100,000 events with one origin row unreadable (its time spoilt, the
//   event passed over) in the middle; one network magnitude row's value
//   revised in place (the file's time moved), then XVServer::refreshEvents(0).
//   Floor: the netmag file read with pread and compared with a copy.
// - one_append: the same catalogues, one event (event, origin and netmag
//   rows) appended. Floor: the three files read and compared.
// - one_detection: 1,000 events and 20,000 detections in the detection
//   window (the two hours before the newest event), one detection appended
//   in the window, then XVServer::refreshEvents(0). Floor: the detection
//   file read and compared.
// - one_put: a table of 200,000 association rows (an index of its orid
//   built), one row's orid put in place through the table library
//   (db_put_values), then the look-up of the new orid. Floor: the file
//   read and compared.
// - deletions_k_in_place / deletions_k_renamed: catalogues of 10,000,
//   50,000 and 100,000 events; k events (their event, origin, origerr,
//   netmag and mt rows) taken out at random places, the files written over
//   in place or written anew and renamed over (and so with every refresh
//   read without a read batch, as under a writer that never pauses), then
//   XVServer::refreshEvents(0). Floor: the five files read and compared;
//   beside it a fresh read (a new server on the same files), measured in
//   the same run: a refresh should cost about what a revision does, and
//   never more than the fresh read. deletions_k_spoilt: renamed over, with
//   one unreadable row (every byte spoilt) early in the event, origin and
//   netmag tables, which the deletions move as any other row.
// Each refresh (or put) is timed 7 times (the median; deletions 5 times);
// the summary prints milliseconds and the ratio to the floor (the events
// column holds the rows for one_put), and the deletions their ratio to the
// fresh read. Arguments "deletions" (and a size): the deletions alone (at
// that size).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <set>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "XV.h"
#include "XV_testing.h"
#include "catalog_gen.h"

namespace {

double now_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string read_all(const std::string &file)
{
    std::string text;
    int fd = open(file.c_str(), O_RDONLY);
    if (fd < 0) return text;
    struct stat st;
    fstat(fd, &st);
    text.resize((size_t)st.st_size);
    ssize_t n = pread(fd, &text[0], text.size(), 0);
    text.resize(n > 0 ? (size_t)n : 0);
    close(fd);
    return text;
}

void write_at(const std::string &file, const std::string &bytes, off_t at)
{
    int fd = open(file.c_str(), O_WRONLY);
    if (fd < 0) return;
    if (pwrite(fd, bytes.data(), bytes.size(), at) != (ssize_t)bytes.size()) perror("pwrite");
    close(fd);
}

void append(const std::string &file, const std::string &row)
{
    int fd = open(file.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0) return;
    std::string line = row + "\n";
    if (write(fd, line.data(), line.size()) != (ssize_t)line.size()) perror("write");
    close(fd);
}

void touch(const std::string &file, double t)
{
    struct utimbuf u;
    u.actime = u.modtime = (time_t)t;
    utime(file.c_str(), &u);
}

// The least a refresh that must notice a changed row can do: read the
// files' bytes and compare them with copies held in memory.
double floor_ms(const std::vector<std::string> &files)
{
    std::vector<std::string> copies, bufs;
    std::vector<int> fds;
    for (const std::string &f : files) {
        copies.push_back(read_all(f));
        bufs.push_back(copies.back());
        fds.push_back(open(f.c_str(), O_RDONLY));
    }
    std::vector<double> times;
    volatile size_t sink = 0;
    for (int k = 0; k < 9; k++) {
        double t0 = now_ms();
        for (size_t i = 0; i < files.size(); i++) {
            ssize_t n = pread(fds[i], &bufs[i][0], bufs[i].size(), 0);
            sink += n > 0 && memcmp(bufs[i].data(), copies[i].data(), (size_t)n) == 0;
        }
        times.push_back(now_ms() - t0);
    }
    for (int fd : fds) close(fd);
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Result {
    std::string name;
    long events;
    double ms, floor, fresh = 0.0;
};

std::string make_catalogue(const std::string &dir, long events)
{
    std::string db = dir + "/cat" + std::to_string(events);
    CatalogGenOptions o;
    o.events = events;
    o.sites = 50;
    o.assocs_per_origin = 2;
    CatalogGenCounts counts;
    std::string error;
    if (catalog_generate(db, o, &counts, &error) != 0) fprintf(stderr, "%s\n", error.c_str());
    return db;
}

long row_length(const std::string &file)
{
    std::string text = read_all(file);
    size_t nl = text.find('\n');
    return nl == std::string::npos ? 0 : (long)nl + 1;
}


std::vector<std::string> lines_of(const std::string &file)
{
    std::vector<std::string> rows;
    std::string text = read_all(file);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        rows.push_back(text.substr(at, end - at + 1));
        at = end + 1;
    }
    return rows;
}

// A field's place in a table's rows.
void field_of(const std::string &db, const char *table, const char *field, long *offset, long *width)
{
    DbCursor d;
    *offset = *width = 0;
    if (db_open(db.c_str(), "r", &d) != 0) return;
    DbCursor f = db_locate(d, nullptr, table, field, nullptr);
    db_get_property(f, DB_PROP_FIELD_OFFSET, offset);
    db_get_property(f, DB_PROP_FIELD_WIDTH, width);
    db_close(d);
}

long field_value(const std::string &row, long offset, long width)
{
    return atol(row.substr((size_t)offset, (size_t)width).c_str());
}

// The whole file written over itself (same inode), or written anew and
// renamed over the table.
void rewrite(const std::string &file, const std::vector<std::string> &rows, bool in_place)
{
    std::string text;
    for (const std::string &r : rows) text += r;
    const std::string target = in_place ? file : file + ".new";
    int fd = open(target.c_str(), in_place ? O_WRONLY : O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    if (pwrite(fd, text.data(), text.size(), 0) != (ssize_t)text.size()) perror("pwrite");
    if (ftruncate(fd, (off_t)text.size()) != 0) perror("ftruncate");
    close(fd);
    if (!in_place && rename(target.c_str(), file.c_str()) != 0) perror("rename");
}

// Takes k events out at places drawn from seed: the event rows, their
// origins' rows and the origerr, netmag and mt rows of those origins.
void delete_events(const std::string &db, int k, unsigned long *seed, bool in_place, double file_time)
{
    long eo, ew, oe, ow, oo, oow, ko, kw;
    field_of(db, "event", "evid", &eo, &ew);
    field_of(db, "origin", "evid", &oe, &ow);
    field_of(db, "origin", "orid", &oo, &oow);
    std::vector<std::string> events = lines_of(db + ".event");
    std::set<long> evids, orids;
    for (int i = 0; i < k && !events.empty(); i++) {
        *seed = *seed * 6364136223846793005UL + 1442695040888963407UL;
        const size_t at = (size_t)((*seed >> 33) % events.size());
        evids.insert(field_value(events[at], eo, ew));
        events.erase(events.begin() + (long)at);
    }
    rewrite(db + ".event", events, in_place);
    std::vector<std::string> origins = lines_of(db + ".origin"), kept;
    for (const std::string &r : origins) {
        if (evids.count(field_value(r, oe, ow)))
            orids.insert(field_value(r, oo, oow));
        else
            kept.push_back(r);
    }
    rewrite(db + ".origin", kept, in_place);
    for (const char *t : {"origerr", "netmag", "mt"}) {
        field_of(db, t, "orid", &ko, &kw);
        std::vector<std::string> rows = lines_of(db + "." + t), left;
        for (const std::string &r : rows)
            if (!orids.count(field_value(r, ko, kw))) left.push_back(r);
        if (left.size() != rows.size()) rewrite(db + "." + t, left, in_place);
    }
    for (const char *t : {"event", "origin", "origerr", "netmag", "mt"}) touch(db + "." + t, file_time);
}

}  // namespace

int main(int argc, char **argv)
{
    // "deletions": that case alone; a number after it: that size alone.
    const bool deletions_only = argc > 1 && strcmp(argv[1], "deletions") == 0;
    std::vector<long> deletion_sizes = {10000L, 50000L, 100000L};
    if (deletions_only && argc > 2) deletion_sizes = {atol(argv[2])};
    char tmpl[] = "/tmp/bench_xv_changed_rowsXXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    std::vector<Result> results;
    double file_time = 1.7e9;
    for (long events : {1000L, 10000L, 100000L}) {
        if (deletions_only) break;
        const std::string db = make_catalogue(dir, events);
        // One origin row unreadable in the middle: its time spoilt.
        const long orl = row_length(db + ".origin");
        write_at(db + ".origin", "xxxxxxxxxxxxxxxxx", (off_t)(orl * (events / 2) + 30));
        XVServer xv(db, 1, -1, -1);
        xv.refreshEvents(0);
        const long nrl = row_length(db + ".netmag");
        const long nnet = (long)(read_all(db + ".netmag").size() / (size_t)nrl);
        std::vector<double> times;
        for (int k = 0; k < 7; k++) {
            // A digit of the magnitude value (field after type and id) of a
            // row in the middle, revised in place.
            const off_t at = (off_t)(nrl * (nnet / 3 + k)) + 57;
            write_at(db + ".netmag", std::to_string(k % 10), at);
            touch(db + ".netmag", file_time += 10);
            double t0 = now_ms();
            xv.refreshEvents(0);
            times.push_back(now_ms() - t0);
        }
        results.push_back({"one_revision", events, median(times), floor_ms({db + ".netmag"})});
        times.clear();
        for (int k = 0; k < 7; k++) {
            const long id = 50000000 + events + k;
            char ev[256], orr[512], nm[256];
            snprintf(ev, sizeof ev, "%8ld %-15s %8ld %-15s %8ld %17.5f", id, "add", id, "add", -1L, 1.8e9);
            snprintf(orr, sizeof orr,
                     "%9.4f %9.4f %9.4f %17.5f %8ld %8ld %8ld %4d %4d %4d %8d %8d %-7s %9.4f %-1s %7.2f "
                     "%8d %7.2f %8d %7.2f %8d %-15s %-15s %8d %17.5f",
                     1.0, 2.0, 10.0, 1.6e9 + (double)id, id, id, 2020257L, 0, 0, -1, -1, -1, "-", -999.0, "f",
                     4.0, -1, -999.0, -1, -999.0, -1, "locsat", "add", -1, 1.8e9);
            snprintf(nm, sizeof nm, "%8ld %-8s %8ld %8ld %-6s %8d %7.2f %7.2f %-15s %8d %17.5f", id, "XX", id, id,
                     "ml", 5, 3.5, 0.1, "add", -1, 1.8e9);
            append(db + ".origin", orr);
            append(db + ".netmag", nm);
            append(db + ".event", ev);
            double t0 = now_ms();
            xv.refreshEvents(0);
            times.push_back(now_ms() - t0);
        }
        results.push_back({"one_append", events, median(times),
                           floor_ms({db + ".event", db + ".origin", db + ".netmag"})});
    }
    if (!deletions_only) {
        const long events = 1000;
        const std::string db = make_catalogue(dir, 1001);
        XVServer probe(db, 0, -1, -1);
        probe.refreshEvents(0);
        const double last = probe.vars.events_last_time;
        // 20,000 detections in the window, copies of the first row.
        std::string first = read_all(db + ".detection");
        first = first.substr(0, first.find('\n'));
        DbCursor d;
        long toff = 0, twidth = 0;
        db_open(db.c_str(), "r", &d);
        DbCursor f = db_locate(d, nullptr, "detection", "time", nullptr);
        db_get_property(f, DB_PROP_FIELD_OFFSET, &toff);
        db_get_property(f, DB_PROP_FIELD_WIDTH, &twidth);
        db_close(d);
        std::string text;
        for (long i = 0; i < 20000; i++) {
            std::string row = first;
            char buf[64];
            snprintf(buf, sizeof buf, "%*.5f", (int)twidth, last - 7000.0 + 0.3 * (double)i);
            row.replace((size_t)toff, (size_t)twidth, buf, (size_t)twidth);
            text += row + "\n";
        }
        {
            int fd = open((db + ".detection").c_str(), O_WRONLY | O_APPEND);
            if (write(fd, text.data(), text.size()) != (ssize_t)text.size()) perror("write");
            close(fd);
        }
        XVServer xv(db, 0, -1, -1);
        xv.refreshEvents(0);
        std::vector<double> times;
        for (int k = 0; k < 7; k++) {
            std::string row = first;
            char buf[64];
            snprintf(buf, sizeof buf, "%*.5f", (int)twidth, last - 100.0 - k);
            row.replace((size_t)toff, (size_t)twidth, buf, (size_t)twidth);
            append(db + ".detection", row);
            double t0 = now_ms();
            xv.refreshEvents(0);
            times.push_back(now_ms() - t0);
        }
        printf("detections in the window: %zu\n", xv.vars.detections.size());
        results.push_back({"one_detection", events, median(times), floor_ms({db + ".detection"})});
    }
    if (!deletions_only) {
        // A put into a large indexed table, then a look-up of its key.
        const long rows = 200000;
        const std::string db = dir + "/puts";
        std::string text;
        char row[512];
        for (long i = 0; i < rows; i++) {
            snprintf(row, sizeof row,
                     "%8ld %8ld %-6s %-8s %4.2f %8.3f %7.2f %7.2f %8.3f %-1s %7.1f %-1s %7.2f %-1s %7.1f %6.3f %-15s "
                     "%8d %17.5f\n",
                     i, i % 5000, "STA", "P", 1.0, 10.0, -999.0, -999.0, 0.5, "d", -999.0, "-", -999.0, "-", -999.0,
                     1.0, "bench", -1, 1.7e9);
            text += row;
        }
        {
            int fd = open((db + ".assoc").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (write(fd, text.data(), text.size()) != (ssize_t)text.size()) perror("write");
            close(fd);
            fd = open((db + ".origin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            close(fd);
        }
        DbCursor rw;
        if (db_open(db.c_str(), "r+", &rw) == 0) {
            DbCursor a = db_locate(rw, nullptr, "assoc", nullptr, nullptr);
            DbCursor key = db_locate(rw, nullptr, "origin", nullptr, DB_SCRATCH_NAME);
            ItemList *kl = list_of_strings("orid", (const char *)NULL), *tl = list_of_strings("orid", (const char *)NULL);
            SearchCache *cache = nullptr;
            auto look = [&](long orid) {
                db_put_values(key, nullptr, "orid", orid, (char *)NULL);
                ItemList *found = nullptr;
                long n = db_find_matches(key, a, &kl, &tl, &cache, &found);
                list_free(found, NULL);
                return n;
            };
            look(1);
            std::vector<double> times;
            long found = 0;
            for (int k = 0; k < 7; k++) {
                a.record = rows / 3 + 1000 * k;
                const long orid = 90000 + k;
                double t0 = now_ms();
                db_put_values(a, nullptr, "orid", orid, (char *)NULL);
                found += look(orid);
                times.push_back(now_ms() - t0);
            }
            if (found != 7) fprintf(stderr, "one_put: %ld of 7 puts found\n", found);
            search_cache_free(&cache);
            list_free(kl, free);
            list_free(tl, free);
            db_close(rw);
            results.push_back({"one_put", rows, median(times), floor_ms({db + ".assoc"})});
        }
    }
    {
        // k events taken out between two refreshes, against a fresh read.
        unsigned long seed = 7;
        for (long events : deletion_sizes) {
            const std::string db = make_catalogue(dir, events);
            const std::vector<std::string> files = {db + ".event", db + ".origin", db + ".origerr", db + ".netmag",
                                                    db + ".mt"};
            for (int mode = 0; mode < 4; mode++) {
                // In place, renamed over, renamed over with every refresh
                // after the first without a read batch (as under a writer
                // that never pauses), renamed over with one unreadable
                // row early in each of the event, origin and netmag tables
                // (the rows after it moved by every deletion, it with them).
                const bool in_place = mode == 0;
                if (mode == 3)
                    for (const char *t : {"event", "origin", "netmag"}) {
                        std::vector<std::string> rows = lines_of(db + "." + t);
                        std::string &row = rows[rows.size() / 100];
                        row.assign(row.size() - 1, 'x');
                        row += '\n';
                        rewrite(db + "." + t, rows, false);
                        touch(db + "." + t, file_time += 10);
                    }
                XVServer xv(db, 1, -1, -1);
                xv.refreshEvents(0);
                xv_reads_unbatched = mode == 2;
                for (int k : {1, 5, 20}) {
                    std::vector<double> times, fresh;
                    for (int rep = 0; rep < 5; rep++) {
                        delete_events(db, k, &seed, in_place, file_time += 10);
                        double t0 = now_ms();
                        xv.refreshEvents(0);
                        times.push_back(now_ms() - t0);
                    }
                    // The fresh read with its batch, the cheaper one.
                    xv_reads_unbatched = false;
                    for (int rep = 0; rep < 3; rep++) {
                        double t0 = now_ms();
                        XVServer again(db, 1, -1, -1);
                        fresh.push_back(now_ms() - t0);
                        if (again.vars.events.size() != xv.vars.events.size())
                            fprintf(stderr, "deletions: %zu events cached, %zu read afresh\n",
                                    xv.vars.events.size(), again.vars.events.size());
                    }
                    results.push_back({"deletions_" + std::to_string(k) +
                                           (in_place ? "_in_place" : mode == 1 ? "_renamed" : mode == 2 ? "_unbatched" : "_spoilt"),
                                       events, median(times), floor_ms(files), median(fresh)});
                    xv_reads_unbatched = mode == 2;
                }
                xv_reads_unbatched = false;
            }
        }
    }
    printf("%-15s %8s %12s %12s %8s\n", "change", "events", "refresh ms", "floor ms", "ratio");
    for (const Result &r : results)
        printf("%-15s %8ld %12.3f %12.3f %8.1f\n", r.name.c_str(), r.events, r.ms, r.floor, r.ms / r.floor);
    printf("\nAfter deletions, against a fresh read of the same files:\n");
    printf("%-22s %8s %12s %12s %10s %10s\n", "change", "events", "refresh ms", "fresh ms", "/ fresh", "/ floor");
    for (const Result &r : results)
        if (r.fresh > 0)
            printf("%-22s %8ld %12.3f %12.3f %10.3f %10.1f\n", r.name.c_str(), r.events, r.ms, r.fresh,
                   r.ms / r.fresh, r.ms / r.floor);
    std::string cmd = "rm -rf " + dir;
    if (system(cmd.c_str()) != 0) return 1;
    return 0;
}
