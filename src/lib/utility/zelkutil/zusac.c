/* SAC file images: header table, null header, registry and the image
 * operations. */
#include "zusac.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "geodesy.h"
#include "waveseg.h"

/* One row per value type: its type code, its width in header bytes, its null value as text, and a
   byte image of that null value that build_index fills in. build_index picks a row as
   SacValueFormats[type - 1], so the rows must stay in type-code order 1 to 6. With the header
   table below, that order is float, integer, enum, logical, 8-byte text, 16-byte text. */
static SacValueFormat SacValueFormats[] = {
    {SAC_TYPE_FLOAT, 4, "-12345.0", {0}},  {SAC_TYPE_INTEGER, 4, "-12345", {0}},
    {SAC_TYPE_ENUM, 4, "-12345", {0}},     {SAC_TYPE_LOGICAL, 4, "0", {0}},
    {SAC_TYPE_TEXT8, 8, "-12345", {0}},    {SAC_TYPE_TEXT16, 16, "-12345", {0}},
};

/* Each row gives a header variable's name, its type code (row type - 1 in SacValueFormats), its
   byte offset in the header image, a description, and a format pointer that build_index sets.
   Numeric fields take 4 bytes each, text fields 8, and KEVNM 16. The last row, KINST at 624, ends
   at byte 632, and build_index writes every field into null_header, so the header size must cover
   that. */
static SacHeaderDefine SacHeaderDefines[SAC_HEADER_COUNT] = {
    {"DELTA", 1, 0, "sample time increment (sec)", NULL},
    {"DEPMIN", 1, 4, "minimum value of dependent variable", NULL},
    {"DEPMAX", 1, 8, "maximum value of dependent variable", NULL},
    {"SCALE", 1, 12, "multiplying scale factor for dependent variable", NULL},
    {"ODELTA", 1, 16, "observed increment if different from DELTA", NULL},
    {"B", 1, 20, "beginning value of independent variable (seconds relative to reference time)", NULL},
    {"E", 1, 24, "ending value of independent variable (seconds relative to reference time)", NULL},
    {"O", 1, 28, "event origin time (seconds relative to reference time)", NULL},
    {"A", 1, 32, "first arrival time (seconds relative to reference time)", NULL},
    {"INTERNAL1", 1, 36, "internal use", NULL},
    {"T0", 1, 40, "user defined time pick 0 (seconds relative to reference time)", NULL},
    {"T1", 1, 44, "user defined time pick 1 (seconds relative to reference time)", NULL},
    {"T2", 1, 48, "user defined time pick 2 (seconds relative to reference time)", NULL},
    {"T3", 1, 52, "user defined time pick 3 (seconds relative to reference time)", NULL},
    {"T4", 1, 56, "user defined time pick 4 (seconds relative to reference time)", NULL},
    {"T5", 1, 60, "user defined time pick 5 (seconds relative to reference time)", NULL},
    {"T6", 1, 64, "user defined time pick 6 (seconds relative to reference time)", NULL},
    {"T7", 1, 68, "user defined time pick 7 (seconds relative to reference time)", NULL},
    {"T8", 1, 72, "user defined time pick 8 (seconds relative to reference time)", NULL},
    {"T9", 1, 76, "user defined time pick 9 (seconds relative to reference time)", NULL},
    {"F", 1, 80, "fini or end of event time (seconds relative to reference time)", NULL},
    {"RESP0", 1, 84, "instrument response parameter 0", NULL},
    {"RESP1", 1, 88, "instrument response parameter 1", NULL},
    {"RESP2", 1, 92, "instrument response parameter 2", NULL},
    {"RESP3", 1, 96, "instrument response parameter 3", NULL},
    {"RESP4", 1, 100, "instrument response parameter 4", NULL},
    {"RESP5", 1, 104, "instrument response parameter 5", NULL},
    {"RESP6", 1, 108, "instrument response parameter 6", NULL},
    {"RESP7", 1, 112, "instrument response parameter 7", NULL},
    {"RESP8", 1, 116, "instrument response parameter 8", NULL},
    {"RESP9", 1, 120, "instrument response parameter 9", NULL},
    {"STLA", 1, 124, "station latitude (deg north)", NULL},
    {"STLO", 1, 128, "station longitude (deg east)", NULL},
    {"STEL", 1, 132, "station elevation (meters)", NULL},
    {"STDP", 1, 136, "station depth below surface (meters)", NULL},
    {"EVLA", 1, 140, "event latitude (deg north)", NULL},
    {"EVLO", 1, 144, "event longitude (deg east)", NULL},
    {"EVEL", 1, 148, "event elevation (meters)", NULL},
    {"EVDP", 1, 152, "event depth below surface (meters)", NULL},
    {"MAG", 1, 156, "event magnitude", NULL},
    {"USER0", 1, 160, "user defined variable storage area 0", NULL},
    {"USER1", 1, 164, "user defined variable storage area 1", NULL},
    {"USER2", 1, 168, "user defined variable storage area 2", NULL},
    {"USER3", 1, 172, "user defined variable storage area 3", NULL},
    {"USER4", 1, 176, "user defined variable storage area 4", NULL},
    {"USER5", 1, 180, "user defined variable storage area 5", NULL},
    {"USER6", 1, 184, "user defined variable storage area 6", NULL},
    {"USER7", 1, 188, "user defined variable storage area 7", NULL},
    {"USER8", 1, 192, "user defined variable storage area 8", NULL},
    {"USER9", 1, 196, "user defined variable storage area 9", NULL},
    {"DIST", 1, 200, "station to event distance (km)", NULL},
    {"AZ", 1, 204, "event to station azimuth (deg)", NULL},
    {"BAZ", 1, 208, "station to event azimuth (deg)", NULL},
    {"GCARC", 1, 212, "station to event great circle arc length (deg)", NULL},
    {"INTERNAL2", 1, 216, "internal use", NULL},
    {"INTERNAL3", 1, 220, "internal use", NULL},
    {"DEPMEN", 1, 224, "mean value of dependent variable", NULL},
    {"CMPAZ", 1, 228, "component azimuth (deg clockwise from north)", NULL},
    {"CMPINC", 1, 232, "component incident angle (deg from vertical)", NULL},
    {"XMINIMUM", 1, 236, "minimum value of X (spectral files only)", NULL},
    {"XMAXIMUM", 1, 240, "maximum value of X (spectral files only)", NULL},
    {"YMINIMUM", 1, 244, "minimum value of Y (spectral files only)", NULL},
    {"YMAXIMUM", 1, 248, "maximum value of Y (spectral files only)", NULL},
    {"UNUSED1", 1, 252, "unused", NULL},
    {"UNUSED2", 1, 256, "unused", NULL},
    {"UNUSED3", 1, 260, "unused", NULL},
    {"UNUSED4", 1, 264, "unused", NULL},
    {"UNUSED5", 1, 268, "unused", NULL},
    {"UNUSED6", 1, 272, "unused", NULL},
    {"UNUSED7", 1, 276, "unused", NULL},
    {"NZYEAR", 2, 280, "GMT year corresponding to reference time", NULL},
    {"NZJDAY", 2, 284, "GMT julian day corresponding to reference time", NULL},
    {"NZHOUR", 2, 288, "GMT hour corresponding to reference time", NULL},
    {"NZMIN", 2, 292, "GMT minute corresponding to reference time", NULL},
    {"NZSEC", 2, 296, "GMT second corresponding to reference time", NULL},
    {"NZMSEC", 2, 300, "GMT millisecond corresponding to reference time", NULL},
    {"NVHDR", 2, 304, "header version number", NULL},
    {"NORID", 2, 308, "CSS 3.0 schema corresponding origin orid value", NULL},
    {"NEVID", 2, 312, "CSS 3.0 schema corresponding event evid value", NULL},
    {"NPTS", 2, 316, "number of points per data component", NULL},
    {"INTERNAL4", 2, 320, "internal use", NULL},
    {"NWFID", 2, 324, "CSS 3.0 schema corresponding wfdisc wfid value", NULL},
    {"NXSIZE", 2, 328, "spectral length (spectral files only)", NULL},
    {"NYSIZE", 2, 332, "spectral width (spectral files only)", NULL},
    {"UNUSED8", 2, 336, "unused", NULL},
    {"IFTYPE", 3, 340, "type of file", NULL},
    {"IDEP", 3, 344, "type of dependent variable", NULL},
    {"IZTYPE", 3, 348, "reference time equivalence", NULL},
    {"UNUSED9", 2, 352, "unused", NULL},
    {"IINST", 3, 356, "type of recording instrument", NULL},
    {"ISTREG", 3, 360, "station geographic region", NULL},
    {"IEVREG", 3, 364, "event geographic region", NULL},
    {"IEVTYP", 3, 368, "type of event", NULL},
    {"IQUAL", 3, 372, "quality of data", NULL},
    {"ISYNTH", 3, 376, "synthetic data flag", NULL},
    {"IMAGTYP", 3, 380, "magnitude type", NULL},
    {"IMAGSRC", 3, 384, "source of magnitude information", NULL},
    {"UNUSED10", 2, 388, "unused", NULL},
    {"UNUSED11", 2, 392, "unused", NULL},
    {"UNUSED12", 2, 396, "unused", NULL},
    {"UNUSED13", 2, 400, "unused", NULL},
    {"UNUSED14", 2, 404, "unused", NULL},
    {"UNUSED15", 2, 408, "unused", NULL},
    {"UNUSED16", 2, 412, "unused", NULL},
    {"UNUSED17", 2, 416, "unused", NULL},
    {"LEVEN", 4, 420, "TRUE if data is evenly spaced", NULL},
    {"LPSPOL", 4, 424, "TRUE if station components have a positive polarity", NULL},
    {"LOVROK", 4, 428, "TRUE if it is okay to overwrite this file on disk", NULL},
    {"LCALDA", 4, 432, "TRUE if DIST, AZ, BAZ and GCARC are to be calculated from station and event coordinates", NULL},
    {"UNUSED18", 4, 436, "unused", NULL},
    {"KSTNM", 5, 440, "station name", NULL},
    {"KEVNM", 6, 448, "event name", NULL},
    {"KHOLE", 5, 464, "hole identification if man-made source", NULL},
    {"KO", 5, 472, "event origin time identification", NULL},
    {"KA", 5, 480, "first arrival time identification", NULL},
    {"KT0", 5, 488, "time pick 0 identification", NULL},
    {"KT1", 5, 496, "time pick 1 identification", NULL},
    {"KT2", 5, 504, "time pick 2 identification", NULL},
    {"KT3", 5, 512, "time pick 3 identification", NULL},
    {"KT4", 5, 520, "time pick 4 identification", NULL},
    {"KT5", 5, 528, "time pick 5 identification", NULL},
    {"KT6", 5, 536, "time pick 6 identification", NULL},
    {"KT7", 5, 544, "time pick 7 identification", NULL},
    {"KT8", 5, 552, "time pick 8 identification", NULL},
    {"KT9", 5, 560, "time pick 9 identification", NULL},
    {"KF", 5, 568, "fini identification", NULL},
    {"KUSER0", 5, 576, "user defined variable storage area 0", NULL},
    {"KUSER1", 5, 584, "user defined variable storage area 1", NULL},
    {"KUSER2", 5, 592, "user defined variable storage area 2", NULL},
    {"KCMPNM", 5, 600, "component name", NULL},
    {"KNETWK", 5, 608, "network name", NULL},
    {"KDATRD", 5, 616, "date data was read onto computer", NULL},
    {"KINST", 5, 624, "generic name of recording instrument", NULL},

};

