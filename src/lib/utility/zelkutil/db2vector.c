/* Database rows to a labelled point vector. */
#define _POSIX_C_SOURCE 200809L

#include "db2vector.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "basekit.h"

/* Order matches text[] and expr[] in db2vector (x, y, hue, saturation, size, symbol); used only to
   name the failing expression in messages. */
static const char *Varname[] = {"x", "y", "hue", "saturation", "size", "symbol"};
#define Nsymbols 8
/* Names written as the sy= value; set_labels falls back to index 0 for a symbol number outside 0
   .. Nsymbols-1. */
static const char *Symbol[Nsymbols] = {"point", "cross", "x", "triangle", "square", "circle", "star", "diamond"};

/* Symbol text -> its number plus one; process-wide, unlocked. */
static AssocArray *Name2Symbol = NULL;
/* Number the next unseen text gets; wraps at Nsymbols, so the ninth distinct text shares a symbol
   with the first. */
static int SymbolIndex = 0;

/* The map stores number plus one because a missing key reads back as 0. Example: first text stored
   as 1, returns 0; a second new text is stored as 2 and returns 1. Returns 0 when the map cannot
   be made. */
int symbolize(const char *text)
{
    if (text == NULL) text = "";
    if (Name2Symbol == NULL) Name2Symbol = assoc_new();
    if (Name2Symbol == NULL) return 0;
    intptr_t v = (intptr_t)assoc_get(Name2Symbol, text);
    if (v > 0) return (int)(v - 1);
    int s = SymbolIndex;
    assoc_set(Name2Symbol, text, (void *)(intptr_t)(s + 1));
    SymbolIndex = (SymbolIndex + 1) % Nsymbols;
    return s;
}

/* which selects hue (0), saturation (1) or size (2). An all-equal set, or n 0, gets range 1 so
   callers never divide by zero. Example: values 2, 5, 3 give min 2, range 3. */
static void range_of(const Db2VectorStyle *values, long n, int which, double *min, double *range)
{
    double lo = 0, hi = 0;
    for (long i = 0; i < n; i++) {
        double v = which == 0 ? values[i].hue : which == 1 ? values[i].saturation : values[i].size;
        if (i == 0 || v < lo) lo = v;
        if (i == 0 || v > hi) hi = v;
    }
    *min = lo;
    *range = hi - lo == 0 ? 1 : hi - lo;
}

void set_labels(ZUVector *vec, int flags, const Db2VectorStyle *values, long n, int fill, int nsizes,
                double hue_center, double hue_span)
{
    double hmin = 0, hrange = 1, smin = 0, srange = 1, zmin = 0, zrange = 1;
    if (flags & DB2VECTOR_HUE) range_of(values, n, 0, &hmin, &hrange);
    if (flags & DB2VECTOR_SATURATION) range_of(values, n, 1, &smin, &srange);
    if (flags & DB2VECTOR_SIZE) range_of(values, n, 2, &zmin, &zrange);
    double hstart = hue_center - hue_span / 2;
    /* Saturation is spread over 0.3 .. 1.0, lightness is fixed at 0.6, and sizes run from 1 to
       nsizes. */
    double sbase = 0.3, sspan = 0.7, light = 0.6, zbase = 1, zspan = nsizes - 1;
    for (long i = 0; i < n && i < vec->count; i++) {
        char label[256], hls[64] = "";
        size_t len = 0;
        len += (size_t)snprintf(label + len, sizeof label - len, "{");
        double h = hue_center, s = 0.9;
        if (flags & DB2VECTOR_HUE) {
            /* Example: center 180, span 120 gives hstart 120, so the smallest value maps to 120
               and the largest to 240; results are then wrapped into 0 .. 360. */
            h = hstart + hue_span * (values[i].hue - hmin) / hrange;
            while (h > 360) h -= 360;
            while (h < 0) h += 360;
        }
        if (flags & DB2VECTOR_SATURATION) {
            s = sbase + sspan * (values[i].saturation - smin) / srange;
            if (s > 1) s -= 1;
            if (s < 0) s += 1;
        }
        if (flags & (DB2VECTOR_HUE | DB2VECTOR_SATURATION)) {
            double r, g, b;
            color_hls_to_rgb(h, light, s, &r, &g, &b);
            double c[3] = {r * 65535, g * 65535, b * 65535};
            unsigned ch[3];
            /* Clamped to 0 .. 65535 before the cast, as converting an out-of-range double to
               unsigned is undefined. */
            for (int k = 0; k < 3; k++) ch[k] = (unsigned)(c[k] < 65535 ? (c[k] > 0 ? c[k] : 0) : 65535);
            /* Four hex digits per channel, giving the o=#rrrrggggbbbb form; f= repeats the colour
               only when fill is set. */
            len += (size_t)snprintf(label + len, sizeof label - len, " o=#%4.4x%4.4x%4.4x", ch[0], ch[1], ch[2]);
            if (fill)
                len += (size_t)snprintf(label + len, sizeof label - len, " f=#%4.4x%4.4x%4.4x", ch[0], ch[1],
                                        ch[2]);
            text_format(hls, sizeof hls, "hls=(%3.0f %.3f %.3f)", h, light, s);
        }
        if (flags & DB2VECTOR_SIZE)
            len += (size_t)snprintf(label + len, sizeof label - len, " sz=%d",
                                    (int)(zbase + zspan * (values[i].size - zmin) / zrange));
        if (flags & DB2VECTOR_SYMBOL) {
            long k = values[i].symbol;
            len += (size_t)snprintf(label + len, sizeof label - len, " sy=%s",
                                    Symbol[k >= 0 && k < Nsymbols ? k : 0]);
        }
        snprintf(label + len, sizeof label - len, " }");
        ZUVectorPoint *p = &vec->points[i];
        /* A label from an earlier call is released before it is replaced. */
        free(p->label);
        p->label = strdup(label);
        if (log_verbose_enabled())
            log_info("%4.0f %8.3f %8.3f => %s  %s\n", p->y[1], p->x, p->y[0], label, hls);
    }
}

