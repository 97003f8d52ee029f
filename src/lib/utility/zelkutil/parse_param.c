#define _POSIX_C_SOURCE 200809L

#include "parse_param.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "basekit.h"

/* The kind of parameter value each type code needs. */
static int needed_kind(int type)
{
    switch (type) {
    case PARSE_LIST:
    case PARSE_LIST_COPY:
    case PARSE_LIST_VALUE:
        return PARAM_LIST;
    case PARSE_ASSOC:
    case PARSE_ASSOC_COPY:
    case PARSE_ASSOC_VALUE:
        return PARAM_ASSOC;
    default:
        return PARAM_STRING;
    }
}

/* How a missing value of each type code is named in the message. */
static const char *kind_word(int type)
{
    switch (needed_kind(type)) {
    case PARAM_LIST:
        return "table";
    case PARAM_ASSOC:
        return "array";
    default:
        return "parameter";
    }
}

static int parse_boolean(const char *text)
{
    /* Only the first 8 characters count. */
    char word[9];
    size_t n = 0;
    for (; n < 8 && text[n] != '\0'; n++) word[n] = (char)tolower((unsigned char)text[n]);
    word[n] = '\0';
    if (strcmp(word, "0") == 0 || strcmp(word, "n") == 0 || strcmp(word, "no") == 0 ||
        strcmp(word, "f") == 0 || strcmp(word, "false") == 0)
        return 0;
    return 1;
}

/* Reads an integer for a target that holds min to max (what stays of a
 * value cut to the target's width would be a number nobody wrote, so such a
 * value is refused, and so is one past the range of long). */
static int parse_integer(const char *name, const char *text, long min, long max, const char *target,
                         long *value)
{
    char *end = NULL;
    errno = 0;
    *value = strtol(text, &end, 0);
    if (end == text) {
        log_message(0, "parse_param: strtol(%s) error.\n", TEXT_SHOWN(text));
        log_message(0, "parse_param: Unable to parse integer value for %s.\n", TEXT_SHOWN(name));
        return -1;
    }
    if (errno == ERANGE || *value < min || *value > max) {
        size_t digits = (size_t)(end - text);
        log_message(0, "parse_param: value '%.*s%s' of %s does not fit %s (%ld to %ld).\n",
                    (int)(digits > 40 ? 40 : digits), text, digits > 40 ? "..." : "", TEXT_SHOWN(name), target, min, max);
        return -1;
    }
    return 0;
}

/* bounded: target_size is the size of a PARSE_BUFFER target. */
static int parse_value(ParamSet *params, char *name, int type, int required, void *target, int bounded,
                       size_t target_size)
{
    if (type < PARSE_SHORT || type > PARSE_BUFFER) {
        log_message(0, "parse_param: Illegal type value.\n");
        return -1;
    }
    /* Without its size a buffer can only be filled blindly; refuse the
     * request whether or not the key is there, as it is the caller's
     * mistake either way. */
    if (type == PARSE_BUFFER && !bounded) {
        log_message(0, "parse_param: PARSE_BUFFER needs the buffer size.\n");
        return -1;
    }

    ParamSet *node = NULL;
    int kind = param_get(params, name, &node);
    if (kind != needed_kind(type) || node == NULL) {
        if (!required) return 0;
        log_message(0, "parse_param: Cannot find '%s' %s.\n", TEXT_SHOWN(name), kind_word(type));
        return -1;
    }

    long integer;
    switch (type) {
    case PARSE_SHORT:
        if (parse_integer(name, node->value.string, SHRT_MIN, SHRT_MAX, "a short", &integer) < 0) return -1;
        *(short *)target = (short)integer;
        break;
    case PARSE_INT:
        if (parse_integer(name, node->value.string, INT_MIN, INT_MAX, "an int", &integer) < 0) return -1;
        *(int *)target = (int)integer;
        break;
    case PARSE_FLOAT:
        *(float *)target = (float)param_get_double(params, name);
        break;
    case PARSE_DOUBLE:
        *(double *)target = param_get_double(params, name);
        break;
    case PARSE_STRING: {
        char *copy = strdup(node->value.string);
        if (copy == NULL) {
            log_message(1, "parse_param: strdup(%s) error.\n", TEXT_SHOWN(node->value.string));
            return -1;
        }
        *(char **)target = copy;
        break;
    }
    case PARSE_LIST:
        *(ItemList **)target = node->value.list;
        break;
    case PARSE_LIST_COPY:
        *(ItemList **)target = param_get_list(params, name);
        break;
    case PARSE_LIST_VALUE:
    case PARSE_ASSOC_VALUE:
        *(ParamSet **)target = node;
        break;
    case PARSE_ASSOC:
        *(AssocArray **)target = node->value.assoc;
        break;
    case PARSE_ASSOC_COPY:
        *(AssocArray **)target = param_get_assoc(params, name);
        break;
    case PARSE_BOOLEAN:
        *(int *)target = parse_boolean(node->value.string);
        break;
    case PARSE_BUFFER: {
        /* A text that does not fit is cut to the buffer (still terminated)
         * and reported, so the caller never works on a cut value unawares. */
        size_t length = strlen(node->value.string);
        if (length < target_size) {
            memcpy(target, node->value.string, length + 1);
            break;
        }
        if (target_size > 0) {
            memcpy(target, node->value.string, target_size - 1);
            ((char *)target)[target_size - 1] = '\0';
        }
        log_message(0, "parse_param: value of '%s' too long for its buffer.\n", TEXT_SHOWN(name));
        return -1;
    }
    }
    return 0;
}