/* Stays NULL until every name in the table is indexed. zusac_get_header_define does not build it,
   so that function returns NULL until a create or a lookup has run build_index. */
static AssocArray *name_index = NULL;
/* A header with each field at its type's null value and NVHDR set to 6. zusac_fill_null_header
   copies it into every new image. */
static char null_header[SAC_HEADER_SIZE];
/* Maps the handles "sac%d" to their records. It is created by the first zusac_create. */
static AssocArray *registry = NULL;
/* Next handle number. Numbers are never reused: the counter moves on even when the registration
   that follows fails. */
static int handle_counter = 0;

/* The two text widths. Their values travel through the varargs calls as char pointers. */
static int is_text_type(int type) { return type == SAC_TYPE_TEXT8 || type == SAC_TYPE_TEXT16; }
/* Integer, enum and logical fields are all stored as 32-bit integers and travel through the
   varargs calls as long. */
static int is_int_type(int type)
{
    return type == SAC_TYPE_INTEGER || type == SAC_TYPE_ENUM || type == SAC_TYPE_LOGICAL;
}

/* Idempotent once it succeeds. It first makes the byte images of the null values, then indexes
   every name and lays the null header down field by field. A failed run leaves name_index NULL, so
   the next call starts again from the top. */
static int build_index(void)
{
    if (name_index) return 0;
    for (size_t i = 0; i < sizeof(SacValueFormats) / sizeof(SacValueFormats[0]); i++) {
        SacValueFormat *f = &SacValueFormats[i];
        /* Zeroing first pads a text null value with NULs to its full width and leaves no stray
           bytes behind a 4-byte number. */
        memset(f->null_value, 0, sizeof(f->null_value));
        if (f->type == SAC_TYPE_FLOAT) {
            /* The null text "-12345.0" becomes a 4-byte float in host byte order. memcpy places it
               without reading the bytes through a float pointer. */
            float v = (float)text_to_double(f->null_text, NULL);
            memcpy(f->null_value, &v, sizeof(v));
        } else if (is_int_type(f->type)) {
            int32_t v = (int32_t)atoi(f->null_text);
            memcpy(f->null_value, &v, sizeof(v));
        } else {
            /* Bounded one short of the buffer, so the text image always ends with a NUL. */
            strncpy(f->null_value, f->null_text, sizeof(f->null_value) - 1);
        }
    }
    AssocArray *idx = assoc_new();
    if (!idx) {
        log_message(1, "zusac_fill_null_header: out of memory building the index of header names.\n");
        return -1;
    }
    memset(null_header, 0, sizeof(null_header));
    for (int i = 0; i < SAC_HEADER_COUNT; i++) {
        SacHeaderDefine *d = &SacHeaderDefines[i];
        /* The type code, less one, selects the format row, which ties the two tables together. */
        d->format = &SacValueFormats[d->type - 1];
        /* The index is published only whole: one name missing from it would
         * stay "Undefined" for the rest of the process. A failed insert
         * leaves the count as it was; the next call builds it again. */
        long before = assoc_count(idx);
        /* assoc_set gives no status, so success is judged by the count. A duplicate name in the
           table would also leave the count unchanged and make the build fail. */
        assoc_set(idx, d->name, d);
        if (assoc_count(idx) != before + 1) {
            assoc_free(idx, NULL);
            log_message(1, "zusac_fill_null_header: out of memory building the index of header names.\n");
            return -1;
        }
        /* For example, DELTA at offset 0 receives the float -12345.0, and KSTNM at 440 receives
           "-12345" followed by two NULs. */
        memcpy(null_header + d->offset, d->format->null_value, (size_t)d->format->size);
    }
    int32_t six = 6;
    /* The loop gave NVHDR the integer null value. It is set to 6 afterwards because
       zusac_read_from_file_zusac refuses any other version. */
    memcpy(null_header + ((SacHeaderDefine *)assoc_get(idx, "NVHDR"))->offset, &six, sizeof(six));
    /* Published only after every step has succeeded. */
    name_index = idx;
    return 0;
}

