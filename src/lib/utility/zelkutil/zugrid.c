/* Grids, grid packets and slowness evaluation. */
#define _POSIX_C_SOURCE 200809L

#include "zugrid.h"
#include "zugrid_testing.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "basekit.h"
#include "tabdb.h" /* declares SearchCache before phasetime uses it */
#include "phasetime.h"
#include "waveseg.h"

#ifndef M_PI
/* Used to turn azimuths in degrees into radians; defined here when <math.h> does not provide it
   under the strict feature macro. */
#define M_PI 3.14159265358979323846
#endif

/* Module state, process-wide and unlocked (see the header). */
static AssocArray *zugrid_array = NULL; /* handle -> ZUGrid * */
/* Counter behind generated handles: each registration takes the next value, so keys run grid0,
   grid1, and so on, and a freed grid's key is not handed out again. */
static int instance = 0;

/* A handle or word a caller passed, for a message: cut when long. */
#define show(text) TEXT_SHOWN((text) ? (text) : "(null)")

/* Makes the handle registry on first use and keeps it; returns -1 only when it cannot be made. */
static int ensure_registry(void)
{
    if (zugrid_array == NULL) zugrid_array = assoc_new();
    return zugrid_array ? 0 : -1;
}

/* Copies a text that may be absent: NULL gives NULL and success, so only a failed strdup returns
   -1 and optional texts can be chained with ||. */
static int dupstr(char **to, const char *from)
{
    *to = NULL;
    if (from == NULL) return 0;
    *to = strdup(from);
    return *to ? 0 : -1;
}

/* A NULL or unknown handle queues a Cannot find message and gives NULL; zugrid_free discards that
   message again by flushing back to its queue mark. */
ZUGrid *zugrid_get_grid(const char *handle)
{
    if (zugrid_array == NULL) {
        log_message(0, "zugrid_get_grid: No grids defined");
        return NULL;
    }
    ZUGrid *g = handle ? assoc_get(zugrid_array, handle) : NULL;
    if (g == NULL) log_message(0, "zugrid_get_grid: Cannot find %s", show(handle));
    return g;
}

/* Registers the grid under a new generated key and copies the key, with its terminator, into
   handle, which needs room for 16 bytes. One grid can be registered under several keys, which is
   why removal goes through unregister. */
int zugrid_register_grid(ZUGrid *grid, char *handle)
{
    if (ensure_registry() < 0) {
        log_message(0, "zugrid_register_grid: assoc_new() error.\n");
        return -1;
    }
    char key[16];
    snprintf(key, sizeof key, "grid%d", instance++);
    assoc_set(zugrid_array, key, grid);
    if (handle) memcpy(handle, key, strlen(key) + 1);
    return 0;
}

/* The grid null value is whatever the trace library writes into a gap, read back from the one
   float it fills. */
static float gap_marker(void)
{
    float g = 0.0f;
    trace_fill_gap_marker(&g, 1);
    return g;
}

/* A negative n counts as none, and a zero count still allocates one byte, so an axis given as an
   array stays non-NULL. */
static float *copy_coords(int n, const float *c, const char *who, const char *what)
{
    size_t bytes = (size_t)(n > 0 ? n : 0) * sizeof(float);
    float *a = malloc(bytes ? bytes : 1);
    if (a == NULL) {
        log_message(1, "%s: malloc(%s,%ld) error.\n", who, what, (long)bytes);
        return NULL;
    }
    if (bytes) memcpy(a, c, bytes);
    return a;
}

/* Builds a grid from its eight texts and two axes, copying every input; data, parameters and
   timing start zeroed. A NULL x or y leaves that axis without coordinates even with a positive
   count. With a handle buffer the grid is also registered and its key written there. On any
   failure the partly built record is freed through zugrid_free_zugrid, which the zeroed start
   makes possible, and NULL comes back. */
ZUGrid *zugrid_create(const char *s1, int nx, const float *x, const char *s2, const char *s3, int ny,
                      const float *y, const char *s4, const char *s5, const char *s6,
                      const char *s7, const char *tag, char *handle)
{
    if (ensure_registry() < 0) {
        log_message(0, "zugrid_create: assoc_new() error.\n");
        return NULL;
    }
    ZUGrid *g = calloc(1, sizeof *g);
    if (g == NULL) {
        log_message(1, "zugrid_create: malloc(ZUGrid,%ld) error.\n", (long)sizeof *g);
        return NULL;
    }
    if (nx < 0) nx = 0;
    if (ny < 0) ny = 0;
    if (dupstr(&g->tag, tag) || dupstr(&g->s1, s1)) goto nomem;
    g->nx = nx;
    if (x && (g->x = copy_coords(nx, x, "zugrid_create", "xgrid_coords")) == NULL) goto fail;
    if (dupstr(&g->s2, s2) || dupstr(&g->s3, s3)) goto nomem;
    g->ny = ny;
    if (y && (g->y = copy_coords(ny, y, "zugrid_create", "ygrid_coords")) == NULL) goto fail;
    if (dupstr(&g->s4, s4) || dupstr(&g->s5, s5) || dupstr(&g->s6, s6) || dupstr(&g->s7, s7))
        goto nomem;
    /* Every new grid starts with the gap marker as its null value; evaluation and maxmin treat
       values equal to it as missing. */
    g->null_value = gap_marker();
    if (handle && zugrid_register_grid(g, handle) < 0) goto fail;
    return g;
/* Text copies end here with the malloc message; coordinate and registration failures jump past it
   to fail, as they have logged already. */
nomem:
    log_message(1, "zugrid_create: malloc(ZUGrid,%ld) error.\n", (long)sizeof *g);
fail:
    zugrid_free_zugrid(g);
    return NULL;
}

/* The eight owned texts, in the order text_field and the packets use; each is freed and set to
   NULL, so a later free or refill finds nothing stale. */
static void free_texts(ZUGrid *g)
{
    char **t[] = {&g->tag, &g->s1, &g->s2, &g->s3, &g->s4, &g->s5, &g->s6, &g->s7};
    for (int i = 0; i < 8; i++) {
        free(*t[i]);
        *t[i] = NULL;
    }
}

