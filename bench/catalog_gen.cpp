// Writes the made-up catalogue of catalog_gen.h. Rows are formatted here at
// the CSS 3.0 widths of data/schemas/css3.0.schema (fields separated by one
// blank, strings left-justified, numbers right-justified), which keeps the
// generator fast and independent of the database library.
#include "catalog_gen.h"

#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// splitmix64: the same numbers on every platform and compiler.
struct Random {
    // Advanced by a fixed odd step on every draw. The constructor scales the seed and adds 1, so
    // seed 0 starts from state 1.
    uint64_t state;
    explicit Random(uint64_t seed) : state(seed * 0x9e3779b97f4a7c15ULL + 1) {}
    uint64_t next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi).
    double uniform(double lo, double hi) { return lo + (hi - lo) * (double)(next() >> 11) * 0x1.0p-53; }
    // Modulo of the next draw, so n must be positive; the result lies in [0, n).
    long below(long n) { return (long)(next() % (uint64_t)n); }
};

// One row being built, field by field.
class Row {
  public:
    // Pads or cuts the text to exactly width characters, left-justified: with width 6, "S0001"
    // becomes "S0001 " and "ABCDEFGH" becomes "ABCDEF".
    Row &s(int width, const char *text)
    {
        sep();
        char buf[128];
        snprintf(buf, sizeof buf, "%-*.*s", width, width, text);
        line_ += buf;
        return *this;
    }
    // Right-justified to width. A value wider than width is written in full, which shifts every
    // later field.
    Row &i(int width, long value)
    {
        sep();
        char buf[64];
        snprintf(buf, sizeof buf, "%*ld", width, value);
        line_ += buf;
        return *this;
    }
    Row &f(int width, int precision, double value)
    {
        sep();
        char buf[64];
        snprintf(buf, sizeof buf, "%*.*f", width, precision, value);
        line_ += buf;
        return *this;
    }
    Row &e(int width, int precision, double value)
    {
        sep();
        char buf[64];
        snprintf(buf, sizeof buf, "%*.*e", width, precision, value);
        line_ += buf;
        return *this;
    }
    Row &t(double value) { return f(17, 5, value); }
    // Ends the line, writes it and clears the buffer, so the next fields begin a new row.
    void write(FILE *fp)
    {
        line_ += '\n';
        fwrite(line_.data(), 1, line_.size(), fp);
        line_.clear();
    }

  private:
    // Puts one blank between fields and none before the first.
    void sep()
    {
        if (!line_.empty()) line_ += ' ';
    }
    std::string line_;
};

// yyyy * 1000 + day of year of an epoch time (UTC).
long year_day(double epoch)
{
    // Counts whole days since 1970 and subtracts them year by year under the Gregorian leap rule.
    // For example, 86400 * 365 is day 365; all 365 days of 1970 are used up, so the result is
    // 1971001.
    long days = (long)floor(epoch / 86400.0);
    long year = 1970;
    for (;;) {
        long len = ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) ? 366 : 365;
        if (days < len) break;
        days -= len;
        year++;
    }
    return year * 1000 + days + 1;
}

struct Site {
    double lat, lon;
};

const char *const kMagtypes[] = {"mb", "ml", "ms", "mw", "mwc", "Mw", "mwr", "md"};

}  // namespace

// Names wrap after 100,000 stations, and indices of 10,000 or more give five digits: 12345 gives
// S12345, and 100001 gives S0001.
std::string catalog_station(long i)
{
    char buf[16];
    snprintf(buf, sizeof buf, "S%04ld", i % 100000);
    return buf;
}

// Opens path.event, path.origin and the other seven tables for writing. If an open fails, it
// closes the files already open and returns -1. Otherwise it writes every row, returns -1 if any
// close fails, and sets counts either way.
int catalog_generate(const std::string &path, const CatalogGenOptions &o, CatalogGenCounts *counts,
                     std::string *error)
{
    const char *names[] = {"event", "origin", "origerr", "netmag", "mt",
                           "assoc", "arrival", "site", "detection"};
    enum { EV, OR, OE, NM, MT, AS, AR, SI, DE, NTABLES };
    FILE *fp[NTABLES] = {};
    for (int k = 0; k < NTABLES; k++) {
        std::string name = path + "." + names[k];
        fp[k] = fopen(name.c_str(), "w");
        if (fp[k] == nullptr) {
            if (error) *error = "catalog_generate: cannot write " + name + ": " + strerror(errno);
            for (int j = 0; j < k; j++) fclose(fp[j]);
            return -1;
        }
    }
    CatalogGenCounts c;
    // The seed alone fixes every random draw, so equal options give identical files.
    Random rnd(o.seed);
    Row row;

    // Sites and events in one region 70 degrees across, so that every station
    // lies within the distances where first P and S travel times exist
    // (detections of one event also fall in the windows of its neighbours).
    // Sites are valid from 1990 on.
    std::vector<Site> sites;
    // Keeps at least one site, so the modulo in the station search and rnd.below never divide by
    // zero.
    long nsites = o.sites > 0 ? o.sites : 1;
    for (long i = 0; i < nsites; i++) {
        Site s{rnd.uniform(-35.0, 35.0), rnd.uniform(-35.0, 35.0)};
        sites.push_back(s);
        std::string sta = catalog_station(i);
        std::string staname = "Made-up station " + sta;
        row.s(6, sta.c_str()).i(8, 1990001).i(8, -1).f(9, 4, s.lat).f(9, 4, s.lon)
            .f(9, 4, rnd.uniform(0.0, 3.0)).s(50, staname.c_str()).s(4, "ss").s(6, sta.c_str())
            .f(9, 4, 0.0).f(9, 4, 0.0).t(o.start_time - 86400.0);
        row.write(fp[SI]);
        c.sites++;
    }

    // Ids run across the whole catalogue, so each table's ids are unique and consecutive from 1.
    long orid = 0, magid = 0, mtid = 0, arid = 0;
    for (long ev = 1; ev <= o.events; ev++) {
        double etime = o.start_time + (double)(ev - 1) * o.spacing;
        double lat = rnd.uniform(-34.0, 34.0), lon = rnd.uniform(-34.0, 34.0);
        double depth = rnd.uniform(0.0, 200.0);
        // Odd events get two origins and even events get one.
        int norigins = (ev % 2 == 1) ? 2 : 1;
        long first_orid = orid + 1;
        double ev_lddate = etime + 300.0;
        for (int k = 0; k < norigins; k++) {
            ++orid;
            double otime = etime + rnd.uniform(-2.0, 2.0);
            // The later origin is loaded later: origins sort by load date.
            double lddate = etime + 120.0 + 600.0 * k;
            double olat = lat + rnd.uniform(-0.2, 0.2), olon = lon + rnd.uniform(-0.2, 0.2);
            double odepth = depth + rnd.uniform(-5.0, 5.0);
            if (odepth < 0) odepth = 0;
            // Every third origin has no mb (-999). Magnitudes are cut to two decimals: 4.5678
            // becomes floor(456.78) / 100 = 4.56.
            double mb = (orid % 3 == 0) ? -999.0 : floor(rnd.uniform(3.0, 6.5) * 100) / 100;
            // Only every fourth origin gets an ms and every fifth an ml; the others carry -999.
            double ms = (orid % 4 == 0) ? floor(rnd.uniform(4.0, 7.0) * 100) / 100 : -999.0;
            double ml = (orid % 5 == 0) ? floor(rnd.uniform(2.0, 5.5) * 100) / 100 : -999.0;
            long mbid = -1;
            // Three network magnitudes; the first names the origin's mb.
            long nm_first = magid + 1;
            for (int m = 0; m < 3; m++) {
                ++magid;
                const char *type = kMagtypes[(orid + m) % 8];
                double value = floor(rnd.uniform(2.5, 7.5) * 100) / 100;
                // When the origin has an mb, the first netmag carries it and its magid becomes the
                // origin's mbid. Otherwise mbid stays -1.
                if (m == 0 && mb != -999.0) {
                    type = "mb";
                    value = mb;
                    mbid = magid;
                }
                row.i(8, magid).s(8, "XX").i(8, orid).i(8, ev).s(6, type).i(8, 5 + m)
                    .f(7, 2, value).f(7, 2, 0.1).s(15, "gen").i(8, -1).t(lddate + 10.0 * m);
                row.write(fp[NM]);
                c.netmags++;
            }
            (void)nm_first;
            row.f(9, 4, olat).f(9, 4, olon).f(9, 4, odepth).t(otime).i(8, orid).i(8, ev)
                .i(8, year_day(otime)).i(4, o.assocs_per_origin).i(4, o.assocs_per_origin)
                .i(4, -1).i(8, -1).i(8, -1).s(7, "-").f(9, 4, -999.0).s(1, "f").f(7, 2, mb)
                .i(8, mbid).f(7, 2, ms).i(8, -1).f(7, 2, ml).i(8, -1).s(15, "locsat")
                .s(15, "gen").i(8, -1).t(lddate);
            row.write(fp[OR]);
            c.origins++;
            // Every origin except each thirteenth gets an origerr row.
            if (orid % 13 != 0) {
                row.i(8, orid);
                for (int q = 0; q < 10; q++) row.f(15, 4, rnd.uniform(0.0, 10.0));
                row.f(9, 4, 1.0).f(9, 4, 10.0).f(9, 4, 5.0).f(6, 2, 45.0).f(9, 4, 3.0)
                    .f(8, 2, 0.5).f(5, 3, 0.9).i(8, -1).t(lddate);
                row.write(fp[OE]);
                c.origerrs++;
            }
            // Every tenth origin gets a moment-tensor row with its own id.
            if (orid % 10 == 0) {
                ++mtid;
                row.i(8, mtid).i(8, ev).i(8, orid);
                for (int q = 0; q < 7; q++) row.e(11, 4, rnd.uniform(-1e17, 1e17));
                row.f(7, 2, 5.5).f(7, 2, 80.0);
                for (int q = 0; q < 6; q++) row.f(6, 1, rnd.uniform(0.0, 90.0));
                row.s(15, "gen").s(15, "gen").t(lddate + 60.0);
                row.write(fp[MT]);
                c.mts++;
            }
            // Associations with their arrivals, and a detection for each
            // arrival (every eleventh in a state that carries none).
            for (long a = 0; a < o.assocs_per_origin; a++) {
                ++arid;
                // Stations within 95 degrees, where first P and S arrivals
                // have travel times; the first candidate that is near enough.
                long si = 0;
                double delta = 0.0;
                for (long k = 0; k < nsites; k++) {
                    // Candidates step by 31 through the sites from a start that depends on the
                    // origin and the association, so the associations spread over stations. With
                    // 100 sites, orid 1 and a = 0 try 7, then 38, then 69.
                    si = (orid * 7 + a * 13 + k * 31) % nsites;
                    const Site &s = sites[(size_t)si];
                    double dlat = (s.lat - olat) * M_PI / 180.0, dlon = (s.lon - olon) * M_PI / 180.0;
                    double h = sin(dlat / 2) * sin(dlat / 2) +
                               cos(olat * M_PI / 180.0) * cos(s.lat * M_PI / 180.0) * sin(dlon / 2) *
                                   sin(dlon / 2);
                    // h is capped at 1 because rounding can push it just above 1, where asin would
                    // give NaN.
                    delta = 2 * asin(sqrt(h < 1 ? h : 1)) * 180.0 / M_PI;
                    // If no candidate lies within 95 degrees, the last one tried is kept with its
                    // distance.
                    if (delta < 95.0) break;
                }
                std::string sta = catalog_station(si);
                // A rough P time: enough to place arrivals after the origin.
                double atime = otime + 10.0 + delta * 8.0 + rnd.uniform(-1.0, 1.0);
                row.i(8, arid).i(8, orid).s(6, sta.c_str()).s(8, "P").f(4, 2, 9.99).f(8, 3, delta)
                    .f(7, 2, -999.0).f(7, 2, -999.0).f(8, 3, rnd.uniform(-2.0, 2.0))
                    .s(1, (a % 3 == 2) ? "n" : "d").f(7, 1, -999.0).s(1, "-").f(7, 2, -999.0)
                    .s(1, "-").f(7, 1, -999.0).f(6, 3, 1.0).s(15, "iasp91").i(8, -1)
                    .t(lddate + 30.0);
                row.write(fp[AS]);
                c.assocs++;
                row.s(6, sta.c_str()).t(atime).i(8, arid).i(8, year_day(atime)).i(8, -1)
                    .i(8, -1).s(8, "BHZ").s(8, "P").s(1, "-").f(6, 3, 0.05).f(7, 2, -1.0)
                    .f(7, 2, -1.0).f(7, 2, -1.0).f(7, 2, -1.0).f(7, 2, -1.0).f(7, 3, -1.0)
                    .f(10, 1, 100.0).f(7, 2, 1.0).f(7, 2, -999.0).s(1, "-").s(2, "-")
                    .f(10, 2, 5.0).s(1, "-").s(15, "gen").i(8, -1).t(lddate + 30.0);
                row.write(fp[AR]);
                c.arrivals++;
                // Every eleventh arid gets state ON; the others get D.
                const char *state = (arid % 11 == 0) ? "ON" : "D";
                row.s(40, "gen:detector").s(8, "arid").s(6, sta.c_str()).s(8, "BHZ")
                    .t(atime + rnd.uniform(-0.5, 0.5)).i(8, arid).i(8, year_day(atime))
                    .s(30, "BW 0.8 4.5 3").f(10, 2, rnd.uniform(2.0, 50.0)).s(4, state)
                    .t(atime + 5.0);
                row.write(fp[DE]);
                c.detections++;
            }
        }
        // Most events name their later origin; every seventh names the
        // first, and every eleventh an origin that does not exist.
        long prefor = orid;
        if (ev % 7 == 0) prefor = first_orid;
        // Event 77 meets both rules; this test comes second, so its prefor is 999999.
        if (ev % 11 == 0) prefor = 999999;
        char evname[32];
        snprintf(evname, sizeof evname, "gen-%ld", ev);
        row.i(8, ev).s(15, evname).i(8, prefor).s(15, "gen").i(8, -1).t(ev_lddate);
        row.write(fp[EV]);
        c.events++;
    }
    // Noise detections at random stations over the span.
    double span = o.events > 0 ? (double)o.events * o.spacing : o.spacing;
    for (long n = 0; n < o.noise_detections; n++) {
        // Noise is drawn after all events, so changing noise_detections leaves the event tables
        // unchanged for a given seed.
        long si = rnd.below(nsites);
        double t = o.start_time + rnd.uniform(0.0, span);
        std::string sta = catalog_station(si);
        row.s(40, "gen:noise").s(8, "-").s(6, sta.c_str()).s(8, "BHZ").t(t).i(8, -1)
            .i(8, year_day(t)).s(30, "BW 0.8 4.5 3").f(10, 2, rnd.uniform(2.0, 10.0))
            .s(4, "D").t(t + 5.0);
        row.write(fp[DE]);
        c.detections++;
    }
    // Every file is closed even after a close fails, and any failure makes the result -1.
    int rc = 0;
    for (int k = 0; k < NTABLES; k++)
        if (fclose(fp[k]) != 0) rc = -1;
    if (rc != 0 && error) *error = "catalog_generate: write error";
    if (counts) *counts = c;
    return rc;
}