/* Builds the index on first use, then copies the null template into the image. */
static int zusac_fill_null_header(SacImage *image)
{
    if (build_index() < 0) return -1;
    memcpy(image->header, null_header, SAC_HEADER_SIZE);
    return 0;
}

/* Looks a row up without building the index; see name_index. */
const SacHeaderDefine *zusac_get_header_define(const char *name)
{
    if (!name_index || !name) return NULL;
    return (const SacHeaderDefine *)assoc_get(name_index, name);
}

/* Accepts NULL and partly built records (no tag, no image). It does not touch the registry, so
   callers remove a registered record's handle before calling it. */
static void free_record(ZUSac *sac)
{
    if (!sac) return;
    free(sac->tag);
    if (sac->image) free(sac->image->data);
    free(sac->image);
    free(sac);
}

/* The steps run in a fixed order: registry, record, tag copy, image, null header, and registration
   last. A failure at any earlier step leaves nothing in the registry. With handle NULL the record
   is never registered, and the caller frees it with zusac_free_zusac. */
ZUSac *zusac_create(const char *tag, char *handle)
{
    /* The registry is made even when no handle is asked for, so a missing registry fails the call
       early. */
    if (!registry) {
        registry = assoc_new();
        if (!registry) {
            log_message(1, "zusac_create: assoc_new() error.\n");
            return NULL;
        }
    }
    ZUSac *sac = (ZUSac *)calloc(1, sizeof(ZUSac));
    if (!sac) {
        log_message(1, "zusac_create: malloc(ZUSac) error.\n");
        return NULL;
    }
    /* A NULL tag is allowed and stays NULL. zusac_free_tag matches such records with a NULL tag. */
    if (tag && !(sac->tag = strdup(tag))) {
        log_message(1, "zusac_create: malloc(ZUSac) error.\n");
        free(sac);
        return NULL;
    }
    sac->image = (SacImage *)calloc(1, sizeof(SacImage));
    if (!sac->image) {
        log_message(1, "zusac_create: malloc(SacImage) error.\n");
        free_record(sac);
        return NULL;
    }
    if (zusac_fill_null_header(sac->image) < 0) {
        log_message(0, "zusac_create: zusac_fill_null_header(SacImage) error.\n");
        free_record(sac);
        return NULL;
    }
    if (handle) {
        /* The caller's buffer receives the text. For example, the third handle issued in the
           process is "sac2". */
        sprintf(handle, "sac%d", handle_counter);
        handle_counter++;
        long before = assoc_count(registry);
        assoc_set(registry, handle, sac);
        /* An insert that stored nothing leaves the count unchanged; the record is then freed and
           no handle names it. */
        if (assoc_count(registry) != before + 1) {
            log_message(1, "zusac_create: out of memory registering %s.\n", TEXT_SHOWN(handle));
            free_record(sac);
            return NULL;
        }
    }
    return sac;
}

/* A NULL handle, an unknown handle, or no registry at all gives NULL with a message. */
ZUSac *zusac_get_zusac(const char *handle)
{
    if (!registry) {
        log_message(0, "zusac_get_zusac: No zusacs defined");
        return NULL;
    }
    ZUSac *sac = handle ? (ZUSac *)assoc_get(registry, handle) : NULL;
    if (!sac) {
        log_message(0, "zusac_get_zusac: Cannot find %s", TEXT_SHOWN(handle ? handle : "(null)"));
        return NULL;
    }
    return sac;
}

/* assoc_remove hands the record back while taking its handle out, so the handle no longer names
   the record by the time its memory is freed. */
int zusac_free(const char *handle)
{
    if (!registry) {
        log_message(0, "zusac_free: No zusacs defined");
        return -1;
    }
    ZUSac *sac = handle ? (ZUSac *)assoc_remove(registry, handle) : NULL;
    if (!sac) {
        log_message(0, "zusac_free: Cannot find %s", TEXT_SHOWN(handle ? handle : "(null)"));
        return -1;
    }
    free_record(sac);
    return 0;
}

/* Frees by pointer only. For a registered record, the registry entry stays as it was. */
void zusac_free_zusac(ZUSac *sac) { free_record(sac); }

/* With tag NULL, only untagged records match. It returns 0 whether or not anything matched,
   including when no registry exists. */
int zusac_free_tag(const char *tag)
{
    if (!registry) return 0;
    /* Gets the registry's keys so the loop below can walk every handle while entries are being
       removed. */
    ItemList *keys = assoc_keys(registry);
    long n = list_count(keys);
    /* The key texts belong to the registry: copy them before removing. */
    char **copy = (char **)calloc((size_t)(n > 0 ? n : 1), sizeof(char *));
    /* A key whose copy fails stays NULL and is skipped below, so that record is kept. */
    for (long i = 0; copy && i < n; i++) copy[i] = strdup((const char *)list_get(keys, i));
    list_free(keys, NULL);
    for (long i = 0; copy && i < n; i++) {
        if (!copy[i]) continue;
        /* Each record is looked up again by its copied key, because removals earlier in the loop
           change the registry. */
        ZUSac *sac = (ZUSac *)assoc_get(registry, copy[i]);
        /* For example, with tag "ev1" a record tagged "ev1" matches and an untagged record does
           not. With tag NULL, only the untagged one matches. */
        int match = sac && (tag ? (sac->tag && strcmp(sac->tag, tag) == 0) : sac->tag == NULL);
        if (match) {
            assoc_remove(registry, copy[i]);
            free_record(sac);
        }
        free(copy[i]);
    }
    free(copy);
    return 0;
}

/* ---------------------------------------------------- single variables */

static SacHeaderDefine *lookup(const char *name)
{
    /* Builds the index on demand, so every accessor by name works even before any record has been
       created. */
    if (build_index() < 0 || !name) return NULL;
    return (SacHeaderDefine *)assoc_get(name_index, name);
}

