// The trace table and the reads that fill it.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "waveseg_internal.h"

using namespace waveseg;

namespace {

// Windows longer than this many samples are refused: a lying row or a
// window of years must not become a huge allocation.
const long kMaxSamples = 1L << 30;

// Times within this fraction of a sample interval of the window count.
const double kSlack = 1e-3;

// Reads one text field of the row through a 128-byte buffer and returns it; a failed read gives an
// empty string, so callers that only build messages need not check.
std::string text_field(DbCursor c, const char *name)
{
    char buf[128] = "";
    if (db_get_values(c, nullptr, name, buf, nullptr) < 0) return std::string();
    return buf;
}

// Reads and checks what a read needs of a wfdisc row; the path only when
// want_path.
int wf_row(DbCursor row, WfRow *w, bool want_path)
{
    const char *me = "trace_read_samples";
    char sta[16] = "", chan[16] = "", datatype[8] = "";
    // Every field is read in a single call, and each check below returns before the next, so the
    // first fault found decides the code. A NaN samprate fails !(samprate > 0) as well as the
    // finite test.
    if (db_get_values(row, nullptr, "wfdisc.sta", sta, "wfdisc.chan", chan, "wfdisc.time", &w->time,
                      "wfdisc.endtime", &w->endtime, "wfdisc.nsamp", &w->nsamp, "wfdisc.samprate", &w->samprate,
                      "wfdisc.datatype", datatype, "wfdisc.foff", &w->foff, nullptr) < 0) {
        log_message(0, "%s: cannot read the wfdisc fields of row %ld.\n", me, row.record);
        return TRACE_READ_BAD_ROW;
    }
    w->sta = sta;
    w->chan = chan;
    w->datatype = datatype;
    if (!(w->samprate > 0) || !std::isfinite(w->samprate)) {
        log_message(0, "%s: %s %s: samprate %g is not positive.\n", me, sta, chan, w->samprate);
        return TRACE_READ_BAD_ROW;
    }
    if (w->nsamp < 0) {
        log_message(0, "%s: %s %s: nsamp %ld is negative.\n", me, sta, chan, w->nsamp);
        return TRACE_READ_BAD_ROW;
    }
    // The sample count is capped at kMaxSamples (2^30) before any buffer is sized from it.
    if (w->nsamp > kMaxSamples) {
        log_message(0, "%s: %s %s: nsamp %ld is more than %ld.\n", me, sta, chan, w->nsamp, kMaxSamples);
        return TRACE_READ_BAD_ROW;
    }
    if (!std::isfinite(w->time)) {
        log_message(0, "%s: %s %s: no start time.\n", me, sta, chan);
        return TRACE_READ_BAD_ROW;
    }
    // The datatype is mapped to a code only after the numeric checks pass, so an unknown datatype
    // on an otherwise bad row reports TRACE_READ_BAD_ROW.
    w->type = datatype_code(datatype);
    if (w->type == DT_NONE) {
        log_message(0, "%s: %s %s: datatype '%s' is not read by this library.\n", me, sta, chan, datatype);
        return TRACE_READ_DATATYPE;
    }
    // read_bundle passes false and looks up paths later, and only for the rows that reach into the
    // window.
    if (want_path) {
        char path[1024];
        int r = db_external_file(row, "wfdisc", path, sizeof path);
        if (r < 0) return TRACE_READ_BAD_ROW;
        w->path = path;
        // w->path is set before this test, so a caller sees the path that could not be read.
        if (r == 0) {
            log_message(0, "%s: %s %s: file '%s' is not readable.\n", me, sta, chan, path);
            return TRACE_READ_NO_FILE;
        }
    }
    return 0;
}

// Indices of the row's samples in the window; false when none lies in it.
bool window_of(const WfRow &w, double t0, double t1, long *i0, long *i1)
{
    // A row with no samples, or a window whose end lies before its start, never yields indices.
    if (w.nsamp == 0 || t1 < t0) return false;
    // Example: time 100, samprate 20, t0 100.50004 gives 10.0008 - 0.001, and its ceiling is 10,
    // so sample 10 counts even though it lies a hair before t0. Without kSlack, rounding in the
    // product could drop a sample that sits on the edge.
    double a = std::ceil((t0 - w.time) * w.samprate - kSlack);
    double b = std::floor((t1 - w.time) * w.samprate + kSlack);
    if (a < 0) a = 0;
    // Both ends are clamped to the row. A window wholly before or after the row leaves a above b,
    // and the test below then returns false.
    if (b > static_cast<double>(w.nsamp - 1)) b = static_cast<double>(w.nsamp - 1);
    if (!(a <= b)) return false;
    *i0 = static_cast<long>(a);
    *i1 = static_cast<long>(b);
    return true;
}

// Ensures *buf holds at least n floats and keeps *bufsize, when given, equal to what was
// allocated.
bool grow(float **buf, long *bufsize, long n)
{
    long have = bufsize ? *bufsize : 0;
    // A buffer that is already large enough is reused untouched; it never shrinks.
    if (*buf && bufsize && have >= n) return true;
    // Without a size, the caller's pointer can't be known to be large enough or reallocatable, so
    // realloc gets null and acts as malloc.
    if (*buf && !bufsize) *buf = nullptr; // size unknown: a fresh buffer
    // At least one float is allocated, so n = 0 still returns a non-null buffer.
    float *p = static_cast<float *>(realloc(*buf, static_cast<size_t>(std::max(n, 1L)) * sizeof(float)));
    if (!p) {
        log_message(1, "trace_read_samples: malloc(%ld samples) error.\n", n);
        return false;
    }
    *buf = p;
    if (bufsize) *bufsize = std::max(n, 1L);
    return true;
}

// Each output pointer may be null and is then skipped.
void set_out(double *t1, double *t2, long *nsamp, double a, double b, long n)
{
    if (t1) *t1 = a;
    if (t2) *t2 = b;
    if (nsamp) *nsamp = n;
}

// The bundle grid's index of sample j of row w (its time and rate in
// microseconds and rate units): at the grid's rate one placement for the
// whole row, whose fraction off the grid goes to *off; at another rate
// each sample at the grid sample nearest its own time.
Wide bundle_index(const WfRow &w, long long row_us, long long row_units, long long base_us, long long units,
                  double sr, long j, double *off)
{
    // At the grid's rate, grid_index places sample 0 once and later samples follow on consecutive
    // indices, so a row keeps its samples adjacent.
    if (row_units == units) return grid_index(Wide(row_us) - base_us, units, off) + j;
    if (off) *off = 0;
    // x = (row_us - base_us) units / S + j units / row_units, exactly, as
    // num / den: a sample half way between two grid samples goes towards
    // the grid's first sample, whatever the last bits of a float would say.
    // Past what 128 bits hold (rates above 10 MHz) in long double.
    if (units <= 100000000000000LL && row_units <= 100000000000000LL) {
        const Wide num = (Wide(row_us) - base_us) * units * row_units + Wide(j) * units * kSampleUnits;
        const Wide den = kSampleUnits * row_units;
        Wide k;
        // num/den is rounded to the nearest integer, with exact halves moved towards zero. C++
        // division truncates, and the adjustments turn that into a ceiling for up and a floor for
        // down. Example: num/den = 2.5 makes up 4·den, so k = 2; 2.6 makes up 4.2·den, so k = 2
        // plus 1 = 3; 0.3 makes up negative, so k stays 0.
        if (num >= 0) {
            const Wide up = 2 * num - den;
            k = up / (2 * den);
            if (up % (2 * den) != 0 && up > 0) k++;
        } else {
            const Wide down = 2 * num + den;
            k = down / (2 * den);
            if (down % (2 * den) != 0 && down < 0) k--;
        }
        return k;
    }
    // Same rounding in long double, ceil(x - 0.5) and floor(x + 0.5), for rates whose exact
    // product could overflow.
    const long double x =
        ((static_cast<long double>(row_us) - static_cast<long double>(base_us)) * 1e-6L + static_cast<long double>(j) / w.samprate) * sr;
    return static_cast<Wide>(x >= 0 ? std::ceil(x - 0.5L) : std::floor(x + 0.5L));
}

// Reads the window from the rows [bundle.record, bundle.field) of row's table and lays them on one
// sample grid. Grid samples that no row covers keep the fill value, and rows later in the bundle
// overwrite earlier ones where they overlap.
int read_bundle(DbCursor row, const DbCursor &bundle, float **buf, long *bufsize, double tstart, double tend,
                double *t1, double *t2, long *nsamp, TraceFillFunc fill, void *fill_arg)
{
    const char *me = "trace_read_samples";
    long first = bundle.record, end = bundle.field;
    // The range is end-exclusive, so first == end is an empty bundle and reports TRACE_READ_EMPTY
    // below.
    if (first < 0 || end < first) {
        log_message(0, "%s: bad bundle range %ld..%ld.\n", me, first, end);
        return TRACE_READ_ARGS;
    }
    std::vector<WfRow> rows;
    std::vector<long> recs;
    // Every row of the bundle is checked, even those outside the window, so one bad row fails the
    // whole read.
    for (long r = first; r < end; r++) {
        DbCursor c = row;
        c.record = r;
        WfRow w;
        int rc = wf_row(c, &w, false);
        if (rc < 0) return rc;
        rows.push_back(w);
        recs.push_back(r);
    }
    // The grid of the first row that reaches into the window.
    const WfRow *g = nullptr;
    // g points into rows, which gets no more elements after this, so the pointer stays valid for
    // the rest of the function.
    for (const WfRow &w : rows) {
        long a, b;
        if (window_of(w, tstart, tend, &a, &b)) {
            g = &w;
            break;
        }
    }
    if (!g) {
        set_out(t1, t2, nsamp, 0, 0, 0);
        return TRACE_READ_EMPTY;
    }
    const double sr = g->samprate, base = g->time;
    // The grid in integer arithmetic (see read_mseed): a row of the grid's
    // rate is placed once, so its samples stay neighbours.
    long long base_us = 0, units = 0;
    // The grid's start and rate must convert to microseconds and rate units, or no row can be
    // placed on the grid.
    if (!time_us(base, &base_us) || !rate_units(sr, &units)) {
        log_message(0, "%s: %s %s: time %.5f or samprate %g lies beyond what can be placed.\n", me, g->sta.c_str(),
                    g->chan.c_str(), base, sr);
        return TRACE_READ_BAD_ROW;
    }
    // Each row's times in microseconds and its rate in units; the grid
    // reaches from the first sample any row places to the last.
    std::vector<long long> row_us(rows.size()), row_units(rows.size());
    Wide ka = 0, kb = 0;
    bool any = false;
    for (size_t i = 0; i < rows.size(); i++) {
        const WfRow &w = rows[i];
        long a, b;
        if (!window_of(w, tstart, tend, &a, &b)) continue;
        // The rate must stay within 1% of the grid's. With sr 100, a rate of 100.5 (0.5%) passes,
        // while 101.5 (1.5%) fails the whole read. Rows outside the window are not compared.
        if (std::fabs(w.samprate - sr) / sr > 0.01) {
            log_message(0, "%s: %s %s: samprate changes (%.3f != %.3f) within the bundle.\n", me, w.sta.c_str(),
                        w.chan.c_str(), w.samprate, sr);
            return TRACE_READ_BAD_ROW;
        }
        if (!time_us(w.time, &row_us[i]) || !rate_units(w.samprate, &row_units[i])) {
            log_message(0, "%s: %s %s: time %.5f or samprate %g lies beyond what can be placed.\n", me,
                        w.sta.c_str(), w.chan.c_str(), w.time, w.samprate);
            return TRACE_READ_BAD_ROW;
        }
        const Wide fa = bundle_index(w, row_us[i], row_units[i], base_us, units, sr, a, nullptr);
        const Wide fb = bundle_index(w, row_us[i], row_units[i], base_us, units, sr, b, nullptr);
        // ka and kb span the first and last grid index of any row in the window, so rows with gaps
        // between them widen the grid over the gaps.
        if (!any || fa < ka) ka = fa;
        if (!any || fb > kb) kb = fb;
        any = true;
    }
    // The size is checked in Wide before it is narrowed to long, so a huge span can't wrap into a
    // small or negative n.
    if (kb - ka + 1 > kMaxSamples) {
        log_message(0, "%s: %s %s: the window holds more than %ld samples.\n", me, g->sta.c_str(), g->chan.c_str(),
                    kMaxSamples);
        return TRACE_READ_ARGS;
    }
    const long k0 = static_cast<long>(ka), n = static_cast<long>(kb - ka) + 1;
    if (!grow(buf, bufsize, n)) return TRACE_READ_MEMORY;
    // The buffer is filled before any row is copied in, so grid samples that no row gives keep the
    // fill value, or the gap marker when fill is null.
    int frc = fill ? fill(*buf, n, fill_arg) : trace_fill_gap_marker(*buf, n);
    if (frc < 0) {
        log_message(0, "%s: the fill function failed.\n", me);
        return TRACE_READ_ARGS;
    }
    // given marks grid samples already written, so a second row writing one of them is counted as
    // an overlap.
    std::vector<bool> given(static_cast<size_t>(n), false);
    long overlaps = 0;
    // Rows off the grid: each distinct fraction of a sample once, with the
    // first such row and how many.
    struct OffGrid {
        long hundredths;
        double time, off;
        long rows;
    };
    std::vector<OffGrid> off_grid;
    long off_grid_more = 0;
    int result = TRACE_READ_OK;
    std::vector<float> tmp;
    for (size_t i = 0; i < rows.size(); i++) {
        WfRow &w = rows[i];
        long a, b;
        if (!window_of(w, tstart, tend, &a, &b)) continue;
        DbCursor c = row;
        c.record = recs[i];
        char path[1024];
        // The path is looked up only now, for a row that reaches into the window.
        int r = db_external_file(c, "wfdisc", path, sizeof path);
        if (r < 0) return TRACE_READ_BAD_ROW;
        w.path = path;
        if (r == 0) {
            log_message(0, "%s: %s %s: file '%s' is not readable.\n", me, w.sta.c_str(), w.chan.c_str(), path);
            return TRACE_READ_NO_FILE;
        }
        try {
            // tmp holds only this row's samples a..b and is reused for each row; resize can throw,
            // which is caught here as TRACE_READ_MEMORY.
            tmp.resize(static_cast<size_t>(b - a + 1));
        } catch (...) {
            log_message(1, "%s: malloc() error.\n", me);
            return TRACE_READ_MEMORY;
        }
        // A damaged row is still laid on the grid; TRACE_READ_DAMAGED becomes the result, and the
        // read goes on through the remaining rows.
        int rc = read_row_samples(w, a, b, tmp.data());
        if (rc < 0) return rc;
        if (rc == TRACE_READ_DAMAGED) result = TRACE_READ_DAMAGED;
        // A sample on a grid sample another row gave is an overlap; one on
        // a grid sample its own row gave is counted as lost below.
        auto put = [&](Wide k, long j, bool own) {
            // k is made relative to the buffer start, and indices outside [0, n) are dropped. The
            // later write always wins, which is what the overlap message reports.
            k -= k0;
            if (k < 0 || k >= n) return;
            const size_t slot = static_cast<size_t>(k);
            if (given[slot] && !own) overlaps++;
            given[slot] = true;
            (*buf)[slot] = tmp[static_cast<size_t>(j - a)];
        };
        // A row at exactly the grid's rate is placed as a block starting at k_a; off is its
        // start's fraction of a sample off the grid.
        if (row_units[i] == units) {
            double off = 0;
            const Wide k_a = bundle_index(w, row_us[i], row_units[i], base_us, units, sr, a, &off);
            if (std::fabs(off) > 0.01) {
                // Half a sample early or late is one fraction.
                long h = std::lround(off * 100);
                // Example: off 0.237 becomes 24 hundredths. -50 and 50 are folded into one, since
                // half a sample early and half a sample late are reported as one fraction.
                if (h == -50) h = 50;
                bool known = false;
                for (OffGrid &o : off_grid)
                    if (o.hundredths == h) {
                        o.rows++;
                        known = true;
                    }
                if (!known) {
                    // At most four distinct fractions are kept for the messages; rows with further
                    // fractions are only counted in off_grid_more.
                    if (off_grid.size() < 4)
                        off_grid.push_back({h, w.time, off, 1});
                    else
                        off_grid_more++;
                }
            }
            for (long j = a; j <= b; j++) put(k_a + (j - a), j, false);
            continue;
        }
        // Another rate: each sample at the grid sample nearest its own
        // time, where two samples may meet or a grid sample be passed.
        long dropped = 0, skipped = 0;
        Wide last = 0;
        for (long j = a; j <= b; j++) {
            // At another rate, each sample is rounded on its own, so neighbouring samples may land
            // on the same grid index or skip one.
            const Wide k = bundle_index(w, row_us[i], row_units[i], base_us, units, sr, j, nullptr);
            if (j > a) {
                // Two samples on one index: the later overwrites the earlier, and because own is
                // true, this is counted as dropped rather than as an overlap.
                if (k == last) dropped++;
                // Example: last 7 and k 10 leaves grid samples 8 and 9 unwritten, so skipped grows
                // by 2.
                if (k > last + 1) skipped += static_cast<long>(k - last - 1);
            }
            put(k, j, j > a && k == last);
            last = k;
        }
        if (dropped || skipped)
            log_message(0,
                        "%s: %s %s: the row from %.5f at %.7f samples per second is laid on the bundle's grid of "
                        "%.7f: %ld of its samples fall on a grid sample of another and are lost, %ld grid samples "
                        "between its samples are left as gaps.\n",
                        me, w.sta.c_str(), w.chan.c_str(), w.time, w.samprate, sr, dropped, skipped);
    }
    // Each fraction is reported once, with the time of the first row that had it and a count of
    // the others.
    for (const OffGrid &o : off_grid) {
        const std::string rows_said = o.rows > 1 ? " (and " + std::to_string(o.rows - 1) + " more rows)" : "";
        log_message(0,
                    "%s: %s %s: the row from %.5f%s lies %.2f of a sample off the bundle's time grid: its samples "
                    "are placed at the nearest grid sample.\n",
                    me, g->sta.c_str(), g->chan.c_str(), o.time, rows_said.c_str(), o.off);
    }
    if (off_grid_more > 0)
        log_message(0, "%s: %s %s: %ld more rows lie off the bundle's time grid by other fractions of a sample.\n",
                    me, g->sta.c_str(), g->chan.c_str(), off_grid_more);
    if (overlaps > 0)
        log_message(0,
                    "%s: %s %s: %ld samples of the window are given by more than one row (rows overlap): the "
                    "later row's are kept.\n",
                    me, g->sta.c_str(), g->chan.c_str(), overlaps);
    // Times come from the grid: base 1000, sr 40 and k0 -8 give t1 = 999.8, the first grid sample
    // of the span.
    set_out(t1, t2, nsamp, base + k0 / sr, base + (k0 + n - 1) / sr, n);
    return result;
}

// A trace row as the rebuilds of split and splice handle it.
struct Piece {
    // Its other fields are copied from row source of the table, which must still be present when
    // rebuild runs.
    long source; // row it copies its other fields from
    double time;
    long nsamp;
    // Owned by the table once rebuild adds the piece; a piece may share the buffer of its
    // unchanged source row.
    float *data;
};

// The table's row count is read through a cursor with record and field set to DB_ALL; a failure is
// reported as not a trace table.
bool table_count(DbCursor tr, long *n, const char *me)
{
    DbCursor t = tr;
    t.record = DB_ALL;
    t.field = DB_ALL;
    if (db_get_property(t, DB_PROP_RECORD_COUNT, n) < 0) {
        log_message(0, "%s: not a trace table.\n", me);
        return false;
    }
    return true;
}

// Replaces the rows [0, n) of the table by the pieces, in order: each piece
// is its source row with new time, endtime, nsamp and data.
int rebuild(DbCursor tr, long n, const std::vector<Piece> &pieces, const char *me)
{
    DbCursor t = tr;
    t.field = DB_ALL;
    // All pieces are added as new rows before any old row is marked, because each piece reads its
    // source among the rows [0, n).
    for (const Piece &p : pieces) {
        DbCursor s = t;
        s.record = p.source;
        double rate = 0;
        if (db_get_values(s, nullptr, "samprate", &rate, nullptr) < 0 || db_get_record(s, nullptr, 0) < 0) {
            log_message(0, "%s: cannot copy trace row %ld.\n", me, p.source);
            return -1;
        }
        DbCursor sc = t;
        sc.record = DB_SCRATCH_RECORD;
        // Example: time 10, nsamp 101, rate 50 gives endtime 12.0, the time of the last sample,
        // not one past it.
        double endtime = p.time + (p.nsamp - 1) / rate;
        if (db_put_values(sc, nullptr, "time", p.time, "endtime", endtime, "nsamp", p.nsamp, "data",
                          static_cast<void *>(p.data), nullptr) < 0 ||
            db_add_record(t, nullptr) == DB_INVALID) {
            log_message(0, "%s: cannot add a trace row.\n", me);
            return -1;
        }
    }
    // The old rows: their samples now belong to the pieces (or were freed).
    for (long r = 0; r < n; r++) {
        DbCursor s = t;
        s.record = r;
        if (db_mark_record(s) < 0) return -1;
    }
    // The old rows are marked first and then removed by db_compact, which leaves only the added
    // pieces; any failure returns -1.
    return db_compact(t) < 0 ? -1 : 0;
}

// One trace row's identity, timing and sample pointer, read by row_data. data is not copied and
// stays owned by the table.
struct RowData {
    std::string net, sta, chan;
    double time = 0, samprate = 0;
    long nsamp = 0;
    float *data = nullptr;
};

bool row_data(DbCursor tr, long r, RowData *d, const char *me)
{
    DbCursor c = tr;
    c.field = DB_ALL;
    c.record = r;
    char net[16] = "", sta[16] = "", chan[16] = "";
    void *data = nullptr;
    if (db_get_values(c, nullptr, "net", net, "sta", sta, "chan", chan, "time", &d->time, "samprate", &d->samprate,
                      "nsamp", &d->nsamp, "data", &data, nullptr) < 0) {
        log_message(0, "%s: cannot read trace row %ld.\n", me, r);
        return false;
    }
    d->net = net;
    d->sta = sta;
    d->chan = chan;
    d->data = static_cast<float *>(data);
    // A row is refused when nsamp is negative, when samprate is not positive or is NaN, or when it
    // claims samples but has no data.
    if (d->nsamp < 0 || !(d->samprate > 0) || (d->nsamp > 0 && !d->data)) {
        log_message(0, "%s: trace row %ld of %s %s has no valid samples (nsamp %ld, samprate %g).\n", me, r, sta,
                    chan, d->nsamp, d->samprate);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

// Writes TRACE_GAP_MARKER into all count slots; a null buffer or a count of zero or less writes
// nothing, and 0 is always returned.
int trace_fill_gap_marker(float *samples, long count)
{
    for (long i = 0; samples && i < count; i++) samples[i] = TRACE_GAP_MARKER;
    return 0;
}

// Any sample above 1e30 counts as a gap, so values near the marker also count.
int trace_is_gap(float sample) { return sample > 1e30f ? 1 : 0; }

// Opens a temporary database of the trace1.0 schema and returns a cursor on its trace table; on
// any failure the returned cursor is invalid.
DbCursor trace_new(void)
try {
    DbCursor db = db_temporary("trace1.0");
    if (db.database == DB_INVALID) {
        log_message(0, "trace_new: db_temporary(trace1.0) error.\n");
        return db;
    }
    DbCursor t = db_locate(db, nullptr, "trace", nullptr, nullptr);
    // If the table is missing, the database is closed so the failure doesn't leave it open.
    if (t.table == DB_INVALID) {
        db_close(db);
        db_invalid_cursor(&t);
        log_message(0, "trace_new: no trace table.\n");
    }
    return t;
} catch (const std::bad_alloc &) {
    log_message(1, "trace_new: out of memory.\n");
    DbCursor bad;
    db_invalid_cursor(&bad);
    return bad;
}

// Frees the samples of one row, or of every row when tr.record is DB_ALL, and marks those rows.
// The marked rows are not compacted here.
int trace_free(DbCursor tr)
try {
    const char *me = "trace_free";
    long n;
    if (!table_count(tr, &n, me)) return -1;
    // A single row must lie in [0, n); DB_ALL covers every row.
    long a = tr.record, b = tr.record + 1;
    if (tr.record == DB_ALL) {
        a = 0;
        b = n;
    } else if (tr.record < 0 || tr.record >= n) {
        log_message(0, "%s: no trace row %ld.\n", me, tr.record);
        return -1;
    }
    for (long r = a; r < b; r++) {
        DbCursor c = tr;
        c.field = DB_ALL;
        c.record = r;
        void *data = nullptr;
        if (db_get_values(c, nullptr, "data", &data, nullptr) < 0) return -1;
        free(data);
        // The data field is nulled before the row is marked, so it no longer holds the freed
        // pointer.
        if (db_put_values(c, nullptr, "data", static_cast<void *>(nullptr), nullptr) < 0 || db_mark_record(c) < 0)
            return -1;
    }
    return 0;
} catch (const std::bad_alloc &) {
    log_message(1, "trace_free: out of memory.\n");
    return -1;
}

// Frees every row's samples and then closes the whole database. The close is tried even when
// freeing failed, and either failure gives -1.
int trace_free_table(DbCursor tr)
try {
    DbCursor all = tr;
    all.record = DB_ALL;
    int rc = trace_free(all);
    DbCursor db = tr;
    db.table = db.field = db.record = DB_ALL;
    if (db_close(db) < 0) rc = -1;
    return rc;
} catch (const std::bad_alloc &) {
    log_message(1, "trace_free_table: out of memory.\n");
    return -1;
}

int trace_read_samples(DbCursor row, const DbCursor *bundle, float **buf, long *bufsize, double tstart,
                       double tend, double *t1, double *t2, long *nsamp, TraceFillFunc fill, void *fill_arg)
try {
    const char *me = "trace_read_samples";
    // Outputs are zeroed first, so every early return leaves t1, t2 and nsamp at 0.
    set_out(t1, t2, nsamp, 0, 0, 0);
    if (!buf) {
        log_message(0, "%s: no sample buffer.\n", me);
        return TRACE_READ_ARGS;
    }
    // !(tstart <= tend) also rejects a NaN at either end.
    if (!(tstart <= tend)) {
        log_message(0, "%s: bad window %.5f to %.5f.\n", me, tstart, tend);
        return TRACE_READ_ARGS;
    }
    if (bundle) return read_bundle(row, *bundle, buf, bufsize, tstart, tend, t1, t2, nsamp, fill, fill_arg);
    WfRow w;
    int rc = wf_row(row, &w, true);
    if (rc < 0) return rc;
    long i0, i1;
    // An empty window is not an error, and the outputs stay zero.
    if (!window_of(w, tstart, tend, &i0, &i1)) return TRACE_READ_EMPTY;
    const long n = i1 - i0 + 1;
    // With bufsize null, grow allocates a fresh buffer that the caller must free.
    if (!grow(buf, bufsize, n)) return TRACE_READ_MEMORY;
    rc = read_row_samples(w, i0, i1, *buf);
    if (rc < 0) return rc;
    // Times are those of the first and last row samples returned, not the requested window.
    // Example: time 50, samprate 10, i0 3 and i1 12 give 50.3 to 51.2 with n 10.
    set_out(t1, t2, nsamp, w.time + i0 / w.samprate, w.time + i1 / w.samprate, n);
    return rc == TRACE_READ_DAMAGED ? TRACE_READ_DAMAGED : TRACE_READ_OK;
} catch (const std::bad_alloc &) {
    log_message(1, "trace_read_samples: out of memory.\n");
    return TRACE_READ_MEMORY;
}

// Logs why a read failed, given its code and the wfdisc row it failed on, and returns 0 once the
// message is logged.
int trace_read_error(int code, DbCursor row)
try {
    static const char *const why[] = {"",
                                      "the row's samprate, nsamp or times are not valid",
                                      "the sample file is missing or unreadable",
                                      "the sample file is shorter than the row claims",
                                      "the row's datatype is not read",
                                      "out of memory",
                                      "a miniSEED record is malformed",
                                      "bad arguments"};
    std::string sta = text_field(row, "wfdisc.sta"), chan = text_field(row, "wfdisc.chan");
    long mark = log_queue_mark();
    char path[1024] = "";
    // A failed path lookup leaves path empty in the message; its logged messages are handed to
    // log_flush_to_queue_mark with the mark taken just before.
    if (db_external_file(row, "wfdisc", path, sizeof path) < 0) log_flush_to_queue_mark(mark);
    // The code is used as a negated index into why, so -3 selects why[3]. Zero, positive and
    // out-of-range codes all become unknown error.
    const char *reason = code < 0 && -code < static_cast<int>(sizeof why / sizeof why[0]) ? why[-code] : "unknown error";
    log_message(0, "trace_read_error: %s %s (%s): %s (%d).\n", sta.c_str(), chan.c_str(), path, reason, code);
    return 0;
} catch (const std::bad_alloc &) {
    log_message(1, "trace_read_error: out of memory.\n");
    return -1;
}

// Reads the window of each wfdisc row in rows into the trace table *tr, creating that table when
// *tr is invalid. The window ends are expressions evaluated on each row.
int trace_load_group(DbCursor *tr, DbCursor rows, const char *tstart, const char *tend, void *reserved1,
                     void *reserved2)
try {
    const char *me = "trace_load_group";
    (void)reserved1;
    (void)reserved2;
    if (!tr || !tstart || !tend) {
        log_message(0, "%s: missing trace cursor or window.\n", me);
        return -1;
    }
    long count = 0;
    DbCursor all = rows;
    all.record = DB_ALL;
    all.field = DB_ALL;
    if (db_get_property(all, DB_PROP_RECORD_COUNT, &count) < 0) {
        log_message(0, "%s: db_get_property(rows) error.\n", me);
        return -1;
    }
    long a = 0, b = count;
    // A cursor on one row reads only that row; a record past the end makes the range empty, so
    // nothing is read.
    if (rows.record >= 0) {
        a = rows.record;
        b = std::min(count, rows.record + 1);
    }
    DbExpression *es = nullptr, *ee = nullptr;
    // If es compiled but ee failed, es is freed here; when es failed, it is still null.
    if (db_expr_compile(all, tstart, &es, DB_TYPE_REAL) < 0 || db_expr_compile(all, tend, &ee, DB_TYPE_REAL) < 0) {
        db_expr_free(es);
        log_message(0, "%s: bad window expression '%s' or '%s'.\n", me, tstart, tend);
        return -1;
    }
    // Fields of joined tables are optional: learn once which the view has.
    long mark = log_queue_mark();
    // The lookups for sitechan and site fields are tried once; the messages logged when a field is
    // missing are handed to log_flush_to_queue_mark.
    bool has_orient = db_locate(all, nullptr, nullptr, "sitechan.hang", nullptr).field != DB_INVALID;
    bool has_site = db_locate(all, nullptr, nullptr, "site.lat", nullptr).field != DB_INVALID;
    log_flush_to_queue_mark(mark);
    if (tr->database == DB_INVALID || tr->table == DB_INVALID) {
        *tr = trace_new();
        if (tr->database == DB_INVALID) {
            db_expr_free(es);
            db_expr_free(ee);
            return -1;
        }
    }
    DbCursor t = *tr;
    t.field = DB_ALL;
    t.record = DB_ALL;
    int rc = 0;
    // The loop stops at the first failure, and rows added before it stay in the table.
    for (long r = a; r < b && rc == 0; r++) {
        DbCursor c = all;
        c.record = r;
        double ws = 0, we = 0;
        if (db_expr_eval(c, es, 0, &ws) < 0 || db_expr_eval(c, ee, 0, &we) < 0) {
            log_message(0, "%s: cannot evaluate the window on row %ld.\n", me, r);
            rc = -1;
            break;
        }
        float *data = nullptr;
        double t1 = 0, t2 = 0;
        long n = 0;
        // No bundle and no bufsize, so each row gets its own buffer, which passes to the table
        // when the row is added.
        int got = trace_read_samples(c, nullptr, &data, nullptr, ws, we, &t1, &t2, &n, nullptr, nullptr);
        if (got < 0) {
            trace_read_error(got, c);
            free(data);
            rc = -1;
            break;
        }
        // A row with no samples in its window is skipped, not reported.
        if (got == TRACE_READ_EMPTY || n == 0) {
            free(data);
            continue;
        }
        char sta[16] = "", chan[16] = "", segtype[8] = "", net[16] = "", seed_sta[16] = "";
        double samprate = 0, calib = 1, calper = -1;
        if (db_get_values(c, nullptr, "wfdisc.sta", sta, "wfdisc.chan", chan, "wfdisc.samprate", &samprate,
                          "wfdisc.calib", &calib, "wfdisc.calper", &calper, "wfdisc.segtype", segtype,
                          nullptr) < 0) {
            free(data);
            rc = -1;
            break;
        }
        mark = log_queue_mark();
        if (db_seed_network(all, sta, net, sizeof net, seed_sta, sizeof seed_sta) < 0) log_flush_to_queue_mark(mark);
        // -999 is stored for each orientation or site value whose table the view lacks.
        double hang = -999, vang = -999, edepth = -999, lat = -999, lon = -999, elev = -999;
        if (has_orient)
            db_get_values(c, nullptr, "sitechan.hang", &hang, "sitechan.vang", &vang, "sitechan.edepth", &edepth,
                          nullptr);
        if (has_site) db_get_values(c, nullptr, "site.lat", &lat, "site.lon", &lon, "site.elev", &elev, nullptr);
        // An empty network name is stored as null. The data pointer goes into the row, and on
        // failure the buffer is freed here.
        if (db_add_values(t, nullptr, "net", net[0] ? net : static_cast<const char *>(nullptr), "sta", sta, "chan",
                          chan, "time", t1, "endtime", t2, "samprate", samprate, "nsamp", n, "data",
                          static_cast<void *>(data), "datatype", "t4", "segtype", segtype, "calib", calib, "calper",
                          calper, "hang", hang, "vang", vang, "edepth", edepth, "lat", lat, "lon", lon, "elev", elev,
                          nullptr) == DB_INVALID) {
            log_message(0, "%s: db_add_values(trace) error.\n", me);
            free(data);
            rc = -1;
        }
    }
    db_expr_free(es);
    db_expr_free(ee);
    return rc;
} catch (const std::bad_alloc &) {
    log_message(1, "trace_load_group: out of memory.\n");
    return -1;
}

// Cuts rows at their gap markers into pieces holding only real samples. Only tr.record is cut when
// it is a row number; otherwise every row is cut.
int trace_split(DbCursor tr, void *reserved1, void *reserved2)
try {
    const char *me = "trace_split";
    (void)reserved1;
    (void)reserved2;
    long n;
    if (!table_count(tr, &n, me)) return -1;
    std::vector<Piece> pieces;
    std::vector<float *> drop;
    for (long r = 0; r < n; r++) {
        RowData d;
        if (!row_data(tr, r, &d, me)) return -1;
        // Rows not chosen pass through unchanged and keep their own buffer.
        if (tr.record >= 0 && r != tr.record) {
            pieces.push_back({r, d.time, d.nsamp, d.data});
            continue;
        }
        long i = 0;
        bool whole = true;
        std::vector<Piece> mine;
        // Each run of non-gap samples [i, j) becomes a piece starting at time + i/samprate.
        // Example: 10 samples with gaps at 3 and 4 give pieces of 3 and 5 samples, the second at
        // time + 5/samprate.
        while (i < d.nsamp) {
            while (i < d.nsamp && trace_is_gap(d.data[i])) i++;
            if (i >= d.nsamp) break;
            long j = i;
            while (j < d.nsamp && !trace_is_gap(d.data[j])) j++;
            mine.push_back({r, d.time + i / d.samprate, j - i, nullptr});
            if (i != 0 || j != d.nsamp) whole = false;
            i = j;
        }
        // A row with no gaps keeps its buffer. A row of only gaps or of no samples gives no pieces
        // and disappears from the table.
        if (whole && mine.size() == 1) {
            pieces.push_back({r, d.time, d.nsamp, d.data});
            continue;
        }
        for (Piece &p : mine) {
            // Recovers i from the piece time by rounding, so the copy starts at the run's first
            // sample.
            long off = static_cast<long>(std::floor((p.time - d.time) * d.samprate + 0.5));
            p.data = static_cast<float *>(malloc(static_cast<size_t>(p.nsamp) * sizeof(float)));
            if (!p.data) {
                log_message(1, "%s: malloc() error.\n", me);
                for (Piece &q : mine) free(q.data);
                for (size_t k = 0; k < pieces.size(); k++)
                    if (pieces[k].source == r) free(pieces[k].data);
                return -1;
            }
            memcpy(p.data, d.data + off, static_cast<size_t>(p.nsamp) * sizeof(float));
            pieces.push_back(p);
        }
        // The old buffer is freed only after rebuild succeeds; if rebuild fails, the rows still
        // point to it.
        drop.push_back(d.data);
    }
    if (rebuild(tr, n, pieces, me) < 0) return -1;
    for (float *p : drop) free(p);
    return 0;
} catch (const std::bad_alloc &) {
    log_message(1, "trace_split: out of memory.\n");
    return -1;
}

// Joins neighbouring rows of one net, sta and chan whose samples follow on, and returns 0 without
// changes when no two rows join.
int trace_splice(DbCursor tr, double tolerance, void *reserved1, void *reserved2)
try {
    const char *me = "trace_splice";
    (void)reserved1;
    (void)reserved2;
    long n;
    if (!table_count(tr, &n, me)) return -1;
    // A negative or NaN tolerance becomes 0, so only rows that start exactly where the previous
    // row ends will join.
    if (!(tolerance >= 0)) tolerance = 0;
    std::vector<RowData> rows(static_cast<size_t>(n));
    for (long r = 0; r < n; r++)
        if (!row_data(tr, r, &rows[static_cast<size_t>(r)], me)) return -1;
    // Runs of rows that join: [first, last] with their total count.
    std::vector<Piece> pieces;
    std::vector<std::pair<long, long>> runs;
    for (long r = 0; r < n;) {
        long s = r;
        long total = rows[static_cast<size_t>(r)].nsamp;
        // Only rows that are next to each other in table order are compared; the table is not
        // sorted here.
        while (r + 1 < n) {
            const RowData &p = rows[static_cast<size_t>(r)], &q = rows[static_cast<size_t>(r + 1)];
            if (p.net != q.net || p.sta != q.sta || p.chan != q.chan) break;
            if (std::fabs(p.samprate - q.samprate) > 1e-6 * p.samprate) break;
            double next = p.time + p.nsamp / p.samprate;
            // Example: time 0, nsamp 100, rate 100 give next 1.0. A row at 1.004 is 0.4 samples
            // off and joins when tolerance is at least 0.4. Any time gap inside the tolerance is
            // closed up, not filled.
            if (std::fabs(q.time - next) * p.samprate > tolerance) break;
            total += q.nsamp;
            r++;
        }
        runs.push_back({s, r});
        // pieces[k] and runs[k] are pushed together and share an index. A run takes its first
        // row's time and the sum of all its rows' samples.
        pieces.push_back({s, rows[static_cast<size_t>(s)].time, total, rows[static_cast<size_t>(s)].data});
        r++;
    }
    if (pieces.size() == static_cast<size_t>(n)) return 0; // nothing joins
    std::vector<float *> drop;
    for (size_t k = 0; k < runs.size(); k++) {
        if (runs[k].first == runs[k].second) continue;
        // On a failed allocation, the joined buffers of earlier runs are freed, and the table is
        // left as it was.
        float *joined = static_cast<float *>(malloc(static_cast<size_t>(std::max(pieces[k].nsamp, 1L)) * sizeof(float)));
        if (!joined) {
            log_message(1, "%s: malloc() error.\n", me);
            for (size_t m = 0; m < k; m++)
                if (runs[m].first != runs[m].second) free(pieces[m].data);
            return -1;
        }
        long at = 0;
        // Rows are copied in table order. Their old buffers are freed only after rebuild succeeds,
        // while single-row runs keep theirs.
        for (long r = runs[k].first; r <= runs[k].second; r++) {
            const RowData &d = rows[static_cast<size_t>(r)];
            if (d.nsamp > 0) memcpy(joined + at, d.data, static_cast<size_t>(d.nsamp) * sizeof(float));
            at += d.nsamp;
            drop.push_back(d.data);
        }
        pieces[k].data = joined;
    }
    if (rebuild(tr, n, pieces, me) < 0) return -1;
    for (float *p : drop) free(p);
    return 0;
} catch (const std::bad_alloc &) {
    log_message(1, "trace_splice: out of memory.\n");
    return -1;
}

// Multiplies each row's non-gap samples by its calib and sets calib to 1, so a second call changes
// nothing. Example: calib 0.5 turns 200 into 100.
int trace_apply_calibration(DbCursor tr)
try {
    const char *me = "trace_apply_calibration";
    long n;
    if (!table_count(tr, &n, me)) return -1;
    for (long r = 0; r < n; r++) {
        DbCursor c = tr;
        c.field = DB_ALL;
        c.record = r;
        double calib = 1;
        long ns = 0;
        void *data = nullptr;
        if (db_get_values(c, nullptr, "calib", &calib, "nsamp", &ns, "data", &data, nullptr) < 0) return -1;
        // A calib of 0 is skipped as well, so its samples are never zeroed; rows without data are
        // skipped.
        if (calib == 0 || calib == 1 || !data) continue;
        float *s = static_cast<float *>(data);
        for (long i = 0; i < ns; i++)
            if (!trace_is_gap(s[i])) s[i] = static_cast<float>(s[i] * calib);
        // Applied once: the samples now carry the calibration.
        if (db_put_values(c, nullptr, "calib", 1.0, nullptr) < 0) return -1;
    }
    return 0;
} catch (const std::bad_alloc &) {
    log_message(1, "trace_apply_calibration: out of memory.\n");
    return -1;
}

} // extern "C"
