// Test helper: takes the error register's text and empties it.
#ifndef TESTS_QUEUE_TEXT_H
#define TESTS_QUEUE_TEXT_H

#include <stdlib.h>

#include <string>

#include "zuerror.h"

inline std::string take_queue()
{
    char *t = zu_log_queue_text(0);
    std::string s = t ? t : "";
    free(t);
    zu_clear_register(0);
    return s;
}

#endif