static void store_text(ZUSac *sac, const SacHeaderDefine *d, const char *text)
{
    /* The field's width in bytes, taken from its format: 8 or 16 for text. */
    int w = d->format->size;
    char *field = sac->image->header + d->offset;
    /* The whole field is cleared first, so a shorter text is padded with NULs and a NULL text
       leaves the field all zero. */
    memset(field, 0, (size_t)w);
    if (text) {
        size_t n = strlen(text);
        /* Text longer than the field is cut, with no terminator stored. For example, "ABCDEFGHIJ"
           in KSTNM keeps "ABCDEFGH". */
        memcpy(field, text, n < (size_t)w ? n : (size_t)w);
    }
}

static void store_int(ZUSac *sac, const SacHeaderDefine *d, long v)
{
    /* The long is converted to 32 bits and stored in host byte order. */
    int32_t i = (int32_t)v;
    memcpy(sac->image->header + d->offset, &i, sizeof(i));
}

static void store_float(ZUSac *sac, const SacHeaderDefine *d, double v)
{
    /* Narrowing to float keeps about seven significant digits. For example, 1234567.891 is stored
       as 1234567.875, which is why sample times are kept as small offsets from the reference time. */
    float f = (float)v;
    memcpy(sac->image->header + d->offset, &f, sizeof(f));
}

/* Field text over its whole width, NUL-terminated and trimmed, into buf
 * (at least width + 1 bytes). */
static void load_text(ZUSac *sac, const SacHeaderDefine *d, char *buf)
{
    int w = d->format->size;
    /* Copies the raw field. A NUL inside it ends the text early. */
    memcpy(buf, sac->image->header + d->offset, (size_t)w);
    /* Terminates at the field width, since stored text carries no terminator of its own. */
    buf[w] = '\0';
    text_trim(buf);
}

static long load_int(ZUSac *sac, const SacHeaderDefine *d)
{
    int32_t i;
    /* Host byte order, the same order the store functions use. */
    memcpy(&i, sac->image->header + d->offset, sizeof(i));
    return (long)i;
}

static double load_float(ZUSac *sac, const SacHeaderDefine *d)
{
    float f;
    /* Widened back to double. The precision lost in store_float is not recovered. */
    memcpy(&f, sac->image->header + d->offset, sizeof(f));
    return (double)f;
}

/* Reads name/value pairs until a NULL name. Each value must have the C type its field's kind
   expects: const char * for text, long for integer, enum and logical (1L, not 1), and double for
   float. Any other type breaks the va_arg reads. The call stops at the first unknown name; pairs
   before it have already been stored. */
int zusac_puthdr_zusac(ZUSac *sac, ...)
{
    va_list ap;
    va_start(ap, sac);
    const char *name;
    while ((name = va_arg(ap, const char *)) != NULL) {
        SacHeaderDefine *d = lookup(name);
        /* sac is checked per pair, so an empty list with a NULL sac still returns 0. */
        if (!d || !sac || !sac->image) {
            log_message(0, "zusac_puthdr_zusac: Undefined header name '%s'\n", TEXT_SHOWN(name));
            va_end(ap);
            return -1;
        }
        if (is_text_type(d->type))
            store_text(sac, d, va_arg(ap, const char *));
        else if (is_int_type(d->type))
            store_int(sac, d, va_arg(ap, long));
        else
            store_float(sac, d, va_arg(ap, double));
    }
    va_end(ap);
    return 0;
}

/* Same pair walk as the put. Text needs a char buffer of width + 1 (9 or 17 bytes), integer kinds
   a long *, and float a double *. */
int zusac_gethdr_zusac(ZUSac *sac, ...)
{
    va_list ap;
    va_start(ap, sac);
    const char *name;
    while ((name = va_arg(ap, const char *)) != NULL) {
        SacHeaderDefine *d = lookup(name);
        if (!d || !sac || !sac->image) {
            log_message(0, "zusac_gethdr_zusac: Undefined header name '%s'\n", TEXT_SHOWN(name));
            va_end(ap);
            return -1;
        }
        if (is_text_type(d->type))
            load_text(sac, d, va_arg(ap, char *));
        else if (is_int_type(d->type))
            *va_arg(ap, long *) = load_int(sac, d);
        else
            *va_arg(ap, double *) = load_float(sac, d);
    }
    va_end(ap);
    return 0;
}

/* The variable's row when it exists and has one of the types the caller's
 * C type can hold; else a message naming the call and NULL. */
static SacHeaderDefine *typed_lookup(const char *fn, ZUSac *sac, const char *name, int kind)
{
    /* Unlike the varargs calls, this checks the field's type against the caller's C type, so a
       mismatch is refused rather than read with the wrong layout. */
    SacHeaderDefine *d = lookup(name);
    if (!sac || !sac->image || !d) {
        log_message(0, "%s: Undefined header name '%s'\n", fn, TEXT_SHOWN(name ? name : "(null)"));
        return NULL;
    }
    /* A LONG kind accepts integer, enum and logical fields alike. */
    int ok = kind == SAC_VALUE_TEXT ? is_text_type(d->type)
             : kind == SAC_VALUE_LONG ? is_int_type(d->type)
                                      : d->type == SAC_TYPE_FLOAT;
    if (!ok) {
        /* The name of the C type the caller asked for, used only in the message. */
        static const char *const kinds[] = {"", "float", "integer", "text"};
        log_message(0, "%s: header variable '%s' is not of %s type\n", fn, TEXT_SHOWN(name), kinds[kind]);
        return NULL;
    }
    return d;
}

int zusac_put_float(ZUSac *sac, const char *name, double value)
{
    /* For example, DELTA is accepted here, while NPTS or KSTNM is refused with a message. */
    SacHeaderDefine *d = typed_lookup("zusac_put_float", sac, name, SAC_VALUE_DOUBLE);
    if (!d) return -1;
    store_float(sac, d, value);
    return 0;
}

int zusac_put_int(ZUSac *sac, const char *name, long value)
{
    SacHeaderDefine *d = typed_lookup("zusac_put_int", sac, name, SAC_VALUE_LONG);
    if (!d) return -1;
    store_int(sac, d, value);
    return 0;
}

int zusac_put_text(ZUSac *sac, const char *name, const char *value)
{
    SacHeaderDefine *d = typed_lookup("zusac_put_text", sac, name, SAC_VALUE_TEXT);
    if (!d) return -1;
    store_text(sac, d, value);
    return 0;
}

int zusac_get_float(ZUSac *sac, const char *name, double *value)
{
    SacHeaderDefine *d = typed_lookup("zusac_get_float", sac, name, SAC_VALUE_DOUBLE);
    /* A NULL output pointer is refused after the lookup, with no message of its own. */
    if (!d || !value) return -1;
    *value = load_float(sac, d);
    return 0;
}

int zusac_get_int(ZUSac *sac, const char *name, long *value)
{
    SacHeaderDefine *d = typed_lookup("zusac_get_int", sac, name, SAC_VALUE_LONG);
    if (!d || !value) return -1;
    *value = load_int(sac, d);
    return 0;
}

int zusac_get_text(ZUSac *sac, const char *name, char *buf, size_t size)
{
    SacHeaderDefine *d = typed_lookup("zusac_get_text", sac, name, SAC_VALUE_TEXT);
    if (!d || !buf) return -1;
    /* The buffer must hold the whole field plus its terminator. For example, KEVNM needs 17 bytes,
       and any other text field needs 9. */
    if (size < (size_t)d->format->size + 1) {
        log_message(0, "zusac_get_text: buffer of %lu bytes too small for '%s' (%d needed)\n",
                    (unsigned long)size, TEXT_SHOWN(name), d->format->size + 1);
        return -1;
    }
    load_text(sac, d, buf);
    return 0;
}