/* Frees the record and what it owns but leaves the registry alone: a registered grid must be
   removed from it first, or its entries point to freed memory. */
void zugrid_free_zugrid(ZUGrid *grid)
{
    if (grid == NULL) return;
    free_texts(grid);
    free(grid->x);
    free(grid->y);
    free(grid->data);
    free(grid);
}

/* Removes every registry entry of the grid. */
static void unregister(ZUGrid *g)
{
    /* Scans a snapshot of the keys, so removing entries inside the loop does not disturb it; each
       key whose value is this grid goes. */
    if (zugrid_array == NULL) return;
    ItemList *keys = assoc_keys(zugrid_array);
    for (long i = 0; i < list_count(keys); i++) {
        const char *k = list_get(keys, i);
        if (assoc_get(zugrid_array, k) == g) assoc_remove(zugrid_array, k);
    }
    list_free(keys, NULL);
}

/* Texts and axes come through zugrid_create with the new tag, then parameters, timing and data are
   copied member by member. The copy is registered before its data is copied, so a failed data
   allocation must unregister and free it and empty new_handle, leaving no entry that names a freed
   grid. */
ZUGrid *zugrid_copy(const char *handle, const char *tag, char *new_handle)
{
    ZUGrid *s = zugrid_get_grid(handle);
    if (s == NULL) {
        log_message(0, "zugrid_copy: zugrid_get_grid() error.\n");
        return NULL;
    }
    ZUGrid *c = zugrid_create(s->s1, s->nx, s->x, s->s2, s->s3, s->ny, s->y, s->s4, s->s5, s->s6, s->s7,
                              tag, new_handle);
    if (c == NULL) {
        log_message(0, "zugrid_copy: zugrid_create() error.\n");
        return NULL;
    }
    memcpy(c->params, s->params, sizeof c->params);
    c->dt = s->dt;
    c->t0 = s->t0;
    c->nsamp = s->nsamp;
    c->ndata = s->ndata;
    if (s->data) {
        /* One spare byte keeps the request above zero when ndata is 0. */
        c->data = malloc((size_t)s->ndata * sizeof(float) + 1);
        if (c->data == NULL) {
            log_message(1, "zugrid_copy: malloc(copy->data,%ld) error.\n",
                        (long)s->ndata * (long)sizeof(float));
            unregister(c);
            zugrid_free_zugrid(c);
            if (new_handle) new_handle[0] = '\0';
            return NULL;
        }
        memcpy(c->data, s->data, (size_t)s->ndata * sizeof(float));
    }
    return c;
}

int zugrid_free(const char *handle)
{
    /* The lookup's message for an unknown handle is dropped again: freeing a handle that is not
       there is quiet and still returns 0. */
    long mark = log_queue_mark();
    ZUGrid *g = zugrid_get_grid(handle);
    log_flush_to_queue_mark(mark);
    if (g) {
        /* The handle goes first, then any other key the same grid was registered under, before the
           record is freed. */
        assoc_remove(zugrid_array, handle);
        unregister(g);
        zugrid_free_zugrid(g);
    }
    return 0;
}

/* Removes and frees each registered grid whose tag equals tag; grids without a tag never match,
   and a NULL tag or a missing registry does nothing. */
int zugrid_free_tag(const char *tag)
{
    if (tag == NULL || zugrid_array == NULL) return 0;
    ItemList *keys = assoc_keys(zugrid_array);
    for (long i = 0; i < list_count(keys); i++) {
        const char *k = list_get(keys, i);
        ZUGrid *g = assoc_get(zugrid_array, k);
        if (g && g->tag && strcmp(g->tag, tag) == 0) {
            assoc_remove(zugrid_array, k);
            zugrid_free_zugrid(g);
        }
    }
    list_free(keys, NULL);
    return 0;
}

/* nsamp * nx * ny, or -1 when it does not fit an int. */
static long data_count(long nsamp, long nx, long ny)
{
    /* Built in a long and checked at each step: nsamp 10, nx 100 and ny 50 give 50000; a negative
       factor, or a product above INT_MAX, gives -1, and a zero factor gives 0. */
    if (nsamp < 0 || nx < 0 || ny < 0) return -1;
    long n = nsamp * nx;
    if (nx && n / nx != nsamp) return -1;
    if (ny && n > INT_MAX / ny) return -1;
    n *= ny;
    return n > INT_MAX ? -1 : n;
}

/* ------------------------------------------------------------------ put */

int zugrid_put_zugrid(ZUGrid *grid, int nsamp, const float *values, double t0, double dt)
{
    /* Without a positive sample interval the grid holds one sample, whatever nsamp says, and dt is
       stored as 0. */
    if (!(dt > 0)) nsamp = 1;
    long n = data_count(nsamp, grid->nx, grid->ny);
    /* The new array is made before the old one goes, so that a failure
     * leaves the grid as it was. */
    float *d = n < 0 ? NULL : malloc((size_t)n * sizeof(float) + 1);
    /* With the spare byte in the request, NULL here means the count did not fit or memory ran out,
       never an empty grid. */
    if (d == NULL) {
        /* A count that does not fit is reported like a failed allocation, with errno set to match. */
        if (n < 0) errno = ENOMEM;
        log_message(1, "zugrid_put_zugrid: malloc(grid->data,%ld) error.\n", n * (long)sizeof(float));
        return -1;
    }
    /* values must hold nsamp*nx*ny floats, one sample's plane after another; without values the
       new array is zeroed. */
    if (n > 0 && values) memcpy(d, values, (size_t)n * sizeof(float));
    else if (n > 0) memset(d, 0, (size_t)n * sizeof(float));
    free(grid->data);
    grid->data = d;
    grid->ndata = (int)n;
    grid->nsamp = nsamp;
    grid->t0 = t0;
    grid->dt = dt > 0 ? dt : 0;
    /* Also a single grid is ordered: evaluation finds intervals on
     * increasing axes only, so a decreasing axis would evaluate to null
     * everywhere inside its range. */
    if (zugrid_order(grid) < 0) {
        /* The new data is already in place when the order check fails: the grid keeps it, with its
           axes as far as they were turned. */
        log_message(0, "zugrid_put_zugrid: zugrid_order() error.\n");
        return -1;
    }
    return 0;
}

