// The server record, its creation and destruction, the command loop and the
// sending operations of the script side.

#include "ZQGraphicsServer.h"

#include <errno.h>
#include <locale.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QDialog>
#include <QTimer>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QPrinter>
#include <QSocketNotifier>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <thread>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "ZQGraphicsServerHandlers.h"
#include "ZQScriptCall.h"
#include "ZQ_MessageHandler.h"
#include "thread_slot.h"
#include "zelkutil.h"
#include "ZUConfigure.h"

// After "exec" Qt's events are delivered on a clock rather than between
// commands: at least this often while commands keep coming, and once no
// command has come for this long. Delivering them before each command
// would cost a script that waits for every reply a pass through Qt's event
// queue per command, and a change the script makes and updates is painted
// within one interval all the same. Once no command has come for an
// interval, the loop sleeps in Qt's own wait until Qt has an event or a
// command comes (see sleep_in_qt): an idle window wakes for nothing.
static const double EVENT_INTERVAL = 0.005;
// How long the loop keeps waiting for commands on the queue's clock before
// it sleeps in Qt's wait: a command that comes within it (a script between
// two steps of its work) is taken as fast as one back to back, without the
// longer way through Qt's wait, which costs some tens of microseconds more;
// a window left alone sleeps after a few wake-ups.
static const double SLEEP_AFTER = 0.05;

static ZQ_GraphicsServer *ZQ_GraphicsServer_server_global = nullptr;

ZQ_GraphicsServer_config_arg::ZQ_GraphicsServer_config_arg(const char *key, const char *value)
    : key(QString::fromUtf8(key)), value(QString::fromUtf8(value))
{
}

ZQ_GraphicsServer_response::ZQ_GraphicsServer_response() : status(0) {}

ZQ_GraphicsServer_response::ZQ_GraphicsServer_response(int status, QString text) : status(status), text(text) {}

ZQ_GraphicsServer *ZQ_GraphicsServer_get_global()
{
    return ZQ_GraphicsServer_server_global;
}

void ZQ_GraphicsServer_qapp_setup(ZQ_GraphicsServer *server)
{
    if (server == nullptr || server->handler_installed) return;
    server->handler_installed = 1;
    ZQ_InstallMessageHandler();
}

// Thread-local numbers here are kept in the static thread-local area
// (initial-exec): in a library loaded at run time (under a plain Python) a
// block of their own would be allocated at each thread's first use, and the
// C library ends the process when that finds no memory.
thread_local long ZQ_GraphicsServer_command_mark __attribute__((tls_model("initial-exec"))) = 0;

// An error reply's text when memory ran out: made without allocating.
QString ZQ_GraphicsServer_no_memory_text()
{
    return QStringLiteral("ZQ_GraphicsServer: out of memory; the reasons could not be given.\n");
}

// The reply tells why this command failed: the messages this thread queued
// since the command began, not what earlier commands, callbacks or other
// threads left in the register (a script that ignores what its calls leave
// queued would otherwise get all of it, and pay for all of it, with every
// later failure).
void ZQ_GraphicsServer_error2(ZQ_GraphicsServer *server, ZQ_GraphicsServer_response *reply)
{
    char *text = log_take_own_since(ZQ_GraphicsServer_command_mark);
    reply->status = 1;
    reply->list.clear();
    if (text == nullptr) {
        // No memory to copy the reasons out: they stay queued, and the
        // reply says so in a text that needs none.
        reply->text = ZQ_GraphicsServer_no_memory_text();
        return;
    }
    try {
        reply->text = QString::fromLocal8Bit(text);
    } catch (const std::bad_alloc &) {
        reply->text = ZQ_GraphicsServer_no_memory_text();
    }
    free(text);
}

namespace {

// The server's application: an event whose handler (the toolkit's painting,
// a widget's callback) runs out of memory is dropped with a message rather
// than let through Qt's event loop, which would end the process.
class ServerApplication : public QApplication
{
public:
    ServerApplication(int &argc, char **argv) : QApplication(argc, argv) {}

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::bad_alloc &) {
            zu_register_error(0, "ZQ_GraphicsServer: out of memory; an event of type %d was dropped.\n",
                              static_cast<int>(event->type()));
            return false;
        }
    }
};

}  // namespace