/* ------------------------------------------------------------- samples */

/* The largest time, in seconds from the epoch either way, that a reference
 * time or a sample of an image may have: far beyond any recording, and well
 * inside what the time functions can split into calendar fields. */
#define SAC_TIME_LIMIT 1e15

/* Whether the header of an image that holds samples can describe them: a
 * positive, finite DELTA that keeps the last sample within the time limit,
 * a reference year and a begin time B within it. 0, or -1 with a message
 * under who naming the field (and the file, when path is not NULL). */
static int check_sample_header(ZUSac *sac, const char *who, const char *path)
{
    /* With path "a.sac" a message reads "who: a.sac: DELTA ..."; with no path it reads "who: DELTA
       ...". */
    const char *at = path ? path : "", *sep = path ? ": " : "";
    /* Callers have already read the header by name, so the index exists and these lookups find
       their rows. */
    long npts = load_int(sac, lookup("NPTS"));
    long year = load_int(sac, lookup("NZYEAR"));
    double delta = load_float(sac, lookup("DELTA"));
    double b = load_float(sac, lookup("B"));
    /* !(delta > 0.0) also catches NaN. For example, NPTS 1001 with DELTA 1e13 spans 1e16 seconds
       and is refused. With a single sample there is no span to check. */
    if (!(delta > 0.0) || !isfinite(delta) || (npts > 1 && (npts - 1) * delta > SAC_TIME_LIMIT)) {
        log_message(0, "%s: %s%sDELTA %g is not a usable sample interval.\n", who, at, sep, delta);
        return -1;
    }
    /* The start of the reference year; the other reference fields (32-bit
     * days, hours, ...) can move it by far less than the limit. */
    if (fabs(time_join((int)year, 1, 0, 0, 0.0)) > 2 * SAC_TIME_LIMIT) {
        log_message(0, "%s: %s%sNZYEAR %ld is out of range.\n", who, at, sep, year);
        return -1;
    }
    /* B is stored as a float, so an infinity or NaN here comes from the file or from store_float. */
    if (!isfinite(b) || fabs(b) > SAC_TIME_LIMIT) {
        log_message(0, "%s: %s%sB %g is out of range.\n", who, at, sep, b);
        return -1;
    }
    return 0;
}

/* Copies the caller's samples, derives the header fields that describe them, and only then swaps
   the new array in. */
int zusac_putdata_zusac(ZUSac *sac, int nsamp, const float *data, const char *segtype,
                        double tstart, double samprate)
{
    if (!sac || !sac->image) {
        log_message(0, "zusac_putdata_zusac: No sac image.\n");
        return -1;
    }
    /* Every check comes before the old samples go, so a refused call leaves
     * the image as it was. */
    if (nsamp < 1) {
        log_message(0, "zusac_putdata_zusac: Number of samples < 1\n");
        return -1;
    }
    if (!data) {
        log_message(0, "zusac_putdata_zusac: No samples given.\n");
        return -1;
    }
    if (!(samprate > 0.0) || !isfinite(samprate)) {
        log_message(0, "zusac_putdata_zusac: Sample rate %g is not a positive number.\n", samprate);
        return -1;
    }
    if (!isfinite(tstart)) {
        log_message(0, "zusac_putdata_zusac: Start time is not a number.\n");
        return -1;
    }
    if (fabs(tstart) > SAC_TIME_LIMIT) {
        log_message(0, "zusac_putdata_zusac: Start time %g is out of range.\n", tstart);
        return -1;
    }
    /* Samples are 4-byte floats. */
    long nbytes = 4L * nsamp;
    float *copy = (float *)malloc((size_t)nbytes);
    if (!copy) {
        log_message(1, "zusac_putdata_zusac: malloc(data,%ld) error.\n", nbytes);
        return -1;
    }
    memcpy(copy, data, (size_t)nbytes);

    /* Minimum, maximum and mean are taken from the caller's samples in double precision, then
       stored as floats. */
    double min = data[0], max = data[0], sum = 0.0;
    for (int i = 0; i < nsamp; i++) {
        double v = data[i];
        if (v < min) min = v;
        if (v > max) max = v;
        sum += v;
    }
    double mean = sum / nsamp;
    /* segtype "D" gives 6, "V" gives 7, "A" gives 8, and anything else, NULL included, gives 5.
       zusac_getdata_zusac maps these values back, turning 5 into "-". */
    long idep = 5;
    if (segtype && strcmp(segtype, "D") == 0) idep = 6;
    else if (segtype && strcmp(segtype, "V") == 0) idep = 7;
    else if (segtype && strcmp(segtype, "A") == 0) idep = 8;

    int year, day, hour, minute;
    double sec;
    /* The reference time is tstart cut to whole milliseconds, so B holds only the rest. For
       example, seconds 12.3456 give NZSEC 12, NZMSEC 345 and B about 0.0006, a value a float holds
       closely. */
    time_split(tstart, &year, &day, &hour, &minute, &sec);
    int isec = (int)sec;
    int msec = (int)((sec - isec) * 1000.0);
    double reftime = time_join(year, day, hour, minute, isec + 0.001 * msec);
    double b = tstart - reftime;
    /* The time of the last sample. For example, 101 samples at 20 Hz give E = B + 5. */
    double e = b + (nsamp - 1) / samprate;

    /* The values are passed as long or double, never int, because zusac_puthdr_zusac reads them
       that way. IZTYPE is written as 9, not 10, so zusac_getreftime_zusac uses the full reference
       time. */
    if (zusac_puthdr_zusac(sac, "NPTS", (long)nsamp, "B", b, "E", e, "IFTYPE", 1L, "LEVEN", 1L,
                           "DELTA", 1.0 / samprate, "IDEP", idep, "SCALE", 1.0, "DEPMIN", min,
                           "DEPMAX", max, "DEPMEN", mean, "NZYEAR", (long)year, "NZJDAY", (long)day,
                           "NZHOUR", (long)hour, "NZMIN", (long)minute, "NZSEC", (long)isec,
                           "NZMSEC", (long)msec, "IZTYPE", 9L, (char *)NULL) < 0) {
        log_message(0, "zusac_putdata_zusac: zusac_puthdr_zusac() error.\n");
        free(copy);
        return -1;
    }
    /* The old samples are freed only once every header field has been written. */
    free(sac->image->data);
    sac->image->data = copy;
    sac->image->nsamp = nsamp;
    sac->image->nbytes = nbytes;
    return 0;
}

/* With IZTYPE 10 only the year and day count, and hour, minute and seconds are ignored. Otherwise
   all six fields make up the time. */
int zusac_getreftime_zusac(ZUSac *sac, double *reftime)
{
    long year, day, hour, minute, sec, msec, iztype;
    if (zusac_gethdr_zusac(sac, "NZYEAR", &year, "NZJDAY", &day, "NZHOUR", &hour, "NZMIN", &minute,
                           "NZSEC", &sec, "NZMSEC", &msec, "IZTYPE", &iztype, (char *)NULL) < 0) {
        log_message(0, "zusac_getreftime_zusac: zusac_gethdr_zusac() error.\n");
        return -1;
    }
    if (iztype == 10)
        *reftime = time_join((int)year, (int)day, 0, 0, 0.0);
    else
        *reftime = time_join((int)year, (int)day, (int)hour, (int)minute, sec + msec * 0.001);
    return 0;
}