/* Handle form of zugrid_put_zugrid; an unknown handle adds this line after the lookup's own
   message. */
int zugrid_put(const char *handle, int nsamp, const float *values, double t0, double dt)
{
    ZUGrid *g = zugrid_get_grid(handle);
    if (g == NULL) {
        log_message(0, "zugrid_put: zugrid_get_grid() error.\n");
        return -1;
    }
    return zugrid_put_zugrid(g, nsamp, values, t0, dt);
}

int zugrid_putanddecimate_zugrid(ZUGrid *grid, int nsamp, const float *values, int m, double t0,
                                 double dt)
{
    /* Stores samples reduced by m: each output is the node-wise maximum of a block of m inputs and
       the interval becomes dt*m. Without a positive m or dt the samples are stored as given. */
    if (m < 1 || !(dt > 0)) return zugrid_put_zugrid(grid, nsamp, values, t0, dt);
    if (nsamp < 0) nsamp = 0;
    /* Output count rounds up: nsamp 10 and m 3 give 4 samples, from inputs 0-2, 3-5, 6-8 and 9
       alone. */
    int nout = (int)((nsamp + (long)m - 1) / m);
    /* Floats per sample, one for each grid node. */
    long node = data_count(1, grid->nx, grid->ny);
    long n = data_count(nout, grid->nx, grid->ny);
    float *d = NULL;
    if (n > 0) {
        d = malloc((size_t)n * sizeof(float));
        if (d == NULL) {
            log_message(1, "zugrid_putanddecimate_zugrid: malloc(grid->data,%ld) error.\n",
                        n * (long)sizeof(float));
            return -1;
        }
        /* Each output node is the greatest of its inputs: it starts from
         * the block's first input, so a block of negative values keeps its
         * true maximum. */
        for (int j = 0; j < nsamp; j++) {
            /* Input sample j lands in output j/m; the block's first input is copied, later ones
               raise each node to the larger value. */
            float *o = d + (long)(j / m) * node;
            const float *in = values + (long)j * node;
            if (j % m == 0)
                memcpy(o, in, (size_t)node * sizeof(float));
            else
                for (long i = 0; i < node; i++)
                    if (in[i] > o[i]) o[i] = in[i];
        }
    } else if (n < 0) {
        /* Only a count that does not fit fails; a zero count falls through and leaves the grid
           with no data array and ndata 0. */
        errno = ENOMEM;
        log_message(1, "zugrid_putanddecimate_zugrid: malloc(grid->data,%ld) error.\n", n);
        return -1;
    }
    free(grid->data);
    grid->data = d;
    grid->ndata = (int)n;
    grid->nsamp = nout;
    grid->t0 = t0;
    grid->dt = dt * m;
    if (zugrid_order(grid) < 0) {
        log_message(0, "zugrid_putanddecimate_zugrid: zugrid_order() error.\n");
        return -1;
    }
    return 0;
}

int zugrid_putanddecimate(const char *handle, int nsamp, const float *values, int m, double t0,
                          double dt)
{
    ZUGrid *g = zugrid_get_grid(handle);
    if (g == NULL) {
        log_message(0, "zugrid_putanddecimate: zugrid_get_grid() error.\n");
        return -1;
    }
    return zugrid_putanddecimate_zugrid(g, nsamp, values, m, t0, dt);
}

/* 1 decreasing, 0 increasing (or flat), -1 neither. */
static int axis_direction(int n, const float *c)
{
    /* Direction from the signs of the steps, equal neighbours skipped: {3, 2, 2, 1} is decreasing
       (1), {1, 3, 2} neither (-1); a NULL axis, a single coordinate or a flat axis count as
       increasing (0). */
    int sign = 0;
    for (int i = 0; c && i < n - 1; i++) {
        float d = c[i + 1] - c[i];
        if (d == 0) continue;
        int s = d > 0 ? 1 : -1;
        if (sign && s != sign) return -1;
        sign = s;
    }
    return sign < 0 ? 1 : 0;
}

static void reverse_floats(float *a, long n, long stride)
{
    /* Reverses the order of n blocks of stride floats, keeping each block's contents: stride 1
       reverses plain values, stride nx reverses the rows of a plane. */
    for (long i = 0, j = n - 1; i < j; i++, j--)
        for (long k = 0; k < stride; k++) {
            float t = a[i * stride + k];
            a[i * stride + k] = a[j * stride + k];
            a[j * stride + k] = t;
        }
}

/* Turns decreasing axes so both read increasing and moves the data to match. Node (ix, iy) of
   sample k sits at data[ix + nx*(iy + ny*k)]: turning x reverses every row of every sample,
   turning y reverses the row order of every sample's plane. Without data only the axes turn. A y
   axis failing the check returns -1 after x may already have been reversed. */
int zugrid_order(ZUGrid *g)
{
    long nx = g->nx, ny = g->ny, ns = g->data ? g->nsamp : 0;
    int dx = axis_direction(g->nx, g->x);
    if (dx < 0) {
        log_message(0, "zugrid_order: X grid coordinates must be monotonically increasing or decreasing.\n");
        return -1;
    }
    if (dx > 0) {
        reverse_floats(g->x, nx, 1);
        for (long k = 0; k < ns; k++)
            for (long iy = 0; iy < ny; iy++) reverse_floats(g->data + nx * (iy + ny * k), nx, 1);
    }
    int dy = axis_direction(g->ny, g->y);
    if (dy < 0) {
        log_message(0, "zugrid_order: Y grid coordinates must be monotonically increasing or decreasing.\n");
        return -1;
    }
    if (dy > 0) {
        reverse_floats(g->y, ny, 1);
        for (long k = 0; k < ns; k++) reverse_floats(g->data + nx * ny * k, ny, nx);
    }
    return 0;
}

/* ----------------------------------------------------------- evaluation */

/* The first interval [c[i], c[i+1]] that holds x: the scan stops at the
 * first coordinate above x. 0 inside, -1 below the first coordinate, 1
 * above the last. */
