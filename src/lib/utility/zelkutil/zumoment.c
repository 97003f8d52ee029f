#define _POSIX_C_SOURCE 200809L
#define _DEFAULT_SOURCE /* seed48, drand48 */

#include "zumoment.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "basekit.h"
#include "zumoment_testing.h"
#include "zuvector2.h"

/* Module state, process-wide and unlocked (see the header). */
static AssocArray *zumoment_array = NULL; /* handle -> ZUMoment * */
static int instance = 0;                  /* next handle number */
static double root3 = 0.0;                /* sqrt(3), set on first use */

/* The one tolerance of the eigen solver, applied to the scaled matrix. */
#define TINY 1e-13
/* The step of the rim arcs that close fill polygons: 5 degrees. */
#define ARC_STEP 0.08726646259971647

/* A handle or word a caller passed, for a message: cut when long. */
#define show(text) TEXT_SHOWN((text) ? (text) : "(null)")

/* ---------------------------------------------------------------- eigen */

static void zumoment_compute_eigenvalues(double *e1, double *e2, double *e3, double a11, double a22,
                                         double a33, double a12, double a13, double a23)
{
    if (root3 == 0.0) root3 = sqrt(3.0);
    double c0 = a11 * a22 * a33 + 2.0 * a12 * a13 * a23 - a11 * a23 * a23 - a22 * a13 * a13 -
                a33 * a12 * a12;
    double c1 = a11 * a22 - a12 * a12 + a11 * a33 - a13 * a13 + a22 * a33 - a23 * a23;
    double c2 = a11 + a22 + a33;
    double c2d3 = c2 / 3.0;
    double p = (c1 - c2 * c2d3) / 3.0;
    if (p > 0.0) p = 0.0;
    double q = 0.5 * (c0 + c2d3 * (2.0 * c2d3 * c2d3 - c1));
    double d = q * q + p * p * p;
    if (d > 0.0) d = 0.0;
    double r = sqrt(-p);
    double theta = atan2(sqrt(-d), q) / 3.0;
    double c = cos(theta), s = sin(theta);
    *e1 = c2d3 + 2.0 * r * c;
    *e2 = c2d3 - r * (c + root3 * s);
    *e3 = c2d3 - r * (c - root3 * s);
}

/* Sorts values (and the vectors, where given) by ascending key; among
 * equal keys the later argument comes first. */
static void zumoment_order(double *v1, double *v2, double *v3, double *u1, double *u2, double *u3,
                           double k1, double k2, double k3)
{
    double *vals[3] = {v3, v2, v1};
    double *vecs[3] = {u3, u2, u1};
    double keys[3] = {k3, k2, k1};
    double v[3] = {*v3, *v2, *v1};
    double u[3][3];
    int idx[3] = {0, 1, 2};
    for (int i = 0; i < 3; i++)
        if (vecs[i]) memcpy(u[i], vecs[i], sizeof u[i]);
    /* Stable insertion sort of the reversed argument order. */
    for (int i = 1; i < 3; i++) {
        int t = idx[i], j = i;
        while (j > 0 && keys[idx[j - 1]] > keys[t]) {
            idx[j] = idx[j - 1];
            j--;
        }
        idx[j] = t;
    }
    double *outv[3] = {v1, v2, v3};
    double *outu[3] = {u1, u2, u3};
    (void)vals;
    for (int i = 0; i < 3; i++) {
        *outv[i] = v[idx[i]];
        if (outu[i] && vecs[idx[i]]) memcpy(outu[i], u[idx[i]], sizeof u[0]);
    }
}

/* The largest upper-triangle entry of m by magnitude, and the row that
 * holds it; 1 when that magnitude reaches the tolerance. */
static int zumoment_positiverank(double m[3][3], double *maxval, double row[3])
{
    static const int pos[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
    double best = -1.0;
    int bi = 0;
    for (int k = 0; k < 6; k++) {
        double a = fabs(m[pos[k][0]][pos[k][1]]);
        if (a > best) {
            best = a;
            bi = pos[k][0];
        }
    }
    *maxval = best;
    memcpy(row, m[bi], 3 * sizeof(double));
    return best >= TINY;
}

static void zumoment_normalize(double v[3])
{
    double len = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len < TINY) {
        v[0] = v[1] = v[2] = 0.0;
    } else {
        v[0] /= len;
        v[1] /= len;
        v[2] /= len;
    }
}

static void cross(const double a[3], const double b[3], double out[3])
{
    double r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    memcpy(out, r, sizeof r);
}