int zusac_getdata_zusac(ZUSac *sac, int *nsamp, double *tstart, double *samprate, float **data,
                        char *segtype)
{
    *nsamp = 0;
    /* *nsamp is set to 0 first, so an image without samples returns 0 with *data and the other
       outputs untouched. */
    if (!sac || !sac->image || !sac->image->data) return 0;
    long npts, iftype, idep;
    double b, o, delta, scale;
    if (zusac_gethdr_zusac(sac, "NPTS", &npts, "B", &b, "O", &o, "IFTYPE", &iftype, "DELTA", &delta,
                           "IDEP", &idep, "SCALE", &scale, (char *)NULL) < 0) {
        log_message(0, "zusac_getdata_zusac: zusac_gethdr_zusac() error.\n");
        return -1;
    }
    /* A negative NPTS is treated as no samples, not as an error. */
    if (npts < 0) return 0;
    if (iftype != 1) {
        log_message(0, "zusac_getdata_zusac: sac file type, %ld, not supported.\n", iftype);
        return -1;
    }
    /* Checks DELTA before it is inverted into a sample rate below. */
    if (check_sample_header(sac, "zusac_getdata_zusac", NULL) < 0) return -1;
    double reftime;
    if (zusac_getreftime_zusac(sac, &reftime) < 0) {
        log_message(0, "zusac_getdata_zusac: zusac_getreftime_zusac()error.\n");
        return -1;
    }
    long bytes = 4L * npts;
    /* The new array replaces the caller's, which is freed (callers pass
     * NULL or an array of their own from malloc). It is made first, so a
     * failed allocation leaves the caller's array with the caller. */
    float *out = (float *)calloc((size_t)(npts > 0 ? npts : 1), 4);
    if (!out) {
        log_message(1, "zusac_getdata_zusac: malloc(data,%ld) error.\n", bytes);
        return -1;
    }
    /* Copies the smaller of the image's bytes and NPTS × 4. For example, an image of 400 bytes
       with NPTS 150 fills the first 100 samples and leaves the last 50 at zero. */
    long have = sac->image->nbytes < bytes ? sac->image->nbytes : bytes;
    if (have > 0) memcpy(out, sac->image->data, (size_t)have);
    /* A sample that is not finite (NaN, infinities) is no data: it goes out
     * as a gap, the trace library's marker, so that filters and plots take
     * it for one. The image keeps its bytes. */
    for (long i = 0; i < have / 4; i++)
        if (!isfinite(out[i])) trace_fill_gap_marker(out + i, 1);
    free(*data);
    *data = out;
    *nsamp = (int)npts;
    *samprate = 1.0 / delta;
    *tstart = b + reftime;
    /* segtype must hold at least two characters. */
    if (idep == 8) strcpy(segtype, "A");
    else if (idep == 7) strcpy(segtype, "V");
    else if (idep == 6) strcpy(segtype, "D");
    else strcpy(segtype, "-");
    return 0;
}

/* -------------------------------------------------------- database rows */

int zusac_putevent_zusac(ZUSac *sac, DbCursor dbtrace, DbCursor dborigin)
{
    /* Each row value lands in a buffer or variable of the type db_get_values is told to fill for
       that field. The sample pointer is read from the row, not copied. */
    char sta[32] = "", chan[32] = "", net[32] = "", segtype[8] = "";
    void *data = NULL;
    double time = 0, samprate = 0, lat = 0, lon = 0, elev = 0, edepth = 0, hang = 0, vang = 0;
    long nsamp = 0;
    if (db_get_values(dbtrace, NULL, "sta", sta, "chan", chan, "net", net, "segtype", segtype,
                      "data", &data, "time", &time, "nsamp", &nsamp, "samprate", &samprate, "lat",
                      &lat, "lon", &lon, "elev", &elev, "edepth", &edepth, "hang", &hang, "vang",
                      &vang, (char *)NULL) < 0) {
        log_message(0, "zusac_putevent_zusac: db_get_values(dbtrace) error.\n");
        return -1;
    }
    double otime = 0, olat = 0, olon = 0, depth = 0;
    long orid = 0;
    if (db_get_values(dborigin, NULL, "time", &otime, "lat", &olat, "lon", &olon, "depth", &depth,
                      "orid", &orid, (char *)NULL) < 0) {
        log_message(0, "zusac_putevent_zusac: db_get_values(dborigin) error.\n");
        return -1;
    }
    /* zusac_putdata_zusac copies the row's samples, so the image does not keep the row's pointer. */
    if (zusac_putdata_zusac(sac, (int)nsamp, (const float *)data, segtype, time, samprate) < 0) {
        log_message(0, "zusac_putevent_zusac: zusac_putdata_zusac() error.\n");
        return -1;
    }
    /* geo_distance works in radians, and its results are turned back into degrees just below. */
    const double rad = 3.141592653589793 / 180.0;
    double dist, baz, daz;
    /* The station-to-origin call gives the distance and the angle that goes to BAZ. The
       origin-to-station call gives the angle that goes to AZ. */
    geo_distance(lat * rad, lon * rad, olat * rad, olon * rad, &dist, &baz);
    geo_distance(olat * rad, olon * rad, lat * rad, lon * rad, NULL, &daz);
    dist *= 57.29577951308232;
    baz *= 57.29577951308232;
    daz *= 57.29577951308232;
    /* DIST in km from the arc in degrees; GCARC keeps the degrees. */
    double km = geo_deg_to_km(dist);

    char comp[32], hole[32];
    /* chan is split at its first underscore. For example, "BHZ_00" gives component "BHZ" and hole
       "00", while "BHZ" alone gets hole "-12345", the text null value. */
    strcpy(comp, chan);
    char *us = strchr(comp, '_');
    if (us) {
        *us = '\0';
        strcpy(hole, us + 1);
    } else {
        strcpy(hole, "-12345");
    }
    /* The row's elev, edepth and depth are multiplied by 1000 for the header; zusac_getevent_zusac
       divides them back. O is written as origin time minus the trace's start time. */
    if (zusac_puthdr_zusac(sac, "KNETWK", net, "KSTNM", sta, "KCMPNM", comp, "KHOLE", hole, "STLA",
                           lat, "STLO", lon, "STEL", elev * 1000.0, "STDP", edepth * 1000.0,
                           "CMPAZ", hang, "CMPINC", vang, "O", otime - time, "EVLA", olat, "EVLO",
                           olon, "EVDP", depth * 1000.0, "GCARC", dist, "DIST", km, "AZ", daz,
                           "BAZ", baz, "NORID", orid, (char *)NULL) < 0) {
        log_message(0, "zusac_putevent_zusac: zusac_puthdr_zusac() error.\n");
        return -1;
    }
    return 0;
}

/* Takes back a row added by zusac_getevent_zusac: marks it and compacts the
 * table (tables in memory); a table that cannot compact keeps a null row. */
