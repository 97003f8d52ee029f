// The _xv module: the event cache's Python face. Scripts create a server on
// a database, clients of it, and read what it holds. Failures are reported
// through the log and give None; no Python exception is ever left behind.
// A handle argument takes only handles of the kind it stands for: one of
// another kind is refused like a text that is no handle at all.
//
// Every call that can wait inside the event cache (for the events lock, for
// room in the command queue, for a whole refresh run) lets the interpreter
// lock go while it waits: the cache's processing thread may be calling a
// client back into Python at that moment and needs the lock to finish.

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include <ctype.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "XV.h"
#include "_xv.h"
#include "pyglue.h"
#include "thread_slot.h"
#include "zelkutil.h"
#include "ZUConfigure.h"

namespace {

PyObject *none()
{
    // A MemoryError a call into Python left goes to the script: a None
    // would say nothing of it.
    if (PyErr_Occurred() != nullptr && PyErr_ExceptionMatches(PyExc_MemoryError)) return nullptr;
    PyErr_Clear();
    Py_RETURN_NONE;
}

// The usage text, then what the Python error set says was wrong (the
// argument that py_parse_args refused, named), as one message.
PyObject *usage_error(const char *usage)
{
    char reason[1024];
    py_usage_reason(usage, reason, sizeof reason);
    zu_complain(0, "%s\n%s", usage, reason);
    Py_RETURN_NONE;
}

PyObject *zero()
{
    return PyLong_FromLong(0);
}

// Every line of a change report is made in a buffer of this size; the
// instance line ("instance ", the text, a newline) bounds the text.
#define XV_REPORT_LINE 512
#define XV_INSTANCE_MAX (XV_REPORT_LINE - 11)

// A client as Python holds it. It stays registered with its server for the
// rest of the process; reports reach Python only once a procedure is
// registered for it. A bound method is held without keeping its object
// alive: once that object is gone the procedure is forgotten and the client
// is never called again.
class PyXVClient : public XVClient {
  public:
    explicit PyXVClient(XVServer *server) : XVClient(server, 1)
    {
        registerWithServer();
    }

    // weak_method: a weakref.WeakMethod whose reference the client takes
    // over, or NULL for a procedure string. Called with the interpreter lock.
    void registerCallback(const std::string &new_proc, const std::string &new_instance, PyObject *weak_method)
    {
        PyObject *old = nullptr;
        {
            std::lock_guard<std::mutex> guard(texts_lock);
            proc = new_proc;
            instance = new_instance;
            old = weak;
            weak = weak_method;
        }
        Py_XDECREF(old);
    }

    // Builds the change report and hands it to the registered procedure, on
    // the thread that ran the refresh.
    void responseCallback(XVResponse response) override
    {
        std::string proc_now, instance_now;
        bool weak_now = false;
        {
            std::lock_guard<std::mutex> guard(texts_lock);
            proc_now = proc;
            instance_now = instance;
            weak_now = weak != nullptr;
        }
        if (proc_now.empty()) return;
        std::string report;
        char line[XV_REPORT_LINE];
        if (!instance_now.empty()) {
            snprintf(line, sizeof line, "instance %s\n", instance_now.c_str());
            report += line;
        }
        snprintf(line, sizeof line, "database_reset %d\n", response.database_reset);
        report += line;
        snprintf(line, sizeof line, "events_changed %d\n", response.events_changed);
        report += line;
        snprintf(line, sizeof line, "detections_changed %d\n", response.detections_changed);
        report += line;
        snprintf(line, sizeof line, "last_modified_event_changed %d\n", response.last_modified_event_changed);
        report += line;
        snprintf(line, sizeof line, "last_modified_event_evid %ld\n", response.last_modified_event_evid);
        report += line;
        report += "expanded_events_changed &Tbl{\n";
        for (long evid : response.expanded_events_changed) {
            snprintf(line, sizeof line, "%ld\n", evid);
            report += line;
        }
        report += "}\n";
        // Reports held back earlier go first, in their order.
        std::vector<std::string> due;
        {
            std::lock_guard<std::mutex> guard(texts_lock);
            due.swap(held_reports);
        }
        due.push_back(report);
        for (size_t i = 0; i < due.size(); i++) {
            int rc = weak_now ? callWeak(due[i]) : python_xv_run_python(proc_now, {due[i]}, nullptr);
            if (rc == -2) {
                // Not called: Ctrl-C or an exit is on its way to the script,
                // which may catch it and go on, or the run is ending. The
                // reports are given with the client's next one.
                std::lock_guard<std::mutex> guard(texts_lock);
                held_reports.insert(held_reports.begin(), due.begin() + (long)i, due.end());
                return;
            }
            // A procedure that ended the run (sys.exit(), Ctrl-C) failed
            // nothing.
            if (rc < 0 && !py_passed_any())
                zu_complain(0, "PyXVClient::responseCallback: python_xv_run_python() error.\n");
        }
    }

  private:
    // The texts are written by the script thread and read by the reporting
    // thread before it takes the interpreter lock; the weak method is only
    // used and released with the interpreter lock held.
    std::mutex texts_lock;
    std::string proc;
    std::string instance;
    PyObject *weak = nullptr;
    // Reports whose procedure was not called while an exception was on its
    // way to the script (oldest first).
    std::vector<std::string> held_reports;