static int scan_interval(int n, const float *c, float x, int *i0, int *i1, float *c0, float *w)
{
    /* Equal coordinates: on {0, 1, 1, 2} with x 1 the scan stops at [0, 1]. A NaN x passes every
       interval, as no comparison with it holds, and ends at the first node. */
    for (int i = 0; i < n - 1; i++) {
        if (c[i] > x) break;
        if (x <= c[i + 1]) {
            *i0 = i;
            *i1 = i + 1;
            *c0 = c[i];
            *w = c[i + 1] - c[i];
            return 0;
        }
    }
    /* Outside the axis the nearest end node comes back with zero width; the evaluator turns the
       non-zero result into the null value. */
    if (n >= 1 && x < c[0]) {
        *i0 = *i1 = 0;
        *c0 = c[0];
        *w = 0;
        return -1;
    }
    if (n >= 1 && x > c[n - 1]) {
        *i0 = *i1 = n - 1;
        *c0 = c[n - 1];
        *w = 0;
        return 1;
    }
    *i0 = *i1 = 0;
    *c0 = n >= 1 ? c[0] : 0;
    *w = 0;
    /* A NaN, or a single coordinate equal to x: the first node. An axis
     * without coordinates holds no point. */
    return n >= 1 ? 0 : 1;
}

/* The same interval on a non-decreasing axis by binary search: the
 * smallest i whose upper end c[i+1] is not below x is where the scan
 * stops, so the first of equal intervals is still the one found. */
static int find_interval(int n, const float *c, int sorted, float x, int *i0, int *i1, float *c0,
                         float *w)
{
    /* The search needs two or more coordinates and x between the ends; a NaN fails this test and
       goes to the scan. */
    if (!sorted || n < 2 || !(x >= c[0] && x <= c[n - 1]))
        return scan_interval(n, c, x, i0, i1, c0, w);
    /* Trace on {0, 1, 2, 3}: x 1.5 narrows lo 0, hi 2 to [1, 2]; x 1 narrows to [0, 1], the
       interval the scan would stop at. */
    int lo = 0, hi = n - 2;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (c[mid + 1] >= x)
            hi = mid;
        else
            lo = mid + 1;
    }
    *i0 = lo;
    *i1 = lo + 1;
    *c0 = c[lo];
    *w = c[lo + 1] - c[lo];
    return 0;
}

static int non_decreasing(int n, const float *c)
{
    /* A NaN coordinate fails the <= test, so such an axis counts as unsorted and is scanned. */
    for (int i = 0; i < n - 1; i++)
        if (!(c[i] <= c[i + 1])) return 0;
    return 1;
}

/* The plain scan on every point, kept for the benchmark's baseline. */
int zugrid_testing_linear_search = 0;

/* Evaluates the points (xs[i], ys[i]) on sample k into *out. Extrapolation mode none is the only
   one: a point outside either axis, or a grid lacking an axis, gives the null value. bilinear
   interpolates between the four corners of the cell; block takes the nearest corner value. *out
   grows to n when smaller and is zeroed over its whole *size before the interpolation mode is
   checked. */
int zugrid_eval_zugrid(ZUGrid *g, long k, int n, const float *xs, const float *ys,
                       const char *interp, const char *extrap, float **out, int *size)
{
    if (k < 0 || k >= g->nsamp || g->data == NULL) {
        log_message(0, "zugrid_eval_zugrid: Illegal isamp=%ld value.\n", k);
        return -1;
    }
    if (extrap == NULL || strcmp(extrap, "none") != 0) {
        log_message(0, "zugrid_eval_zugrid: Illegal extrap_mode=%s value.\n", show(extrap));
        return -1;
    }
    if (n < 0) n = 0;
    /* A NULL buffer is made for exactly n values, with a spare byte for n 0; an existing one only
       grows. */
    if (*out == NULL) {
        *out = malloc((size_t)n * sizeof(float) + 1);
        if (*out == NULL) {
            log_message(1, "zugrid_eval_zugrid: malloc(out,%ld) error.\n", (long)n * (long)sizeof(float));
            return -1;
        }
        *size = n;
    } else if (*size < n) {
        float *o = realloc(*out, (size_t)n * sizeof(float));
        if (o == NULL) {
            log_message(1, "zugrid_eval_zugrid: realloc(out,%ld) error.\n", (long)n * (long)sizeof(float));
            return -1;
        }
        *out = o;
        *size = n;
    }
    memset(*out, 0, (size_t)*size * sizeof(float));
    float nul = g->null_value;
    /* Start of sample k's plane of nx*ny values. */
    const float *d = g->data + (long)g->nx * g->ny * k;
    int bilinear = interp && strcmp(interp, "bilinear") == 0;
    int block = interp && strcmp(interp, "block") == 0;
    if (!bilinear && !block) {
        log_message(0, "zugrid_eval_zugrid: Illegal interp_mode=%s value.\n", show(interp));
        return -1;
    }
    int axes = g->x != NULL && g->y != NULL;
    /* Grids are ordered when filled, but a decoded packet or a failed
     * order check can leave an axis that is not: such an axis is scanned. */
    int xs_sorted = axes && !zugrid_testing_linear_search && non_decreasing(g->nx, g->x);
    int ys_sorted = axes && !zugrid_testing_linear_search && non_decreasing(g->ny, g->y);
    for (int i = 0; i < n; i++) {
        float x = xs[i], y = ys[i];
        int ix0, ix1, iy0, iy1;
        float x0, wx, y0, wy;
        /* Coordinates equal to the null value, as zugrid_eval_d2slow_zugrid writes where no
           slowness exists, give null in bilinear mode; block mode looks them up as they are. */
        if (bilinear && (x == nul || y == nul)) {
            (*out)[i] = nul;
            continue;
        }
        if (!axes || find_interval(g->nx, g->x, xs_sorted, x, &ix0, &ix1, &x0, &wx) != 0 ||
            find_interval(g->ny, g->y, ys_sorted, y, &iy0, &iy1, &y0, &wy) != 0 || g->nx < 1 || g->ny < 1) {
            (*out)[i] = nul;
            continue;
        }
        if (block) {
            /* Nearest node of the interval, ties to the lower: x0 0, wx 2 and x 1 give exactly
               0.5, so ix0; a zero-width interval always takes ix0. */
            int ix = wx != 0 && (x - x0) / wx > 0.5f ? ix1 : ix0;
            int iy = wy != 0 && (y - y0) / wy > 0.5f ? iy1 : iy0;
            (*out)[i] = d[ix + (long)g->nx * iy];
            continue;
        }
        float e = d[ix0 + (long)g->nx * iy0], f = d[ix0 + (long)g->nx * iy1];
        float gg = d[ix1 + (long)g->nx * iy0], h = d[ix1 + (long)g->nx * iy1];
        /* A corner holding the null value would spoil the interpolation, so the point is null
           instead. */
        if (e == nul || f == nul || gg == nul || h == nul) {
            (*out)[i] = nul;
            continue;
        }
        float bottom, top;
        /* Linear along x on the iy0 and iy1 rows, then along y between them: e 1 at x0 0, gg 3 at
           2 and x 0.5 give bottom 1 + 0.5*2/2 = 1.5. A zero-width interval takes the mean of its
           two nodes. */
        if (wx != 0) {
            bottom = e + (x - x0) * (gg - e) / wx;
            top = f + (x - x0) * (h - f) / wx;
        } else {
            bottom = (e + gg) / 2;
            top = (f + h) / 2;
        }
        (*out)[i] = wy != 0 ? bottom + (y - y0) * (top - bottom) / wy : (bottom + top) / 2;
    }
    return 0;
}