static double dot(const double a[3], const double b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

static void matvec(double a[3][3], const double v[3], double out[3])
{
    for (int i = 0; i < 3; i++) out[i] = a[i][0] * v[0] + a[i][1] * v[1] + a[i][2] * v[2];
}

/* An orthonormal pair completing the unit vector u2. */
static void zumoment_complement(const double u2[3], double u0[3], double u1[3])
{
    if (fabs(u2[0]) >= fabs(u2[1])) {
        double inv = 1.0 / sqrt(u2[0] * u2[0] + u2[2] * u2[2]);
        u0[0] = -u2[2] * inv;
        u0[1] = 0.0;
        u0[2] = u2[0] * inv;
    } else {
        double inv = 1.0 / sqrt(u2[1] * u2[1] + u2[2] * u2[2]);
        u0[0] = 0.0;
        u0[1] = u2[2] * inv;
        u0[2] = -u2[1] * inv;
    }
    cross(u2, u0, u1);
}

/* The eigenvector of lambda in the plane of a and b (both unit, both
 * orthogonal to the eigenvectors found so far), from the 2 x 2 problem. */
static void plane_vector(double a_mat[3][3], double lambda, const double a[3], const double b[3],
                         double out[3])
{
    double aa[3], ab[3];
    matvec(a_mat, a, aa);
    matvec(a_mat, b, ab);
    double p00 = lambda - dot(a, aa);
    double p01 = dot(b, aa);
    double p11 = lambda - dot(b, ab);
    int row1 = fabs(p11) > fabs(p00) && fabs(p11) > fabs(p01);
    double big = row1 ? fabs(p11) : fmax(fabs(p00), fabs(p01));
    if (big >= TINY) {
        double c0, c1;
        if (row1) {
            c0 = p11;
            c1 = p01;
        } else {
            c0 = p01;
            c1 = p00;
        }
        double inv = 1.0 / sqrt(c0 * c0 + c1 * c1);
        for (int i = 0; i < 3; i++) out[i] = (c0 * a[i] + c1 * b[i]) * inv;
    } else {
        memcpy(out, row1 ? a : b, 3 * sizeof(double));
    }
}

static void zumoment_compute_eigenvectors(const double u2[3], double *v_i0, double *v_i1,
                                          double *v_i2, double a[3][3], double l_i0, double l_i1,
                                          double l_i2)
{
    double u0[3], u1[3], s[3];
    (void)l_i1;
    zumoment_complement(u2, u0, u1);
    plane_vector(a, l_i2, u0, u1, v_i2);
    cross(u2, v_i2, s);
    plane_vector(a, l_i0, u2, s, v_i0);
    cross(v_i2, v_i0, v_i1);
}

void zumoment_compute_eigen(double *e1, double *e2, double *e3, double *v1, double *v2, double *v3,
                            double a11, double a22, double a33, double a12, double a13, double a23)
{
    double *vs[3] = {v1, v2, v3};
    double s = fmax(fmax(fmax(fabs(a11), fabs(a22)), fmax(fabs(a33), fabs(a12))),
                    fmax(fabs(a13), fabs(a23)));
    if (s == 0.0) {
        *e1 = *e2 = *e3 = 0.0;
        for (int i = 0; i < 3; i++) vs[i][0] = vs[i][1] = vs[i][2] = 0.0;
        return;
    }
    double inv = 1.0 / s;
    a11 *= inv;
    a22 *= inv;
    a33 *= inv;
    a12 *= inv;
    a13 *= inv;
    a23 *= inv;
    double a[3][3] = {{a11, a12, a13}, {a12, a22, a23}, {a13, a23, a33}};
    double e[3];
    zumoment_compute_eigenvalues(&e[0], &e[1], &e[2], a11, a22, a33, a12, a13, a23);
    zumoment_order(&e[0], &e[1], &e[2], NULL, NULL, NULL, e[0], e[1], e[2]);

    double maxval[3], rows[3][3];
    for (int i = 0; i < 3; i++) {
        double m[3][3];
        memcpy(m, a, sizeof m);
        for (int j = 0; j < 3; j++) m[j][j] -= e[i];
        if (!zumoment_positiverank(m, &maxval[i], rows[i])) {
            *e1 = e[0] * s;
            *e2 = e[1] * s;
            *e3 = e[2] * s;
            for (int k = 0; k < 3; k++)
                for (int j = 0; j < 3; j++) vs[k][j] = (k == j) ? 1.0 : 0.0;
            return;
        }
    }
    int k = 0;
    if (maxval[1] > maxval[k]) k = 1;
    if (maxval[2] > maxval[k]) k = 2;
    zumoment_normalize(rows[k]);
    /* The row of the shifted matrix is orthogonal to the eigenvector of
     * its eigenvalue: that eigenvector (index i2) lies in the complement
     * plane of the row, the other two follow. */
    static const int rot[3][3] = {{1, 2, 0}, {2, 0, 1}, {0, 1, 2}};
    int i0 = rot[k][0], i1 = rot[k][1], i2 = rot[k][2];
    zumoment_compute_eigenvectors(rows[k], vs[i0], vs[i1], vs[i2], a, e[i0], e[i1], e[i2]);
    *e1 = e[0] * s;
    *e2 = e[1] * s;
    *e3 = e[2] * s;
}

/* The record's derived fields. The isotropic part is the mean of the
 * diagonal whatever its sign; only a magnitude below the tolerance is
 * taken as 0. (Dropping every negative mean would leave an implosive
 * part in the "deviatoric" tensor and give a double-couple percentage
 * below 0 for a pure implosion.) Run on components scaled so that the
 * largest has magnitude in [0.5, 1): the tolerance is then relative to
 * the tensor's size. */
static void compute_evs_scaled(ZUMoment *m)
{
    m->iso = (m->m1 + m->m2 + m->m3) / 3.0;
    if (fabs(m->iso) < TINY) m->iso = 0.0;
    m->dev1 = m->m1 - m->iso;
    m->dev2 = m->m2 - m->iso;
    m->dev3 = m->m3 - m->iso;

    zumoment_compute_eigen(&m->eigenvalues[0], &m->eigenvalues[1], &m->eigenvalues[2],
                           m->eigenvectors[0], m->eigenvectors[1], m->eigenvectors[2], m->m1,
                           m->m2, m->m3, m->m4, m->m5, m->m6);
    for (int i = 0; i < 3; i++)
        if (fabs(m->eigenvalues[i]) < TINY) m->eigenvalues[i] = 0.0;
    memcpy(m->axes[0], m->eigenvectors[0], sizeof m->axes[0]);
    memcpy(m->axes[1], m->eigenvectors[2], sizeof m->axes[1]);
    memcpy(m->axes[2], m->eigenvectors[1], sizeof m->axes[2]);

    double d1, d2, d3, u1[3], u2[3], u3[3];
    zumoment_compute_eigen(&d1, &d2, &d3, u1, u2, u3, m->dev1, m->dev2, m->dev3, m->m4, m->m5,
                           m->m6);
    if (fabs(d2) < TINY) d2 = 0.0;
    zumoment_order(&d1, &d2, &d3, u1, u2, u3, fabs(d1), fabs(d2), fabs(d3));
    double eps = (fabs(d3) < TINY) ? 0.5 : fabs(d1) / fabs(d3);
    m->percent_dc = 100.0 * (1.0 - 2.0 * eps);
    /* The signed largest value: when it is negative its axis is the P axis
     * and u2 is the T axis, so the couple built from u3 and u2 must change
     * sign with it (a size alone would swap P and T). */
    double m0 = d3 * (1.0 - 2.0 * eps);
    /* u3 and u2 are the vectors of the two largest deviatoric values. */
    m->dc[0] = m0 * (u3[0] * u3[0] - u2[0] * u2[0]);
    m->dc[1] = m0 * (u3[1] * u3[1] - u2[1] * u2[1]);
    m->dc[2] = m0 * (u3[2] * u3[2] - u2[2] * u2[2]);
    m->dc[3] = m0 * (u3[0] * u3[1] - u2[0] * u2[1]);
    m->dc[4] = m0 * (u3[0] * u3[2] - u2[0] * u2[2]);
    m->dc[5] = m0 * (u3[1] * u3[2] - u2[1] * u2[2]);
    zumoment_compute_eigen(&m->dc_eigenvalues[0], &m->dc_eigenvalues[1], &m->dc_eigenvalues[2],
                           m->dc_eigenvectors[0], m->dc_eigenvectors[1], m->dc_eigenvectors[2],
                           m->dc[0], m->dc[1], m->dc[2], m->dc[3], m->dc[4], m->dc[5]);
}

/* The largest component's binary exponent: scaling by 2^-e brings every
 * component to magnitude below 1 exactly (powers of two lose nothing but
 * parts far below the largest one), so tensors at the ends of the double
 * range are solved like any other; -1 when a component is not finite. */
static int component_exponent(const double c[6], int *e, int *bad)
{
    double s = 0.0;
    for (int i = 0; i < 6; i++) {
        if (!isfinite(c[i])) {
            *bad = i;
            return -1;
        }
        s = fmax(s, fabs(c[i]));
    }
    *e = 0;
    if (s > 0.0) frexp(s, e);
    return 0;
}

/* Refuses components that are not numbers or infinite, and tensors whose
 * eigenvalues, deviatoric part or double couple do not fit in a double;
 * computes every other tensor, whatever its size, on scaled components. */
static int zumoment_compute_evs(ZUMoment *m)
{
    const double c[6] = {m->m1, m->m2, m->m3, m->m4, m->m5, m->m6};
    int e = 0, bad = 0;
    if (component_exponent(c, &e, &bad) < 0) {
        log_message(0, "zumoment_create: component m%d is %g: a moment tensor needs finite components.\n",
                    bad + 1, c[bad]);
        return -1;
    }
    ZUMoment t;
    memset(&t, 0, sizeof t);
    t.m1 = ldexp(c[0], -e);
    t.m2 = ldexp(c[1], -e);
    t.m3 = ldexp(c[2], -e);
    t.m4 = ldexp(c[3], -e);
    t.m5 = ldexp(c[4], -e);
    t.m6 = ldexp(c[5], -e);
    compute_evs_scaled(&t);
    m->iso = ldexp(t.iso, e);
    m->dev1 = ldexp(t.dev1, e);
    m->dev2 = ldexp(t.dev2, e);
    m->dev3 = ldexp(t.dev3, e);
    for (int i = 0; i < 3; i++) {
        m->eigenvalues[i] = ldexp(t.eigenvalues[i], e);
        m->dc_eigenvalues[i] = ldexp(t.dc_eigenvalues[i], e);
    }
    for (int i = 0; i < 6; i++) m->dc[i] = ldexp(t.dc[i], e);
    memcpy(m->eigenvectors, t.eigenvectors, sizeof m->eigenvectors);
    memcpy(m->dc_eigenvectors, t.dc_eigenvectors, sizeof m->dc_eigenvectors);
    memcpy(m->axes, t.axes, sizeof m->axes);
    m->percent_dc = t.percent_dc;
    int finite = isfinite(m->iso) && isfinite(m->dev1) && isfinite(m->dev2) && isfinite(m->dev3);
    for (int i = 0; i < 3; i++) finite = finite && isfinite(m->eigenvalues[i]) && isfinite(m->dc_eigenvalues[i]);
    for (int i = 0; i < 6; i++) finite = finite && isfinite(m->dc[i]);
    if (!finite) {
        log_message(0,
                    "zumoment_create: tensor (%g, %g, %g, %g, %g, %g) is too large: its eigenvalues or "
                    "double couple exceed the range of a double.\n",
                    c[0], c[1], c[2], c[3], c[4], c[5]);
        return -1;
    }
    return 0;
}

/* ------------------------------------------------------------- registry */

static int issue_handle(ZUMoment *m, char *handle)
{
    char key[16];
    snprintf(key, sizeof key, "moment%d", instance);
    assoc_set(zumoment_array, key, m);
    if (assoc_get(zumoment_array, key) != m) return -1;
    instance++;
    memcpy(m->handle, key, sizeof key);
    m->registrations++;
    memcpy(handle, key, strlen(key) + 1);
    return 0;
}

ZUMoment *zumoment_create(const char *tag, char *handle, double m1, double m2, double m3, double m4,
                          double m5, double m6)
{
    if (zumoment_array == NULL) {
        zumoment_array = assoc_new();
        if (zumoment_array == NULL) {
            log_message(0, "zumoment_create: assoc_new() error.\n");
            return NULL;
        }
    }
    ZUMoment *m = calloc(1, sizeof *m);
    if (m == NULL) {
        log_message(1, "zumoment_create: malloc(ZUMoment,%ld) error.\n", (long)sizeof *m);
        return NULL;
    }
    if (tag && (m->tag = strdup(tag)) == NULL) {
        log_message(1, "zumoment_create: malloc(ZUMoment,%ld) error.\n", (long)sizeof *m);
        free(m);
        return NULL;
    }
    m->m1 = m1;
    m->m2 = m2;
    m->m3 = m3;
    m->m4 = m4;
    m->m5 = m5;
    m->m6 = m6;
    if (zumoment_compute_evs(m) < 0) {
        free(m->tag);
        free(m);
        return NULL;
    }
    if (handle && issue_handle(m, handle) < 0) {
        log_message(1, "zumoment_create: malloc(ZUMoment,%ld) error.\n", (long)sizeof *m);
        free(m->tag);
        free(m);
        return NULL;
    }
    return m;
}

int zumoment_register_moment(ZUMoment *moment, char *handle)
{
    if (zumoment_array == NULL) {
        zumoment_array = assoc_new();
        if (zumoment_array == NULL) {
            log_message(0, "zumoment_register_moment: assoc_new() error.\n");
            return -1;
        }
    }
    if (moment == NULL || handle == NULL) return 0;
    if (issue_handle(moment, handle) < 0) {
        log_message(1, "zumoment_register_moment: assoc_set() error.\n");
        return -1;
    }
    return 0;
}

ZUMoment *zumoment_get_moment(const char *handle)
{
    if (zumoment_array == NULL) {
        log_message(0, "zumoment_get_moment: No moments defined");
        return NULL;
    }
    ZUMoment *m = handle ? assoc_get(zumoment_array, handle) : NULL;
    if (m == NULL) {
        log_message(0, "zumoment_get_moment: Cannot find %s", show(handle));
        return NULL;
    }
    return m;
}

static void release(ZUMoment *m)
{
    free(m->tag);
    free(m);
}

int zumoment_free(const char *handle)
{
    long mark = log_queue_mark();
    ZUMoment *m = zumoment_get_moment(handle);
    log_flush_to_queue_mark(mark);
    if (m != NULL) {
        assoc_remove(zumoment_array, handle);
        release(m);
    }
    return 0;
}

void zumoment_free_zumoment(ZUMoment *moment)
{
    if (moment == NULL) return;
    /* Forget the handle too: a later look-up must not find freed memory. */
    if (zumoment_array && moment->registrations > 1) {
        /* Registered more than once: every handle that names it goes. */
        ItemList *keys = assoc_keys(zumoment_array);
        ItemList *mine = list_new(4);
        /* Key texts belong to the registry: copy them before removing. */
        for (long i = 0; i < list_count(keys); i++) {
            const char *key = list_get(keys, i);
            char *copy = (assoc_get(zumoment_array, key) == moment) ? strdup(key) : NULL;
            if (copy && list_push(mine, copy) < 0) free(copy);
        }
        list_free(keys, NULL);
        for (long i = 0; i < list_count(mine); i++) assoc_remove(zumoment_array, list_get(mine, i));
        list_free(mine, free);
    } else if (moment->handle[0] && zumoment_array &&
               assoc_get(zumoment_array, moment->handle) == moment) {
        assoc_remove(zumoment_array, moment->handle);
    }
    release(moment);
}

int zumoment_eigen_test(void)
{
    unsigned short seed[3];
    time_t now = time(NULL);
    seed[0] = (unsigned short)(now & 0xffff);
    seed[1] = (unsigned short)((now >> 16) & 0xffff);
    seed[2] = (unsigned short)(getpid() & 0xffff);
    seed48(seed);
    double m[6];
    for (int i = 0; i < 6; i++) m[i] = (drand48() - 0.5) * 1e8;
    double e[3], v[3][3];
    zumoment_compute_eigen(&e[0], &e[1], &e[2], v[0], v[1], v[2], m[0], m[1], m[2], m[3], m[4],
                           m[5]);
    for (int i = 0; i < 3; i++) {
        text_print(stdout, "eig%d = %.8f\n", i + 1, e[i]);
        text_print(stdout, "eigv%d = %.8f %.8f %.8f\n", i + 1, v[i][0], v[i][1], v[i][2]);
    }
    double a[3][3] = {{m[0], m[3], m[4]}, {m[3], m[1], m[5]}, {m[4], m[5], m[2]}};
    for (int i = 0; i < 3; i++) {
        double av[3];
        matvec(a, v[i], av);
        for (int j = 0; j < 3; j++) text_print(stdout, "%.8f = %.8f\n", av[j], e[i] * v[i][j]);
    }
    return 0;
}

/* ---------------------------------------------------------- point lists */

void zumoment_points_init(ZUMomentPoints *points)
{
    if (points) memset(points, 0, sizeof *points);
}

ZUMomentPoints *zumoment_points_create(void)
{
    return calloc(1, sizeof(ZUMomentPoints));
}

void zumoment_points_clear(ZUMomentPoints *points)
{
    if (points == NULL) return;
    free(points->x);
    free(points->y);
    memset(points, 0, sizeof *points);
}

void zumoment_points_free(ZUMomentPoints *points)
{
    if (points == NULL) return;
    free(points->x);
    free(points->y);
    free(points);
}

void zumoment_points_reset(ZUMomentPoints *points)
{
    if (points == NULL) return;
    if (points->capacity > 0) {
        if (points->x) memset(points->x, 0, (size_t)points->capacity * sizeof(double));
        if (points->y) memset(points->y, 0, (size_t)points->capacity * sizeof(double));
    }
    points->count = 0;
    points->complement = 0;
}

/* Room for at least one more point. The capacity doubles (from 16), so a
 * list of n points moves its storage about log2(n) times rather than once
 * for every few points; the slots past the count stay zero. */
static int grow(ZUMomentPoints *list)
{
    if (list->capacity > 0 && list->x != NULL && list->y != NULL && list->capacity >= list->count + 1)
        return 0;
    size_t n = (size_t)(list->capacity > 0 && list->x != NULL && list->y != NULL ? list->capacity : 0);
    size_t need = (size_t)list->count + 1;
    if (n < 16) n = 16;
    while (n < need) n *= 2;
    long bytes = (long)(n * sizeof(double));
    if (list->capacity <= 0 || list->x == NULL || list->y == NULL) {
        double *nx = calloc(n, sizeof(double));
        if (nx == NULL) {
            log_message(1, "zumoment_points_add: malloc(xpts,%ld) error.\n", bytes);
            return -1;
        }
        double *ny = calloc(n, sizeof(double));
        if (ny == NULL) {
            free(nx);
            log_message(1, "zumoment_points_add: malloc(ypts,%ld) error.\n", bytes);
            return -1;
        }
        free(list->x);
        free(list->y);
        list->x = nx;
        list->y = ny;
        list->capacity = (int)n;
        return 0;
    }
    double *nx = realloc(list->x, n * sizeof(double));
    if (nx == NULL) {
        log_message(1, "zumoment_points_add: realloc(xpts,%ld) error.\n", bytes);
        return -1;
    }
    list->x = nx;
    double *ny = realloc(list->y, n * sizeof(double));
    if (ny == NULL) {
        log_message(1, "zumoment_points_add: realloc(ypts,%ld) error.\n", bytes);
        return -1;
    }
    list->y = ny;
    memset(list->x + list->capacity, 0, (n - (size_t)list->capacity) * sizeof(double));
    memset(list->y + list->capacity, 0, (n - (size_t)list->capacity) * sizeof(double));
    list->capacity = (int)n;
    return 0;
}

int zumoment_points_add(ZUMomentPoints *list, double x, double y)
{
    if (list == NULL) return 0;
    if (grow(list) < 0) return -1;
    list->x[list->count] = x;
    list->y[list->count] = y;
    list->count++;
    return 0;
}

/* ------------------------------------------------------------- geometry */

int zumoment_make_arc(int long_way, ZUMomentPoints *list, const double *to, const double *from)
{
    double a0 = atan2(from[1], from[0]);
    double delta = atan2(to[1], to[0]) - a0;
    while (delta >= M_PI) delta -= 2.0 * M_PI;
    while (delta < -M_PI) delta += 2.0 * M_PI;
    if (long_way) delta = (delta >= 0.0) ? delta - 2.0 * M_PI : delta + 2.0 * M_PI;
    double step = (delta >= 0.0) ? ARC_STEP : -ARC_STEP;
    for (double s = step; (delta > 0.0) ? (s > 0.0 && s < delta) : (s < 0.0 && s > delta);
         s += step) {
        if (zumoment_points_add(list, cos(a0 + s), sin(a0 + s)) < 0) {
            log_message(0, "zumoment_make_arc: zumoment_points_add() error.\n");
            return -1;
        }
    }
    return 0;
}

int zumoment_intersect(const double *p0, const double *p1, double *out)
{
    double dx = p1[0] - p0[0], dy = p1[1] - p0[1];
    if (dx == 0.0 && dy == 0.0) return -1;
    double e = dx * dx + dy * dy;
    double f = dx * p0[1] - p0[0] * dy;
    double d = 4.0 * (e - f * f);
    if (d < 0.0) return -1;
    double g = -2.0 * (p0[0] * dx + p0[1] * dy);
    double t = (g - sqrt(d)) / (2.0 * e);
    if (!(t >= -1e-5 && t <= 1.00001)) {
        t = (g + sqrt(d)) / (2.0 * e);
        if (!(t >= -1e-5 && t <= 1.00001)) return -1;
    }
    out[0] = p0[0] + t * dx;
    out[1] = p0[1] + t * dy;
    return 0;
}

/* Projection of a unit vector along axis 3 onto the disc. The centre of
 * the visible side (rho 0) is the limit of the formula, (0, 0); the
 * antipode of the centre is sent far outside the disc. */
static void project(double p, double q, double z, double *u, double *v)
{
    double rho = sqrt(p * p + q * q);
    if (rho == 0.0) {
        *u = *v = 0.0;
        return;
    }
    double den = 1.0 + z;
    if (den < 1e-12) den = 1e-12;
    double k = rho / den;
    *u = k * p / rho;
    *v = k * q / rho;
}

/* A nodal point counts as in view when its component along the viewing
 * axis exceeds this; a nodal line that runs along the rim (a nodal plane
 * seen edge-on) stays within rounding of 0 and is left to the rim. */
#define RIM_EPS 1e-10

/* The point where the nodal line between a and b (one in view, one not)
 * meets the rim, on the rim exactly: a point at the rim itself is taken
 * as it is, otherwise the chord is cut where its axis-3 component is 0. */
static void rim_crossing(const double a[3], double za, const double b[3], double zb, double out[2])
{
    double x, y;
    if (fabs(za) <= RIM_EPS) {
        x = a[0];
        y = a[1];
    } else if (fabs(zb) <= RIM_EPS) {
        x = b[0];
        y = b[1];
    } else {
        double t = za / (za - zb);
        x = a[0] + t * (b[0] - a[0]);
        y = a[1] + t * (b[1] - a[1]);
    }
    double len = hypot(x, y);
    if (len > 0.0) {
        out[0] = x / len;
        out[1] = y / len;
    } else {
        out[0] = 1.0;
        out[1] = 0.0;
    }
}

/* Projects one closed branch of a nodal curve (72 points and the first
 * again) into its nodal list n and, when fl is given, into a fill loop.
 * The stretches in view run from the rim back to the rim; the loop takes
 * them in turn, each joined to the next (the last to the first) by the
 * rim arc between their ends, the short way. Which side of the rim the
 * region then takes is settled once for the whole ball by the caller, so
 * the choice of arcs does not matter. A branch wholly in view is its own
 * loop. */
static int zumoment_make_projection(int h, double v[73][3], ZUMomentPoints *n, ZUMomentPoints *fl)
{
    double z[72];
    int s = -1;
    zumoment_points_reset(n);
    zumoment_points_reset(fl);
    for (int i = 0; i < 72; i++) {
        z[i] = h ? v[i][2] : -v[i][2];
        if (s < 0 && z[i] <= RIM_EPS) s = i;
    }
    if (s < 0) {
        for (int i = 0; i < 73; i++) {
            double pt[2];
            project(v[i][0], v[i][1], h ? v[i][2] : -v[i][2], &pt[0], &pt[1]);
            if (zumoment_points_add(n, pt[0], pt[1]) < 0) goto add_error;
            if (fl && zumoment_points_add(fl, pt[0], pt[1]) < 0) goto add_error;
        }
        return 0;
    }
    double first[2] = {0.0, 0.0}, end[2] = {0.0, 0.0};
    int stretches = 0;
    /* Starting from a point out of view, every stretch in view ends
     * before the walk comes round again. */
    for (int k = 1; k <= 72; k++) {
        int i = (s + k) % 72, p = (s + k - 1) % 72;
        int in = z[i] > RIM_EPS, was_in = z[p] > RIM_EPS;
        double cr[2];
        if (in && !was_in) {
            rim_crossing(v[p], z[p], v[i], z[i], cr);
            if (zumoment_points_add(n, cr[0], cr[1]) < 0) goto add_error;
            if (stretches == 0) {
                first[0] = cr[0];
                first[1] = cr[1];
            } else if (fl && zumoment_make_arc(0, fl, cr, end) < 0) {
                goto arc_error;
            }
            if (fl && zumoment_points_add(fl, cr[0], cr[1]) < 0) goto add_error;
        }
        if (in) {
            double pt[2];
            project(v[i][0], v[i][1], z[i], &pt[0], &pt[1]);
            if (zumoment_points_add(n, pt[0], pt[1]) < 0) goto add_error;
            if (fl && zumoment_points_add(fl, pt[0], pt[1]) < 0) goto add_error;
        } else if (was_in) {
            rim_crossing(v[p], z[p], v[i], z[i], cr);
            if (zumoment_points_add(n, cr[0], cr[1]) < 0) goto add_error;
            if (fl && zumoment_points_add(fl, cr[0], cr[1]) < 0) goto add_error;
            end[0] = cr[0];
            end[1] = cr[1];
            stretches++;
        }
    }
    if (fl && stretches > 0 && zumoment_make_arc(0, fl, first, end) < 0) goto arc_error;
    return 0;

add_error:
    log_message(0, "zumoment_make_projection: zumoment_points_add() error.\n");
    return -1;
arc_error:
    log_message(0, "zumoment_make_projection: zumoment_make_arc() error.\n");
    return -1;
}

/* Even-odd inside test of a point against a list as a closed polygon. */
static int crossings(const ZUMomentPoints *l, double x, double y)
{
    int c = 0;
    if (l == NULL) return 0;
    for (int i = 0, j = l->count - 1; i < l->count; j = i++)
        if ((l->y[i] > y) != (l->y[j] > y) &&
            x < (l->x[j] - l->x[i]) * (y - l->y[i]) / (l->y[j] - l->y[i]) + l->x[i])
            c++;
    return c;
}

/* The radiation u'Du at the disc point (x, y), from the principal values
 * and the frame (columns: principal axes in the tensor's axes). */
static double radiation_at(double r_mat[3][3], int h, const double l[3], double x, double y)
{
    double r2 = x * x + y * y;
    double z = (1.0 - r2) / (1.0 + r2);
    double u[3] = {x * (1.0 + z), y * (1.0 + z), h ? z : -z};
    double f = 0.0;
    for (int i = 0; i < 3; i++) {
        double w = r_mat ? r_mat[0][i] * u[0] + r_mat[1][i] * u[1] + r_mat[2][i] * u[2] : u[i];
        f += l[i] * w * w;
    }
    return f;
}

/* Whether the loops' even-odd fill is the compressional side or its
 * complement in the disc. Both change only across the nodal lines, so
 * one point decides for the whole disc: the one, among points spread
 * well inside the rim, where the radiation is strongest (far from every
 * nodal line and from the rim, where the drawn loops follow the true
 * curves within their sampling). */
static int fill_is_complement(double r_mat[3][3], int h, const double l[3], const ZUMomentPoints *f1,
                              const ZUMomentPoints *f2)
{
    static const double radii[2] = {0.45, 0.8};
    double best = -1.0, bx = 0.0, by = 0.0, bf = 0.0;
    for (int k = -1; k < 24; k++) {
        double x = 0.0, y = 0.0;
        if (k >= 0) {
            double a = (k % 12) * (M_PI / 6.0) + (k / 12) * (M_PI / 12.0);
            x = radii[k / 12] * cos(a);
            y = radii[k / 12] * sin(a);
        }
        double f = radiation_at(r_mat, h, l, x, y);
        if (fabs(f) > best) {
            best = fabs(f);
            bx = x;
            by = y;
            bf = f;
        }
    }
    int inside = (crossings(f1, bx, by) + crossings(f2, bx, by)) % 2;
    return inside != (bf > 0.0);
}

/* Appends the whole rim as a ring: (1, 0), the 72 arc points the long
 * way round, (1, 0). */
static int add_rim(ZUMomentPoints *t)
{
    double one[2] = {1.0, 0.0};
    if (zumoment_points_add(t, 1.0, 0.0) < 0) return -1;
    if (zumoment_make_arc(1, t, one, one) < 0) return -1;
    return zumoment_points_add(t, 1.0, 0.0);
}

static int append_all(ZUMomentPoints *to, const ZUMomentPoints *from)
{
    for (int i = 0; i < from->count; i++)
        if (zumoment_points_add(to, from->x[i], from->y[i]) < 0) return -1;
    return 0;
}

/* The fill lists stand for the outside of their loops: with the
 * complement flag the loops go to f1 flagged so; without, f1 gets the
 * rim ring first, its loops closed back to their start so that the
 * closing edge to the ring's start is the bridge drawn back. */
static int fill_outside(ZUMomentPoints *f1, ZUMomentPoints *f2, int complement)
{
    ZUMomentPoints t;
    zumoment_points_init(&t);
    if (f1->count == 0 && f2->count > 0) {
        if (append_all(&t, f2) < 0) goto add_error;
        zumoment_points_reset(f2);
        zumoment_points_reset(f1);
        if (append_all(f1, &t) < 0) goto add_error;
        zumoment_points_reset(&t);
    }
    if (complement && f1->count > 0) {
        f1->complement = 1;
        zumoment_points_clear(&t);
        return 0;
    }
    if (add_rim(&t) < 0) goto add_error;
    if (f1->count > 0) {
        if (append_all(&t, f1) < 0) goto add_error;
        int last = f1->count - 1;
        if ((f1->x[last] != f1->x[0] || f1->y[last] != f1->y[0]) &&
            zumoment_points_add(&t, f1->x[0], f1->y[0]) < 0)
            goto add_error;
    }
    zumoment_points_reset(f1);
    if (append_all(f1, &t) < 0) goto add_error;
    zumoment_points_clear(&t);
    return 0;

add_error:
    zumoment_points_clear(&t);
    log_message(0, "zumoment_make_nodal_projections: zumoment_points_add() error.\n");
    return -1;
}

static int zumoment_make_nodal_projections(double r_mat[3][3], int h, int f, ZUMomentPoints *n1,
                                           ZUMomentPoints *n2, ZUMomentPoints *f1, double la,
                                           double lb, double lc, ZUMomentPoints *f2, int complement)
{
    int swapped = fabs(lc) < fabs(la);
    double l1, l2, l3;
    if (swapped) {
        l1 = -lc;
        l2 = -lb;
        l3 = -la;
    } else {
        l1 = la;
        l2 = lb;
        l3 = lc;
    }
    double r = -1.0, phi0 = 0.0;
    if (l1 != 0.0) {
        r = -l2 / l1;
        if (r >= 0.0) phi0 = atan(sqrt(r));
    }
    double dphi = (M_PI / 2.0 - phi0) / 18.0;
    double a[73][3], b[73][3];
    for (int i = 0; i <= 18; i++) {
        double phi = phi0 + i * dphi;
        double c = cos(phi), s = sin(phi);
        double d = l2 * c * c + l1 * s * s;
        double t = (d != 0.0) ? -l3 / d : 0.0;
        double theta = (t > 0.0) ? atan(sqrt(t)) : M_PI / 2.0;
        a[i][0] = s * sin(theta);
        a[i][1] = c * sin(theta);
        a[i][2] = cos(theta);
    }
    for (int i = 19; i <= 36; i++) {
        a[i][0] = a[36 - i][0];
        a[i][1] = -a[36 - i][1];
        a[i][2] = a[36 - i][2];
    }
    for (int i = 37; i <= 72; i++) {
        if (r >= 0.0) {
            a[i][0] = a[72 - i][0];
            a[i][1] = a[72 - i][1];
            a[i][2] = -a[72 - i][2];
        } else {
            a[i][0] = -a[72 - i][0];
            a[i][1] = a[72 - i][1];
            a[i][2] = a[72 - i][2];
        }
    }
    for (int i = 0; i <= 72; i++) {
        if (r >= 0.0) {
            b[72 - i][0] = -a[i][0];
            b[72 - i][1] = a[i][1];
            b[72 - i][2] = a[i][2];
        } else {
            b[72 - i][0] = a[i][0];
            b[72 - i][1] = a[i][1];
            b[72 - i][2] = -a[i][2];
        }
    }
    for (int i = 0; i <= 72; i++) {
        double *pts[2] = {a[i], b[i]};
        for (int j = 0; j < 2; j++) {
            double *p = pts[j];
            if (swapped) {
                double t0 = p[0];
                p[0] = p[2];
                p[2] = -t0;
            }
            if (r_mat) {
                double v[3];
                matvec(r_mat, p, v);
                memcpy(p, v, sizeof v);
            }
        }
    }
    if (zumoment_make_projection(h, a, n1, f ? f1 : NULL) < 0) {
        log_message(0, "zumoment_make_nodal_projections: zumoment_make_projection(points1) error.\n");
        return -1;
    }
    if (zumoment_make_projection(h, b, n2, f ? f2 : NULL) < 0) {
        log_message(0, "zumoment_make_nodal_projections: zumoment_make_projection(points2) error.\n");
        return -1;
    }
    if (!f || f1 == NULL || f2 == NULL) return 0;
    /* The loops bound the compressional side, or what lies outside it:
     * the radiation decides (rather than the entry and exit points of
     * each branch, which do not tell the sides apart when a nodal line
     * touches or runs along the rim). */
    const double l[3] = {la, lb, lc};
    if (fill_is_complement(r_mat, h, l, f1, f2)) return fill_outside(f1, f2, complement);
    return 0;
}

static int zumoment_make_DC_projections(double r_mat[3][3], int h, ZUMomentPoints *d1,
                                        ZUMomentPoints *d2)
{
    static double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (zumoment_make_nodal_projections(r_mat ? r_mat : identity, h, 0, d1, d2, NULL, -1.0, 0.0,
                                        1.0, NULL, 0) < 0) {
        log_message(0, "zumoment_make_DC_projections: zumoment_make_projection() error.\n");
        return -1;
    }
    return 0;
}

int zumoment_compute_bb_points(const char *handle, ZUMomentPoints *n1, ZUMomentPoints *n2,
                               ZUMomentPoints *f1, ZUMomentPoints *f2, ZUMomentPoints *d1,
                               ZUMomentPoints *d2, int complement)
{
    ZUMoment *m = zumoment_get_moment(handle);
    if (m == NULL) {
        log_message(0, "zumoment_compute_bb_points: zumoment_get_moment(%s) error.\n",
                    show(handle));
        return -1;
    }
    /* The nodal lines are those of the deviatoric tensor: its own eigen
     * system, solved on components scaled to magnitudes below 1, so that
     * a small deviatoric part of a large isotropic one, and tensors at
     * the ends of the double range, keep their principal axes. */
    const double c[6] = {m->m1, m->m2, m->m3, m->m4, m->m5, m->m6};
    int e = 0, bad = 0;
    if (component_exponent(c, &e, &bad) < 0) {
        log_message(0, "zumoment_compute_bb_points: component m%d of %s is %g.\n", bad + 1, show(handle),
                    c[bad]);
        return -1;
    }
    double sc[6];
    for (int i = 0; i < 6; i++) sc[i] = ldexp(c[i], -e);
    double mean = (sc[0] + sc[1] + sc[2]) / 3.0;
    double l1, l2, l3, v[3][3];
    zumoment_compute_eigen(&l1, &l2, &l3, v[0], v[1], v[2], sc[0] - mean, sc[1] - mean, sc[2] - mean, sc[3],
                           sc[4], sc[5]);
    double r_mat[3][3];
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 3; i++) r_mat[j][i] = v[i][j];
    if (zumoment_make_nodal_projections(r_mat, 1, 1, n1, n2, f1, l1, l2, l3, f2, complement) < 0) {
        log_message(0, "zumoment_compute_bb_points: zumoment_make_nodal_projections(%s) error.\n",
                    show(handle));
        return -1;
    }
    if (d1 == NULL || d2 == NULL) return 0;
    if (zumoment_make_DC_projections(r_mat, 1, d1, d2) < 0) {
        log_message(0, "zumoment_compute_bb_points: zumoment_make_DC_projections(%s) error.\n",
                    show(handle));
        return -1;
    }
    return 0;
}

