/* Shoreline pieces of the binned files joined again into whole rings. */
#ifndef ZQMAPCONVERT_MAPRINGS_H
#define ZQMAPCONVERT_MAPRINGS_H

#include <stdint.h>

#include <vector>

typedef std::vector<int32_t> Pts; /* lon, lat pairs in micro-degrees */

struct Piece {
    int id;    /* polygon id (shorelines) */
    int level; /* hierarchy level */
    Pts pts;   /* at least one point */
};

/* A joined ring, longitudes continuous along it. */
struct Ring {
    int level;
    std::vector<int64_t> pts;
    bool polar = false;
};

const int64_t kTurn = 360000000;

/* The shortest signed step from longitude a to longitude b, in -180 .. 180
 * degrees (micro-degrees). */
int64_t lon_gap(int64_t a, int64_t b);

/* Joins the pieces of every polygon into rings, polygon by polygon in the
 * order of their ids. A ring starts with the first piece of its polygon
 * not yet used and goes on with the unused piece whose start lies nearest
 * its end (longitude plus latitude distance; the earlier piece on a tie),
 * as long as that is within a degree, until it is back at its start.
 * Rings circling a pole are closed over it. */
std::vector<Ring> join_rings(const std::vector<Piece> &pieces);

#endif