static void drop_row(DbCursor table, long record)
{
    /* A copy of the cursor aimed at the whole added record. */
    DbCursor row = table;
    row.record = record;
    row.field = DB_ALL;
    long mark = log_queue_mark();
    /* The row's sample pointer is cleared first, so the row no longer refers to the array the
       caller frees next. */
    db_put_values(row, NULL, "data", (void *)NULL, (char *)NULL);
    /* Compacting runs only when the record was marked. */
    if (db_mark_record(row) == 0) db_compact(row);
    log_flush_to_queue_mark(mark);
}

int zusac_getevent_zusac(ZUSac *sac, DbCursor *dbtrace, DbCursor *dborigin)
{
    /* 17 bytes holds the widest text field (16) plus its terminator. */
    char knetwk[17], kstnm[17], kcmpnm[17], khole[17];
    double stla, stlo, stel, stdp, cmpaz, cmpinc, o, evla, evlo, evdp;
    if (zusac_gethdr_zusac(sac, "KNETWK", knetwk, "KSTNM", kstnm, "KCMPNM", kcmpnm, "KHOLE", khole,
                           "STLA", &stla, "STLO", &stlo, "STEL", &stel, "STDP", &stdp, "CMPAZ",
                           &cmpaz, "CMPINC", &cmpinc, "O", &o, "EVLA", &evla, "EVLO", &evlo,
                           "EVDP", &evdp, (char *)NULL) < 0) {
        log_message(0, "zusac_getevent_zusac: zusac_gethdr_zusac() error.\n");
        return -1;
    }
    /* The header's metres become the rows' kilometres, the reverse of zusac_putevent_zusac. */
    stel *= 0.001;
    stdp *= 0.001;
    evdp *= 0.001;
    double reftime;
    if (zusac_getreftime_zusac(sac, &reftime) < 0) {
        log_message(0, "zusac_getevent_zusac: zusac_getreftime_zusac()error.\n");
        return -1;
    }
    /* O is relative to the reference time; adding it gives the origin's absolute time. */
    o += reftime;
    int nsamp = 0;
    double tstart = 0.0, samprate = 0.0;
    float *data = NULL;
    char segtype[8] = "-";
    /* data starts as NULL because zusac_getdata_zusac frees whatever *data holds before storing
       its new array. */
    if (zusac_getdata_zusac(sac, &nsamp, &tstart, &samprate, &data, segtype) < 0) {
        log_message(0, "zusac_getevent_zusac: zusac_getdata_zusac() error.\n");
        return -1;
    }
    char chan[40];
    /* An empty hole, "-", or the null "-12345" leaves the channel as the bare component. For
       example, KCMPNM "BHZ" with KHOLE "00" gives "BHZ_00". */
    if (khole[0] && strcmp(khole, "-") != 0 && strcmp(khole, "-12345") != 0)
        snprintf(chan, sizeof(chan), "%s_%s", kcmpnm, khole);
    else
        snprintf(chan, sizeof(chan), "%s", kcmpnm);

    /* The trace row is given the sample array made above. */
    long trec = db_add_values(*dbtrace, NULL, "sta", kstnm, "chan", chan, "net", knetwk,
                              "segtype", segtype, "data", (void *)data, "time", tstart, "nsamp",
                              (long)nsamp, "samprate", samprate, "lat", stla, "lon", stlo, "elev",
                              stel, "edepth", stdp, "hang", cmpaz, "vang", cmpinc, (char *)NULL);
    if (trec < 0) {
        log_message(0, "zusac_getevent_zusac: db_add_values(dbtrace) error.\n");
        free(data);
        return -1;
    }
    long orec = db_add_values(*dborigin, NULL, "time", o, "lat", evla, "lon", evlo, "depth", evdp,
                              "nass", 0L, "ndef", 0L, (char *)NULL);
    if (orec < 0) {
        log_message(0, "zusac_getevent_zusac: db_add_values(dborigin) error.\n");
        /* The pair belongs together: take the trace row back with its
         * samples rather than leave half an event behind. */
        drop_row(*dbtrace, trec);
        free(data);
        return -1;
    }
    /* The cursors move to the new rows only when both rows were added. */
    dbtrace->record = trec;
    dborigin->record = orec;
    return 0;
}

/* ------------------------------------------------------ name/value lists */

void zusac_free_header_tbl(void *value)
{
    SacHeaderValue *v = (SacHeaderValue *)value;
    if (v && v->kind == SAC_VALUE_TEXT && v->value.s) {
        free(v->value.s);
        v->value.s = NULL;
    }
}

/* The old list is freed and *tbl cleared before anything else, so on any failure the caller is
   left with NULL. */
int zusac_header_2_tbl(ZUSac *sac, ItemList **tbl)
{
    if (*tbl) list_free(*tbl, zusac_free_header_tbl);
    *tbl = NULL;
    if (!sac || !sac->image || build_index() < 0) return -1;
    /* One record per header variable, in table order. */
    ItemList *list = list_new_records(SAC_HEADER_COUNT, sizeof(SacHeaderValue));
    if (!list) {
        log_message(0, "zusac_header_2_tbl: list_new_records() error.\n");
        return -1;
    }
    for (int i = 0; i < SAC_HEADER_COUNT; i++) {
        const SacHeaderDefine *d = &SacHeaderDefines[i];
        SacHeaderValue v;
        memset(&v, 0, sizeof(v));
        v.name = d->name;
        if (is_text_type(d->type)) {
            /* 32 bytes is more than the widest field plus terminator (17). */
            char buf[32];
            memset(buf, 0, sizeof(buf));
            load_text(sac, d, buf);
            v.kind = SAC_VALUE_TEXT;
            /* If strdup fails, the record keeps the TEXT kind with a NULL string, which
               zusac_free_header_tbl and zusac_tbl_2_header both accept. */
            v.value.s = strdup(buf);
        } else if (is_int_type(d->type)) {
            v.kind = SAC_VALUE_LONG;
            v.value.l = load_int(sac, d);
        } else {
            v.kind = SAC_VALUE_DOUBLE;
            v.value.d = load_float(sac, d);
        }
        list_push(list, &v);
    }
    *tbl = list;
    return 0;
}

int zusac_tbl_2_header(ItemList *tbl, ZUSac *sac)
{
    /* A missing image is not treated as an error; the call returns 0 having changed nothing. */
    if (!sac || !sac->image) return 0;
    for (long i = 0; i < list_count(tbl); i++) {
        SacHeaderValue *v = (SacHeaderValue *)list_get(tbl, i);
        /* Names not in the header table, and empty slots, are skipped. */
        const SacHeaderDefine *d = v ? lookup(v->name) : NULL;
        if (!d) continue;
        /* The variable's type decides; the record's kind says which member
         * holds the value, so a value of another kind is converted rather
         * than reinterpreted. */
        if (is_text_type(d->type)) {
            char buf[32];
            memset(buf, 0, sizeof(buf));
            /* The buffer is pre-zeroed and at most 31 bytes are copied, so it stays terminated.
               store_text then cuts it to the field width. */
            if (v->kind == SAC_VALUE_TEXT && v->value.s) strncpy(buf, v->value.s, 31);
            else if (v->kind == SAC_VALUE_LONG) snprintf(buf, sizeof(buf), "%ld", v->value.l);
            else if (v->kind == SAC_VALUE_DOUBLE) text_format(buf, sizeof(buf), "%g", v->value.d);
            text_trim(buf);
            store_text(sac, d, buf);
        } else if (is_int_type(d->type)) {
            /* A double is cut toward zero (2.9 gives 2), and text is read by atol ("12abc" gives
               12). A NULL string gives 0. */
            long l = v->kind == SAC_VALUE_DOUBLE ? (long)v->value.d
                     : v->kind == SAC_VALUE_TEXT ? (v->value.s ? atol(v->value.s) : 0)
                                                 : v->value.l;
            store_int(sac, d, l);
        } else {
            /* Text is parsed with text_to_double, and a NULL string gives 0.0. */
            double x = v->kind == SAC_VALUE_LONG ? (double)v->value.l
                       : v->kind == SAC_VALUE_TEXT ? (v->value.s ? text_to_double(v->value.s, NULL) : 0.0)
                                                   : v->value.d;
            store_float(sac, d, x);
        }
    }
    return 0;
}