int zumoment_points_2_zuvector(ZUMomentPoints *points, char *handle)
{
    if (handle == NULL) return 0;
    /* A buffer that names no vector: drop only the look-up's message,
     * not what callers queued before. */
    long mark = log_queue_mark();
    if (zuvector2_get_vector(handle) != NULL)
        zuvector2_free(handle);
    else
        log_flush_to_queue_mark(mark);
    if (points == NULL || points->count == 0) {
        handle[0] = '\0';
        return 0;
    }
    if (zuvector2_create(points->count, 1, NULL, handle) == NULL) {
        log_message(0, "zumoment_points_2_vector: zuvector2_create() error.\n");
        return -1;
    }
    for (int i = 0; i < points->count; i++) {
        double y = points->y[i];
        if (zuvector2_append(handle, -1, points->x[i], &y, NULL) < 0) {
            log_message(0, "zumoment_points_2_vector: zuvector2_append() error.\n");
            return -1;
        }
    }
    return 0;
}

int zumoment_compute_bb(const char *handle, char *n1, char *n2, char *f1, char *f2, char *d1,
                        char *d2)
{
    ZUMomentPoints lists[6];
    char *bufs[6] = {n1, n2, f1, f2, d1, d2};
    for (int i = 0; i < 6; i++) zumoment_points_init(&lists[i]);
    int rc = zumoment_compute_bb_points(handle, &lists[0], &lists[1], &lists[2], &lists[3],
                                        &lists[4], &lists[5], 0);
    for (int i = 0; rc == 0 && i < 6; i++) {
        if (zumoment_points_2_zuvector(&lists[i], bufs[i]) < 0) {
            log_message(0, "zumoment_compute_bb: zumoment_points_2_zuvector(%s) error.\n",
                        show(handle));
            rc = -1;
        }
    }
    for (int i = 0; i < 6; i++) zumoment_points_clear(&lists[i]);
    return rc;
}