int zugrid_eval(const char *handle, long isamp, int n, const float *xs, const float *ys,
                const char *interp, const char *extrap, float **out, int *size)
{
    ZUGrid *g = zugrid_get_grid(handle);
    if (g == NULL) {
        log_message(0, "zugrid_eval: zugrid_get_grid() error.\n");
        return -1;
    }
    return zugrid_eval_zugrid(g, isamp, n, xs, ys, interp, extrap, out, size);
}

/* Reports both axes' extent and sample k's value range. Axes are read at their ends, the least and
   greatest coordinates once ordered; an axis without coordinates reports 0 and 0. Null values are
   skipped; if every value is null, vmin and vmax are both the null value. */
int zugrid_maxmin_zugrid(ZUGrid *g, long k, float *xmin, float *xmax, float *ymin, float *ymax,
                         float *vmin, float *vmax)
{
    if (k < 0 || k >= g->nsamp || g->data == NULL) {
        log_message(0, "zugrid_maxmin_zugrid: Illegal isamp=%ld value.\n", k);
        return -1;
    }
    *xmin = g->nx > 0 && g->x ? g->x[0] : 0;
    *xmax = g->nx > 0 && g->x ? g->x[g->nx - 1] : 0;
    *ymin = g->ny > 0 && g->y ? g->y[0] : 0;
    *ymax = g->ny > 0 && g->y ? g->y[g->ny - 1] : 0;
    /* lo and hi start at the null value, which marks nothing seen yet. */
    float nul = g->null_value, lo = nul, hi = nul;
    long m = (long)g->nx * g->ny;
    const float *d = g->data + m * k;
    for (long i = 0; i < m; i++) {
        if (d[i] == nul) continue;
        if (lo == nul || d[i] < lo) lo = d[i];
        if (hi == nul || d[i] > hi) hi = d[i];
    }
    *vmin = lo;
    *vmax = hi;
    return 0;
}

int zugrid_maxmin(const char *handle, long isamp, float *xmin, float *xmax, float *ymin, float *ymax,
                  float *vmin, float *vmax)
{
    ZUGrid *g = zugrid_get_grid(handle);
    if (g == NULL) {
        log_message(0, "zugrid_maxmin: zugrid_get_grid() error.\n");
        return -1;
    }
    return zugrid_maxmin_zugrid(g, isamp, xmin, xmax, ymin, ymax, vmin, vmax);
}

/* -------------------------------------------------------------- packets */

#define PACKET_HEAD 188

static char **text_field(ZUGrid *g, int i)
{
    /* Index 0 is the tag, 1 to 7 are s1 to s7; i must lie in 0..7. */
    char **t[] = {&g->tag, &g->s1, &g->s2, &g->s3, &g->s4, &g->s5, &g->s6, &g->s7};
    return t[i];
}

/* Encodes through the portable writers, each moving cur on. Length is 188 + 4*(nx + ny + values) +
   each text's length plus one: nx 2, ny 3, one sample and no texts give 188 + 8 + 12 + 24 + 8 =
   240. A given buffer is reused and only grows; *length gets the packet length, *allocated the
   buffer size. */
int zugrid_stuff_zugrid(ZUGrid *g, unsigned char **packet, int *length, int *allocated)
{
    long n = data_count(g->data ? g->nsamp : 0, g->nx, g->ny);
    long len = n < 0 ? -1 : PACKET_HEAD + 4L * g->nx + 4L * g->ny + 4L * n;
    for (int i = 0; i < 8 && len >= 0; i++) {
        char *t = *text_field(g, i);
        len += (t ? (long)strlen(t) : 0) + 1;
    }
    /* A value count or total that does not fit an int is reported as an allocation failure. */
    if (len < 0 || len > INT_MAX) {
        errno = ENOMEM;
        log_message(1, "zugrid_stuff_zugrid: malloc(packet,%ld) error.\n", len);
        return -1;
    }
    if (*packet == NULL) {
        *packet = malloc((size_t)len);
        if (*packet == NULL) {
            log_message(1, "zugrid_stuff_zugrid: malloc(packet,%ld) error.\n", len);
            return -1;
        }
        *allocated = (int)len;
    } else if (*allocated < len) {
        unsigned char *p = realloc(*packet, (size_t)len);
        if (p == NULL) {
            log_message(1, "zugrid_stuff_zugrid: realloc(packet,%ld) error.\n", len);
            return -1;
        }
        *packet = p;
        *allocated = (int)len;
    }
    /* Zero-filling lets an axis without coordinates travel as zeros by skipping its bytes, and a
       NULL text as an empty one. */
    memset(*packet, 0, (size_t)len);
    *length = (int)len;
    unsigned char *cur = *packet;
    /* A grid without data sends a sample count of 0, so no values follow. */
    int32_t head[3] = {g->nx, g->ny, (int32_t)(g->data ? g->nsamp : 0)};
    bytes_to_portable_i32(&cur, head, 3);
    bytes_to_portable_f64(&cur, &g->t0, 1);
    bytes_to_portable_f64(&cur, &g->dt, 1);
    bytes_to_portable_f64(&cur, g->params, 20);
    if (g->x) bytes_to_portable_f32(&cur, g->x, g->nx);
    else cur += 4L * g->nx;
    if (g->y) bytes_to_portable_f32(&cur, g->y, g->ny);
    else cur += 4L * g->ny;
    if (n > 0) bytes_to_portable_f32(&cur, g->data, n);
    for (int i = 0; i < 8; i++) {
        char *t = *text_field(g, i);
        size_t l = t ? strlen(t) : 0;
        if (l) memcpy(cur, t, l);
        cur[l] = '\0';
        cur += l + 1;
    }
    return 0;
}

