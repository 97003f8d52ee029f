/* SAC file images: the 632-byte binary header (version 6) and an array of
 * 4-byte float samples, kept in memory, filled from and turned into
 * database rows, and written to or read from SAC files in the machine's
 * byte order. Images are addressed by pointer or, when registered, by a
 * handle "sac%d". Not thread-safe: one thread at a time uses the module.
 * Failures queue one message in the platform log and return -1 or NULL. */
#ifndef ZUSAC_H
#define ZUSAC_H

#include <stddef.h>

#include "basekit.h"
#include "tabdb.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SAC_HEADER_SIZE 632
#define SAC_HEADER_COUNT 133

/* Value types of header variables. */
#define SAC_TYPE_FLOAT 1
#define SAC_TYPE_INTEGER 2
#define SAC_TYPE_ENUM 3
#define SAC_TYPE_LOGICAL 4
#define SAC_TYPE_TEXT8 5
#define SAC_TYPE_TEXT16 6

typedef struct SacValueFormat {
    int type;
    int size;              /* bytes of one value in the header */
    const char *null_text; /* the null value as text */
    char null_value[32];   /* the null value as stored (built on first use) */
} SacValueFormat;

typedef struct SacHeaderDefine {
    const char *name;
    int type;
    int offset;
    const char *description;
    SacValueFormat *format; /* filled when the name index is built */
} SacHeaderDefine;

typedef struct SacImage {
    char header[SAC_HEADER_SIZE];
    float *data;
    long nsamp;
    long nbytes;
} SacImage;

typedef struct ZUSac {
    char *tag;
    SacImage *image;
} ZUSac;

/* A record of the name/value lists of a header. */
#define SAC_VALUE_DOUBLE 1
#define SAC_VALUE_LONG 2
#define SAC_VALUE_TEXT 3
typedef struct SacHeaderValue {
    const char *name; /* points into the header table */
    long kind;        /* SAC_VALUE_DOUBLE, SAC_VALUE_LONG or SAC_VALUE_TEXT */
    union {
        double d;
        long l;
        char *s; /* owned */
    } value;
} SacHeaderValue;

/* A new image with the null header (NVHDR 6). With a handle buffer (14 bytes
 * suffice) the image is registered under "sac%d", the counter never reused. */
ZUSac *zusac_create(const char *tag, char *handle);
ZUSac *zusac_get_zusac(const char *handle);
int zusac_free(const char *handle);
/* Frees an unregistered image (or a registered one already taken out). */
void zusac_free_zusac(ZUSac *sac);
/* Frees every registered image whose tag equals tag; a NULL tag frees the
 * registered images created without a tag. */
int zusac_free_tag(const char *tag);
/* The row of a header variable, NULL for an unknown name. */
const SacHeaderDefine *zusac_get_header_define(const char *name);

/* Header variables by name. The variadic forms take pairs of a name and a
 * value (puthdr) or destination (gethdr), ended by a NULL name; the C type
 * of each argument must follow the variable's type:
 *   float (1):                    double        / double *
 *   integer, enumerated, logical: long          / long *
 *   text (5, 6):                  const char *  / char[9] or char[17]
 * The variadic list cannot say which C type the caller passed, so code that
 * names variables chosen at run time should use the typed forms below,
 * which refuse a variable of another type. */
int zusac_puthdr_zusac(ZUSac *sac, ...);
int zusac_gethdr_zusac(ZUSac *sac, ...);

int zusac_put_float(ZUSac *sac, const char *name, double value);
int zusac_put_int(ZUSac *sac, const char *name, long value);
int zusac_put_text(ZUSac *sac, const char *name, const char *value);
int zusac_get_float(ZUSac *sac, const char *name, double *value);
int zusac_get_int(ZUSac *sac, const char *name, long *value);
/* size: bytes of buf; at least the field's width plus one (9 or 17). */
int zusac_get_text(ZUSac *sac, const char *name, char *buf, size_t size);

/* Replaces the samples and sets the header to describe them. Checks come
 * first: a count below 1, no samples, a sample rate that is not a positive
 * number, or a start time that is not a number or lies beyond 1e15 s from
 * the epoch fail and leave the image as it was. */
int zusac_putdata_zusac(ZUSac *sac, int nsamp, const float *data, const char *segtype,
                        double tstart, double samprate);
/* The samples out: *data receives a new array (malloc, the caller frees
 * it) and the array it held before is freed, so *data must be NULL or an
 * array from malloc; a failed call leaves it as it was. An image without
 * samples (or with NPTS below 0) gives *nsamp 0 and leaves the other
 * outputs, *data included, alone. segtype: at least 2 bytes. */
int zusac_getdata_zusac(ZUSac *sac, int *nsamp, double *tstart, double *samprate, float **data,
                        char *segtype);
int zusac_getreftime_zusac(ZUSac *sac, double *reftime);

/* From a trace row (fields of the trace1.0 schema) and an origin row. */
int zusac_putevent_zusac(ZUSac *sac, DbCursor dbtrace, DbCursor dborigin);
/* Adds a trace row and an origin row; their record parts receive the new
 * rows. On failure neither row is left behind. */
int zusac_getevent_zusac(ZUSac *sac, DbCursor *dbtrace, DbCursor *dborigin);

int zusac_header_2_tbl(ZUSac *sac, ItemList **tbl);
int zusac_tbl_2_header(ItemList *tbl, ZUSac *sac);
void zusac_free_header_tbl(void *value);

int zusac_write_to_file_zusac(ZUSac *sac, const char *path);
/* A file whose header cannot describe its samples is refused with a
 * message naming the file and the field: NPTS beyond what the file holds
 * (checked before anything is allocated), DELTA not a positive number (or
 * so large that the samples end beyond 1e15 s), NZYEAR or B beyond the
 * times the image can hold. zusac_getdata_zusac refuses such an image,
 * made in memory, the same way. A file without samples keeps its header
 * as it is. */
ZUSac *zusac_read_from_file_zusac(const char *path, const char *tag, char *handle);

#ifdef __cplusplus
}
#endif

#endif
