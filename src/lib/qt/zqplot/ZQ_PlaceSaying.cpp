/*
 * Gathers the rows of one drawing of a map that cannot be placed: origins or stations off the
 * Earth, station days with no single site row, and associations with no arrival row. say() reports
 * them together, and the destructor runs it too. Each kind has a count and keeps at most `named`
 * rows for naming. A ZQ_PlaceMemory, when given, holds the keys already reported in earlier
 * drawings, so a row is counted only the first time, and a set that reaches bound is emptied
 * whole. Placed origins leave the memory at once, while placed station epochs and days leave it
 * only at say().
 */
#include "ZQ_PlaceSaying.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "XVPlace.h"
#include "basekit.h"
#include "zuerror.h"

ZQ_PlaceSaying::ZQ_PlaceSaying(ZQ_PlaceMemory *memory, const char *left, const char *left_many)
    : memory(memory), left(left), left_many(left_many)
{
}

ZQ_PlaceSaying::~ZQ_PlaceSaying()
{
    // Whatever was gathered and not yet said is said when the saying ends, so a drawing that
    // returns early still reports.
    say();
}

bool ZQ_PlaceSaying::remember(long orid)
{
    if (memory == nullptr) return true;
    // Emptied whole at bound (200000), so long-said origins are said again rather than the set
    // growing without end.
    if (memory->origins.size() >= ZQ_PlaceMemory::bound) memory->origins.clear();
    // insert gives false for an orid already held, meaning it was said before and is not counted
    // again.
    return memory->origins.insert(orid).second;
}

void ZQ_PlaceSaying::forget(long orid)
{
    // The empty test keeps the common case, where nothing is remembered, to one check per placed
    // row.
    if (memory != nullptr && !memory->origins.empty()) memory->origins.erase(orid);
}

bool ZQ_PlaceSaying::origin(long orid, double lat, double lon)
{
    if (xv_on_earth(lat, lon)) {
        forget(orid);
        return true;
    }
    if (!remember(orid)) return false;
    // Only the first `named` (4) origins keep their text and place; the count goes on. For
    // example, 7 origins keep 4 rows and a count of 7.
    if (origins.size() < named) {
        char what[64];
        text_format(what, sizeof what, "origin %ld", orid);
        origins.push_back({what, lat, lon, 0});
    }
    origins_count++;
    return false;
}

bool ZQ_PlaceSaying::station(const char *sta, double time, long ondate, double lat, double lon)
{
    if (xv_on_earth(lat, lon)) {
        // With nothing remembered there is nothing to forget, so a placed station costs one test.
        if (memory == nullptr || (memory->stations.empty() && memory->unsited.empty())) return true;
        // Two keys are built: the epoch (name, on date) for stations left out earlier, and the
        // name with this row's day for stations that had no site row that day.
        ZQ_PlaceMemory::StationKey epoch(sta, ondate), sta_day(sta, dayOf(time));
        // This is only recorded; erasing from memory waits for say(), since another row of the
        // same key may still be left out in this drawing.
        if (memory->stations.count(epoch) != 0) placed_epochs.insert(std::move(epoch));
        if (memory->unsited.count(sta_day) != 0) placed_days.insert(std::move(sta_day));
        return true;
    }
    ZQ_PlaceMemory::StationKey epoch(sta, ondate);
    if (memory != nullptr) {
        // This is recorded even when the epoch is already remembered, so that say() does not
        // forget an epoch this drawing also left out.
        left_epochs.insert(epoch);
        if (memory->stations.size() >= ZQ_PlaceMemory::bound) memory->stations.clear();
        if (!memory->stations.insert(std::move(epoch)).second) return false;
    }
    if (stations.size() < named) stations.push_back({std::string("station ") + sta, lat, lon, 0});
    stations_count++;
    return false;
}

long ZQ_PlaceSaying::dayOf(double time)
{
    // The null time (-9999999999.999) and any time before it is none; so
    // is one too far off to have a calendar day (day 0 of year 0).
    const long day = std::isfinite(time) && time > -9999999999.0 ? time_year_day(time) : 0;
    return day != 0 ? day : unknown_day;
}

void ZQ_PlaceSaying::noSite(const char *sta, double time)
{
    const long day = dayOf(time);
    if (memory != nullptr) {
        ZQ_PlaceMemory::StationKey sta_day(sta, day);
        // As with epochs, this day is kept from being forgotten at say() even when it was said
        // before.
        left_days.insert(sta_day);
        if (memory->unsited.size() >= ZQ_PlaceMemory::bound) memory->unsited.clear();
        if (!memory->unsited.insert(std::move(sta_day)).second) return;
    }
    // The day field holds the yyyyddd day, or unknown_day, which say() uses to choose its message.
    if (unsited.size() < named) unsited.push_back({std::string("station ") + sta, 0.0, 0.0, day});
    unsited_count++;
}