int zugrid_stuff(const char *handle, unsigned char **packet, int *length, int *allocated)
{
    ZUGrid *g = zugrid_get_grid(handle);
    if (g == NULL) {
        log_message(0, "zugrid_stuff: zugrid_get_grid() error.\n");
        return -1;
    }
    return zugrid_stuff_zugrid(g, packet, length, allocated);
}

/* Decodes into *grid, making one when it is NULL; counts and text ends are checked before anything
   is written. An existing grid keeps its null value and reuses arrays where sizes allow. Empty
   texts come back as NULL. An allocation failure after the checks returns -1 with the grid partly
   updated, and a grid made here stays in *grid. */
int zugrid_unstuff(const unsigned char *packet, int length, ZUGrid **grid)
{
    /* The counts come from outside: they must describe no more bytes than
     * the packet holds, and every text must end inside it. */
    if (packet == NULL || length < PACKET_HEAD + 8) {
        log_message(0, "zugrid_unstuff: packet of %d bytes too short.\n", length);
        return -1;
    }
    unsigned char *cur = (unsigned char *)packet;
    int32_t head[3];
    bytes_from_portable_i32(head, &cur, 3);
    long nx = head[0], ny = head[1], ns = head[2];
    long n = data_count(ns, nx, ny);
    /* The + 8 is the least the texts need, one NUL each; counts describing more bytes than length
       are refused before any allocation. */
    if (nx < 0 || ny < 0 || n < 0 || PACKET_HEAD + 4 * (nx + ny + n) + 8 > (long)length) {
        log_message(0, "zugrid_unstuff: counts (%ld %ld %ld) do not fit a packet of %d bytes.\n", nx, ny,
                    ns, length);
        return -1;
    }
    const unsigned char *texts = packet + PACKET_HEAD + 4 * (nx + ny + n);
    const unsigned char *end = packet + length;
    const unsigned char *p = texts;
    /* Each of the eight texts must find its NUL before the end, so the later strlen calls stay
       inside the packet. */
    for (int i = 0; i < 8; i++) {
        const unsigned char *z = memchr(p, 0, (size_t)(end - p));
        if (z == NULL) {
            log_message(0, "zugrid_unstuff: texts do not end inside the packet.\n");
            return -1;
        }
        p = z + 1;
    }
    ZUGrid *g = *grid;
    if (g == NULL) {
        g = calloc(1, sizeof *g);
        if (g == NULL) {
            log_message(1, "zugrid_unstuff: malloc(ZUGrid,%ld) error.\n", (long)sizeof *g);
            return -1;
        }
        /* The packet does not carry the null value: a new record gets the
         * one every grid starts with, so that the missing values in the
         * data stay missing after the trip. */
        g->null_value = gap_marker();
        *grid = g;
    }
    bytes_from_portable_f64(&g->t0, &cur, 1);
    bytes_from_portable_f64(&g->dt, &cur, 1);
    bytes_from_portable_f64(g->params, &cur, 20);
    /* An axis array is replaced only when its count changed or it is missing; the spare byte
       covers a count of 0. */
    if (nx != g->nx || g->x == NULL) {
        float *a = malloc((size_t)nx * sizeof(float) + 1);
        if (a == NULL) {
            log_message(1, "zugrid_unstuff: malloc(xgrid_coords,%ld) error.\n", nx * 4);
            return -1;
        }
        free(g->x);
        g->x = a;
        g->nx = (int)nx;
    }
    if (ny != g->ny || g->y == NULL) {
        float *a = malloc((size_t)ny * sizeof(float) + 1);
        if (a == NULL) {
            log_message(1, "zugrid_unstuff: malloc(ygrid_coords,%ld) error.\n", ny * 4);
            return -1;
        }
        free(g->y);
        g->y = a;
        g->ny = (int)ny;
    }
    /* The data array is reused when it holds at least n values; ndata is then set to n, possibly
       less than the array holds. */
    if (g->data == NULL || g->ndata < n) {
        float *a = malloc((size_t)n * sizeof(float) + 1);
        if (a == NULL) {
            log_message(1, "zugrid_unstuff: malloc(data,%ld) error.\n", n * 4);
            return -1;
        }
        free(g->data);
        g->data = a;
        g->ndata = (int)n;
    }
    g->nsamp = (int)ns;
    bytes_from_portable_f32(g->x, &cur, nx);
    bytes_from_portable_f32(g->y, &cur, ny);
    bytes_from_portable_f32(g->data, &cur, n);
    g->ndata = (int)n;
    /* Old texts go before the new ones are copied; an empty text is not copied and stays NULL. */
    free_texts(g);
    p = texts;
    for (int i = 0; i < 8; i++) {
        size_t l = strlen((const char *)p);
        if (l && dupstr(text_field(g, i), (const char *)p) < 0) {
            log_message(1, "zugrid_unstuff: malloc(text,%ld) error.\n", (long)l + 1);
            return -1;
        }
        p += l + 1;
    }
    return 0;
}

