#include "XVPlace.h"

#include <math.h>

#include <set>
#include <string>

#include "basekit.h"
#include "zuerror.h"

bool xv_on_earth(double lat, double lon)
{
    // NaN fails both comparisons.
    return fabs(lat) <= 90.0 && fabs(lon) <= 360.0;
}

bool xv_place_known(double lat, double lon, const char *who, const char *what, const char *left,
                    std::set<std::string> *said)
{
    if (xv_on_earth(lat, lon)) return true;
    if (said != nullptr) {
        // A bound on what is remembered: a catalogue of many such rows is
        // said again now and then rather than kept for ever.
        if (said->size() > 100000) said->clear();
        if (!said->insert(std::string(who ? who : "") + '\n' + (what ? what : "")).second) return false;
    }
    // The numbers in the C locale, whatever the user's.
    char numbers[96];
    text_format(numbers, sizeof numbers, "latitude %g, longitude %g", lat, lon);
    zu_complain(0, "%s: %s has no place on the Earth (%s; -999 is the null value): %s. Said once.\n",
                who ? who : "", what ? what : "a row", numbers, left ? left : "passed over");
    return false;
}
