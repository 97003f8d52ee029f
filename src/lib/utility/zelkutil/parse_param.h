/* Typed fetching of parameter-set values and splitting of texts into words. */
#ifndef ZELKUTIL_PARSE_PARAM_H
#define ZELKUTIL_PARSE_PARAM_H

#include <stddef.h>

#include "basekit.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ParseParamType {
    PARSE_SHORT = 0,
    PARSE_INT = 1,
    PARSE_FLOAT = 2,
    PARSE_DOUBLE = 3,
    PARSE_STRING = 4,
    PARSE_LIST = 5,
    PARSE_LIST_COPY = 6,
    PARSE_LIST_VALUE = 7,
    PARSE_ASSOC = 8,
    PARSE_ASSOC_COPY = 9,
    PARSE_ASSOC_VALUE = 10,
    PARSE_BOOLEAN = 11,
    PARSE_BUFFER = 12
} ParseParamType;

typedef struct ParseParamItem {
    char *name;
    int type;
    int required;
    int offset;
} ParseParamItem;

int parse_param(ParamSet *params, char *name, int type, int required, void *target);
/* As parse_param; for PARSE_BUFFER the text is cut to fit target_size bytes
 * (terminator included). Other types ignore the size. */
int parse_param_bounded(ParamSet *params, char *name, int type, int required, void *target,
                        size_t target_size);
int pf2struc(ParamSet *params, int count, ParseParamItem *items, char *record);
int splitlist(char *text, int *argc, char ***argv);
int splitlistc(char *text, int *argc, char ***argv, const char *delimiters);
void freeargs(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif
