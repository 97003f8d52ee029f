// Generated wfdisc archives for the station-channel cache: stations x
// channels x hourly segments, written straight as fixed-width rows.
#ifndef TESTS_WFDISC_ARCHIVE_H
#define TESTS_WFDISC_ARCHIVE_H

#include <stdio.h>

#include <string>

// One wfdisc row text (no newline) in the CSS 3.0 layout.
inline std::string wfdisc_row(const char *sta, const char *chan, double time, double endtime, long wfid,
                              long nsamp = 72000, double samprate = 20.0, const char *dir = "wf",
                              const char *dfile = "none.w", long foff = 0)
{
    char buf[400];
    snprintf(buf, sizeof buf,
             "%-6.6s %-8.8s %17.5f %8ld %8ld %8ld %17.5f %8ld %11.7f %16.6f %16.6f %-6s %-1s %-2s %-1s %-64.64s "
             "%-32.32s %10ld %8ld %17.5f",
             sta, chan, time, wfid, -1L, -1L, endtime, nsamp, samprate, 1.0, 1.0, "-", "o", "s4", "-", dir,
             dfile, foff, -1L, -9999999999.999);
    return buf;
}

// Writes rows rows: station i % nsta ("S0001"...), channel from a fixed set,
// one hour each, in time order per station-channel but interleaved.
// bad(row) may return a replacement row text (to plant faulty rows).
template <class Bad>
inline bool write_wfdisc_archive(const std::string &path, long rows, long nsta, Bad bad)
{
    FILE *f = fopen(path.c_str(), "w");
    if (!f) return false;
    static const char *chans[] = {"BHZ", "BHN", "BHE", "HHZ", "LHZ"};
    for (long i = 0; i < rows; i++) {
        long sc = i % (nsta * 5);
        long seg = i / (nsta * 5);
        char sta[16];
        snprintf(sta, sizeof sta, "S%04ld", sc / 5);
        double t = 1.2e9 + seg * 3600.0 + (double)(sc % 7);
        std::string r = bad(i);
        if (r.empty()) r = wfdisc_row(sta, chans[sc % 5], t, t + 3599.95, i + 1);
        fputs(r.c_str(), f);
        fputc('\n', f);
    }
    return fclose(f) == 0;
}

#endif
