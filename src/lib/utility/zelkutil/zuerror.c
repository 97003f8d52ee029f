/*
 * Forwards the error register's printf-style calls to the platform log: queue a message, report an
 * error, report and end the process, and clear or read the queue.
 */
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "basekit.h"
#include "zuerror.h"

void zu_register_error(int flag, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    log_message_va(flag, format, ap);
    va_end(ap);
}

void zu_complain(int flag, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    log_error_va(flag, format, ap);
    va_end(ap);
}

void zu_die(int flag, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    log_fatal_va(flag, format, ap);
    va_end(ap);
    /* The platform's fatal call does not return; make sure of it. */
    abort();
}

void zu_clear_register(int flag)
{
    log_clear_queue(flag);
}

char *zu_log_queue_text(int first)
{
    return log_queue_text(first);
}

/* Two NULLs compare equal; one NULL gives 1, whatever the other string holds. */
int ZU_Strcmp(char *str1, char *str2)
{
    if (str1 == NULL && str2 == NULL) return 0;
    if (str1 == NULL || str2 == NULL) return 1;
    return strcmp(str1, str2);
}