void ZQ_PlaceSaying::noArrival(const char *sta, long arid)
{
    if (memory != nullptr) {
        if (memory->arrivalless.size() >= ZQ_PlaceMemory::bound) memory->arrivalless.clear();
        if (!memory->arrivalless.insert(arid).second) return;
    }
    // For an association the day field carries the arid, which is shown in its message.
    if (arrivalless.size() < named) arrivalless.push_back({std::string("station ") + sta, 0.0, 0.0, arid});
    arrivalless_count++;
}

namespace {

// "origin 1, origin 2, origin 3 and 10997 more"
std::string names(const std::vector<std::string> &named, size_t count)
{
    std::string text;
    for (size_t i = 0; i < named.size(); i++) {
        // Only the last name takes "and", and only when all are named. Named {a, b, c} with count
        // 3 gives "a, b and c"; with count 5 it gives "a, b, c and 2 more".
        if (i > 0) text += i + 1 == named.size() && count == named.size() ? " and " : ", ";
        text += named[i];
    }
    if (count > named.size()) text += " and " + std::to_string(count - named.size()) + " more";
    return text;
}

}  // namespace

void ZQ_PlaceSaying::say()
{
    // A null `left` falls back to "passed over", and a null `left_many` to whatever `one` became.
    const char *one = left ? left : "passed over";
    const char *many = left_many ? left_many : one;
    auto placeless = [&](std::vector<Row> &rows, size_t count, const char *kind) {
        if (count == 0) return;
        // Rows stop at `named`, so a count within it means every counted row is here and can be
        // said alone with its coordinates.
        if (count <= named) {
            for (const Row &row : rows) {
                // The numbers in the C locale, whatever the user's.
                char numbers[96];
                text_format(numbers, sizeof numbers, "latitude %g, longitude %g", row.lat, row.lon);
                zu_complain(0,
                            "ZQMapevents: %s has no place on the Earth (%s; -999 is the null value): %s. Said "
                            "once.\n",
                            row.what.c_str(), numbers, one);
            }
        } else {
            std::vector<std::string> what;
            for (const Row &row : rows) what.push_back(row.what);
            zu_complain(0,
                        "ZQMapevents: %zu %s have no place on the Earth (%s; -999 is the null value): %s. Said "
                        "once.\n",
                        count, kind, names(what, count).c_str(), many);
        }
    };
    placeless(origins, origins_count, "origins");
    placeless(stations, stations_count, "stations");
    // Station days are said apart from placeless rows because they carry a day, not coordinates.
    if (unsited_count <= named) {
        for (const Row &row : unsited) {
            if (row.day == unknown_day)
                zu_complain(0, "ZQMapevents: %s has no site row to be found: the time of its row is unknown (null or no number): %s. Said "
                            "once.\n", row.what.c_str(), one);
            else
                zu_complain(0, "ZQMapevents: %s has no single site row for day %ld (year and day of year) of its row (none or several; none is used): %s. Said "
                            "once.\n", row.what.c_str(), row.day, one);
        }
    } else {
        std::vector<std::string> what;
        for (const Row &row : unsited)
            what.push_back(row.what + (row.day == unknown_day ? std::string(" (time unknown)")
                                                              : " (day " + std::to_string(row.day) + ")"));
        zu_complain(0, "ZQMapevents: %zu station days have no single site row (none or several; none is used) (%s): %s. Said once.\n",
                    unsited_count, names(what, unsited_count).c_str(), many);
    }
    if (arrivalless_count <= named) {
        for (const Row &row : arrivalless)
            zu_complain(0, "ZQMapevents: %s of an association has no arrival row (arid %ld): %s. Said once.\n",
                        row.what.c_str(), row.day, one);
    } else {
        std::vector<std::string> what;
        for (const Row &row : arrivalless) what.push_back(row.what + " (arid " + std::to_string(row.day) + ")");
        zu_complain(0, "ZQMapevents: %zu associations have no arrival row (%s): %s. Said once.\n", arrivalless_count,
                    names(what, arrivalless_count).c_str(), many);
    }
    // A key found placed is forgotten only if no row of the same key was left out in this drawing.
    // So a station drawn on one row and left out on another stays remembered.
    if (memory != nullptr) {
        for (const ZQ_PlaceMemory::StationKey &key : placed_epochs)
            if (left_epochs.count(key) == 0) memory->stations.erase(key);
        for (const ZQ_PlaceMemory::StationKey &key : placed_days)
            if (left_days.count(key) == 0) memory->unsited.erase(key);
    }
    // Everything gathered is cleared, so an explicit say() followed by the destructor's says
    // nothing twice.
    placed_epochs.clear();
    placed_days.clear();
    left_epochs.clear();
    left_days.clear();
    origins.clear();
    stations.clear();
    unsited.clear();
    arrivalless.clear();
    origins_count = stations_count = unsited_count = arrivalless_count = 0;
}
