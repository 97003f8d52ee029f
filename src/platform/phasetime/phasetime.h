/* Seismic travel times: the first P and S arrivals for a source and a
 * receiver in a spherical earth model, with their slownesses.
 *
 * Models: the built-in IASP91 ("iasp91", also for NULL or ""), or a model
 * file in the common velocity-table form: two header lines, then one layer
 * boundary a line, "depth vp vs [density]" (km, km/s), depth increasing
 * from the surface to the centre, a discontinuity written as two lines of
 * the same depth. A file is read once per path for the life of the process.
 *
 * Method: the model is cut into thin spherical shells in which the
 * velocity follows a power of the radius, matched at both ends, so that the
 * distance and time of a ray of a given ray parameter are exact in each
 * shell. Rays are sampled densely; the first arrival at a distance is the
 * earliest ray, interpolated between neighbouring rays of one branch (the
 * direct wave, turning in the mantle); beyond the ray that grazes the core
 * the wave diffracted along the core ("Pdiff", "Sdiff") up to 125 degrees;
 * farther, the waves through the core ("PKP", "SKS"). S is the S wave
 * itself where it exists, not an earlier SKS. Source depths 0 to 800 km
 * (a source above the surface is timed from the surface, said once for the
 * process), distances 0 to 180 degrees, each with a time. The receiver is
 * taken at the surface: its depth or elevation is not corrected for.
 *
 * Threads: any call may come from any thread. Calls without a search state
 * share one process-wide cache of source depths under a lock; a caller
 * with many calls keeps its own search state and takes no lock after the
 * first call. */
#ifndef PLATFORM_PHASETIME_H
#define PLATFORM_PHASETIME_H

#include "basekit.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's search state (see travel_times), named here first so that a
 * C caller's pointer and the parameter have the same type. */
struct SearchCache;

/* Where the source and the receiver are. */
typedef struct TravelGeometry {
    double source_lat, source_lon;     /* degrees, mode TRAVEL_MODE_POSITIONS */
    double source_depth;               /* km below the surface */
    double receiver_lat, receiver_lon; /* degrees, mode TRAVEL_MODE_POSITIONS */
    double receiver_depth;             /* km below the surface (negated elevation); not used */
    double distance;                   /* degrees, mode TRAVEL_MODE_DISTANCE */
} TravelGeometry;

/* distance and source_depth give the geometry. */
#define TRAVEL_MODE_DISTANCE 1
/* The great-circle distance between the two positions on a sphere. */
#define TRAVEL_MODE_POSITIONS 2

/* One arrival: a record of the arrivals list. */
typedef struct TravelArrival {
    double time;           /* travel time, s (the first number) */
    double minus_slowness; /* the slowness dT/dDistance negated, s/degree */
    double distance;       /* degrees */
    char phase[8];         /* "P", "Pdiff", "PKP", "S", "Sdiff", "SKS" */
} TravelArrival;

/* The first arrival of each asked wave type, in the order asked.
 * model: see above. phases: "P", "S" or both ("P,S"; NULL or "" is both).
 * options: NULL or "" (reserved).
 * mode, geometry: TRAVEL_MODE_DISTANCE or TRAVEL_MODE_POSITIONS.
 * arrivals: the address of a record list of TravelArrival (made with
 *   list_new_records(sizeof(TravelArrival)) when *arrivals is NULL); it is
 *   emptied and filled. A wave type without an arrival (no S below the
 *   outer core's shadow, for instance) gives no record.
 * cache: NULL, or the address of the caller's search state (NULL at first;
 *   release with search_cache_free).
 * Returns the number of arrivals, or -1 with a message queued. */
int travel_times(const char *model, const char *phases, const char *options, int mode,
                 const TravelGeometry *geometry, ItemList **arrivals, struct SearchCache **cache);

/* The first P (s_wave 0) or S (1) travel time of the built-in model for a
 * distance in degrees and a source depth in km: 0 with *seconds, or -1
 * (outside the model's range or no arrival; no message). */
int travel_time_first(int s_wave, double distance_deg, double depth_km, double *seconds);

#ifdef __cplusplus
}
#endif

#endif
