// The _xv module: the event cache's Python face. Scripts create a server on
// a database, clients of it, and read what it holds. Failures are reported
// through the log and give None; no Python exception is ever left behind.
//
// Every call that can wait inside the event cache (for the events lock, for
// room in the command queue, for a whole refresh run) lets the interpreter
// lock go while it waits: the cache's processing thread may be calling a
// client back into Python at that moment and needs the lock to finish.

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include <mutex>
#include <string>

#include "XV.h"
#include "_xv.h"
#include "pyglue.h"
#include "zelkutil.h"

namespace {

PyObject *none()
{
    PyErr_Clear();
    Py_RETURN_NONE;
}

PyObject *usage_error(const char *usage)
{
    PyErr_Clear();
    zu_complain(0, "%s\n", usage);
    Py_RETURN_NONE;
}

PyObject *zero()
{
    return PyLong_FromLong(0);
}

PyObject *handle(void *pointer, const char *prefix)
{
    PyObject *h = py_handle_from_pointer(pointer, prefix);
    if (h == nullptr) return none();
    return h;
}

// A client as Python holds it. It stays registered with its server for the
// rest of the process; reports reach Python only once a procedure is
// registered for it.
class PyXVClient : public XVClient {
  public:
    explicit PyXVClient(XVServer *server) : XVClient(server, 1)
    {
        registerWithServer();
    }

    void registerCallback(const std::string &new_proc, const std::string &new_instance)
    {
        std::lock_guard<std::mutex> guard(texts_lock);
        proc = new_proc;
        instance = new_instance;
    }

    // Builds the change report and hands it to the registered procedure, on
    // the thread that ran the refresh.
    void responseCallback(XVResponse response) override
    {
        std::string proc_now, instance_now;
        {
            std::lock_guard<std::mutex> guard(texts_lock);
            proc_now = proc;
            instance_now = instance;
        }
        if (proc_now.empty()) return;
        std::string report;
        char line[512];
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
        if (python_xv_run_python(proc_now, {report}, nullptr) < 0)
            zu_complain(0, "PyXVClient::responseCallback: python_xv_run_python() error.\n");
    }

