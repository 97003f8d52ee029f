/* Grids: two-dimensional single-precision values on rectilinear
 * coordinates, optionally a time series of such grids (one per sample).
 * Value (ix, iy) of sample k is data[ix + nx * (iy + ny * k)]. Registered
 * grids are reached by handles "grid%d" (buffers of at least 16
 * characters). Grids travel as portable packets, alone or as a
 * length-prefixed stream on a file descriptor, and a grid over horizontal
 * slowness can be evaluated at (distance, azimuth) points.
 *
 * Not locked: the registry, the handle counter and the slowness tables are
 * process-wide, and one grid is used by one thread at a time. */
#ifndef ZELKUTIL_ZUGRID_H
#define ZELKUTIL_ZUGRID_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZUGrid {
    char *tag; /* owned, or NULL */
    char *s1;  /* free texts, owned, or NULL */
    int nx;
    float *x;
    char *s2, *s3;
    int ny;
    float *y;
    char *s4, *s5;
    int nsamp;
    double t0;
    double dt; /* 0 for a single grid */
    float *data;
    float null_value; /* marks a missing value */
    int ndata;        /* nsamp * nx * ny */
    char *s6, *s7;
    double params[20];
} ZUGrid;

ZUGrid *zugrid_get_grid(const char *handle);
int zugrid_register_grid(ZUGrid *grid, char *handle);
ZUGrid *zugrid_create(const char *s1, int nx, const float *x, const char *s2, const char *s3, int ny,
                      const float *y, const char *s4, const char *s5, const char *s6,
                      const char *s7, const char *tag, char *handle);
ZUGrid *zugrid_copy(const char *handle, const char *tag, char *new_handle);
void zugrid_free_zugrid(ZUGrid *grid);
int zugrid_free(const char *handle);
int zugrid_free_tag(const char *tag);
/* Fills the data (dt <= 0: one grid). Both axes end up increasing; a
 * failure leaves the grid's data as it was. */
int zugrid_put(const char *handle, int nsamp, const float *values, double t0, double dt);
int zugrid_put_zugrid(ZUGrid *grid, int nsamp, const float *values, double t0, double dt);
/* Keeps every m-th sample time, each output node the greatest of its m
 * inputs. */
int zugrid_putanddecimate(const char *handle, int nsamp, const float *values, int m, double t0,
                          double dt);
int zugrid_putanddecimate_zugrid(ZUGrid *grid, int nsamp, const float *values, int m, double t0,
                                 double dt);
int zugrid_order(ZUGrid *grid);
/* n values of sample isamp at (xs[i], ys[i]) into *out (grown to n; *size
 * its allocated length). interp "bilinear" or "block"; extrap "none". */
int zugrid_eval(const char *handle, long isamp, int n, const float *xs, const float *ys,
                const char *interp, const char *extrap, float **out, int *size);
int zugrid_eval_zugrid(ZUGrid *grid, long isamp, int n, const float *xs, const float *ys,
                       const char *interp, const char *extrap, float **out, int *size);
int zugrid_maxmin(const char *handle, long isamp, float *xmin, float *xmax, float *ymin, float *ymax,
                  float *vmin, float *vmax);
int zugrid_maxmin_zugrid(ZUGrid *grid, long isamp, float *xmin, float *xmax, float *ymin,
                         float *ymax, float *vmin, float *vmax);

/* Packets: numbers in the portable byte order, texts NUL-ended. */
int zugrid_stuff(const char *handle, unsigned char **packet, int *length, int *allocated);
int zugrid_stuff_zugrid(ZUGrid *grid, unsigned char **packet, int *length, int *allocated);
/* Decodes into *grid (a new record when NULL). A packet whose counts need
 * more bytes than length is refused. */
int zugrid_unstuff(const unsigned char *packet, int length, ZUGrid **grid);
int zugrid_write_fd_zugrid(ZUGrid *grid, int fd);
/* The packet length, 0 at the end of the input, -1 on failure. */
int zugrid_read_fd(int fd, ZUGrid **grid);

/* (distance, azimuth) in degrees to (east, north) slowness in s/degree of
 * the first arrival, in place; points without an arrival get null. The
 * texts are the model, phases and options of the travel-time service. */
int zugrid_coords_d2slow(int n, float *dist, float *az, const char *model, const char *phases,
                         const char *options, float depth, float null);
int zugrid_eval_d2slow(const char *handle, long isamp, int n, const float *dist, const float *az,
                       const char *model, const char *phases, const char *options, float depth,
                       const char *interp, const char *extrap, float **out, int *size);
int zugrid_eval_d2slow_zugrid(ZUGrid *grid, long isamp, int n, const float *dist,
                              const float *az, const char *model, const char *phases,
                              const char *options, float depth, const char *interp,
                              const char *extrap, float **out, int *size);
/* The slowness of the first arrival at a distance (-1 where none). */
int zugrid_d2slow(const char *model, const char *phases, const char *options, double *slowness,
                  double depth, double elevation, double distance);

#ifdef __cplusplus
}
#endif

#endif
