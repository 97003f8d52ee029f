/* Testing seams of the moment-tensor module: the eigen solver and the
 * geometry helpers of the projections. Not part of the installed
 * interface. */
#ifndef ZELKUTIL_ZUMOMENT_TESTING_H
#define ZELKUTIL_ZUMOMENT_TESTING_H

#include "zumoment.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Eigenvalues ascending with their unit eigenvectors of the symmetric
 * matrix given as a11, a22, a33, a12, a13, a23. */
void zumoment_compute_eigen(double *e1, double *e2, double *e3, double *v1, double *v2, double *v3,
                            double a11, double a22, double a33, double a12, double a13, double a23);
/* Appends the rim points strictly between from and to, in 5 degree steps,
 * the short or (long_way) the long way round. */
int zumoment_make_arc(int long_way, ZUMomentPoints *list, const double *to, const double *from);
/* The crossing of the segment p0-p1 with the unit circle; 0 or -1. */
int zumoment_intersect(const double *p0, const double *p1, double *out);
int zumoment_points_add(ZUMomentPoints *list, double x, double y);

#ifdef __cplusplus
}
#endif

#endif
