// First P and S travel times for the expression functions ptime and stime:
// the platform's travel-time service, so that the database and the grids
// share one earth model and one code path.

#include "phasetime.h"
#include "tabdb_internal.h"

namespace tabdb {

bool travel_time(bool s_wave, double distance_deg, double depth_km, double *seconds)
{
    return travel_time_first(s_wave ? 1 : 0, distance_deg, depth_km, seconds) == 0;
}

} // namespace tabdb
