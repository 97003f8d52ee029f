/* Rows of a database table or view as a labelled point vector for scatter
 * plots: x and y from expressions (the record number where none is
 * given), y[1] the record number, and a label per point in the point
 * items' settings syntax ("{ o=#rrrrggggbbbb f=#... sz=N sy=NAME }") built
 * from hue, saturation, size and symbol expressions.
 *
 * Not locked: the numbering of symbol texts is process-wide; conversions
 * do not run in parallel. */
#ifndef ZELKUTIL_DB2VECTOR_H
#define ZELKUTIL_DB2VECTOR_H

#include "tabdb.h"
#include "zuvector.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Style flags of set_labels. */
#define DB2VECTOR_HUE 1
#define DB2VECTOR_SATURATION 2
#define DB2VECTOR_SIZE 4
#define DB2VECTOR_SYMBOL 8

typedef struct Db2VectorStyle {
    double hue;
    double saturation;
    double size;
    long symbol;
} Db2VectorStyle;

/* The new vector (count 0 after an expression failed, with the messages
 * queued); NULL only when the vector cannot be made. */
ZUVector *db2vector(DbCursor db, const char *x, const char *y, const char *hue, const char *saturation,
                    const char *size, const char *symbol, double hue_center, double hue_span, int fill,
                    int nsizes, const char *tag, char *handle);
/* The symbol number (0 .. 7) of a symbol text: the same text always gets
 * the same number, new texts the next one in a cycle of eight. */
int symbolize(const char *text);
void set_labels(ZUVector *vec, int flags, const Db2VectorStyle *values, long n, int fill, int nsizes,
                double hue_center, double hue_span);

#ifdef __cplusplus
}
#endif

#endif
