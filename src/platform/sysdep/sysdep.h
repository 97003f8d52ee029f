/* System-dependent services: clock, stack traces, file times and the
 * address-to-host-name lookup. */
#ifndef PLATFORM_SYSDEP_H
#define PLATFORM_SYSDEP_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The value file_mtime gives when the file cannot be examined. */
#define SYSDEP_NO_TIME (-9999999999.999)

/* Environment variable naming a hosts-style file ("address name..." lines)
 * that net_address_to_name consults before, and instead of, the system
 * resolver. Tests set it so that no real resolver is ever asked. */
#define SYSDEP_HOSTS_ENV "QUORVANE_HOSTS"

/* Current time as epoch seconds, with sub-second resolution. */
double time_now(void);

/* Prints the current call stack to standard error. */
void sys_print_stack(void);

/* Opens each of the standard descriptors 0-2 that is closed on /dev/null.
 * A program started with standard output or error closed would otherwise
 * have the next file it opens (the X connection, a table) take that
 * descriptor and receive what is printed: on the X connection that garbles
 * the protocol and hangs. Programs call it first thing in main. */
void sys_open_closed_standard_descriptors(void);

/* Whether a Qt program can show its windows: 1 when the platform Qt will
 * use (a "-platform" or "--platform" option of argv, else QT_QPA_PLATFORM,
 * else X11) needs no X display, or one can be opened. Otherwise 0, after
 * one line on standard error saying what to set, begun with program:
 * Qt's X11 platform would end the process with an abort and a core dump.
 * Where the X client library is missing, Qt is left to decide (1). */
int sys_display_available(const char *program, int argc, char **argv);

/* For a Qt program whose application could not start the platform Qt was
 * told to use (a name no plugin has, as QT_QPA_PLATFORM=nosuch, or one
 * that fails to start): Qt's fatal message, qt_text, would end the process
 * with an abort and a core dump. Instead one line on standard error, begun
 * with program, names the platform, where it was chosen, the platforms
 * Qt's text lists and what to set; then the process exits with status 1,
 * as without a display. Called from a Qt message handler while the
 * application starts: it does not return. */
void sys_platform_failed(const char *program, int argc, char **argv, const char *qt_text)
    __attribute__((noreturn));

/* Modification time of a file as epoch seconds; SYSDEP_NO_TIME (with a
 * queued message) when the file cannot be examined. */
double file_mtime(const char *path);

/* Where a file lives: host receives the machine that holds it ("" for a
 * local file system) and remote_path the path on that machine (the local
 * path for a local file), both cut to their sizes. A file counts as remote
 * when the mount holding it is a network file system (nfs, cifs, smb,
 * sshfs, ...), found in SYSDEP_MOUNTS_ENV's file or /proc/self/mountinfo.
 * 0, or -1 with a queued message when the file or the mount table cannot
 * be read. */
int file_remote_location(const char *path, char *host, size_t host_size, char *remote_path,
                         size_t path_size);

/* Environment variable naming a mountinfo-style file read instead of
 * /proc/self/mountinfo by file_remote_location (tests). */
#define SYSDEP_MOUNTS_ENV "QUORVANE_MOUNTINFO"

/* Host name of an IPv4 address given in network byte order, written into
 * name (size bytes, always terminated). Returns 0 when a name was found;
 * otherwise writes the dotted-quad form and returns -1. May block on the
 * system resolver unless SYSDEP_HOSTS_ENV is set. */
int net_address_to_name(unsigned int address, char *name, size_t size);

#ifdef __cplusplus
}
#endif

#endif
