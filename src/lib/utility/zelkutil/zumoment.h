/* Moment tensors: the six independent components of a symmetric 3 x 3
 * tensor turned into a record with its isotropic part, the eigenvalues and
 * eigenvectors of the full tensor and of its best double couple, and the
 * percentage of double couple; and the beach-ball projections of such a
 * record onto the unit disc (nodal curves, compressional fill polygons and
 * the double-couple planes). Registered records are reached by handles
 * "moment%d" (buffers of at least 16 characters).
 *
 * Components m1 ... m6 form the matrix
 *     | m1 m4 m5 |
 *     | m4 m2 m6 |
 *     | m5 m6 m3 |
 * and the projections look down axis 3 onto the plane of axes 1 (disc x)
 * and 2 (disc y, upwards).
 *
 * Not locked: the registry and the handle counter are process-wide, and
 * callers on several threads serialise creation, registration and freeing.
 * A record is read-only after creation. */
#ifndef ZELKUTIL_ZUMOMENT_H
#define ZELKUTIL_ZUMOMENT_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZUMoment {
    double m1, m2, m3, m4, m5, m6; /* the components as given */
    double iso;                    /* isotropic part, trace / 3 (0 when tiny) */
    double dev1, dev2, dev3;       /* diagonal of the deviatoric tensor */
    double eigenvalues[3];         /* full tensor, ascending; tiny ones are 0 */
    double eigenvectors[3][3];     /* unit vectors in the order of eigenvalues */
    double dc[6];                  /* best double couple, ordered as m1 ... m6 */
    double dc_eigenvalues[3];      /* ascending */
    double dc_eigenvectors[3][3];
    double axes[3][3];             /* eigenvectors: smallest, largest, middle */
    double percent_dc;             /* 100 (1 - 2 epsilon) */
    char *tag;                     /* owned copy, or NULL */
    /* Kept by the module: the handle the record is registered under (""
     * when it is not), so that freeing the record by pointer leaves no
     * handle that names freed memory. */
    char handle[16];  /* the latest */
    int registrations; /* handles issued for the record */
} ZUMoment;

/* A growable list of points on the unit disc. complement 1: the list
 * stands for the disc minus its polygon (draw the unit circle first and
 * fill with the even-odd rule). */
typedef struct ZUMomentPoints {
    int count;
    int capacity;
    int complement;
    double *x;
    double *y;
} ZUMomentPoints;

/* NULL, with a message in the error register, for a component that is
 * not a finite number and for a tensor whose eigenvalues or double couple
 * exceed the range of a double; tensors of any other size, subnormal ones
 * included, are solved on components scaled by a power of two. */
ZUMoment *zumoment_create(const char *tag, char *handle, double m1, double m2, double m3, double m4,
                          double m5, double m6);
int zumoment_register_moment(ZUMoment *moment, char *handle);
ZUMoment *zumoment_get_moment(const char *handle);
int zumoment_free(const char *handle);
void zumoment_free_zumoment(ZUMoment *moment);
/* Prints the eigen system of a random tensor and the check A v = lambda v. */
int zumoment_eigen_test(void);

void zumoment_points_init(ZUMomentPoints *points);
ZUMomentPoints *zumoment_points_create(void);
void zumoment_points_clear(ZUMomentPoints *points);
void zumoment_points_free(ZUMomentPoints *points);
void zumoment_points_reset(ZUMomentPoints *points);

/* The six lists of a beach ball: nodal branches n1 and n2, fill polygons
 * f1 and f2 (compressional side), double-couple planes d1 and d2. The
 * fill is the even-odd fill of f1 and f2 together (each list a closed
 * polygon; a list may cross itself): exactly where the deviatoric
 * tensor's radiation u'Du is positive on the projected hemisphere, also
 * when a nodal line touches or runs along the rim. A branch wholly out of
 * view leaves its lists empty. With
 * complement set, a fill area that takes in the whole rim is given by its
 * inner outline with the complement flag instead of carrying the rim. The
 * lists must have been initialised. With d1 or d2 NULL the double-couple
 * planes are not computed (a caller that draws only the fill needs none). */
int zumoment_compute_bb_points(const char *handle, ZUMomentPoints *n1, ZUMomentPoints *n2,
                               ZUMomentPoints *f1, ZUMomentPoints *f2, ZUMomentPoints *d1,
                               ZUMomentPoints *d2, int complement);
/* The same six lists as second-generation vectors; each buffer (16
 * characters) receives a handle, or "" for an empty list. */
int zumoment_compute_bb(const char *handle, char *n1, char *n2, char *f1, char *f2, char *d1,
                        char *d2);
/* Stores the list as a second-generation vector (x, one y per point); a
 * vector the buffer named before is freed first. */
int zumoment_points_2_zuvector(ZUMomentPoints *points, char *handle);

#ifdef __cplusplus
}
#endif

#endif