ZUVector *db2vector(DbCursor db, const char *x, const char *y, const char *hue, const char *saturation,
                    const char *size, const char *symbol, double hue_center, double hue_span, int fill,
                    int nsizes, const char *tag, char *handle)
{
    long n = 0;
    /* A record count that cannot be read is treated as an empty table. */
    if (db_get_property(db, DB_PROP_RECORD_COUNT, &n) < 0) n = 0;
    ZUVector *vec = zuvector_create(n > 0 ? (int)n : 0, 2, tag, handle);
    if (vec == NULL) return NULL;
    /* Count stays 0 until every row has evaluated, so a failed conversion hands back an empty
       vector. */
    vec->count = 0;
    if (n <= 0) return vec;

    const char *text[6] = {x, y, hue, saturation, size, symbol};
    DbExpression *expr[6] = {NULL};
    int failed = 0;
    for (int k = 0; k < 6; k++) {
        if (text[k] == NULL) continue;
        /* Only the symbol expression yields text; the five others are evaluated as reals. */
        if (db_expr_compile(db, text[k], &expr[k], k == 5 ? DB_TYPE_STRING : DB_TYPE_REAL) < 0) {
            expr[k] = NULL;
            log_message(0, "Can't compile %s expression '%s'", Varname[k], TEXT_SHOWN(text[k]));
            failed = 1;
        }
    }
    /* After any compile failure no row is read, but every compiled expression is still freed at
       done. */
    if (failed) goto done;
    int flags = (expr[2] ? DB2VECTOR_HUE : 0) | (expr[3] ? DB2VECTOR_SATURATION : 0) |
                (expr[4] ? DB2VECTOR_SIZE : 0) | (expr[5] ? DB2VECTOR_SYMBOL : 0);
    Db2VectorStyle *values = calloc((size_t)n, sizeof *values);
    if (values == NULL)
        log_fatal(1, "Out of memory in %s at line %d of '%s'\n\tCan't malloc %lu bytes for value\n", __func__,
                  __LINE__, __FILE_NAME__, (unsigned long)n);
    DbCursor row = db;
    for (long r = 0; r < n && !failed; r++) {
        row.record = r;
        ZUVectorPoint *p = &vec->points[r];
        double v[5];
        for (int k = 0; k < 5 && !failed; k++) {
            /* Defaults to the record number, so x or y without an expression plot against the row
               index. */
            v[k] = (double)r;
            if (expr[k] && db_expr_eval(row, expr[k], 0, &v[k]) < 0) {
                log_message(0, "failed to evaluate %s expression '%s'", Varname[k], TEXT_SHOWN(text[k]));
                failed = 1;
            }
        }
        if (failed) break;
        p->x = v[0];
        p->y[0] = v[1];
        /* The record number kept in y[1] is what the verbose label log prints first. */
        p->y[1] = (double)r;
        values[r].hue = v[2];
        values[r].saturation = v[3];
        values[r].size = v[4];
        if (expr[5]) {
            char *s = NULL;
            if (db_expr_eval(row, expr[5], 0, &s) < 0) {
                log_message(0, "failed to evaluate %s expression '%s'", Varname[5], TEXT_SHOWN(text[5]));
                failed = 1;
                break;
            }
            values[r].symbol = symbolize(s);
            /* Each evaluated text is released once it has been numbered. */
            free(s);
        }
    }
    if (!failed) {
        vec->count = (int)n;
        /* Labels are built only when at least one style expression was given. */
        if (flags) set_labels(vec, flags, values, n, fill, nsizes, hue_center, hue_span);
    }
    free(values);
done:
    for (int k = 0; k < 6; k++) db_expr_free(expr[k]);
    /* Covers both the compile and evaluation failure paths. */
    if (failed) vec->count = 0;
    return vec;
}
