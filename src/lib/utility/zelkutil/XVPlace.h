#ifndef XVPLACE_H
#define XVPLACE_H

#include <set>
#include <string>

// Whether a latitude and longitude make a place on the Earth: both finite,
// the latitude between the poles, the longitude within a turn either way of
// the meridian (a map takes it modulo 360). The null value (-999) of either
// is no place: the place is unknown. Every reader that draws, centres on or
// measures from a place asks this one rule, so that a row the event cache
// keeps as "place unknown" is nowhere, never a made-up spot.
bool xv_on_earth(double lat, double lon);

// The same, saying once when the place is none: `who` the reader, `what`
// the row ("origin 12", "station FUR"), `left` what becomes of it ("not
// drawn"). The same who and what are not said again while `said` (the
// reader's own memory, say a map's) keeps them.
bool xv_place_known(double lat, double lon, const char *who, const char *what, const char *left,
                    std::set<std::string> *said);

#endif
