#ifndef XVPLACE_H
#define XVPLACE_H

// Whether a latitude and longitude make a place on the Earth: both finite,
// the latitude between the poles, the longitude within a turn either way of
// the meridian (a map takes it modulo 360). The null value (-999) of either
// is no place: the place is unknown. Every reader that draws, centres on or
// measures from a place asks this one rule, so that a row the event cache
// keeps as "place unknown" is nowhere, never a made-up spot.
bool xv_on_earth(double lat, double lon);

#endif
