/* Reading a row whose numbers are partly unknown. C++ only. */
#ifndef TABDB_MEND_H
#define TABDB_MEND_H

#include <string>

#include "tabdb.h"

/* db_get_checked_record that reads a real or time field holding a number
 * that is none (nan, inf, a number past the largest double) as the field's
 * null value: the text given back holds the null value there, and
 * *mended the names of the fields so read, separated by blanks ("" when
 * none). Every other fault of the row (a word where a number belongs, a
 * torn row) fails as db_get_checked_record does. */
int db_get_mended_record(DbCursor cursor, char *buffer, size_t size, std::string *mended);

#endif
