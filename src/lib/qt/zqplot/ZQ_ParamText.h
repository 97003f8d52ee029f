// Parameter-file text helpers of the plot items: parsing a private copy of
// a text, and lifting one key's value out of a text under another key.
#ifndef ZQ_PARAMTEXT_H
#define ZQ_PARAMTEXT_H

#include <QString>

#include "basekit.h"

// Parses a copy of text into *pf; the parser's result (negative on a
// syntax error). The caller's text is not touched.
int ZQ_param_parse_text(const char *text, ParamSet **pf);

// One parameter-file entry: the value of key in text, written under
// new_key (a string "new_key value\n", a list "new_key &Tbl{...}\n", an
// array "new_key &Arr{\n...}\n"). A new text the caller frees, or null
// with a message queued.
char *ZQ_make_param_text(const QString &text, const QString &key, const QString &new_key);

#endif