/* Writes all n bytes, through partial writes; 0 or -1. */
static int write_full(int fd, const void *buf, long n)
{
    long done = 0;
    while (done < n) {
        ssize_t w = write(fd, (const char *)buf + done, (size_t)(n - done));
        if (w < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        /* A write of zero bytes makes no progress, so it counts as failure instead of looping;
           interrupted calls are repeated. */
        if (w == 0) return -1;
        done += w;
    }
    return 0;
}

/* Reads n bytes through short reads (pipes hand data over in pieces); the
 * count read, which is below n only at the end of the input, or -1. */
static long read_full(int fd, void *buf, long n)
{
    long got = 0;
    while (got < n) {
        ssize_t r = read(fd, (char *)buf + got, (size_t)(n - got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        /* End of input: the short count tells the caller. */
        if (r == 0) break;
        got += r;
    }
    return got;
}

/* Writes one framed packet, a 4-byte length and then the packet, built in a buffer of its own that
   each path frees. */
int zugrid_write_fd_zugrid(ZUGrid *grid, int fd)
{
    unsigned char *packet = NULL;
    int len = 0, alloc = 0;
    if (zugrid_stuff_zugrid(grid, &packet, &len, &alloc) < 0) {
        log_message(0, "zugrid_write_fd_zugrid: zugrid_stuff_zugrid() error.\n");
        return -1;
    }
    if (len < 1) {
        log_message(0, "zugrid_write_fd_zugrid: nbytes < 1.\n");
        free(packet);
        return -1;
    }
    /* The length goes out as a raw int32 in the host's byte order, not through the portable
       writers; zugrid_read_fd reads it the same way. */
    int32_t nbytes = len;
    if (write_full(fd, &nbytes, 4) < 0) {
        log_message(1, "zugrid_write_fd_zugrid: write(nbytes,4) error.\n");
        free(packet);
        return -1;
    }
    if (write_full(fd, packet, len) < 0) {
        log_message(1, "zugrid_write_fd_zugrid: write(packet,%d) error.\n", len);
        free(packet);
        return -1;
    }
    free(packet);
    return 0;
}

/* The longest packet a stream may announce: a length read from a peer is
 * not trusted with an allocation beyond this. */
#define MAX_STREAM_PACKET (1L << 30)

/* Returns the packet length, 0 when the input ends before any length byte, and -1 on a short or
   out-of-range length, a short packet or one that does not decode. */
int zugrid_read_fd(int fd, ZUGrid **grid)
{
    int32_t nbytes = 0;
    long got = read_full(fd, &nbytes, 4);
    /* A clean end between packets is not an error: 0 lets a reading loop stop. */
    if (got == 0) return 0;
    if (got != 4) {
        log_message(1, "zugrid_read_fd: read(nbytes,4) error.\n");
        return -1;
    }
    if (nbytes < 1) {
        log_message(0, "zugrid_read_fd: nbytes < 1.\n");
        return -1;
    }
    /* A length must cover the head and eight empty texts and stay within the stream limit before
       memory is taken for it. */
    if (nbytes < PACKET_HEAD + 8 || nbytes > MAX_STREAM_PACKET) {
        log_message(0, "zugrid_read_fd: packet length %d out of range.\n", (int)nbytes);
        return -1;
    }
    unsigned char *packet = calloc((size_t)nbytes, 1);
    if (packet == NULL) {
        log_message(1, "zugrid_read_fd: malloc(packet,%ld) error.\n", (long)nbytes);
        return -1;
    }
    if (read_full(fd, packet, nbytes) != nbytes) {
        log_message(1, "zugrid_read_fd: read(packet,%d) error.\n", (int)nbytes);
        free(packet);
        return -1;
    }
    if (zugrid_unstuff(packet, nbytes, grid) < 0) {
        log_message(0, "zugrid_read_fd: zugrid_unstuff() error.\n");
        free(packet);
        return -1;
    }
    free(packet);
    return nbytes;
}

/* ------------------------------------------------------------- slowness */

#define NTABLE 180000
/* Once this many tables exist, the oldest built is dropped for a new one; lookups do not reorder
   them. NTABLE steps of 0.001 cover distances 0.001 to 180. */
#define MAX_TABLES 8

/* One slowness table per travel-time request (texts, depth, elevation):
 * a later call with other values must not read a table built for the
 * first. A table whose build failed is dropped, so the next call tries
 * again. */
typedef struct SlownessTable {
    /* Copies of the request's texts; NULL where the caller passed NULL. */
    char *model, *phases, *options;
    double depth, elevation;
    /* stbl[i] is the slowness at distance (i+1)*0.001, or -1 where no arrival exists; nt counts
       entries filled. */
    double *stbl;
    long nt;
} SlownessTable;

/* Kept in build order, oldest first, process-wide and unlocked. */
static SlownessTable *tables[MAX_TABLES];
static int ntables = 0;

static int same_text(const char *a, const char *b)
{
    /* NULL and empty texts match each other, so a request with NULL finds a table built with an
       empty text and the reverse. */
    return strcmp(a ? a : "", b ? b : "") == 0;
}

static void free_table(SlownessTable *t)
{
    if (t == NULL) return;
    free(t->model);
    free(t->phases);
    free(t->options);
    free(t->stbl);
    free(t);
}

/* Asks travel_times at each of NTABLE distances, from 0.001 upward in steps of 0.001, for the
   given source depth and a receiver depth of minus the elevation. Each entry keeps the slowness of
   the earliest arrival, negated from minus_slowness. Any failure frees the partial table and
   returns NULL. */
static SlownessTable *build_table(const char *model, const char *phases, const char *options,
                                  double depth, double elevation)
{
    SlownessTable *t = calloc(1, sizeof *t);
    if (t) t->stbl = malloc(NTABLE * sizeof(double));
    if (t == NULL || t->stbl == NULL || dupstr(&t->model, model) || dupstr(&t->phases, phases) ||
        dupstr(&t->options, options)) {
        log_message(1, "zugrid_d2slow: malloc(stbl,%ld) error.\n", (long)NTABLE * 32);
        free_table(t);
        return NULL;
    }
    t->depth = depth;
    t->elevation = elevation;
    ItemList *timesp = NULL;
    /* One search cache and arrival list are passed to every call and released once, at the end or
       on failure. */
    SearchCache *cache = NULL;
    TravelGeometry geo;
    memset(&geo, 0, sizeof geo);
    geo.source_depth = depth;
    geo.receiver_depth = -elevation;
    double d = 0;
    for (long i = 0; i < NTABLE; i++) {
        d += 0.001;
        geo.receiver_lon = d;
        geo.distance = d;
        if (travel_times(model, phases, options, TRAVEL_MODE_POSITIONS, &geo, &timesp, &cache) < 0) {
            search_cache_free(&cache);
            list_free(timesp, NULL);
            free_table(t);
            return NULL;
        }
        /* With no arrivals slow stays -1, which zugrid_d2slow hands on as no slowness. */
        double best = 0, slow = -1;
        for (long k = 0; k < list_count(timesp); k++) {
            const TravelArrival *a = list_get(timesp, k);
            if (k == 0 || a->time < best) {
                best = a->time;
                slow = -a->minus_slowness;
            }
        }
        t->stbl[i] = slow;
        t->nt = i + 1;
    }
    search_cache_free(&cache);
    list_free(timesp, NULL);
    return t;
}

/* Builds and caches a table on the first request for a model, phases, options, depth and
   elevation, which must match exactly to reuse it. Returns -1 only when a table cannot be built; a
   distance outside the table gives 0 with slowness -1. */
int zugrid_d2slow(const char *model, const char *phases, const char *options, double *slowness,
                  double depth, double elevation, double distance)
{
    *slowness = -1;
    SlownessTable *t = NULL;
    for (int i = 0; i < ntables; i++)
        if (same_text(tables[i]->model, model) && same_text(tables[i]->phases, phases) &&
            same_text(tables[i]->options, options) && tables[i]->depth == depth &&
            tables[i]->elevation == elevation) {
            t = tables[i];
            break;
        }
    if (t == NULL) {
        t = build_table(model, phases, options, depth, elevation);
        if (t == NULL) return -1;
        /* The cache is full: the oldest table goes and the others shift down one place. */
        if (ntables == MAX_TABLES) {
            free_table(tables[0]);
            memmove(tables, tables + 1, (MAX_TABLES - 1) * sizeof *tables);
            ntables--;
        }
        tables[ntables++] = t;
    }
    /* Truncated, not rounded: 0.0015 gives q 0.5 and entry 0, the slowness at 0.001; 0.0025 gives
       entry 1. A distance of 0 or less gives q of -1 or less, out of range, as does a NaN. */
    double q = (distance - 0.001) / 0.001;
    if (!(q > -1.0 && q < (double)t->nt)) return 0;
    long i = (long)q; /* towards zero */
    if (i >= 0 && i < t->nt) *slowness = t->stbl[i];
    return 0;
}

/* Turns each distance and azimuth in degrees, in place, into slowness components: dist takes
   s*sin(az), az takes s*cos(az). With s 2 and az 90, dist becomes 2 and az about 0. Where no
   slowness exists both become null. Elevation is always 0. */
int zugrid_coords_d2slow(int n, float *dist, float *az, const char *model, const char *phases,
                         const char *options, float depth, float null)
{
    for (int i = 0; i < n; i++) {
        double s;
        if (zugrid_d2slow(model, phases, options, &s, depth, 0.0, dist[i]) < 0) {
            log_message(0, "zugrid_coords_d2slow: zugrid_d2slow(%f) error.\n", dist[i]);
            return -1;
        }
        if (s < 0) {
            dist[i] = az[i] = null;
        } else {
            double a = az[i] * M_PI / 180.0;
            dist[i] = (float)(s * sin(a));
            az[i] = (float)(s * cos(a));
        }
    }
    return 0;
}

/* Converts the pairs as zugrid_coords_d2slow does, but into scratch arrays with the grid's null
   value where no slowness exists, then evaluates them through zugrid_eval_zugrid; the caller's
   arrays stay unchanged. */
int zugrid_eval_d2slow_zugrid(ZUGrid *g, long isamp, int n, const float *dist, const float *az,
                              const char *model, const char *phases, const char *options, float depth,
                              const char *interp, const char *extrap, float **out, int *size)
{
    if (n < 0) n = 0;
    /* One spare byte keeps n 0 from requesting nothing. */
    float *x = malloc((size_t)n * sizeof(float) + 1);
    if (x == NULL) {
        log_message(1, "zugrid_eval_d2slow_zugrid: malloc(x,%ld) error.\n", (long)n * 4);
        return -1;
    }
    float *y = malloc((size_t)n * sizeof(float) + 1);
    if (y == NULL) {
        log_message(1, "zugrid_eval_d2slow_zugrid: malloc(y,%ld) error.\n", (long)n * 4);
        free(x);
        return -1;
    }
    for (int i = 0; i < n; i++) {
        double s;
        if (zugrid_d2slow(model, phases, options, &s, depth, 0.0, dist[i]) < 0) {
            log_message(0, "zugrid_eval_d2slow_zugrid: zugrid_d2slow(%f) error.\n", dist[i]);
            free(x);
            free(y);
            return -1;
        }
        if (s < 0) {
            x[i] = y[i] = g->null_value;
        } else {
            double a = az[i] * M_PI / 180.0;
            x[i] = (float)(s * sin(a));
            y[i] = (float)(s * cos(a));
        }
    }
    int rc = zugrid_eval_zugrid(g, isamp, n, x, y, interp, extrap, out, size);
    free(x);
    free(y);
    return rc;
}

/* Handle form: the lookup's failure message comes first, this call's line after it. */
int zugrid_eval_d2slow(const char *handle, long isamp, int n, const float *dist, const float *az,
                       const char *model, const char *phases, const char *options, float depth,
                       const char *interp, const char *extrap, float **out, int *size)
{
    ZUGrid *g = zugrid_get_grid(handle);
    if (g == NULL) {
        log_message(0, "zugrid_eval_d2slow: zugrid_get_grid() error.\n");
        return -1;
    }
    return zugrid_eval_d2slow_zugrid(g, isamp, n, dist, az, model, phases, options, depth, interp,
                                     extrap, out, size);
}