static void *ZQ_GraphicsServer_run_thread(void *arg)
{
    ZQ_GraphicsServer *server = static_cast<ZQ_GraphicsServer *>(arg);
    // A failed allocation that the script's code let through ends the
    // script with a message, not the process.
    try {
        server->callback(server, server->argc, server->argv);
    } catch (const std::bad_alloc &) {
        log_error(1, "ZQ_GraphicsServer_run_thread: out of memory; the script's thread ends.\n");
    }
    return nullptr;
}

static void push_reply(ZQ_GraphicsServer *server, ZQ_GraphicsServer_response *reply)
{
    // A sender waits for this reply: without it the run cannot go on sanely.
    if (pmtfifo_push(server->receive_mtfifo, reply) < 0)
        zu_die(0, "ZQ_GraphicsServer_run_qt: pmtfifo_push() error.\n");
}

// What the send FIFO carries: a command and the record its reply goes in,
// both made by the sender, who waits on its own stack until the reply is
// back. The Qt thread neither keeps nor frees them.
//
// Everything the Qt thread reads of a command was last written on the
// sender's core, and each cache line of it costs a transfer between the two
// cores (between core groups of one processor, 100-200 ns: more than most
// handlers). Read one after the other (the record, then its texts) the
// transfers add up; so the envelope also carries where the texts are, and
// the Qt thread asks for all of them at once before it starts.
struct Envelope {
    ZQ_GraphicsServer_command *command;
    ZQ_GraphicsServer_response *reply;
    const void *name_data;
    const void *handle_data;
};

// A command whose sender stopped waiting for it (see deliver): kept until
// its reply comes back, since the Qt thread may still read the command and
// fill the reply in.
struct Abandoned {
    Envelope *envelope;
    ZQ_GraphicsServer_command *command;
};

static inline void prefetch_envelope(const Envelope *envelope)
{
    __builtin_prefetch(envelope->command, 0);
    __builtin_prefetch(envelope->reply, 1);
    __builtin_prefetch(envelope->name_data, 1);
    __builtin_prefetch(envelope->handle_data, 0);
}

// Runs one command taken from the send FIFO and answers it.
static void run_command(ZQ_GraphicsServer *server, Envelope *envelope)
{
    prefetch_envelope(envelope);
    ZQ_GraphicsServer_qapp_setup(server);
    ZQ_GraphicsServer_command *command = envelope->command;
    ZQ_GraphicsServer_response *reply = envelope->reply;
    // Compared as Latin-1: a comparison with a plain C string would build a
    // string from it for every command.
    if (command->name == QLatin1String("exec")) {
        // A request to end that came first is kept.
        int expected = ZQ_GS_STATE_INIT;
        server->state.compare_exchange_strong(expected, ZQ_GS_STATE_EXEC);
    } else if (command->name == QLatin1String("quit")) {
        server->state = ZQ_GS_STATE_QUIT;
    } else {
        // Also a command with an empty name, which is answered as an
        // unrecognised one rather than left without a reply.
        ZQ_GraphicsServer_process(server, command, reply);
    }
    // The command and its reply go back to the sender, who made them: this
    // thread touches neither once the reply is queued.
    push_reply(server, reply);
}

// Before "exec" this loop delivers none of Qt's events, and afterwards it
// delivers them itself without entering a Qt event loop; Qt destroys an
// object whose deletion was asked for outside any event delivery only on
// such a loop's return, or when asked for those deletions by name.
// Commands ask for such deletions, and Qt does under them: a main window's
// layout makes a geometry animation that deletes itself each time its
// frame is laid out again, as when a widget there is shown or hidden.
// Delivered after a command at most once an interval (each delivery looks
// through every posted event), where nothing of Qt or of the script is on
// the stack, they no longer pile up until the end of the run. Once the
// loop is idle they are delivered at once (whatever the interval): those
// asked for just after the last delivery would otherwise wait for a
// command that may never come.
static void deliver_deletions(std::chrono::steady_clock::time_point &next, bool idle = false)
{
    const auto now = std::chrono::steady_clock::now();
    if (now < next && !idle) return;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    next = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(EVENT_INTERVAL));
}