  private:
    // The texts are written by the script thread and read by the reporting
    // thread before it takes the interpreter lock.
    std::mutex texts_lock;
    std::string proc;
    std::string instance;
};

// Runs fn with the interpreter lock released.
template <class F> void unlocked(F fn)
{
    Py_BEGIN_ALLOW_THREADS
    fn();
    Py_END_ALLOW_THREADS
}

// Reads under the client's events lock; the lock is awaited without the
// interpreter lock.
template <class F> auto locked_read(XVClient *client, F fn) -> decltype(fn())
{
    unlocked([&] { client->grabEventsLock(); });
    auto value = fn();
    client->releaseEventsLock();
    return value;
}

PyObject *not_available(const char *cname)
{
    // The function is known and its arguments are checked, but its work is
    // not there yet in this build.
    zu_complain(0, "%s: not available.\n", cname);
    return none();
}

#define XV_FUNCTION(name) PyObject *python_xv_##name(PyObject *, PyObject *args)
#define XV_USAGE(name, arguments) static const char usage[] = "Usage: _xv_" #name arguments

XV_FUNCTION(server_create)
{
    XV_USAGE(server_create, "(dbname, age_ref_now, max_events)");
    const char *dbname = nullptr;
    int age_ref_now = 0, max_events = -1, check_nfs = 1;
    if (!PyArg_ParseTuple(args, "s|iii", &dbname, &age_ref_now, &max_events, &check_nfs)) return usage_error(usage);
    XVServer *server = nullptr;
    const char *failure = nullptr;
    std::string name(dbname);
    // Construction opens the database and runs a first refresh.
    unlocked([&] {
        try {
            server = new XVServer(name, age_ref_now, max_events, check_nfs);
        } catch (const char *text) {
            failure = text;
        }
    });
    if (server == nullptr) {
        zu_complain(0, "python_xv_server_create: %s\n", failure ? failure : "XVServer::XVServer: error.");
        return none();
    }
    return handle(server, "xvserver:");
}

XV_FUNCTION(server_events_auto_refresh)
{
    XV_USAGE(server_events_auto_refresh, "(xvserver_handle, interval)");
    XVServer *server = nullptr;
    double interval = 0.;
    if (!PyArg_ParseTuple(args, "O&d", py_pointer_from_handle, &server, &interval)) return usage_error(usage);
    unlocked([&] { server->autoRefreshEvents(interval); });
    return zero();
}

XV_FUNCTION(server_release_lock)
{
    XV_USAGE(server_release_lock, "(xvclient_handle)");
    PyXVClient *client = nullptr;
    if (!PyArg_ParseTuple(args, "O&", py_pointer_from_handle, &client)) return usage_error(usage);
    client->releaseEventsLock();
    return zero();
}

XV_FUNCTION(server_grab_lock)
{
    XV_USAGE(server_grab_lock, "(xvclient_handle)");
    PyXVClient *client = nullptr;
    if (!PyArg_ParseTuple(args, "O&", py_pointer_from_handle, &client)) return usage_error(usage);
    unlocked([&] { client->grabEventsLock(); });
    return zero();
}

XV_FUNCTION(server_events_refresh)
{
    XV_USAGE(server_events_refresh, "(xvserver_handle[, force])");
    XVServer *server = nullptr;
    int force = 0;
    if (!PyArg_ParseTuple(args, "O&|i", py_pointer_from_handle, &server, &force)) return usage_error(usage);
    unlocked([&] { server->refreshEvents(force); });
    return zero();
}

#define XV_CLIENT_INT(name, arguments, expression)                                                                     \
    XV_FUNCTION(name)                                                                                                  \
    {                                                                                                                  \
        XV_USAGE(name, arguments);                                                                                     \
        PyXVClient *client = nullptr;                                                                                  \
        if (!PyArg_ParseTuple(args, "O&", py_pointer_from_handle, &client)) return usage_error(usage);                 \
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
    if (!PyArg_ParseTuple(args, "O&", py_pointer_from_handle, &client)) return usage_error(usage);
    return PyLong_FromLong(locked_read(client, [&] { return client->getLastModifiedEvid(); }));
}

XV_FUNCTION(server_set_maxevents)
{
    XV_USAGE(server_set_maxevents, "(xvserver_handle, max_events)");
    XVServer *server = nullptr;
    int max_events = -1;
    if (!PyArg_ParseTuple(args, "O&|i", py_pointer_from_handle, &server, &max_events)) return usage_error(usage);
    unlocked([&] { server->setMaxEvents(max_events); });
    return zero();
}

XV_FUNCTION(client_create)
{
    XV_USAGE(client_create, "(xvserver_handle)");
    XVServer *server = nullptr;
    if (!PyArg_ParseTuple(args, "O&", py_pointer_from_handle, &server)) return usage_error(usage);
    PyXVClient *client = nullptr;
    // Registration waits while the server hands out a report.
    unlocked([&] { client = new PyXVClient(server); });
    return handle(client, "xvclient:");
}

XV_FUNCTION(client_events_refresh)
{
    XV_USAGE(client_events_refresh, "(xvclient_handle[, force])");
    PyXVClient *client = nullptr;
    int force = 0;
    if (!PyArg_ParseTuple(args, "O&|i", py_pointer_from_handle, &client, &force)) return usage_error(usage);
    // The queue may be full: wait for room without the interpreter lock.
    unlocked([&] {
        if (force)
            client->refreshEventsForce();
        else
            client->refreshEvents();
    });
    return zero();
}

XV_FUNCTION(client_register_callback)
{
    XV_USAGE(client_register_callback, "(xvclient_handle, {callback, instance|object, method_name})");
    PyXVClient *client = nullptr;
    PyObject *callback = nullptr;
    const char *text = nullptr;
    if (!PyArg_ParseTuple(args, "O&O|s", py_pointer_from_handle, &client, &callback, &text))
        return usage_error(usage);
    std::string proc;
    if (PyUnicode_Check(callback)) {
        const char *name = PyUnicode_AsUTF8(callback);
        if (name == nullptr) return usage_error(usage);
        proc = name;
    } else if (PyCallable_Check(callback)) {
        proc = python_xv_register_proc(callback, nullptr);
    } else if (text == nullptr) {
        zu_complain(0, "python_xv_client_register_callback: Need non-NULL method string.\n");
        return usage_error(usage);
    } else {
        proc = python_xv_register_proc(callback, text);
    }
    if (proc.size() >= 512) {
        zu_complain(0, "python_xv_client_register_callback: procedure text too long.\n");
        return usage_error(usage);
    }
    client->registerCallback(proc, text ? text : "");
    return zero();
}

// Functions whose arguments are checked but whose work is still to come.
#define XV_PENDING(name, format, arguments)                                                                            \
    XV_FUNCTION(name)                                                                                                  \
    {                                                                                                                  \
        XV_USAGE(name, arguments);                                                                                     \
        PyObject *a[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};                                                \
        if (!PyArg_ParseTuple(args, format, &a[0], &a[1], &a[2], &a[3], &a[4])) return usage_error(usage);             \
        return not_available("python_xv_" #name);                                                                      \
    }

// Pending functions are parsed with the same counts as their final formats,
// every argument taken as an object for now.
XV_PENDING(server_events_get, "O", "(xvclient_handle)")
XV_PENDING(server_detections_get, "O", "(xvclient_handle)")
XV_PENDING(server_last_modified_event_get, "O", "(xvclient_handle)")
XV_PENDING(client_get_dbcursor, "OOO", "(xvclient_handle, object, table_name)")
XV_PENDING(events_number, "O", "(xvevents_handle)")
XV_PENDING(events_size, "O", "(xvevents_handle)")
XV_PENDING(events_free, "O", "(xvevents_handle)")
XV_PENDING(events_get_index, "OO", "(xvevents_handle, row)")
XV_PENDING(events_get_row, "OO", "(xvevents_handle, index)")
XV_PENDING(events_get_value, "OOO", "(xvclient_handle, xvevents_handle, query)")
XV_PENDING(events_get_value_function, "OOOO|O",
           "(xvclient_handle, xvevents_handle, function, index[, index_is_row])")
XV_PENDING(events_get_evid, "OO|O", "(xvevents_handle, index[, index_is_row])")
XV_PENDING(events_set_sorttab, "OO|OO", "(xvclient_handle, xvevents_handle[, query, reverse_flag])")
XV_PENDING(events_evid_to_index, "OO", "(xvevents_handle, evid)")
XV_PENDING(events_evid_to_row, "OO", "(xvevents_handle, evid)")
XV_PENDING(events_origins_get, "OO|O", "(xvevents_handle, index[, index_is_row])")
XV_PENDING(origins_free, "O", "(xvorigins_handle)")
XV_PENDING(origins_get_index, "OO", "(xvorigins_handle, row)")
XV_PENDING(origins_get_row, "OO", "(xvorigins_handle, index)")
XV_PENDING(origins_get_orid, "OO|O", "(xvorigins_handle, index[, index_is_row])")
XV_PENDING(origins_orid_to_index, "OO", "(xvorigins_handle, orid)")
XV_PENDING(origins_orid_to_row, "OO", "(xvorigins_handle, orid)")
XV_PENDING(origins_set_sorttab, "OO|OO", "(xvclient_handle, xvorigins_handle[, query, reverse_flag])")
XV_PENDING(event_get, "OO|O", "({xvclient_handle|xvevents_handle}, index[, index_is_row])")
XV_PENDING(event_get_dict, "OO|O", "(xvevents_handle, index[, index_is_row])")
XV_PENDING(event_dict, "O", "(xvevent_handle)")
XV_PENDING(event_free, "O", "(xvevent_handle)")
XV_PENDING(detections_number, "O", "(xvdetections_handle)")
XV_PENDING(detections_size, "O", "(xvdetections_handle)")
XV_PENDING(detections_free, "O", "(xvdetections_handle)")
XV_PENDING(detection_get, "OO", "(xvdetections_handle, index)")
XV_PENDING(print, "O|O", "(object1[, object2])")

#define XV_METHOD(name, doc) {"_xv_" #name, python_xv_##name, METH_VARARGS, doc}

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