/* ----------------------------------------------------------------- files */

int zusac_write_to_file_zusac(ZUSac *sac, const char *path)
{
    /* An image holding only a header is refused. */
    if (!sac || !sac->image || !sac->image->data || sac->image->nsamp < 1) {
        log_message(0, "zusac_write_to_file_zusac: No sac data samples to write.\n");
        return -1;
    }
    /* Written whole or not at all, as the other whole files are: a refused
     * write (a full disk, a file-size limit) leaves the old file as it was
     * rather than a cut one; through links; a pipe never waited on. */
    size_t nbytes = (size_t)sac->image->nbytes;
    /* Header and samples are joined into one buffer so the file can be handed over in a single
       whole write. */
    char *whole = (char *)malloc(SAC_HEADER_SIZE + nbytes);
    if (!whole) {
        log_message(0, "zusac_write_to_file_zusac: no memory for %s.\n", TEXT_SHOWN(path));
        return -1;
    }
    memcpy(whole, sac->image->header, SAC_HEADER_SIZE);
    memcpy(whole + SAC_HEADER_SIZE, sac->image->data, nbytes);
    char reason[256];
    /* reason receives the text that the error message repeats. */
    int rc = file_write_whole(path, whole, SAC_HEADER_SIZE + nbytes, reason, sizeof reason);
    free(whole);
    if (rc != 0) {
        log_message(0, "zusac_write_to_file_zusac: write(%s) error (%s).\n", TEXT_SHOWN(path), reason);
        return -1;
    }
    return 0;
}

/* Loops over short reads and retries after EINTR. An error after some data returns the count read
   so far, so callers see a short count rather than -1. End of file stops the loop early. */
static ssize_t read_full(int fd, void *buf, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, (char *)buf + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? (ssize_t)done : -1;
        }
        if (n == 0) break;
        done += (size_t)n;
    }
    return (ssize_t)done;
}

ZUSac *zusac_read_from_file_zusac(const char *path, const char *tag, char *handle)
{
    /* The file is opened before the record is made, so a failed open creates and registers
       nothing. */
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        log_message(1, "zusac_read_from_file_zusac: open(%s) error.\n", TEXT_SHOWN(path));
        return NULL;
    }
    /* Made (and registered, with a handle) before any byte is read, so each failure below must
       remove the handle again; see fail. */
    ZUSac *sac = zusac_create(tag, handle);
    if (!sac) {
        log_message(1, "zusac_read_from_file_zusac: zusac_create() error.\n");
        close(fd);
        return NULL;
    }
    long npts = 0, nvhdr = 0, iftype = 0;
    /* Read straight over the null header that zusac_create laid down. */
    ssize_t n = read_full(fd, sac->image->header, SAC_HEADER_SIZE);
    if (n != SAC_HEADER_SIZE) {
        /* A short file is no failed system call. */
        log_message(n < 0 ? 1 : 0,
                    "zusac_read_from_file_zusac: read(%s) error for header (read %ld bytes instead of %d bytes).\n",
                    TEXT_SHOWN(path), (long)n, SAC_HEADER_SIZE);
        goto fail;
    }
    /* These are read in host byte order, the only order the module handles. */
    if (zusac_gethdr_zusac(sac, "NVHDR", &nvhdr, "IFTYPE", &iftype, "NPTS", &npts, (char *)NULL) < 0) {
        log_message(0, "zusac_read_from_file_zusac: zusac_gethdr_zusac(%s) error.\n", TEXT_SHOWN(path));
        goto fail;
    }
    /* A file of the other byte order shows a scrambled version here and is
     * refused: samples are never swapped. */
    if (nvhdr != 6) {
        log_message(0, "zusac_read_from_file_zusac: sac header version from %s, %ld, not supported.\n",
                    TEXT_SHOWN(path), nvhdr);
        goto fail;
    }
    if (iftype != 1) {
        log_message(0, "zusac_read_from_file_zusac: sac file type from %s, %ld, not supported.\n",
                    TEXT_SHOWN(path), iftype);
        goto fail;
    }
    /* A header-only file gives a record with no samples, for which zusac_getdata_zusac returns 0
       samples. */
    if (npts < 1) {
        close(fd);
        return sac;
    }
    /* The header is a claim until checked: the samples must be in the file
     * before they are allocated (a pipe's size cannot be known: its short
     * read shows below), and the header must describe them. */
    {
        struct stat st;
        long long avail;
        /* Anything but a regular file (a pipe or a device) is assumed to hold enough. A regular
           file is held to its size past the header. For example, 400 bytes of samples with NPTS
           150 (600 needed) is refused. */
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) avail = 4LL * npts;
        else avail = (long long)st.st_size - SAC_HEADER_SIZE;
        if (avail < 0) avail = 0;
        if (4LL * npts > avail) {
            log_message(0,
                        "zusac_read_from_file_zusac: read(%s) error for data (read %lld bytes instead of %ld "
                        "bytes). NPTS %ld is more than the file holds.\n",
                        TEXT_SHOWN(path), avail, 4L * npts, npts);
            goto fail;
        }
    }
    /* Checked only once the size has been shown to fit, before any sample memory is taken. */
    if (check_sample_header(sac, "zusac_read_from_file_zusac", path) < 0) goto fail;
    {
        long bytes = 4L * npts;
        float *data = (float *)malloc((size_t)bytes);
        if (!data) {
            log_message(1, "zusac_read_from_file_zusac: malloc(%s->data,%ld) error.\n", TEXT_SHOWN(path), bytes);
            goto fail;
        }
        /* On a pipe, a file shorter than NPTS claims shows up here as a short count. */
        n = read_full(fd, data, (size_t)bytes);
        if (n != bytes) {
            log_message(n < 0 ? 1 : 0,
                        "zusac_read_from_file_zusac: read(%s) error for data (read %ld bytes instead of %ld bytes).\n",
                        TEXT_SHOWN(path), (long)n, bytes);
            free(data);
            goto fail;
        }
        close(fd);
        sac->image->data = data;
        sac->image->nsamp = npts;
        sac->image->nbytes = bytes;
        return sac;
    }
/* The single exit for every failure after the record was created. */
fail:
    close(fd);
    /* The handle is removed only while it still names this record, before the record's memory is
       freed. */
    if (handle && registry && assoc_get(registry, handle) == sac) assoc_remove(registry, handle);
    free_record(sac);
    return NULL;
}