static void process_qt_events()
{
    QCoreApplication::sendPostedEvents(nullptr, 0);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Wakes the Qt thread when it sleeps in Qt's wait; called after a command
// is queued or the loop is asked to end. The flag is read after the queue
// is written, and the loop sets it before it looks at the queue: either
// the loop sees the command, or this sees the flag (a command that comes
// while the loop is busy costs no system call).
static void wake_qt(ZQ_GraphicsServer *server)
{
    if (!server->qt_sleeping.load() || !server->qt_sleeping.exchange(false)) return;
    uint64_t one = 1;
    while (write(server->wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

static void drain_wake(int fd)
{
    uint64_t count;
    while (read(fd, &count, sizeof count) > 0) {
    }
}

// No command came for a whole interval: sleeps in Qt's wait, which ends
// with Qt's next event (input, a timer, an event posted by another thread)
// or a sender's write to wake_fd, and delivers what woke it.
static void sleep_in_qt(ZQ_GraphicsServer *server)
{
    server->qt_sleeping.store(true);
    if (pmtfifo_data_available(server->send_mtfifo) == 0 && server->state == ZQ_GS_STATE_EXEC)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    server->qt_sleeping.store(false);
    drain_wake(server->wake_fd);
}

// The loop has ended: from now on senders are refused, and a command that
// was queued meanwhile is answered with an error so that its sender does
// not wait for ever.
static void end_loop(ZQ_GraphicsServer *server)
{
    std::lock_guard<std::mutex> guard(server->end_mutex);
    server->state = ZQ_GS_STATE_ENDED;
    while (pmtfifo_data_available(server->send_mtfifo) > 0) {
        void *item = nullptr;
        if (pmtfifo_pop(server->send_mtfifo, &item) != PMTFIFO_ITEM) break;
        Envelope *envelope = static_cast<Envelope *>(item);
        ZQ_GraphicsServer_response *reply = envelope->reply;
        reply->status = 1;
        reply->text = QString::fromLocal8Bit("ZQ_GraphicsServer_run_qt: command loop ended before '%1' was run.\n")
                          .arg(envelope->command->name);
        push_reply(server, reply);
    }
}

static void ZQ_GraphicsServer_run_qt(ZQ_GraphicsServer *server)
{
    using clock = std::chrono::steady_clock;
    const auto interval = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(EVENT_INTERVAL));
    ZQ_GraphicsServer_qapp_setup(server);
    const auto linger = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(SLEEP_AFTER));
    bool timed = false, idle = false;
    clock::time_point next_events = clock::now(), idle_since = next_events, next_deletions = next_events;
    // Without the wake-up descriptor the loop falls back to waking once an
    // interval to deliver Qt's events.
    if (server->wake_fd < 0) server->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::unique_ptr<QSocketNotifier> wake;
    if (server->wake_fd >= 0) {
        wake.reset(new QSocketNotifier(server->wake_fd, QSocketNotifier::Read));
        const int fd = server->wake_fd;
        QObject::connect(wake.get(), &QSocketNotifier::activated, [fd]() { drain_wake(fd); });
    }
    for (;;) {
        if (server->state == ZQ_GS_STATE_QUIT) break;
        if (server->state == ZQ_GS_STATE_EXEC) {
            if (!timed) {
                // From now on a pop waits at most one interval. The switch
                // releases the next pop, which the loop simply repeats.
                pmtfifo_set_timeout(server->send_mtfifo, EVENT_INTERVAL);
                timed = true;
                idle = true;  // the windows made so far are shown at once
                idle_since = clock::now();
            }
            // Due when no command came for a whole interval, or when the
            // next turn has come while commands keep coming.
            if (idle || clock::now() >= next_events) {
                clock::time_point start = clock::now();
                process_qt_events();
                clock::time_point end = clock::now();
                // While commands keep coming, the events (mostly paints)
                // take at most about a quarter of the time: a paint that
                // costs more than a third of the interval spaces the next
                // turn further.
                next_events = end + std::max(interval, 3 * (end - start));
                if (server->state == ZQ_GS_STATE_QUIT) break;
                if (idle) deliver_deletions(next_deletions, true);
            }
            if (idle && wake && clock::now() - idle_since >= linger) {
                sleep_in_qt(server);
                if (server->state == ZQ_GS_STATE_QUIT) break;
                // Woken by Qt: its events are delivered, and the loop
                // sleeps again.
                if (pmtfifo_data_available(server->send_mtfifo) == 0) continue;
            }
        }
        void *item = nullptr;
        int rc = pmtfifo_pop(server->send_mtfifo, &item);
        if (rc == PMTFIFO_TIMEOUT && !idle) idle_since = clock::now();
        idle = rc == PMTFIFO_TIMEOUT;
        if (rc == PMTFIFO_ITEM) {
            run_command(server, static_cast<Envelope *>(item));
            deliver_deletions(next_deletions);
        } else if (rc == PMTFIFO_RELEASED) {
            // Before "exec" a release ends the loop; after it the loop ends
            // by the state alone, checked at the top.
            if (!timed) break;
        } else if (rc == PMTFIFO_GONE) {
            zu_die(0, "ZQ_GraphicsServer_run_qt: pmtfifo_pop() error.\n");
        }
    }
    end_loop(server);
}

void ZQ_GraphicsServer_run_modal(ZQ_GraphicsServer *server, const std::function<void()> &run)
{
    // Looked at five times a second while the dialog is open: the loop's
    // end is asked for from other threads, which cannot touch the widgets.
    QTimer watch;
    watch.setInterval(200);
    QObject::connect(&watch, &QTimer::timeout, [server]() {
        if (server->state.load() != ZQ_GS_STATE_QUIT) return;
        for (int n = 0; n < 100; n++) {
            QWidget *modal = QApplication::activeModalWidget();
            if (modal == nullptr) break;
            if (QDialog *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
            else
                modal->close();
        }
    });
    watch.start();
    // The dialog lives on this stack, parented to a window a callback or
    // another thread's command may delete meanwhile: deletions wait, as
    // they do for a nested loop inside a callback, until the loop is left.
    ZQScriptCall modal;
    run();
}

void ZQ_GraphicsServer_destroy(ZQ_GraphicsServer *server)
{
    if (server == nullptr) return;
    // Senders still inside a send (threads of the script as the run ends)
    // were answered when the loop ended and leave at once; new ones are
    // refused. One that has not left within seconds keeps the FIFOs and
    // the record, which the ending process takes with it: freed under it,
    // its wait for a reply read freed memory.
    server->closing.store(true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (server->senders.load() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool alone = server->senders.load() == 0;
    if (alone) {
        pmtfifo_destroy(server->send_mtfifo, nullptr);
        pmtfifo_destroy(server->receive_mtfifo, nullptr);
        // The loop has answered every command: what senders gave up on is
        // nobody's any more.
        for (void *item : server->abandoned) {
            Abandoned *gone = static_cast<Abandoned *>(item);
            delete gone->envelope->reply;
            delete gone->envelope;
            delete gone->command;
            delete gone;
        }
        server->abandoned.clear();
        server->send_mtfifo = server->receive_mtfifo = nullptr;
        // Only now: a sender that saw the loop asleep may write it up to here.
        if (server->wake_fd >= 0) close(server->wake_fd);
        server->wake_fd = -1;
    }
    // Everything of Qt goes before the application: first the windows the
    // commands made (with their children), while the registry can still
    // forget them, then the server's own Qt members. None of it runs the
    // script's code (a shown table would ask for its headers as it hides).
    ZQScriptCall::Destroying destroying;
    if (server->qapp != nullptr) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::vector<QPointer<QWidget>> windows;
        for (const ZQ_GraphicsServer_type &entry : server->items) {
            QWidget *widget = qobject_cast<QWidget *>(ZQ_GraphicsServer_item_qobject(entry.type, entry.item));
            if (widget == nullptr) continue;
            QWidget *window = widget->window();
            if (window->parentWidget() == nullptr) windows.emplace_back(window);
        }
        for (QPointer<QWidget> &window : windows) delete window.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    delete server->registry_guard;
    server->registry_guard = nullptr;
    server->items.clear();
    server->viewports.clear();
    delete server->printer;
    server->printer = nullptr;
    server->title.clear();
    delete server->qapp;
    server->qapp = nullptr;
    // Nothing may reach the record through the global once it is gone; the
    // clean-up above still needed it to keep the registry in step.
    if (ZQ_GraphicsServer_server_global == server) ZQ_GraphicsServer_server_global = nullptr;
    // The record itself stays, emptied, kept where it can be found: a thread
    // that read the server's address just before the destruction and sends
    // now finds it closing and is refused, rather than writing freed memory.
    // (The list is never freed: kept to the end of the process, the records
    // stay reachable to a leak check.)
    static std::mutex retired_lock;
    static std::vector<ZQ_GraphicsServer *> *retired = new std::vector<ZQ_GraphicsServer *>();
    std::lock_guard<std::mutex> hold(retired_lock);
    retired->push_back(server);
}

ZQ_GraphicsServer *ZQ_GraphicsServer_create(int argc, char **argv, const char *title,
                                            ZQ_GraphicsServer_script_callback callback)
{
    // The record comes first: the application keeps a reference to its
    // argument count, which must live as long as the application does.
    ZQ_GraphicsServer *server = new ZQ_GraphicsServer();
    server->argc = argc;
    server->argv = argv;
    ZQ_QuietRuntimeDirNotice();
    {
        ZQ_StartingApplication starting(server->argc, server->argv);
        server->qapp = new ServerApplication(server->argc, server->argv);
    }
    ZQ_GraphicsString_init();
    server->printer = new QPrinter(QPrinter::ScreenResolution);
    // The application has taken the whole locale from the environment (and
    // a platform theme may have done so again as it started). Numbers in
    // texts stay the C locale's for all the code the script calls, which
    // reads and writes them in files, settings and commands; messages, file
    // names and input keep the user's locale. Set for the process (threads
    // the script starts take the process locale) and before the script's
    // thread starts; nothing of Qt takes the locale again later.
    setlocale(LC_NUMERIC, "C");
    server->registry_guard = new QObject();
    if (title != nullptr) server->title.append(QString::fromLocal8Bit(title));
    server->item_counter = 0;
    server->qt_thread = pthread_self();
    server->state = ZQ_GS_STATE_INIT;

    server->send_mtfifo = pmtfifo_create(10, 1, 0);
    if (server->send_mtfifo == nullptr) {
        zu_register_error(1, "ZQ_GraphicsServer_create: pmtfifo_create(send_mtfifo) error.\n");
        ZQ_GraphicsServer_destroy(server);
        return nullptr;
    }
    server->receive_mtfifo = pmtfifo_create(10, 1, 0);
    if (server->receive_mtfifo == nullptr) {
        zu_register_error(1, "ZQ_GraphicsServer_create: pmtfifo_create(receive_mtfifo) error.\n");
        ZQ_GraphicsServer_destroy(server);
        return nullptr;
    }

    server->callback = callback;
    ZQ_GraphicsServer_server_global = server;
    int rc = pthread_create(&server->script_thread, nullptr, ZQ_GraphicsServer_run_thread, server);
    if (rc != 0) {
        errno = rc;  // the system text is that of the result, not of errno
        zu_register_error(1, "ZQ_GraphicsServer_create: pthread_create() error.\n");
        ZQ_GraphicsServer_server_global = nullptr;
        ZQ_GraphicsServer_destroy(server);
        return nullptr;
    }
    ZQ_GraphicsServer_run_qt(server);
    return server;
}

void ZQ_GraphicsServer_release(ZQ_GraphicsServer *server)
{
    if (server == nullptr) return;
    pmtfifo_release_block(server->send_mtfifo);
    wake_qt(server);
}

// Key and value texts in pairs up to the first null key; a null value drops
// its key and ends the list.
void ZQ_GraphicsServer_make_config_args(ZQ_GraphicsServer_command *command, va_list ap)
{
    command->config.clear();
    for (;;) {
        const char *key = va_arg(ap, const char *);
        if (key == nullptr) break;
        const char *value = va_arg(ap, const char *);
        if (value == nullptr) break;
        command->config.append(ZQ_GraphicsServer_config_arg(key, value));
    }
}

// "key value" lines: blank lines and lines beginning with "#" are skipped;
// the key ends at the first space, or at the first tab when the line holds
// no space; the rest, trimmed, is the value. Lines of any length are taken
// whole.
void ZQ_GraphicsServer_make_config_args2(ZQ_GraphicsServer_command *command, QStringList *lines)
{
    command->config.clear();
    if (lines == nullptr) return;
    for (const QString &line : *lines) {
        // The pairs decode their texts as UTF-8, so they are encoded so.
        QByteArray bytes = line.toUtf8();
        std::vector<char> buf(bytes.constData(), bytes.constData() + bytes.size() + 1);
        char *text = text_trim(buf.data());
        if (text[0] == '\0' || text[0] == '#') continue;
        char *sep = strchr(text, ' ');
        if (sep == nullptr) sep = strchr(text, '\t');
        if (sep == nullptr) continue;
        *sep = '\0';
        char *value = text_trim(sep + 1);
        command->config.append(ZQ_GraphicsServer_config_arg(text, value));
    }
}

namespace {
// The texts of the last command this thread sent. The Qt thread wrote their
// counts last (a handler that hands a text on takes a reference to it), so
// releasing them costs a transfer between the two cores per text: paid
// while this thread next waits for the Qt thread, instead of before it can
// send. They still go on this thread, which made them; at most one
// command's worth is held, and the rest at the thread's end.
//
// Only the command's texts wait. A reply's texts are mostly texts the Qt
// thread keeps and hands out again (handles, titles): released during the
// wait, they would be taken from the Qt thread just while it needs them.
struct RetiredTexts {
    QString name, handle;
    QStringList args;
    QList<ZQ_GraphicsServer_config_arg> config;
    QList<void *> extra;

    // Takes the command's texts, leaving it empty.
    void take(ZQ_GraphicsServer_command *command)
    {
        release();
        name.swap(command->name);
        handle.swap(command->handle);
        args.swap(command->args);
        config.swap(command->config);
        extra.swap(command->extra);
    }
    void release()
    {
        name.clear();
        handle.clear();
        args.clear();
        config.clear();
        extra.clear();
    }
};
// Per-thread slots, not thread_local objects: noting the latter's
// destructors at a thread's first send allocates, and a failure there ends
// the process.
basekit::ThreadSlot<RetiredTexts> retired_texts_slot;

// The command's texts wait for the next send; without room for them they
// go with the command.
void retire_texts(ZQ_GraphicsServer_command *command) noexcept
{
    try {
        retired_texts_slot.take().take(command);
    } catch (const std::bad_alloc &) {
    }
}
}  // namespace

// Each sending thread's envelope, reused from command to command; one whose
// command was abandoned goes with it, and the thread makes a new one.
static basekit::ThreadPointer<Envelope> own_envelope_slot;
namespace {
// Set while this thread waits for a reply: a send made meanwhile on the
// same thread (from a signal handler that the wait check ran) would wait
// for the sender lock that this thread holds.
thread_local bool in_reply_wait __attribute__((tls_model("initial-exec"))) = false;
}  // namespace

// Frees a reply that belongs to an abandoned command, and the command; true
// when it was one (sender_mutex held).
static bool forget_abandoned(ZQ_GraphicsServer *server, void *item)
{
    for (size_t i = 0; i < server->abandoned.size(); i++) {
        Abandoned *gone = static_cast<Abandoned *>(server->abandoned[i]);
        if (gone->envelope->reply != item) continue;
        delete gone->envelope->reply;
        delete gone->envelope;
        delete gone->command;
        delete gone;
        server->abandoned.erase(server->abandoned.begin() + (long)i);
        return true;
    }
    return false;
}

void ZQ_GraphicsServer_set_wait_check(ZQ_GraphicsServer *server, int (*check)(void))
{
    if (server == nullptr) return;
    server->wait_check.store(check);
    // The reply wait wakes up to ask; a reply still ends it at once.
    if (server->receive_mtfifo != nullptr) pmtfifo_set_timeout(server->receive_mtfifo, check ? 0.1 : 0.0);
}

// Who waits for whom. Unbounded waits between threads:
//  - a script thread waits for the Qt thread: for the sender lock (another
//    script thread holds it while the Qt thread runs its command), for its
//    reply, and in _zqplot_pymainloop; it says so (zu_wait_begin) before it
//    takes the sender lock, so that everything the Qt thread does meanwhile
//    (a table's request reading the event cache, say) knows that a lock
//    this thread holds cannot be let go before the Qt thread is done;
//  - any thread waits for the interpreter lock, which every blocking call
//    of the Python modules lets go;
//  - a script thread or a report procedure waits for the event cache's
//    events lock and for its processing thread.
// The Qt thread never waits without bound for a script thread, a report
// procedure or the events lock: it takes the events lock only in short
// steps that give up when the holder waits for it, or for at most 50 ms
// (the map of events, which then retries), and unregistering a cache
// client waits only for that client's own callback, which only posts an
// event. The Qt thread never sends through the FIFOs: its commands run in
// place.
//
// Delivers a command and leaves it with the caller. A queued command and
// its reply record are made, reused and freed on the sending thread only:
// the Qt thread fills the reply in and hands it back. Objects made on one
// thread and freed on the other cost both threads' allocators and caches a
// hand-over per command. A wait that the server's wait check ends gives the
// command up (-2): the command, its envelope and its reply record then stay
// in flight and the caller gets a new, empty command in their place.
static int deliver_counted(ZQ_GraphicsServer *server, ZQ_GraphicsServer_command *&command,
                           ZQ_GraphicsServer_response **reply);

// A send, counted among the server's senders (see ZQ_GraphicsServer_destroy).
static int deliver(ZQ_GraphicsServer *server, ZQ_GraphicsServer_command *&command,
                   ZQ_GraphicsServer_response **reply)
{
    server->senders.fetch_add(1);
    if (server->closing.load()) {
        server->senders.fetch_sub(1);
        zu_register_error(0, "ZQ_GraphicsServer_send_pvt: the graphics server is gone, '%s' not sent.\n",
                          ZU_ShownValue(command->name.toLocal8Bit().constData()).c_str());
        return -1;
    }
    const int rc = deliver_counted(server, command, reply);
    server->senders.fetch_sub(1);
    return rc;
}

static int deliver_counted(ZQ_GraphicsServer *server, ZQ_GraphicsServer_command *&command,
                           ZQ_GraphicsServer_response **reply)
{
    if (pthread_equal(pthread_self(), server->qt_thread)) {
        // In place: this thread owns the widgets, and may already be inside
        // a handler or a callback.
        delete *reply;
        *reply = new ZQ_GraphicsServer_response();
        int rc = ZQ_GraphicsServer_process(server, command, *reply);
        if (rc < 0) {
            zu_register_error(0, "ZQ_GraphicsServer_send_pvt: %s %s, response error:\n%s\n",
                              ZU_ShownValue(command->name.toLocal8Bit().constData()).c_str(),
                              ZU_ShownValue(command->handle.toLocal8Bit().constData()).c_str(),
                              (*reply)->text.toLocal8Bit().constData());
            return -1;
        }
        return 0;
    }
    if (in_reply_wait) {
        zu_register_error(0, "ZQ_GraphicsServer_send_pvt: '%s' sent while this thread waits for a reply "
                             "(from a signal handler); not sent.\n",
                          ZU_ShownValue(command->name.toLocal8Bit().constData()).c_str());
        return -1;
    }

    Envelope *envelope = own_envelope_slot.get();
    if (envelope == nullptr) {
        envelope = new Envelope();
        if (!own_envelope_slot.set(envelope)) {
            delete envelope;
            throw std::bad_alloc();
        }
    }
    *envelope = Envelope{command, nullptr, command->name.data_ptr(), command->handle.data_ptr()};
    // Said for as long as the reply is awaited, the wait for the sender
    // lock included: a callback that the Qt thread runs meanwhile can tell
    // that this thread cannot let go of what it holds (an event cache's
    // lock, say) before it is done.
    const bool waiting = zu_wait_begin(server->qt_thread) == 0;
    struct WaitEnd {
        bool on;
        ~WaitEnd()
        {
            if (on) zu_wait_end();
        }
    } wait_end{waiting};
    // The sender lock is held by another thread for as long as the Qt thread
    // runs its command (a long table reset, a modal dialog): the wait for
    // it asks the wait check like the wait for the reply, and given up it
    // leaves nothing in flight.
    std::unique_lock<std::timed_mutex> one_sender(server->sender_mutex, std::defer_lock);
    if (!one_sender.try_lock()) {
        while (!one_sender.try_lock_for(std::chrono::milliseconds(100))) {
            int (*check)(void) = server->wait_check.load();
            if (check != nullptr && check() != 0) return -2;
        }
    }
    {
        std::lock_guard<std::mutex> guard(server->end_mutex);
        if (server->state == ZQ_GS_STATE_ENDED) {
            zu_register_error(0, "ZQ_GraphicsServer_send_pvt: command loop has ended, '%s' not sent.\n",
                              ZU_ShownValue(command->name.toLocal8Bit().constData()).c_str());
            return -1;
        }
        // The caller's previous reply, when there is one, is refilled
        // rather than freed here and made anew on the Qt thread; it starts
        // as a fresh reply would.
        ZQ_GraphicsServer_response *record = *reply;
        if (record == nullptr) {
            record = new ZQ_GraphicsServer_response(0, command->name);
        } else {
            record->status = 0;
            record->text = command->name;
            record->list.clear();
        }
        envelope->reply = record;
        if (pmtfifo_push(server->send_mtfifo, envelope) < 0) {
            zu_register_error(0, "ZQ_GraphicsServer_send: pmtfifo_push() error.\n");
            if (record != *reply) delete record;
            return -1;
        }
        wake_qt(server);
        *reply = nullptr;
    }
    if (RetiredTexts *retired = retired_texts_slot.get()) retired->release();
    void *item = nullptr;
    int rc;
    in_reply_wait = true;
    for (;;) {
        rc = pmtfifo_pop(server->receive_mtfifo, &item);
        if (rc == PMTFIFO_ITEM) {
            if (item == envelope->reply) break;
            // The late reply of a command given up before.
            forget_abandoned(server, item);
            continue;
        }
        if (rc != PMTFIFO_RELEASED && rc != PMTFIFO_TIMEOUT) break;
        int (*check)(void) = server->wait_check.load();
        if (rc == PMTFIFO_TIMEOUT && check != nullptr && check() != 0) {
            // Given up: the command stays in flight, and its reply is freed
            // by whichever sender takes it from the FIFO.
            server->abandoned.push_back(new Abandoned{envelope, command});
            own_envelope_slot.set(nullptr);
            command = new ZQ_GraphicsServer_command();
            in_reply_wait = false;
            return -2;
        }
    }
    in_reply_wait = false;
    if (rc != PMTFIFO_ITEM) {
        // Only a FIFO that is gone fails here, and the loop answers every
        // queued command before it ends: nothing holds the envelope any more.
        zu_register_error(0, "ZQ_GraphicsServer_send_pvt: pmtfifo_pop() error.\n");
        return -1;
    }
    *reply = static_cast<ZQ_GraphicsServer_response *>(item);
    if ((*reply)->status == 1) {
        zu_register_error(0, "ZQ_GraphicsServer_send_pvt: %s %s, response error:\n%s\n",
                          ZU_ShownValue(command->name.toLocal8Bit().constData()).c_str(),
                              ZU_ShownValue(command->handle.toLocal8Bit().constData()).c_str(),
                          (*reply)->text.toLocal8Bit().constData());
        return -1;
    }
    return 0;
}

int ZQ_GraphicsServer_send_pvt(ZQ_GraphicsServer *server, ZQ_GraphicsServer_command *command,
                               ZQ_GraphicsServer_response **reply)
{
    int rc = deliver(server, command, reply);
    retire_texts(command);
    delete command;
    return rc;
}

// One spare command record per sending thread, so that a script's commands
// do not each make and free one. Taken while in use: a send from inside a
// handler on the Qt thread gets a record of its own.
static basekit::ThreadPointer<ZQ_GraphicsServer_command> spare_command_slot;

static ZQ_GraphicsServer_command *new_command(QString name, QString handle, QStringList *args)
{
    ZQ_GraphicsServer_command *command = spare_command_slot.get();
    if (command != nullptr) {
        spare_command_slot.set(nullptr);
    } else {
        command = new ZQ_GraphicsServer_command();
    }
    command->name = std::move(name);
    command->handle = std::move(handle);
    if (args != nullptr) command->args = *args;
    return command;
}

// Sends a command made by new_command and keeps its record for the next.
static int send_command(ZQ_GraphicsServer *server, ZQ_GraphicsServer_command *command,
                        ZQ_GraphicsServer_response **reply)
{
    int rc = deliver(server, command, reply);
    retire_texts(command);
    if (spare_command_slot.get() != nullptr || !spare_command_slot.set(command)) delete command;
    return rc;
}

static bool have_server(ZQ_GraphicsServer *server, const char *who)
{
    if (server != nullptr) return true;
    zu_register_error(0, "%s: no graphics server.\n", who);
    return false;
}

int ZQ_GraphicsServer_send(ZQ_GraphicsServer *server, ZQ_GraphicsServer_response **reply, QString name,
                           QString handle, QStringList *args, ...)
{
    if (!have_server(server, "ZQ_GraphicsServer_send")) return -1;
    ZQ_GraphicsServer_command *command = new_command(std::move(name), std::move(handle), args);
    va_list ap;
    va_start(ap, args);
    ZQ_GraphicsServer_make_config_args(command, ap);
    va_end(ap);
    return send_command(server, command, reply);
}

int ZQ_GraphicsServer_send2(ZQ_GraphicsServer *server, ZQ_GraphicsServer_response **reply, QString name,
                            QString handle, QStringList *args, QStringList *config_lines)
{
    if (!have_server(server, "ZQ_GraphicsServer_send2")) return -1;
    ZQ_GraphicsServer_command *command = new_command(std::move(name), std::move(handle), args);
    ZQ_GraphicsServer_make_config_args2(command, config_lines);
    return send_command(server, command, reply);
}

int ZQ_GraphicsServer_send_extra(ZQ_GraphicsServer *server, ZQ_GraphicsServer_response **reply, QString name,
                                 QString handle, QList<void *> extra)
{
    if (!have_server(server, "ZQ_GraphicsServer_send_extra")) return -1;
    ZQ_GraphicsServer_command *command = new_command(std::move(name), std::move(handle), nullptr);
    ZQ_GraphicsServer_make_config_args2(command, nullptr);
    command->extra = std::move(extra);
    return send_command(server, command, reply);
}