int parse_param(ParamSet *params, char *name, int type, int required, void *target)
{
    return parse_value(params, name, type, required, target, 0, 0);
}

int parse_param_bounded(ParamSet *params, char *name, int type, int required, void *target,
                        size_t target_size)
{
    return parse_value(params, name, type, required, target, 1, target_size);
}

int pf2struc(ParamSet *params, int count, ParseParamItem *items, char *record)
{
    for (int i = 0; i < count; i++) {
        ParseParamItem *item = &items[i];
        if (parse_param(params, item->name, item->type, item->required, record + item->offset) < 0) {
            log_message(0, "pf2struc: parse_param(%s) error.\n", TEXT_SHOWN(item->name));
            return -1;
        }
    }
    return 0;
}

/* Drops the words made so far after a failed allocation. */
static int split_failed(char *work, int *argc, char ***argv)
{
    freeargs(*argc, *argv);
    free(work);
    *argc = 0;
    *argv = NULL;
    return -1;
}

int splitlistc(char *text, int *argc, char ***argv, const char *delimiters)
{
    if (argc == NULL || argv == NULL) {
        log_message(0, "splitlist: no place for the words.\n");
        return -1;
    }
    *argc = 0;
    *argv = NULL;
    if (text == NULL || delimiters == NULL) {
        log_message(0, text == NULL ? "splitlist: no text to split.\n" : "splitlist: no delimiters.\n");
        return -1;
    }
    char *work = strdup(text);
    if (work == NULL) {
        log_message(1, "splitlist: strdup() error.\n");
        return -1;
    }

    /* Cut in place: each word is terminated where its delimiter run begins. */
    char *p = work;
    for (;;) {
        while (*p != '\0' && strchr(delimiters, *p) != NULL) p++;
        if (*p == '\0') break;
        char *word = p;
        while (*p != '\0' && strchr(delimiters, *p) == NULL) p++;
        if (*p != '\0') *p++ = '\0';

        char **grown;
        if (*argv == NULL) {
            grown = malloc(sizeof(char *));
            if (grown == NULL) {
                log_message(1, "splitlist: malloc() error.\n");
                return split_failed(work, argc, argv);
            }
        } else {
            grown = realloc(*argv, (size_t)(*argc + 1) * sizeof(char *));
            if (grown == NULL) {
                log_message(1, "splitlist: realloc() error.\n");
                return split_failed(work, argc, argv);
            }
        }
        *argv = grown;
        char *copy = strdup(word);
        if (copy == NULL) {
            log_message(1, "splitlist: strdup() error.\n");
            return split_failed(work, argc, argv);
        }
        (*argv)[(*argc)++] = copy;
    }
    free(work);
    return 0;
}

int splitlist(char *text, int *argc, char ***argv)
{
    return splitlistc(text, argc, argv, " \t");
}

void freeargs(int argc, char **argv)
{
    if (argv == NULL) return;
    for (int i = 0; i < argc; i++)
        if (argv[i] != NULL) free(argv[i]);
    free(argv);
}
