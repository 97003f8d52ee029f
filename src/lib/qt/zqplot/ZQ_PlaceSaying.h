#ifndef ZQ_PLACESAYING_H
#define ZQ_PLACESAYING_H

#include <climits>
#include <set>
#include <string>
#include <vector>

// What one map has said of its rows that have no place on the Earth (or a
// station no site row for the day): an origin by its orid, a station by its
// name and the on date of its site row (one epoch of the station). A row
// found placed again is forgotten, so that spoiling it anew is said anew;
// the same station drawn on another day or from another epoch is not that
// row. Each map keeps its own: what one map leaves out is not what another
// does.
struct ZQ_PlaceMemory {
    using StationKey = std::pair<std::string, long>;
    std::set<long> origins;
    std::set<StationKey> stations;
    // A station without a site row is said for each day it has none.
    std::set<StationKey> unsited;
    std::set<long> arrivalless;
    // A catalogue of many such rows is said again now and then rather than
    // kept for ever.
    static constexpr size_t bound = 200000;
    void clear()
    {
        origins.clear();
        stations.clear();
        unsited.clear();
        arrivalless.clear();
    }
};

// The rows of one drawing of one map found without a place, said together
// when the drawing ends (say(), or the end of the saying's life): a few rows
// each as itself, more in one line with their count and the first few
// named. A row the memory holds is not said again.
class ZQ_PlaceSaying {
  public:
    // `left` what becomes of one such row ("its detections are not drawn"),
    // `left_many` of several ("their detections are not drawn").
    ZQ_PlaceSaying(ZQ_PlaceMemory *memory, const char *left, const char *left_many);
    ~ZQ_PlaceSaying();
    ZQ_PlaceSaying(const ZQ_PlaceSaying &) = delete;
    ZQ_PlaceSaying &operator=(const ZQ_PlaceSaying &) = delete;

    // Whether the place is one on the Earth (xv_on_earth). Cheap when it
    // is and the memory is empty: the common case of a whole catalogue.
    bool origin(long orid, double lat, double lon);
    // A station as its site row of on date `ondate` places it, for a row
    // of that time.
    bool station(const char *sta, double time, long ondate, double lat, double lon);
    // A station that has no site row for the day of its row's time: none
    // can be found when that time is unknown (the null, or no number).
    void noSite(const char *sta, double time);
    // The day (yyyyddd) of a row's time; unknown_day when the time is.
    static long dayOf(double time);
    static constexpr long unknown_day = LONG_MIN;
    // An association whose arrival row (arid) is not to be had; said once
    // for the arid, with the others of the drawing. One found with its arrival row again is
    // forgotten (arrival), so that losing it anew is said anew; whether
    // any is remembered tells whether the arid need be read for that.
    void noArrival(const char *sta, long arid);
    bool arrivalsRemembered() const { return memory != nullptr && !memory->arrivalless.empty(); }
    void arrival(long arid)
    {
        if (memory != nullptr) memory->arrivalless.erase(arid);
    }
    // Says what was gathered, and starts again.
    void say();

    // How many rows are said one by one, and named in a line of more.
    static constexpr size_t named = 4;

  private:
    struct Row {
        std::string what;
        double lat, lon;
        long day;  // of an association without its arrival row, the arid
    };
    ZQ_PlaceMemory *memory;
    const char *left;
    const char *left_many;
    std::vector<Row> origins, stations, unsited, arrivalless;
    size_t origins_count = 0, stations_count = 0, unsited_count = 0, arrivalless_count = 0;
    // Epochs and days of stations of this drawing found placed that the
    // memory holds, and those with a row left out: one is forgotten when
    // the drawing ends only if none of its rows was left out (rows of one
    // day or epoch may be drawn and left out in the same drawing).
    std::set<ZQ_PlaceMemory::StationKey> placed_epochs, placed_days, left_epochs, left_days;
    bool remember(long orid);
    void forget(long orid);
};

#endif