    // Calls the bound method held weakly, or forgets it when its object is
    // gone: 0, -1 when the call failed, -2 when it was not made (see
    // python_xv_run_python).
    int callWeak(const std::string &report)
    {
        if (!Py_IsInitialized() || _Py_IsFinalizing()) return 0;
        PyForeignEntry entry;
        if (!entry.ok()) return 0;
        PyGILState_STATE gil = PyGILState_Ensure();
        PyObject *held = nullptr;
        int rc = 0;
        // A failed allocation here is the procedure's failure: it must not
        // leave this thread (the cache's) holding the interpreter lock.
        try {
            std::string name;
            {
                std::lock_guard<std::mutex> guard(texts_lock);
                held = weak;
                name = proc;
                Py_XINCREF(held);
            }
            // A registration made meanwhile without a weak method is called
            // from the next report on.
            rc = held ? python_xv_run_weak_method(held, name, {report}) : 0;
        } catch (const std::bad_alloc &) {
            PyErr_Clear();
            zu_register_error(1, "PyXVClient::callWeak: out of memory.\n");
            rc = -1;
        }
        if (rc == 1) {
            PyObject *gone = nullptr;
            {
                std::lock_guard<std::mutex> guard(texts_lock);
                if (weak == held) {
                    proc.clear();
                    instance.clear();
                    gone = weak;
                    weak = nullptr;
                }
            }
            Py_XDECREF(gone);
            rc = 0;
        }
        Py_XDECREF(held);
        PyGILState_Release(gil);
        return rc;
    }
};

// The prefixes of the handles this module makes, one per kind of object.
const char SERVER_PREFIX[] = "xvserver:";
const char CLIENT_PREFIX[] = "xvclient:";
const char EVENTS_PREFIX[] = "xvevents:";
const char ORIGINS_PREFIX[] = "xvorigins:";
const char EVENT_PREFIX[] = "xvevent:";
const char DETECTIONS_PREFIX[] = "xvdetections:";

// "O&" converters that accept only a handle of their own kind: a handle of
// another kind fails like an unknown one, so that no function ever takes
// one kind of object for another. The forget_ converters are those of the
// free functions.
#define XV_CONVERTERS(kind, prefix)                                                                                    \
    int kind##_handle(PyObject *h, void *pointer)                                                                      \
    {                                                                                                                  \
        return py_pointer_from_handle_of(h, prefix, pointer);                                                          \
    }                                                                                                                  \
    [[maybe_unused]] int forget_##kind##_handle(PyObject *h, void *pointer)                                            \
    {                                                                                                                  \
        return py_handle_forget_of(h, prefix, pointer);                                                                \
    }

XV_CONVERTERS(server, SERVER_PREFIX)
XV_CONVERTERS(client, CLIENT_PREFIX)
XV_CONVERTERS(events, EVENTS_PREFIX)
XV_CONVERTERS(origins, ORIGINS_PREFIX)
XV_CONVERTERS(event, EVENT_PREFIX)
XV_CONVERTERS(detections, DETECTIONS_PREFIX)

// Runs fn with the interpreter lock released.
template <class F> void unlocked(F fn)
{
    PyModuleCall call;
    py_without_lock(fn);
}

// An object made for the script that will not reach it (see handle): its
// cache's threads stopped, a client off its server before it goes.
template <class T> void let_go(T *object)
{
    delete object;
}
void let_go(XVServer *server)
{
    unlocked([&] { delete server; });
}
void let_go(PyXVClient *client)
{
    if (client == nullptr) return;
    unlocked([&] {
        client->unregister();
        delete client;
    });
}

// The handle the script gets an object just made by. Without memory for
// it the object is let go, as nothing could free it later (a server's
// cache would run for the rest of the process), and none() passes the
// MemoryError on.
template <class T> PyObject *handle(T *object, const char *prefix)
{
    PyObject *h = py_handle_from_pointer(object, prefix);
    if (h != nullptr) return h;
    let_go(object);
    return none();
}

// Servers whose events lock the calling thread took with
// _xv_server_grab_lock and has not let go yet. The lock is not recursive:
// a read that such a script brackets with grab and release must not take it
// a second time.
// A slot, not a thread_local vector: noting the latter's destructor at the
// thread's first use allocates, and a failure there ends the process.
basekit::ThreadSlot<std::vector<const XVServer *>> grabbed_by_script_slot;

bool script_holds_events_lock(const XVServer *server)
{
    const std::vector<const XVServer *> *grabbed = grabbed_by_script_slot.get();
    return grabbed != nullptr && std::find(grabbed->begin(), grabbed->end(), server) != grabbed->end();
}

bool script_holds_events_lock(const XVClient *client)
{
    return script_holds_events_lock(client->xv);
}

// A refresh run in the calling thread takes the events lock: from a thread
// that holds it, it would wait for itself for ever. Refused, with the
// message, instead.
bool refuse_refresh_under_lock(const XVServer *server, const char *cname)
{
    if (!script_holds_events_lock(server)) return false;
    zu_complain(0, "%s: the calling thread holds the events lock of this server; release it with "
                   "_xv_server_release_lock first.\n", cname);
    return true;
}

// Waits for the client's events lock without the interpreter lock (which
// the caller holds): true once taken, false when its holder waits for this
// thread (a script that took it with _xv_server_grab_lock and now waits for
// the graphics thread, which runs this callback), a wait that would never
// end. The holder can begin to wait at any moment, so the wait is made in
// short steps.
//
// Given interrupted, the wait in the script's thread also looks, every
// tenth of a second, at Python's signals: Ctrl-C, or an exit passed on from
// a callback, ends it (false, interrupted set, the Python exception set).
bool take_events_lock_unless_waited_on(XVClient *client, bool *interrupted = nullptr)
{
    bool taken = false;
    const bool checks = interrupted != nullptr && py_is_wake_thread() != 0;
    PyModuleCall call;
    PyThreadState *state = PyEval_SaveThread();
    // The interpreter lock is taken back before anything thrown here (the
    // first take of a thread's slot that finds no memory) goes on: the
    // caller sets its error, which needs the lock.
    try {
        for (int step = 1;; step++) {
            if ((taken = client->tryGrabEventsLock(0.01))) break;
            if (client->xv->eventsLockHolderWaitsOn(pthread_self())) break;
            if (checks && step % 10 == 0) {
                PyEval_RestoreThread(state);
                state = nullptr;
                const bool signalled = PyErr_CheckSignals() < 0;
                state = PyEval_SaveThread();
                if (signalled) {
                    if (interrupted != nullptr) *interrupted = true;
                    break;
                }
            }
        }
    } catch (...) {
        if (state != nullptr) PyEval_RestoreThread(state);
        throw;
    }
    PyEval_RestoreThread(state);
    return taken;
}

// Reads under the client's events lock; the lock is awaited without the
// interpreter lock, and not taken again when the script holds it. A holder
// that waits for this thread cannot move until the read is done, and keeps
// every writer out meanwhile: the read goes on without the lock.
//
// A wait in the script's thread that Ctrl-C or an exit ends reads nothing:
// the value is an empty one (0, or no object, which the caller gives as
// None) and the exception is raised at the script's next instruction.
template <class F> auto locked_read(XVClient *client, F fn) -> decltype(fn())
{
    if (script_holds_events_lock(client)) return fn();
    bool interrupted = false;
    if (!take_events_lock_unless_waited_on(client, &interrupted)) {
        if (interrupted) {
            py_pass_to_main();
            return decltype(fn())();
        }
        return fn();
    }
    // Let go however the read ends: one that runs out of memory becomes a
    // MemoryError, and must not leave the cache locked.
    struct Release {
        XVClient *client;
        ~Release() { client->releaseEventsLock(); }
    } release{client};
    return fn();
}

// A refresh that failed is no success: its reasons (among them whether the
// cache was left empty) are logged and the result is None. A refresh already
// running elsewhere (11) is no failure. The reasons are what this thread
// queued since serial, when the call began: what earlier calls left in the
// log explains nothing of this failure.
// A failure that lasts is said with its reasons once, by whichever refresh
// met it first (this call or the automatic one); a call that meets it again
// says in one line that it failed for the reason said.
PyObject *refresh_failed(XVServer *server, const char *cname, long serial)
{
    char *reasons = log_take_own_since(serial);
    if (reasons == nullptr || server->refreshFailureIsNew(reasons))
        zu_complain(0, "%s%s: XVServer::refreshEvents() error.\n", reasons ? reasons : "", cname);
    else
        zu_complain(0, "%s: XVServer::refreshEvents() error; the failure said before lasts.\n", cname);
    free(reasons);
    return none();
}

#define XV_FUNCTION(name) PyObject *python_xv_##name(PyObject *, PyObject *args)
#define XV_USAGE(name, arguments) static const char usage[] = "Usage: _xv_" #name arguments

XV_FUNCTION(server_create)
{
    XV_USAGE(server_create, "(dbname, age_ref_now, max_events)");
    const char *dbname = nullptr;
    int age_ref_now = 0, max_events = -1, check_nfs = 1;
    if (!py_parse_args(args, "s|iii", &dbname, &age_ref_now, &max_events, &check_nfs)) return usage_error(usage);
    // The database layer opens an empty name as a database of no tables:
    // the cache would then run, refreshing nothing, for ever.
    if (dbname[0] == '\0') {
        zu_complain(0, "python_xv_server_create: The database name is empty: no database is named.\n");
        return none();
    }
    XVServer *server = nullptr;
    const char *failure = nullptr;
    std::string name(dbname);
    // What the database layer queues on the way (why the database could not
    // be opened) goes out with the failure it explains, not with whatever
    // is reported next.
    const long serial = log_queue_serial();
    // Construction opens the database and runs a first refresh.
    unlocked([&] {
        try {
            server = new XVServer(name, age_ref_now, max_events, check_nfs);
        } catch (const char *text) {
            failure = text;
        } catch (const std::bad_alloc &) {
            failure = "XVServer::XVServer: out of memory.";
        }
    });
    if (server == nullptr) {
        char *reasons = log_take_own_since(serial);
        zu_complain(0, "%spython_xv_server_create: %s\n", reasons ? reasons : "",
                    failure ? failure : "XVServer::XVServer: error.");
        free(reasons);
        return none();
    }
    // The server is made also when its first refresh failed (out of
    // memory, a table that cannot be read): it then holds no events until a
    // later refresh, and the script is told why rather than left with an
    // empty cache and the reason queued.
    char *reasons = log_take_own_since(serial);
    if (reasons == nullptr) {
        delete server;
        return PyErr_NoMemory();
    }
    if (reasons[0] != '\0')
        zu_complain(0, "%spython_xv_server_create: XVServer::refreshEvents() error.\n", reasons);
    free(reasons);
    return handle(server, SERVER_PREFIX);
}

XV_FUNCTION(server_events_auto_refresh)
{
    XV_USAGE(server_events_auto_refresh, "(xvserver_handle, interval)");
    XVServer *server = nullptr;
    double interval = 0.;
    if (!py_parse_args(args, "O&d", server_handle, &server, &interval)) return usage_error(usage);
    // A period that is no number is a slip in the script's arithmetic, not
    // a wish to stop: refused, and the period stays as it was.
    if (std::isnan(interval)) {
        zu_complain(0, "python_xv_server_events_auto_refresh: interval is not a number.\n");
        return usage_error(usage);
    }
    unlocked([&] { server->autoRefreshEvents(interval); });
    return zero();
}

// Only the thread that took the lock lets it go, and only once: unlocking a
// lock that the thread does not hold is undefined.
XV_FUNCTION(server_release_lock)
{
    XV_USAGE(server_release_lock, "(xvclient_handle)");
    PyXVClient *client = nullptr;
    if (!py_parse_args(args, "O&", client_handle, &client)) return usage_error(usage);
    std::vector<const XVServer *> &grabbed_by_script = grabbed_by_script_slot.take();
    auto held = std::find(grabbed_by_script.begin(), grabbed_by_script.end(), client->xv);
    if (held == grabbed_by_script.end()) {
        zu_complain(0, "python_xv_server_release_lock: this thread does not hold the events lock of the "
                       "client's server.\n");
        return none();
    }
    grabbed_by_script.erase(held);
    client->releaseEventsLock();
    return zero();
}

// A second grab by the thread that holds the lock (through any client of
// the same server) would wait for itself for ever.
XV_FUNCTION(server_grab_lock)
{
    XV_USAGE(server_grab_lock, "(xvclient_handle)");
    PyXVClient *client = nullptr;
    if (!py_parse_args(args, "O&", client_handle, &client)) return usage_error(usage);
    if (script_holds_events_lock(client)) {
        zu_complain(0, "python_xv_server_grab_lock: this thread already holds the events lock of the "
                       "client's server.\n");
        return none();
    }
    // Room to note the lock before it is taken: a lock taken and not noted
    // would never be let go.
    std::vector<const XVServer *> &grabbed_by_script = grabbed_by_script_slot.take();
    grabbed_by_script.reserve(grabbed_by_script.size() + 1);
    bool interrupted = false;
    if (!take_events_lock_unless_waited_on(client, &interrupted)) {
        // Ctrl-C, or an exit from a callback: raised here, as time.sleep
        // raises it.
        if (interrupted) return nullptr;
        zu_complain(0, "python_xv_server_grab_lock: the events lock of the client's server is held by a thread "
                       "that waits for this one; it cannot be taken here.\n");
        return none();
    }
    grabbed_by_script.push_back(client->xv);
    return zero();
}

XV_FUNCTION(server_events_refresh)
{
    XV_USAGE(server_events_refresh, "(xvserver_handle[, force])");
    XVServer *server = nullptr;
    int force = 0;
    if (!py_parse_args(args, "O&|i", server_handle, &server, &force)) return usage_error(usage);
    if (refuse_refresh_under_lock(server, "python_xv_server_events_refresh")) return none();
    const long serial = log_queue_serial();
    int rc = 0;
    unlocked([&] { rc = server->refreshEvents(force); });
    if (rc < 0) return refresh_failed(server, "python_xv_server_events_refresh", serial);
    return zero();
}

#define XV_CLIENT_INT(name, arguments, expression)                                                                     \
    XV_FUNCTION(name)                                                                                                  \
    {                                                                                                                  \
        XV_USAGE(name, arguments);                                                                                     \
        PyXVClient *client = nullptr;                                                                                  \
        if (!py_parse_args(args, "O&", client_handle, &client)) return usage_error(usage);                          \
        return PyLong_FromLong((long)(int)locked_read(client, [&] { return (long)(expression); }));                   \
    }

XV_CLIENT_INT(server_events_number, "(xvclient_handle)", client->eventsNumber())
XV_CLIENT_INT(server_events_size, "(xvclient_handle)", client->getEventsSize())
XV_CLIENT_INT(server_detections_number, "(xvclient_handle)", client->detectionsNumber())
XV_CLIENT_INT(server_detections_size, "(xvclient_handle)", client->getDetectionsSize())
XV_CLIENT_INT(server_expanded_events_number, "(xvclient_handle)", client->expandedNumber())
XV_CLIENT_INT(server_expanded_events_size, "(xvclient_handle)", client->getExpandedSize())

XV_FUNCTION(server_last_modified_event_get_evid)
{
    XV_USAGE(server_last_modified_event_get_evid, "(xvclient_handle)");
    PyXVClient *client = nullptr;
    if (!py_parse_args(args, "O&", client_handle, &client)) return usage_error(usage);
    long evid = locked_read(client, [&] { return client->getLastModifiedEvid(); });
    if (evid < 0) {
        zu_complain(0, "python_xv_server_last_modified_event_get_evid: XVClient::getLastModifiedEvid() error\n");
        return none();
    }
    return PyLong_FromLong(evid);
}

XV_FUNCTION(server_set_maxevents)
{
    XV_USAGE(server_set_maxevents, "(xvserver_handle, max_events)");
    XVServer *server = nullptr;
    int max_events = -1;
    if (!py_parse_args(args, "O&|i", server_handle, &server, &max_events)) return usage_error(usage);
    // The new limit is applied by a forced refresh in this thread.
    if (refuse_refresh_under_lock(server, "python_xv_server_set_maxevents")) return none();
    const long serial = log_queue_serial();
    int rc = 0;
    unlocked([&] { rc = server->setMaxEvents(max_events); });
    if (rc < 0) return refresh_failed(server, "python_xv_server_set_maxevents", serial);
    return zero();
}

XV_FUNCTION(client_create)
{
    XV_USAGE(client_create, "(xvserver_handle)");
    XVServer *server = nullptr;
    if (!py_parse_args(args, "O&", server_handle, &server)) return usage_error(usage);
    PyXVClient *client = nullptr;
    // Registration waits while the server hands out a report.
    unlocked([&] { client = new PyXVClient(server); });
    return handle(client, CLIENT_PREFIX);
}

XV_FUNCTION(client_events_refresh)
{
    XV_USAGE(client_events_refresh, "(xvclient_handle[, force])");
    PyXVClient *client = nullptr;
    int force = 0;
    if (!py_parse_args(args, "O&|i", client_handle, &client, &force)) return usage_error(usage);
    // The queue may be full: wait for room without the interpreter lock.
    unlocked([&] {
        if (force)
            client->refreshEventsForce();
        else
            client->refreshEvents();
    });
    return zero();
}

// Whether the procedure text of an object's method ("0x<address>.<name>")
// is too long for the report buffers.
bool object_method_too_long(PyObject *object, const char *name)
{
    char address[32];
    snprintf(address, sizeof address, "0x%lx.", (unsigned long)(uintptr_t)object);
    return strlen(address) + strlen(name) >= 512;
}

XV_FUNCTION(client_register_callback)
{
    XV_USAGE(client_register_callback, "(xvclient_handle, {callback, instance|object, method_name})");
    PyXVClient *client = nullptr;
    PyObject *callback = nullptr;
    const char *text = nullptr;
    if (!py_parse_args(args, "O&O|s", client_handle, &client, &callback, &text))
        return usage_error(usage);
    // The text begins every report as the line "instance <text>", which is
    // made in a buffer of XV_REPORT_LINE bytes: a longer text would be cut
    // there, lose its line end and swallow the report's next key; a line
    // break in it would end the line early and put keys of its own into
    // every report.
    if (text != nullptr && strlen(text) > XV_INSTANCE_MAX) {
        zu_complain(0, "python_xv_client_register_callback: instance text of %zu bytes is longer than %d.\n",
                    strlen(text), XV_INSTANCE_MAX);
        return usage_error(usage);
    }
    if (text != nullptr && strpbrk(text, "\n\r") != nullptr) {
        zu_complain(0, "python_xv_client_register_callback: instance text holds a line break.\n");
        return usage_error(usage);
    }
    std::string proc;
    PyObject *weak = nullptr;
    // The instance line of the reports is the text given: with an object
    // and a method name, the method name (scripts read it on the report's
    // first line to tell their registrations apart).
    std::string instance = text ? text : "";
    if (PyUnicode_Check(callback)) {
        const char *name = PyUnicode_AsUTF8(callback);
        if (name == nullptr) return usage_error(usage);
        proc = name;
        // A name that finds nothing is a slip of the script: said here, not
        // at every report to come; the registration before stays.
        std::string fault = python_xv_proc_fault(proc);
        if (!fault.empty()) {
            zu_complain(0, "python_xv_client_register_callback: callback '%s' cannot be called: %s; nothing "
                           "registered.\n", ZU_ShownValue(name).c_str(), fault.c_str());
            return none();
        }
    } else if (PyCallable_Check(callback)) {
        // A bound method does not keep its object alive; any other
        // callable is kept for the process.
        weak = python_xv_weak_method(callback);
        if (weak != nullptr) {
            char name[64];
            snprintf(name, sizeof name, "0x%lx", (unsigned long)(uintptr_t)weak);
            proc = name;
        } else {
            proc = python_xv_register_proc(callback, nullptr);
        }
    } else if (text == nullptr) {
        zu_complain(0, "python_xv_client_register_callback: Need non-NULL method string.\n");
        return usage_error(usage);
    } else if (object_method_too_long(callback, text)) {
        // Refused for its length below, as it always was.
        proc = python_xv_register_proc(callback, text);
    } else {
        PyObject *method = PyObject_GetAttrString(callback, text);
        const bool callable = method != nullptr && PyCallable_Check(method);
        std::string why = callable ? std::string() : method != nullptr ? "it is not callable" : "";
        if (method == nullptr && PyErr_Occurred()) {
            PyObject *type, *value, *trace;
            PyErr_Fetch(&type, &value, &trace);
            PyErr_NormalizeException(&type, &value, &trace);
            PyObject *str = value ? PyObject_Str(value) : nullptr;
            const char *utf8 = str ? PyUnicode_AsUTF8(str) : nullptr;
            why = std::string(type && PyType_Check(type) ? ((PyTypeObject *)type)->tp_name : "error") +
                  (utf8 ? std::string(": ") + utf8 : std::string());
            Py_XDECREF(str);
            Py_XDECREF(type);
            Py_XDECREF(value);
            Py_XDECREF(trace);
        }
        Py_XDECREF(method);
        PyErr_Clear();
        if (!callable) {
            zu_complain(0, "python_xv_client_register_callback: method '%s' cannot be called: %s; nothing "
                           "registered.\n", ZU_ShownValue(text).c_str(), why.c_str());
            return none();
        }
        proc = python_xv_register_proc(callback, text);
    }
    if (proc.size() >= 512) {
        zu_complain(0, "python_xv_client_register_callback: procedure text too long.\n");
        Py_XDECREF(weak);
        return usage_error(usage);
    }
    client->registerCallback(proc, instance, weak);
    return zero();
}

// The address a handle text of the given kind names, or false (no Python
// error left); a handle of another kind is refused like an unknown one.
bool my_py_pointer_from_handle(const char *text, const char *prefix, void *pointer)
{
    PyObject *h = PyUnicode_FromString(text);
    if (h == nullptr) {
        PyErr_Clear();
        return false;
    }
    int rc = py_pointer_from_handle_of(h, prefix, pointer);
    Py_DECREF(h);
    if (rc != 1) PyErr_Clear();
    return rc == 1;
}

// Reported at once. What earlier calls left queued, on this thread or
// another, is theirs and stays: the handle's lookup queues nothing of its own.
PyObject *bad_handle(const char *cname, const char *text)
{
    zu_complain(0, "%s: Cannot parse handle '%s'\n", cname, ZU_ShownValue(text).c_str());
    return none();
}

PyObject *message_and_usage(const std::string &message, const char *usage)
{
    zu_complain(0, "%s", message.c_str());
    return usage_error(usage);
}

std::string printed(const char *format, const char *cname, int value)
{
    char line[512];
    snprintf(line, sizeof line, format, cname, value);
    return line;
}

// The index of a row or index of a view: false after the message and the
// usage text.
size_t records_of(XVEventsTab *view)
{
    return view->events->size();
}

size_t records_of(XVOriginsTab *view)
{
    return view->origins ? view->origins->size() : 0;
}

// The events view each origins view was made from, null once that events
// view is freed: an origins view points into its events view's snapshot,
// so after that free every call on it is refused but its own free.
// Guarded by the interpreter lock.
std::unordered_map<const XVOriginsTab *, const XVEventsTab *> origins_source;

// Whether a view may be read: false after the message and the usage text.
bool view_usable(XVEventsTab *, const char *, const char *)
{
    return true;
}

bool view_usable(XVOriginsTab *view, const char *cname, const char *usage)
{
    auto found = origins_source.find(view);
    if (found != origins_source.end() && found->second != nullptr) return true;
    message_and_usage(std::string(cname) + ": the events view this origins view was made from has been freed\n",
                      usage);
    return false;
}

template <class View> bool view_index(View *view, int *index, int index_is_row, const char *cname, const char *usage)
{
    if (!view_usable(view, cname, usage)) return false;
    if (index_is_row) {
        if (*index < 0 || (size_t)*index >= view->row_to_index_tab.size()) {
            message_and_usage(printed("%s: Row %d out of range\n", cname, *index), usage);
            return false;
        }
        *index = view->row_to_index_tab[(size_t)*index];
    }
    if (*index < 0 || (size_t)*index >= records_of(view)) {
        message_and_usage(printed("%s: Index %d out of range\n", cname, *index), usage);
        return false;
    }
    return true;
}

XV_FUNCTION(server_events_get)
{
    XV_USAGE(server_events_get, "(xvclient_handle)");
    PyXVClient *client = nullptr;
    if (!py_parse_args(args, "O&", client_handle, &client)) return usage_error(usage);
    // The snapshot copies the live table: under the events lock.
    XVEventsTab *view = locked_read(client, [&] { return new XVEventsTab(client); });
    return handle(view, EVENTS_PREFIX);
}

XV_FUNCTION(events_number)
{
    XV_USAGE(events_number, "(xvevents_handle)");
    XVEventsTab *view = nullptr;
    if (!py_parse_args(args, "O&", events_handle, &view)) return usage_error(usage);
    return PyLong_FromLong((long)view->events->size());
}

XV_FUNCTION(events_size)
{
    XV_USAGE(events_size, "(xvevents_handle)");
    XVEventsTab *view = nullptr;
    if (!py_parse_args(args, "O&", events_handle, &view)) return usage_error(usage);
    return PyLong_FromLong((long)(int)XVServer::getSize(view->events));
}

XV_FUNCTION(events_free)
{
    XV_USAGE(events_free, "(xvevents_handle)");
    XVEventsTab *view = nullptr;
    if (!py_parse_args(args, "O&", forget_events_handle, &view)) return usage_error(usage);
    for (auto &entry : origins_source)
        if (entry.second == view) {
            entry.second = nullptr;
            const_cast<XVOriginsTab *>(entry.first)->origins = nullptr;
        }
    delete view;
    return zero();
}

XV_FUNCTION(event_get)
{
    XV_USAGE(event_get, "({xvclient_handle|xvevents_handle}, index[, index_is_row])");
    const char *text = nullptr;
    int index = 0, index_is_row = 0;
    if (!py_parse_args(args, "si|i", &text, &index, &index_is_row)) return usage_error(usage);
    XVEvent *event = nullptr;
    if (strncmp(text, CLIENT_PREFIX, 9) == 0) {
        PyXVClient *client = nullptr;
        if (!my_py_pointer_from_handle(text, CLIENT_PREFIX, &client)) return bad_handle("python_xv_event_get", text);
        XVEvent copy;
        int rc = locked_read(client, [&] { return client->getEvent(index, copy); });
        if (rc < 0) return message_and_usage(printed("%s: Index %d out of range\n", "python_xv_event_get", index), usage);
        event = new XVEvent(copy);
    } else if (strncmp(text, EVENTS_PREFIX, 9) == 0) {
        XVEventsTab *view = nullptr;
        if (!my_py_pointer_from_handle(text, EVENTS_PREFIX, &view)) return bad_handle("python_xv_event_get", text);
        if (!view_index(view, &index, index_is_row, "python_xv_event_get", usage)) return none();
        event = new XVEvent((*view->events)[(size_t)index]);
    } else {
        return message_and_usage("First argument neither an xvclient_handle nor an xvevents_handle\n", usage);
    }
    return handle(event, EVENT_PREFIX);
}

XV_FUNCTION(event_get_dict)
{
    XV_USAGE(event_get_dict, "(xvevents_handle, index[, index_is_row])");
    XVEventsTab *view = nullptr;
    int index = 0, index_is_row = 0;
    if (!py_parse_args(args, "O&i|i", events_handle, &view, &index, &index_is_row))
        return usage_error(usage);
    if (!view_index(view, &index, index_is_row, "python_xv_event_get_dict", usage)) return none();
    PyObject *dict = python_xv_event2dict(&(*view->events)[(size_t)index]);
    return dict ? dict : none();
}

XV_FUNCTION(event_dict)
{
    XV_USAGE(event_dict, "(xvevent_handle)");
    XVEvent *event = nullptr;
    if (!py_parse_args(args, "O&", event_handle, &event)) return usage_error(usage);
    PyObject *dict = python_xv_event2dict(event);
    return dict ? dict : none();
}

XV_FUNCTION(event_free)
{
    XV_USAGE(event_free, "(xvevent_handle)");
    XVEvent *event = nullptr;
    if (!py_parse_args(args, "O&", forget_event_handle, &event)) return usage_error(usage);
    delete event;
    return zero();
}

XV_FUNCTION(server_last_modified_event_get)
{
    XV_USAGE(server_last_modified_event_get, "(xvclient_handle)");
    PyXVClient *client = nullptr;
    if (!py_parse_args(args, "O&", client_handle, &client)) return usage_error(usage);
    XVEvent copy;
    int rc = locked_read(client, [&] { return client->getLastModifiedEvent(copy); });
    if (rc < 0) {
        zu_complain(0, "python_xv_server_last_modified_event_get: XVClient::getLastModifiedEvent() error\n");
        return none();
    }
    return handle(new XVEvent(copy), EVENT_PREFIX);
}

XV_FUNCTION(server_detections_get)
{
    XV_USAGE(server_detections_get, "(xvclient_handle)");
    PyXVClient *client = nullptr;
    if (!py_parse_args(args, "O&", client_handle, &client)) return usage_error(usage);
    Table<XVDetection> *detections =
        locked_read(client, [&] { return new Table<XVDetection>(client->getDetections()); });
    return handle(detections, DETECTIONS_PREFIX);
}

XV_FUNCTION(detections_number)
{
    XV_USAGE(detections_number, "(xvdetections_handle)");
    Table<XVDetection> *detections = nullptr;
    if (!py_parse_args(args, "O&", detections_handle, &detections)) return usage_error(usage);
    return PyLong_FromLong((long)detections->size());
}

XV_FUNCTION(detections_size)
{
    XV_USAGE(detections_size, "(xvdetections_handle)");
    Table<XVDetection> *detections = nullptr;
    if (!py_parse_args(args, "O&", detections_handle, &detections)) return usage_error(usage);
    return PyLong_FromLong((long)(int)XVServer::getSize(detections));
}

XV_FUNCTION(detections_free)
{
    XV_USAGE(detections_free, "(xvdetections_handle)");
    Table<XVDetection> *detections = nullptr;
    if (!py_parse_args(args, "O&", forget_detections_handle, &detections)) return usage_error(usage);
    delete detections;
    return zero();
}

XV_FUNCTION(detection_get)
{
    XV_USAGE(detection_get, "(xvdetections_handle, index)");
    Table<XVDetection> *detections = nullptr;
    int index = 0;
    if (!py_parse_args(args, "O&i", detections_handle, &detections, &index)) return usage_error(usage);
    if (index < 0 || (size_t)index >= detections->size())
        return message_and_usage(printed("%s: Index %d out of range\n", "python_xv_detection_get", index), usage);
    XVDetection copy = (*detections)[(size_t)index];
    PyObject *dict = python_xv_detection2dict(&copy);
    return dict ? dict : none();
}

// Prints one object, or the differences of two of the same kind, through
// the event cache's dumps; any other combination prints nothing. A record
// dictionary has no dump of its own: only its record type is checked (a
// "type" that is not a string is reported), and nothing is printed.
XV_FUNCTION(print)
{
    XV_USAGE(print, "(object1[, object2])");
    PyObject *first = nullptr, *second = nullptr;
    if (!py_parse_args(args, "O|O", &first, &second)) return usage_error(usage);
    if (PyDict_Check(first)) {
        char type[64];
        const long mark = log_queue_mark();
        if (python_xv_get_object_type(first, type) < 0) log_flush_to_queue_mark(mark);
        return zero();
    }
    if (!PyUnicode_Check(first)) return zero();
    const char *text1 = PyUnicode_AsUTF8(first);
    if (text1 == nullptr) return none();
    const char *text2 = nullptr;
    if (second != nullptr) {
        if (!PyUnicode_Check(second)) return zero();
        text2 = PyUnicode_AsUTF8(second);
        if (text2 == nullptr) return none();
    }
    struct Kind {
        const char *prefix;
        size_t length;
    };
    static const Kind kinds[] = {{EVENTS_PREFIX, 9}, {EVENT_PREFIX, 8}, {DETECTIONS_PREFIX, 13}};
    for (size_t k = 0; k < 3; k++) {
        if (strncmp(text1, kinds[k].prefix, kinds[k].length) != 0) continue;
        if (text2 != nullptr && strncmp(text2, kinds[k].prefix, kinds[k].length) != 0) return zero();
        void *p1 = nullptr, *p2 = nullptr;
        if (!my_py_pointer_from_handle(text1, kinds[k].prefix, &p1)) return bad_handle("python_xv_print", text1);
        if (text2 != nullptr && !my_py_pointer_from_handle(text2, kinds[k].prefix, &p2))
            return bad_handle("python_xv_print", text2);
        fflush(stdout);
        PyObject *out = PySys_GetObject("stdout");
        if (out != nullptr) {
            PyObject *r = PyObject_CallMethod(out, "flush", nullptr);
            Py_XDECREF(r);
            PyErr_Clear();
        }
        if (k == 0) {
            Table<XVEvent> *e1 = static_cast<XVEventsTab *>(p1)->events;
            if (p2)
                XVServer::print(e1, static_cast<XVEventsTab *>(p2)->events, "");
            else
                XVServer::print(e1, "");
        } else if (k == 1) {
            if (p2)
                XVServer::print(static_cast<XVEvent *>(p1), static_cast<XVEvent *>(p2), "");
            else
                XVServer::print(static_cast<XVEvent *>(p1), "");
        } else {
            if (p2)
                XVServer::print(static_cast<Table<XVDetection> *>(p1), static_cast<Table<XVDetection> *>(p2), "");
            else
                XVServer::print(static_cast<Table<XVDetection> *>(p1), "");
        }
        fflush(stdout);
        return zero();
    }
    return zero();
}

// Map look-ups of a view: None without a message outside the map.
#define XV_VIEW_MAP(name, View, converter, arguments, table)                                                           \
    XV_FUNCTION(name)                                                                                                  \
    {                                                                                                                  \
        XV_USAGE(name, arguments);                                                                                     \
        View *view = nullptr;                                                                                          \
        int at = 0;                                                                                                    \
        if (!py_parse_args(args, "O&i", converter, &view, &at)) return usage_error(usage);                          \
        if (!view_usable(view, "python_xv_" #name, usage)) return none();                                              \
        if (at < 0 || (size_t)at >= view->table.size()) return none();                                                 \
        return PyLong_FromLong(view->table[(size_t)at]);                                                               \
    }

XV_VIEW_MAP(events_get_index, XVEventsTab, events_handle, "(xvevents_handle, row)", row_to_index_tab)
XV_VIEW_MAP(events_get_row, XVEventsTab, events_handle, "(xvevents_handle, index)", index_to_row_tab)
XV_VIEW_MAP(origins_get_index, XVOriginsTab, origins_handle, "(xvorigins_handle, row)", row_to_index_tab)
XV_VIEW_MAP(origins_get_row, XVOriginsTab, origins_handle, "(xvorigins_handle, index)", index_to_row_tab)

// Id look-ups of a view: the message and the usage text when not found.
#define XV_VIEW_FIND(name, View, converter, arguments, find, what)                                                     \
    XV_FUNCTION(name)                                                                                                  \
    {                                                                                                                  \
        XV_USAGE(name, arguments);                                                                                     \
        View *view = nullptr;                                                                                          \
        long id = 0;                                                                                                   \
        if (!py_parse_args(args, "O&l", converter, &view, &id)) return usage_error(usage);                          \
        if (!view_usable(view, "python_xv_" #name, usage)) return none();                                              \
        int at = XVClient::find(view, id);                                                                             \
        if (at < 0) {                                                                                                  \
            char line[512];                                                                                            \
            snprintf(line, sizeof line, "python_xv_" #name ": Cannot find " what " %ld\n", id);                        \
            return message_and_usage(line, usage);                                                                     \
        }                                                                                                              \
        return PyLong_FromLong(at);                                                                                    \
    }

XV_VIEW_FIND(events_evid_to_index, XVEventsTab, events_handle, "(xvevents_handle, evid)", findEvidIndex, "evid")
XV_VIEW_FIND(events_evid_to_row, XVEventsTab, events_handle, "(xvevents_handle, evid)", findEvidRow, "evid")
XV_VIEW_FIND(origins_orid_to_index, XVOriginsTab, origins_handle, "(xvorigins_handle, orid)", findOridIndex, "orid")
XV_VIEW_FIND(origins_orid_to_row, XVOriginsTab, origins_handle, "(xvorigins_handle, orid)", findOridRow, "orid")

XV_FUNCTION(events_get_evid)
{
    XV_USAGE(events_get_evid, "(xvevents_handle, index[, index_is_row])");
    XVEventsTab *view = nullptr;
    int index = 0, index_is_row = 0;
    if (!py_parse_args(args, "O&i|i", events_handle, &view, &index, &index_is_row))
        return usage_error(usage);
    if (!view_index(view, &index, index_is_row, "python_xv_events_get_evid", usage)) return none();
    return PyLong_FromLong((*view->events)[(size_t)index].evid);
}

XV_FUNCTION(events_origins_get)
{
    XV_USAGE(events_origins_get, "(xvevents_handle, index[, index_is_row])");
    XVEventsTab *view = nullptr;
    int index = 0, index_is_row = 0;
    if (!py_parse_args(args, "O&i|i", events_handle, &view, &index, &index_is_row))
        return usage_error(usage);
    if (!view_index(view, &index, index_is_row, "python_xv_events_origins_get", usage)) return none();
    // Points into the events view's snapshot: valid until that view is freed.
    XVOriginsTab *origins = new XVOriginsTab(&(*view->events)[(size_t)index].origins);
    PyObject *h = py_handle_from_pointer(origins, ORIGINS_PREFIX);
    if (h == nullptr) {
        delete origins;
        return none();
    }
    origins_source[origins] = view;
    return h;
}

XV_FUNCTION(origins_free)
{
    XV_USAGE(origins_free, "(xvorigins_handle)");
    XVOriginsTab *view = nullptr;
    if (!py_parse_args(args, "O&", forget_origins_handle, &view)) return usage_error(usage);
    origins_source.erase(view);
    delete view;
    return zero();
}

XV_FUNCTION(origins_get_orid)
{
    XV_USAGE(origins_get_orid, "(xvorigins_handle, index[, index_is_row])");
    XVOriginsTab *view = nullptr;
    int index = 0, index_is_row = 0;
    if (!py_parse_args(args, "O&i|i", origins_handle, &view, &index, &index_is_row))
        return usage_error(usage);
    if (!view_index(view, &index, index_is_row, "python_xv_origins_get_orid", usage)) return none();
    return PyLong_FromLong((*view->origins)[(size_t)index].orid);
}

XV_FUNCTION(events_get_value)
{
    XV_USAGE(events_get_value, "(xvclient_handle, xvevents_handle, query)");
    PyXVClient *client = nullptr;
    XVEventsTab *view = nullptr;
    const char *query = nullptr;
    if (!py_parse_args(args, "O&O&s", client_handle, &client, events_handle, &view, &query))
        return usage_error(usage);
    // The value buffer holds a long, a double or a text.
    union {
        long l;
        double d;
        char text[XV_VALUE_SIZE];
    } value;
    memset(&value, 0, sizeof value);
    int type = 0;
    if (client->getValue(view, std::string(query), &type, &value) != 0) {
        // None alone says the path selected nothing in these records; a path
        // that never can is said to be wrong.
        const std::string fault = client->pathFault(query, XVClient::PATH_FROM_EVENTS);
        if (!fault.empty()) zu_complain(0, "python_xv_events_get_value: path '%s': %s.\n", ZU_ShownValue(query).c_str(), fault.c_str());
        return none();
    }
    switch (type) {
    case 3:
        value.text[sizeof value.text - 1] = '\0';
        return PyUnicode_DecodeUTF8(value.text, (Py_ssize_t)strlen(value.text), "surrogateescape");
    case 2: return PyFloat_FromDouble(value.d);
    case 1: return PyLong_FromLong(value.l);
    default: return none();
    }
}

// The words of a text split at white space.
std::vector<std::string> words(const char *text)
{
    std::vector<std::string> out;
    std::string word;
    for (const char *c = text;; c++) {
        if (*c == '\0' || isspace((unsigned char)*c)) {
            if (!word.empty()) out.push_back(word);
            word.clear();
            if (*c == '\0') break;
        } else {
            word += *c;
        }
    }
    return out;
}

// The order of n records by the keys a Python procedure gives them: it is
// looked up once and called once per record (client text, view text,
// index, "None"). Records for which the call fails come first (last when
// reversed), in index order, the reasons staying in the error register; the
// others are ordered by their keys, which must be of one kind (int, bool
// counting as int, float or str), ints within a long and no float NaN. A
// procedure that names nothing callable, or keys that cannot be ordered that
// way, are reported and false returned, so that the view keeps its order: a
// comparison that disagreed with itself would leave the order undefined.
bool python_sort(const char *client_text, const char *view_text, size_t n, const char *proc, int reverse,
                 const char *cname, Table<int> *order)
{
    enum Kind { NONE, INT, FLOAT, TEXT };
    struct Key {
        bool failed = false;
        long l = 0;
        double d = 0.;
        std::string t;
    };
    long serial = log_queue_serial();
    PyObject *function = python_xv_find_proc(proc);
    if (function == nullptr) {
        // One message for the sort, not one failed call per record.
        log_clear_own_since(serial);
        zu_complain(0, "%s: sort procedure '%s' names nothing that can be called; order unchanged.\n", cname, ZU_ShownValue(proc).c_str());
        return false;
    }
    std::vector<Key> keys(n);
    Kind kind = NONE;
    const char *wrong = nullptr;
    size_t i = 0;
    for (; i < n && wrong == nullptr; i++) {
        PyObject *r = nullptr;
        std::vector<std::string> call_args = {client_text, view_text, std::to_string(i), "None"};
        if (python_xv_call_proc(function, proc, call_args, &r) < 0) {
            keys[i].failed = true;
            continue;
        }
        // A number of another type (numpy's int64 or float32) as the int
        // or float it stands for.
        if (!PyUnicode_Check(r)) {
            PyObject *number = py_number(r);
            if (number != nullptr) {
                Py_DECREF(r);
                r = number;
            } else if (PyErr_Occurred()) {
                // Its conversion raised: a key that failed, as when the
                // procedure raised (a Ctrl-C is passed on to the script).
                Py_DECREF(r);
                python_xv_print_error();
                keys[i].failed = true;
                continue;
            }
        }
        Kind k = PyLong_Check(r) ? INT : PyFloat_Check(r) ? FLOAT : PyUnicode_Check(r) ? TEXT : NONE;
        if (k == NONE) {
            wrong = "is not an int, float or str";
        } else if (kind != NONE && k != kind) {
            wrong = "is not of the kind of the keys before it";
        } else if (k == INT) {
            int overflow = 0;
            keys[i].l = PyLong_AsLongAndOverflow(r, &overflow);
            if (overflow != 0) wrong = "is out of the range of a long";
        } else if (k == FLOAT) {
            keys[i].d = PyFloat_AsDouble(r);
            if (keys[i].d != keys[i].d) wrong = "is NaN";
        } else {
            const char *t = PyUnicode_AsUTF8(r);
            if (t == nullptr)
                wrong = "is a str that cannot be read";
            else
                keys[i].t = t;
        }
        Py_DECREF(r);
        PyErr_Clear();
        kind = k;
    }
    Py_XDECREF(function);
    if (wrong != nullptr) {
        zu_complain(0, "%s: sort procedure '%s' gave a key for index %zu that %s; order unchanged.\n", cname, ZU_ShownValue(proc).c_str(),
                    i - 1, wrong);
        return false;
    }
    order->clear();
    for (size_t j = 0; j < n; j++) order->push_back((int)j);
    std::stable_sort(order->begin(), order->end(), [&](int a, int b) {
        const Key &ka = keys[(size_t)a], &kb = keys[(size_t)b];
        if (ka.failed || kb.failed) return ka.failed != kb.failed && (reverse ? kb.failed : ka.failed);
        const Key &x = reverse ? kb : ka, &y = reverse ? ka : kb;
        if (kind == INT) return x.l < y.l;
        if (kind == FLOAT) return x.d < y.d;
        return strcmp(x.t.c_str(), y.t.c_str()) < 0;
    });
    return true;
}

// Display order of a view: identity without a query, by a Python
// procedure for "$" and a procedure string, else the event cache's sort by
// the query.
template <class View>
PyObject *set_sorttab(PyObject *args, const char *usage, const char *cname, const char *view_prefix,
                      void (*identity)(View *, Table<int> *))
{
    const char *client_text = nullptr, *view_text = nullptr, *query = nullptr;
    int reverse = 0;
    if (!py_parse_args(args, "ss|si", &client_text, &view_text, &query, &reverse)) return usage_error(usage);
    PyXVClient *client = nullptr;
    View *view = nullptr;
    if (!my_py_pointer_from_handle(client_text, CLIENT_PREFIX, &client)) return bad_handle(cname, client_text);
    if (!my_py_pointer_from_handle(view_text, view_prefix, &view)) return bad_handle(cname, view_text);
    if (!view_usable(view, cname, usage)) return none();
    if (query == nullptr) {
        identity(view, nullptr);
    } else if (query[0] == '$') {
        Table<int> order;
        if (!python_sort(client_text, view_text, records_of(view), query + 1, reverse, cname, &order)) return none();
        // The procedure may have freed the view, or the events view it was
        // made from (handles are never reused, so the text finds no other).
        View *after = nullptr;
        if (!my_py_pointer_from_handle(view_text, view_prefix, &after) || after != view) {
            zu_complain(0, "%s: the view '%s' was freed by the sort procedure; nothing sorted.\n", cname, ZU_ShownValue(view_text).c_str());
            return none();
        }
        if (!view_usable(view, cname, usage)) return none();
        identity(view, &order);
    } else {
        // A key that can select nothing in any record (a misspelt field)
        // would sort every record as failed, in no order: refused, and the
        // view keeps its order.
        const std::string fault = client->pathFault(
            query, std::is_same<View, XVEventsTab>::value ? XVClient::PATH_FROM_EVENT : XVClient::PATH_FROM_ORIGIN);
        if (!fault.empty()) {
            zu_complain(0, "%s: sort key '%s': %s; order unchanged.\n", cname, ZU_ShownValue(query).c_str(), fault.c_str());
            return none();
        }
        client->sort(view, std::string(query), reverse);
    }
    return zero();
}

XV_FUNCTION(events_set_sorttab)
{
    XV_USAGE(events_set_sorttab, "(xvclient_handle, xvevents_handle[, query, reverse_flag])");
    return set_sorttab<XVEventsTab>(args, usage, "python_xv_events_set_sorttab", EVENTS_PREFIX,
                                    XVClient::setEventsTabs);
}

XV_FUNCTION(origins_set_sorttab)
{
    XV_USAGE(origins_set_sorttab, "(xvclient_handle, xvorigins_handle[, query, reverse_flag])");
    return set_sorttab<XVOriginsTab>(args, usage, "python_xv_origins_set_sorttab", ORIGINS_PREFIX,
                                     XVClient::setOriginsViewTabs);
}

XV_FUNCTION(events_get_value_function)
{
    XV_USAGE(events_get_value_function, "(xvclient_handle, xvevents_handle, function, index[, index_is_row])");
    const char *client_text = nullptr, *view_text = nullptr, *function = nullptr;
    int index = 0, index_is_row = 0;
    if (!py_parse_args(args, "sssi|i", &client_text, &view_text, &function, &index, &index_is_row))
        return usage_error(usage);
    XVEventsTab *view = nullptr;
    if (!my_py_pointer_from_handle(view_text, EVENTS_PREFIX, &view))
        return bad_handle("python_xv_events_get_value_function", view_text);
    if (!view_index(view, &index, index_is_row, "python_xv_events_get_value_function", usage)) return none();
    if (strlen(function) >= 512) return message_and_usage("python_xv_events_get_value_function: function text too long\n", usage);
    std::vector<std::string> parts = words(function);
    if (parts.empty()) return message_and_usage("python_xv_events_get_value_function: empty function text\n", usage);
    std::vector<std::string> call_args = {client_text, view_text, std::to_string(index)};
    call_args.insert(call_args.end(), parts.begin() + 1, parts.end());
    PyObject *result = nullptr;
    if (python_xv_run_python(parts[0], call_args, &result) < 0) return none();
    return result;
}

// A cursor on the client's scratch row of a table, filled with the record
// text of a record dictionary.
XV_FUNCTION(client_get_dbcursor)
{
    XV_USAGE(client_get_dbcursor, "(xvclient_handle, object, table_name)");
    PyXVClient *client = nullptr;
    PyObject *object = nullptr;
    const char *table = nullptr;
    if (!py_parse_args(args, "O&Os", client_handle, &client, &object, &table)) return usage_error(usage);
    char type[64];
    const long mark = log_queue_mark();
    if (python_xv_get_object_type(object, type) < 0) {
        log_flush_to_queue_mark(mark);
        return usage_error(usage);
    }
    // The record kinds and tables that have a record text, and its key.
    static const char *const keys[][2] = {
        {"event:event", "record_event"},
        {"origin:origin", "record_origin"},
        {"origin:origerr", "record_origerr"},
        {"magnitude:netmag", "record_netmag"},
    };
    char key[128];
    snprintf(key, sizeof key, "%s:%s", type, table);
    const char *field = nullptr;
    for (const auto &k : keys)
        if (strcmp(key, k[0]) == 0) field = k[1];
    if (field == nullptr) {
        char line[512];
        snprintf(line, sizeof line, "python_xv_client_get_dbcursor: object['type'] = '%s' not recognized\n", key);
        return message_and_usage(line, usage);
    }
    PyObject *value = PyDict_GetItemString(object, field);
    if (value == nullptr) {
        char line[512];
        snprintf(line, sizeof line, "python_xv_client_get_dbcursor: object dictionary does not contain '%s' key\n",
                 field);
        return message_and_usage(line, usage);
    }
    Py_ssize_t size = 0;
    const char *record = PyUnicode_Check(value) ? PyUnicode_AsUTF8AndSize(value, &size) : nullptr;
    if (record == nullptr) {
        char line[512];
        snprintf(line, sizeof line, "python_xv_client_get_dbcursor: object['%s'] not a string\n", field);
        return message_and_usage(line, usage);
    }
    DbCursor cursor;
    db_invalid_cursor(&cursor);
    long serial = log_queue_serial();
    client->getDbCursor(std::string(table), record, &cursor);
    // The scratch row must now hold exactly that text: a text that is not a
    // row of the table (another length, a line break) was not written, and
    // a cursor on whatever the row held before would be taken for it.
    std::string row((size_t)size + 2, '\0');
    if (strlen(record) != (size_t)size || db_get_record(cursor, &row[0], row.size()) != 0 ||
        strcmp(row.c_str(), record) != 0) {
        log_clear_own_since(serial);
        char line[512];
        snprintf(line, sizeof line, "python_xv_client_get_dbcursor: object['%s'] is not a row of table '%s'\n", field,
                 table);
        return message_and_usage(line, usage);
    }
    PyObject *result = py_from_cursor(cursor);
    return result ? result : none();
}

#define XV_METHOD(name, doc) {"_xv_" #name, py_guarded<python_xv_##name>, METH_VARARGS, doc}

PyMethodDef _xv_methods[] = {
    XV_METHOD(server_create, "Make an event view server object"),
    XV_METHOD(server_events_auto_refresh, "Automatic server refresh events list"),
    XV_METHOD(server_release_lock, "Release server mutex on events vector"),
    XV_METHOD(server_grab_lock, "Grab server mutex on events vector"),
    XV_METHOD(server_events_refresh, "Cause events list refresh in server"),
    XV_METHOD(server_events_number, "Return current number of events in server events list"),
    XV_METHOD(server_events_size, "Return current byte size of events vector in server events list"),
    XV_METHOD(server_events_get, "Get all events from server"),
    XV_METHOD(server_detections_number, "Return current number of detections in server list"),
    XV_METHOD(server_detections_size, "Return current byte size of detections vector in server list"),
    XV_METHOD(server_detections_get, "Get all events detections from server"),
    XV_METHOD(server_last_modified_event_get, "Get most recently modified event from server"),
    XV_METHOD(server_last_modified_event_get_evid, "Get evid of most recently modified event from server"),
    XV_METHOD(server_expanded_events_number, "Return current number of expanded events in server list"),
    XV_METHOD(server_expanded_events_size, "Return current byte size of expanded events map in server list"),
    XV_METHOD(server_set_maxevents, "Set maximum mnumber of events to process"),
    XV_METHOD(client_create, "Make an event view client object"),
    XV_METHOD(client_events_refresh, "Cause events list refresh in server"),
    XV_METHOD(client_register_callback, "Define event view client object callback"),
    XV_METHOD(client_get_dbcursor, "Get a database pointer for a client's table"),
    XV_METHOD(events_number, "Return number of events"),
    XV_METHOD(events_size, "Return byte size of events vector"),
    XV_METHOD(events_free, "Free an events vector object"),
    XV_METHOD(events_get_index, "Get index from a row for an event view"),
    XV_METHOD(events_get_row, "Get row from an index for an event view"),
    XV_METHOD(events_get_value, "Get a value from an event view"),
    XV_METHOD(events_get_value_function, "Get a value from an event view"),
    XV_METHOD(events_get_evid, "Get evid from an events view vector index or row"),
    XV_METHOD(events_set_sorttab, "Set sorting tabs for all events"),
    XV_METHOD(events_evid_to_index, "Return events vector index corresponding to evid"),
    XV_METHOD(events_evid_to_row, "Return events vector row corresponding to evid"),
    XV_METHOD(events_origins_get, "Get origins vector from event"),
    XV_METHOD(origins_free, "Free an origins vector object"),
    XV_METHOD(origins_get_index, "Get index from a row for an origins view"),
    XV_METHOD(origins_get_row, "Get row from an index for an origins view"),
    XV_METHOD(origins_get_orid, "Get orid from an origins view vector index or row"),
    XV_METHOD(origins_orid_to_index, "Return origins vector index corresponding to orid"),
    XV_METHOD(origins_orid_to_row, "Return origins vector row corresponding to orid"),
    XV_METHOD(origins_set_sorttab, "Set sorting tabs for all origins"),
    XV_METHOD(event_get, "Get an event object"),
    XV_METHOD(event_get_dict, "Get an event object as a dictionary"),
    XV_METHOD(event_dict, "Convert an event to a dict"),
    XV_METHOD(event_free, "Free an event object"),
    XV_METHOD(detections_number, "Return number of detections"),
    XV_METHOD(detections_size, "Return byte size of detections vector"),
    XV_METHOD(detections_free, "Free a detections vector object"),
    XV_METHOD(detection_get, "Get a detection"),
    XV_METHOD(print, "Call event view diagnostic print methods"),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef xv_module = {
    PyModuleDef_HEAD_INIT, "_xv", nullptr, -1, _xv_methods, nullptr, nullptr, nullptr, nullptr,
};

} // namespace

PyMODINIT_FUNC PyInit__xv(void)
{
    return PyModule_Create(&xv_module);
}
