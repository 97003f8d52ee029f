/* Testing seam of the second-generation vectors; not part of the installed
 * interface. Lets a test or benchmark start again from a process without a
 * block cache. */
#ifndef ZELKUTIL_ZUVECTOR2_TESTING_H
#define ZELKUTIL_ZUVECTOR2_TESTING_H

#ifdef __cplusplus
extern "C" {
#endif

/* Frees every cached record and removes the cache, as before the first
 * zuvector2_set_cache. */
void zuvector2_testing_drop_cache(void);

#ifdef __cplusplus
}
#endif

#endif
