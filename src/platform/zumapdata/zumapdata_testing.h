/* Testing seam of the map data reader's sharing of opened files; not part
 * of the installed interface. */
#ifndef PLATFORM_ZUMAPDATA_TESTING_H
#define PLATFORM_ZUMAPDATA_TESTING_H

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the limits of what is kept for sharing (sources without readers,
 * their vector bytes, grid tile bytes over all files) and how long ago a
 * file must have last changed to be shared (seconds; the default is 1). */
void tilemap_testing_set_sharing(long idle_sources, long idle_vector_bytes, long tile_bytes,
                                 double settle_seconds);

/* Sources held for sharing, those of them without readers, and the bytes
 * of grid tiles kept for sharing. */
void tilemap_testing_sharing_usage(long *sources, long *idle_sources, long *tile_bytes);

#ifdef __cplusplus
}
#endif

#endif
