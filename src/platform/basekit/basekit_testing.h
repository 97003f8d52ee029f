/* Testing seam of basekit; not part of the installed interface. */
#ifndef BASEKIT_TESTING_H
#define BASEKIT_TESTING_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called before every write (kind 0: n bytes of buf at offset at) and every
 * cut (kind 1: to the size at) that a file-backed list makes, so that a test
 * can stop the writer there, or after writing part of the bytes itself.
 * NULL: none. Set it only while no list changes. */
typedef void (*ListWriteHook)(int kind, int fd, const void *buf, size_t n, off_t at);
void list_testing_set_write_hook(ListWriteHook hook);

/* How many queued messages the log's marks, flushes and takes of a thread's
 * own messages have looked at so far in this process, so that a test can
 * tell what such a call costs without timing it. */
long log_testing_steps(void);

/* Takes (hold 1) or lets go (hold 0) the lock of the registry of search
 * caches, as a thread registering or freeing one holds it, so that a test
 * can fork while another thread holds it. */
void search_cache_testing_hold(int hold);

#ifdef __cplusplus
}
#endif

#endif
