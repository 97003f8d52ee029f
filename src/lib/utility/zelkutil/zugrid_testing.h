/* Testing seam of the grids; not part of the installed interface. */
#ifndef ZELKUTIL_ZUGRID_TESTING_H
#define ZELKUTIL_ZUGRID_TESTING_H

#ifdef __cplusplus
extern "C" {
#endif

/* Not 0: evaluation scans every axis from its start, as before the binary
 * search; the benchmark's baseline and the tests' reference. */
extern int zugrid_testing_linear_search;

#ifdef __cplusplus
}
#endif

#endif
