// The graphics server: the Qt application lives in the thread that called
// ZQ_GraphicsServer_create (the Qt thread); a script thread drives it with
// named text commands that travel through two bounded FIFOs, and every
// command is answered with a reply record.
#ifndef ZQPLOT_ZQGRAPHICSSERVER_H
#define ZQPLOT_ZQGRAPHICSSERVER_H

#include <pthread.h>
#include <stdarg.h>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <mutex>
#include <vector>

#include "pmtfifo.h"

class QApplication;
class QObject;
class QPrinter;
class ZQViewport;

// Server states.
enum {
    ZQ_GS_STATE_INIT = 0,  // commands only; the loop processes no Qt events
    ZQ_GS_STATE_EXEC = 1,  // "exec" received: commands and Qt events interleave
    ZQ_GS_STATE_QUIT = 2,  // the loop is to end
    ZQ_GS_STATE_ENDED = 3  // the loop has ended
};

// Item type codes of the registry.
enum {
    ZQ_GS_VIEWPORT = 0,
    ZQ_GS_AXES = 1,
    ZQ_GS_TEXT = 2,
    ZQ_GS_POLYLINE = 3,
    ZQ_GS_POLYPOINT = 4,
    ZQ_GS_MAP = 5,
    ZQ_GS_MAPEVENTS = 6,
    ZQ_GS_TEXTPOPUP = 7,
    ZQ_GS_TASKBAR = 8,
    ZQ_GS_FRAME = 9,
    ZQ_GS_GRIDLAYOUT = 10,
    ZQ_GS_FORMLAYOUT = 11,
    ZQ_GS_SPLITTER = 12,
    ZQ_GS_BUTTON = 13,
    ZQ_GS_MENUBAR = 14,
    ZQ_GS_MENU = 15,
    ZQ_GS_LINEEDIT = 16,
    ZQ_GS_ACTION = 17,
    ZQ_GS_FILEDIALOG = 18,
    ZQ_GS_SPREADSHEET = 19,
    ZQ_GS_MAINWINDOW = 20
};

// One key/value setting of a command, built from two NUL-terminated texts
// read as UTF-8.
struct ZQ_GraphicsServer_config_arg {
    QString key;
    QString value;
    ZQ_GraphicsServer_config_arg(const char *key, const char *value);
};

// One command. It stays its sender's: the Qt thread runs a queued command
// and answers it, but neither keeps nor frees it.
struct ZQ_GraphicsServer_command {
    QString name;    // a row of the command table, "exec" or "quit"
    QString handle;  // target item; for creators the parent ("none": no parent)
    QStringList args;
    QList<ZQ_GraphicsServer_config_arg> config;
    QList<void *> extra;  // raw pointers, passed through untouched
};

// One reply; it belongs to the caller of the sending operation.
struct ZQ_GraphicsServer_response {
    int status;  // 0 success, 1 error
    QString text;
    QStringList list;
    ZQ_GraphicsServer_response();
    ZQ_GraphicsServer_response(int status, QString text);
};

// One registry entry.
struct ZQ_GraphicsServer_type {
    int type;
    void *item;
    ZQ_GraphicsServer_type();
    ZQ_GraphicsServer_type(int type, void *item);
};

struct ZQ_GraphicsServer;

typedef void (*ZQ_GraphicsServer_script_callback)(ZQ_GraphicsServer *server, int argc, char **argv);
typedef int (*ZQ_GraphicsServer_handler)(ZQ_GraphicsServer *server, ZQ_GraphicsServer_command *command,
                                         ZQ_GraphicsServer_response *reply);

// The server record; one per process.
struct ZQ_GraphicsServer {
    int handler_installed = 0;  // the Qt message handler is installed
    // As left by the application's own argument processing. The application
    // keeps a reference to this field, which lives as long as it does.
    int argc = 0;
    char **argv = nullptr;
    QApplication *qapp = nullptr;
    QString title;  // title of top-level windows
    int first_window = 1;  // default of a new window's close flag
    Pmtfifo *send_mtfifo = nullptr;     // a command and its reply record to the Qt thread
    Pmtfifo *receive_mtfifo = nullptr;  // ZQ_GraphicsServer_response* back
    // The item registry; guarded by the registry's own lock (see
    // ZQ_GraphicsServer_get_item), changed on the Qt thread only.
    QHash<QString, ZQ_GraphicsServer_type> items;
    int item_counter = 0;  // next handle number; Qt thread only
    ZQ_GraphicsServer_script_callback callback = nullptr;
    pthread_t script_thread{};
    pthread_t qt_thread{};
    std::atomic<int> state{ZQ_GS_STATE_INIT};
    // Made right after the application in screen-resolution mode and
    // deleted before it.
    QPrinter *printer = nullptr;
    QList<ZQViewport *> viewports;  // every viewport made, in creation order

    // Serialises the senders of other threads, so that each takes its own
    // reply from the one reply FIFO; held from the push to the reply. The
    // two locks are taken by the sender at each command: they start a cache
    // line of their own, so that the fields the Qt thread reads at each
    // command (the state above) are not moved to the sender's core and back
    // with them. Timed, so that a sender held behind another thread's long
    // command still looks at the wait check.
    alignas(64) std::timed_mutex sender_mutex;
    // Makes "is the loop still there" and "queue the command" one step for a
    // sender, and "the loop has ended" and "answer what is still queued" one
    // step for the loop, so that no command is left without an answer.
    std::mutex end_mutex;
    // Threads inside a send, and whether the server is being destroyed:
    // its FIFOs and record are freed only once no sender is inside (a
    // thread of the script may still wait for its reply as the run ends).
    std::atomic<int> senders{0};
    std::atomic<bool> closing{false};
    // Asked every tenth of a second by a script thread that waits for a
    // reply (see ZQ_GraphicsServer_set_wait_check); null for none.
    std::atomic<int (*)(void)> wait_check{nullptr};
    // Commands whose senders gave up waiting for their replies: each stays
    // alive, with its reply record, until that reply comes back. Guarded by
    // sender_mutex.
    std::vector<void *> abandoned;
    // Owns the connections through which Qt objects leave the registry when
    // they are destroyed; deleting it drops them all.
    alignas(64) QObject *registry_guard = nullptr;
    // Set while the Qt thread sleeps in Qt's own wait (no command came for
    // a whole interval after "exec"); a sender that finds it set clears it
    // and writes wake_fd, which the loop watches. On a line of its own: the
    // sender reads it at every command, the Qt thread writes it only as it
    // goes to sleep and wakes.
    alignas(64) std::atomic<bool> qt_sleeping{false};
    int wake_fd = -1;  // an eventfd, open from the loop's start to destroy
};

// Exported entry points.

// Builds the application and the server, starts the script thread on
// callback and runs the command loop in the calling thread; returns when the
// loop has ended (state 3), or null on failure with nothing left running.
ZQ_GraphicsServer *ZQ_GraphicsServer_create(int argc, char **argv, const char *title,
                                            ZQ_GraphicsServer_script_callback callback);
// Sends one command and waits for its reply. The variable part is key and
// value texts in pairs, ended by a null pointer. 0 on success, -1 on
// failure (the reply, when there is one, holds the error text).
int ZQ_GraphicsServer_send(ZQ_GraphicsServer *server, ZQ_GraphicsServer_response **reply, QString name,
                           QString handle, QStringList *args, ...);
// The same with the settings given as "key value" lines.
int ZQ_GraphicsServer_send2(ZQ_GraphicsServer *server, ZQ_GraphicsServer_response **reply, QString name,
                            QString handle, QStringList *args, QStringList *config_lines);
// A command whose only payload is a list of raw pointers.
int ZQ_GraphicsServer_send_extra(ZQ_GraphicsServer *server, ZQ_GraphicsServer_response **reply, QString name,
                                 QString handle, QList<void *> extra);
// check is called by a script thread every tenth of a second while it waits
// for a reply; when it returns non-zero the thread stops waiting and its
// send fails with -2, registering nothing (the command may still be run).
// The Python module uses it to let Ctrl-C and exits reach a script that
// waits for a long command.
void ZQ_GraphicsServer_set_wait_check(ZQ_GraphicsServer *server, int (*check)(void));
// Wakes a command loop that waits for a command, which then ends.
void ZQ_GraphicsServer_release(ZQ_GraphicsServer *server);
ZQ_GraphicsServer *ZQ_GraphicsServer_get_global();
// After the loop has ended and the script thread has been joined.
void ZQ_GraphicsServer_destroy(ZQ_GraphicsServer *server);

// The item registry.

// Registers item under a new handle written into handle (a main window
// under "mainwindow", replacing the one before, and also under a handle of
// its own written into own when not null); 0, or -1 for an
// unknown type code. For the Qt kinds (codes 0 and 9 to 20) item is the
// object's QObject address (the pointer to the widget, layout or action
// itself); the entry is then forgotten when Qt destroys the object.
int ZQ_GraphicsServer_set_item(ZQ_GraphicsServer *server, int type, void *item, QString &handle,
                               QString *own = nullptr);
// The object registered under handle (its type through type when not null),
// or null with "Handle '%s' not found" queued. remove non-zero also removes
// the entry. Any thread; the object itself is used on the Qt thread only.
void *ZQ_GraphicsServer_get_item(ZQ_GraphicsServer *server, QString handle, int *type, int remove);
// Whether an entry is registered under handle; queues nothing.
bool ZQ_GraphicsServer_has_item(ZQ_GraphicsServer *server, const QString &handle);
// The handle under which item is registered, or an empty text.
QString ZQ_GraphicsServer_get_value(ZQ_GraphicsServer *server, void *item);
// Removes every entry of item. Called when Qt destroys a registered Qt
// object, and by objects that are not Qt objects (plot items) when they go.
void ZQ_GraphicsServer_forget_item(ZQ_GraphicsServer *server, void *item);
// The Qt object behind a registry entry of a Qt kind, null for the plot
// items (codes 1 to 8), which are no Qt objects.
QObject *ZQ_GraphicsServer_item_qobject(int type, void *item);

// Internal operations, shared by the server's source files.

// Delivers a built command: in place on the Qt thread, else through the
// FIFOs. Takes the command over.
int ZQ_GraphicsServer_send_pvt(ZQ_GraphicsServer *server, ZQ_GraphicsServer_command *command,
                               ZQ_GraphicsServer_response **reply);
// Fill a command's settings: from key and value texts up to a null pointer,
// and from "key value" lines.
void ZQ_GraphicsServer_make_config_args(ZQ_GraphicsServer_command *command, va_list ap);
void ZQ_GraphicsServer_make_config_args2(ZQ_GraphicsServer_command *command, QStringList *lines);
int ZQ_GraphicsServer_process(ZQ_GraphicsServer *server, ZQ_GraphicsServer_command *command,
                              ZQ_GraphicsServer_response *reply);
void ZQ_GraphicsServer_error2(ZQ_GraphicsServer *server, ZQ_GraphicsServer_response *reply);
void ZQ_GraphicsServer_qapp_setup(ZQ_GraphicsServer *server);
void ZQ_GraphicsString_init();

#endif
