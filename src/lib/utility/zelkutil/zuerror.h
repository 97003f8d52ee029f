/* The process-wide error register: a thin layer over the platform message
 * log. A failing function queues one message beginning with its own name;
 * callers add their own line; the top of the chain takes or drops the queue. */
#ifndef ZELKUTIL_ZUERROR_H
#define ZELKUTIL_ZUERROR_H

#ifdef __cplusplus
extern "C" {
#endif

void zu_register_error(int flag, const char *format, ...) __attribute__((format(printf, 2, 3)));
void zu_complain(int flag, const char *format, ...) __attribute__((format(printf, 2, 3)));
void zu_die(int flag, const char *format, ...) __attribute__((format(printf, 2, 3), noreturn));
void zu_clear_register(int flag);
char *zu_log_queue_text(int first);
int ZU_Strcmp(char *str1, char *str2);

#ifdef __cplusplus
}
#endif

#endif
