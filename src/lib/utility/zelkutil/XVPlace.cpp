#include "XVPlace.h"

#include <math.h>

bool xv_on_earth(double lat, double lon)
{
    // NaN fails both comparisons.
    return fabs(lat) <= 90.0 && fabs(lon) <= 360.0;
}
