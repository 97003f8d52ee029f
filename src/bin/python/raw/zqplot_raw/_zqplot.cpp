// The _zqplot module: each function turns one Python call into one
// graphics-server command and its reply into a Python value. Failures are
// reported through the log and give None; no Python exception is ever
// left behind.
//
// The graphics server, Qt and Python are not linked: their symbols come
// from the process that loads the module (zqpy, or another host that has
// loaded them).

#include "_zqplot.h"
#include "_zqplot_callback.h"
#include "_zqplot_request.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ZQGraphicsServer.h"
#include "pyglue.h"
#include "zelkutil.h"
#include "ZUConfigure.h"

// The request helpers are shared with the module's other sources.
namespace zqplot_request {

// The server the launcher handed over; read by _zqplot_pymainloop only,
// every other function takes the process's server anew for each request.
std::atomic<ZQ_GraphicsServer *> zqpy_server{nullptr};

std::string format(const char *format, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    char small[512];
    va_list ap2;
    va_copy(ap2, ap);
    int n = vsnprintf(small, sizeof small, format, ap2);
    va_end(ap2);
    std::string out;
    if (n >= 0 && (size_t)n < sizeof small) {
        out.assign(small, (size_t)n);
    } else if (n >= 0) {
        out.resize((size_t)n + 1);
        vsnprintf(&out[0], out.size(), format, ap);
        out.resize((size_t)n);
    }
    va_end(ap);
    return out;
}

// Reports at once. A report always ends its line, so that two reports
// never run together.
// Set by a send that failed only because the script is being interrupted
// or ended (see python_zqplot_send_result): the failure lines of that call
// are not printed. Cleared by the next send.
thread_local bool quiet_failure __attribute__((tls_model("initial-exec"))) = false;

void report(const std::string &message)
{
    if (quiet_failure) return;
    if (!message.empty() && message.back() == '\n')
        zu_complain(0, "%s", message.c_str());
    else
        zu_complain(0, "%s\n", message.c_str());
}

std::string utf8(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), (size_t)bytes.size());
}

QString qtext(const char *text)
{
    return QString::fromUtf8(text);
}

// Where in the log the module call this thread is running began.
// Plain numbers in the static thread-local area (initial-exec), like
// quiet_failure: this module is loaded at run time, and a block of its own
// would be allocated at each thread's first use, where the C library ends
// the process when it finds no memory.
thread_local long call_mark __attribute__((tls_model("initial-exec"))) = 0;

// What this call queued in the log (the server's reply, the registry's
// messages), taken out of it: the messages earlier calls left there are
// not this call's failure, and a script that never reads them must not
// see them all again with every later error.
std::string log_messages()
{
    char *text = log_take_own_since(call_mark);
    std::string out = text ? text : "";
    free(text);
    return out;
}

PyObject *none()
{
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

PyObject *text_value(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    PyObject *value = PyUnicode_DecodeUTF8(bytes.constData(), bytes.size(), "surrogateescape");
    return value ? value : none();
}

// A send that reports success without a reply record counts as failed, so
// that nothing reads a reply that is not there.
int python_zqplot_send_result(int rc, Reply &reply, const QString &command)
{
    // A wait given up for Ctrl-C or an exit (which the script's next
    // instruction raises), or a command that the ending loop did not run:
    // the end prints nothing of its own, whichever way it came (a
    // callback's sys.exit(), the end of the script, a closed window or a
    // quit). Until the script ends, its own thread is still told of its
    // commands; a report procedure or another thread is not.
    ZQ_GraphicsServer *server = ZQ_GraphicsServer_get_global();
    const int state = server != nullptr ? server->state.load() : ZQ_GS_STATE_ENDED;
    const bool loop_ending = state == ZQ_GS_STATE_QUIT || state == ZQ_GS_STATE_ENDED;
    quiet_failure = rc == -2 || (rc < 0 && loop_ending && (python_zqplot_exit_under_way() || !py_is_wake_thread()));
    if (quiet_failure) log_messages();
    if (rc >= 0 && reply.record == nullptr) {
        zu_register_error(0, "python_zqplot_send: no reply to '%s'.\n", ZU_ShownValue(utf8(command).c_str()).c_str());
        return -1;
    }
    return rc;
}

// The three forms of a request, each with the interpreter lock released
// while the Qt thread runs the command (it may call Python back meanwhile).
int send(Reply &reply, const QString &command, const QString &target, QStringList *texts)
{
    int rc;
    {
        PyModuleCall call;
        py_without_lock([&]() {
            rc = ZQ_GraphicsServer_send(ZQ_GraphicsServer_get_global(), &reply.record, command, target, texts,
                                        (char *)nullptr);
        });
    }
    return python_zqplot_send_result(rc, reply, command);
}

int send_lines(Reply &reply, const QString &command, const QString &target, QStringList *lines)
{
    int rc;
    {
        PyModuleCall call;
        py_without_lock([&]() {
            rc = ZQ_GraphicsServer_send2(ZQ_GraphicsServer_get_global(), &reply.record, command, target, nullptr,
                                         lines);
        });
    }
    return python_zqplot_send_result(rc, reply, command);
}

int send_pointers(Reply &reply, const QString &command, const QString &target, const QList<void *> &pointers)
{
    int rc;
    {
        PyModuleCall call;
        py_without_lock([&]() {
            rc = ZQ_GraphicsServer_send_extra(ZQ_GraphicsServer_get_global(), &reply.record, command, target,
                                              pointers);
        });
    }
    return python_zqplot_send_result(rc, reply, command);
}

// The failure line of a failed send: the reporting function, the handle or
// word it names, and what the log collected.
PyObject *send_failed(const char *function, const std::string &named)
{
    std::string log = log_messages();
    report(format("%s: ZQ_GraphicsServer_send(%s) error: '%s'", function, ZU_ShownValue(named.c_str()).c_str(), log.c_str()));
    return none();
}

// The type check of the functions that need one: the item must be
// registered and of the required type. wrong_type is the function's own
// message, with one %s for the handle.
bool item_of_type(const char *function, const char *handle, int required, const char *wrong_type)
{
    int type = -1;
    void *item = ZQ_GraphicsServer_get_item(ZQ_GraphicsServer_get_global(), qtext(handle), &type, 0);
    if (item == nullptr) {
        std::string log = log_messages();
        report(format("%s: ZQ_GraphicsServer_get_item(%s) error: '%s'", function, ZU_ShownValue(handle).c_str(), log.c_str()));
        return false;
    }
    if (type != required) {
        std::string message = format(wrong_type, handle);
        report(message);
        return false;
    }
    return true;
}

// One handle argument, an optional type check, one command without texts;
// the result is 0 or the reply text.
PyObject *item_command(PyObject *args, const char *usage, const char *function, int required,
                       const char *wrong_type, const char *command, bool text_result)
{
    const char *handle = nullptr;
    if (!py_parse_args(args, "s", &handle)) return usage_error(usage);
    if (wrong_type != nullptr && !item_of_type(function, handle, required, wrong_type)) return none();
    Reply reply;
    if (send(reply, command, qtext(handle), nullptr) < 0) return send_failed(function, handle);
    return text_result ? text_value(reply.record->text) : zero();
}

// Creators with the parent as their one argument.
PyObject *create_from_parent(PyObject *args, const char *usage, const char *command)
{
    const char *parent = nullptr;
    if (!py_parse_args(args, "s", &parent)) return usage_error(usage);
    return python_zqplot_create_item(qtext(parent), command, nullptr);
}

// The handles the module gave for main windows, by the very object given
// (each a text "mainwindow"), with the handle of that window alone. Every
// main window answers to "mainwindow", the last made replacing the one
// before; a script that kept the object it was given for an earlier window
// still reaches that window through it, or is refused once it is gone,
// never another window. Found by the object's address, so a call costs the
// same however many windows were made; an entry whose object only this
// table still holds can never be passed again and is dropped (see
// note_window_handle), so the table holds the handles the script keeps.
// Read and written with the interpreter's lock held.
std::unordered_map<PyObject *, std::string> &window_handles()
{
    static std::unordered_map<PyObject *, std::string> handles;
    return handles;
}

// Adds a handle given for a main window, first dropping the entries no
// script holds any more once the table has doubled since the last such
// pass (a constant share of work per window made).
void note_window_handle(PyObject *value, const std::string &own)
{
    auto &handles = window_handles();
    static size_t swept_at = 0;
    if (handles.size() >= 2 * swept_at + 16) {
        for (auto it = handles.begin(); it != handles.end();) {
            if (Py_REFCNT(it->first) == 1) {
                Py_DECREF(it->first);
                it = handles.erase(it);
            } else {
                ++it;
            }
        }
        swept_at = handles.size();
    }
    Py_INCREF(value);
    handles.emplace(value, own);
}

// args with every main window handle the module gave turned into that
// window's own handle: a new reference, args itself (with a new
// reference) when there is none, or null on a failure. gone is set when
// one of them names a window that was deleted (args is then returned).
PyObject *own_window_handles(PyObject *args, bool &gone)
{
    const auto &handles = window_handles();
    gone = false;
    PyObject *mapped = nullptr;
    const Py_ssize_t n = args != nullptr && PyTuple_Check(args) ? PyTuple_GET_SIZE(args) : 0;
    for (Py_ssize_t i = 0; i < n && !handles.empty(); i++) {
        PyObject *arg = PyTuple_GET_ITEM(args, i);
        if (!PyUnicode_CheckExact(arg)) continue;
        auto found = handles.find(arg);
        if (found == handles.end()) continue;
        const std::string &mine = found->second;
        const QString own = QString::fromUtf8(mine.data(), (int)mine.size());
        if (!ZQ_GraphicsServer_has_item(ZQ_GraphicsServer_get_global(), own)) {
            gone = true;
            Py_XDECREF(mapped);
            Py_INCREF(args);
            return args;
        }
        if (mapped == nullptr) {
            // A tuple of its own (a slice of the whole would be args).
            if ((mapped = PyTuple_New(n)) == nullptr) return nullptr;
            for (Py_ssize_t j = 0; j < n; j++) {
                PyObject *item = PyTuple_GET_ITEM(args, j);
                Py_INCREF(item);
                PyTuple_SET_ITEM(mapped, j, item);
            }
        }
        PyObject *text = PyUnicode_FromStringAndSize(mine.data(), (Py_ssize_t)mine.size());
        if (text == nullptr) {
            Py_DECREF(mapped);
            return nullptr;
        }
        PyTuple_SetItem(mapped, i, text);  // takes text, drops the old one
    }
    if (mapped != nullptr) return mapped;
    Py_XINCREF(args);
    return args;
}

// "mainwindow" and "frame": the parent, and the close flag when given.
PyObject *create_window(PyObject *args, const char *usage, const char *command)
{
    const char *parent = nullptr;
    int close_window = 0;
    Py_ssize_t n = PyTuple_Size(args);
    QStringList texts;
    if (n == 1) {
        if (!py_parse_args(args, "s", &parent)) return usage_error(usage);
    } else if (n == 2) {
        if (!py_parse_args(args, "si", &parent, &close_window)) return usage_error(usage);
        texts << QString::number(close_window);
    } else {
        return usage_error(usage);
    }
    if (strcmp(command, "mainwindow") != 0) return python_zqplot_create_item(qtext(parent), command, n == 2 ? &texts : nullptr);

    Reply reply;
    if (send(reply, command, qtext(parent), n == 2 ? &texts : nullptr) < 0) {
        std::string log = log_messages();
        report(format("python_zqplot_create_item: ZQ_GraphicsServer_send(%s,%s) error: '%s'", ZU_ShownValue(parent).c_str(),
                      ZU_ShownValue(command).c_str(),
                      log.c_str()));
        return none();
    }
    PyObject *value = text_value(reply.record->text);
    if (value != nullptr && value != Py_None && !reply.record->list.isEmpty())
        note_window_handle(value, utf8(reply.record->list.first()));
    return value;
}

} // namespace zqplot_request

using namespace zqplot_request;

namespace {

// A float as a configure value: the general format with 12 significant
// digits and ".0" after a whole number (locale-free), so that 0.1 + 0.2 is
// sent as 0.3 and not with the noise digits of its shortest round-trip
// form. Where the 12 digits would drop digits the number really has (more
// than the last few bits of rounding noise, as in the epoch seconds of a
// time axis, 1700000000.125), the shortest text that reads back as the same
// number is sent instead: a bound must not move by the formatting.
bool float_text(double value, std::string &text)
{
    char *general = PyOS_double_to_string(value, 'g', 12, Py_DTSF_ADD_DOT_0, nullptr);
    if (general == nullptr) return false;
    double back = PyOS_string_to_double(general, nullptr, nullptr);
    if (back == -1.0 && PyErr_Occurred()) PyErr_Clear();
    double noise = 4.0 * (std::nextafter(std::fabs(value), HUGE_VAL) - std::fabs(value));
    if (back == value || std::fabs(back - value) <= noise) {
        text = general;
        PyMem_Free(general);
        return true;
    }
    PyMem_Free(general);
    char *whole = PyOS_double_to_string(value, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    if (whole == nullptr) return false;
    text = whole;
    PyMem_Free(whole);
    return true;
}

// A Python object as the text repr() gives, for messages (a long one cut
// as refused values are); "?" when it has none.
std::string repr_text(PyObject *value)
{
    PyObject *r = PyObject_Repr(value);
    if (r == nullptr) {
        PyErr_Clear();
        return "?";
    }
    PyObject *bytes = PyUnicode_AsEncodedString(r, "utf-8", "backslashreplace");
    Py_DECREF(r);
    if (bytes == nullptr) {
        PyErr_Clear();
        return "?";
    }
    std::string out = ZU_ShownValue(PyBytes_AS_STRING(bytes));
    Py_DECREF(bytes);
    return out;
}

// Clears the error of a conversion that failed, unless memory ran out:
// that MemoryError is left set for the call to raise, since the value is
// not of the wrong kind.
void clear_unless_short()
{
    if (!PyErr_ExceptionMatches(PyExc_MemoryError)) PyErr_Clear();
}

// A configure value as text: strings unchanged, integers (booleans
// included) in decimal, floats as float_text writes them; another number
// (numpy's int64 or float32) as the int or float py_number makes of it. An integer past
// a long goes in decimal all the same: a double setting takes it as the
// number it is, an int setting refuses it naming the key. False with
// MemoryError set when memory ran out on the way.
bool value_text(PyObject *value, std::string &text)
{
    if (PyUnicode_Check(value)) {
        PyObject *bytes = PyUnicode_AsEncodedString(value, "utf-8", "surrogateescape");
        if (bytes == nullptr) {
            clear_unless_short();
            return false;
        }
        text.assign(PyBytes_AS_STRING(bytes), (size_t)PyBytes_GET_SIZE(bytes));
        Py_DECREF(bytes);
        return true;
    }
    if (PyLong_Check(value)) {
        long number = PyLong_AsLong(value);
        if (number == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            PyObject *digits = PyLong_Type.tp_repr(value);
            if (digits == nullptr) {
                clear_unless_short();
                return false;
            }
            Py_ssize_t size = 0;
            const char *utf = PyUnicode_AsUTF8AndSize(digits, &size);
            if (utf != nullptr) text.assign(utf, (size_t)size);
            Py_DECREF(digits);
            return utf != nullptr;
        }
        text = format("%ld", number);
        return true;
    }
    if (PyFloat_Check(value)) return float_text(PyFloat_AsDouble(value), text);
    // A number of another type (numpy's scalars) as the int or float it
    // stands for.
    PyObject *number = py_number(value);
    if (number == nullptr) return false;
    bool ok = value_text(number, text);
    Py_DECREF(number);
    return ok;
}

// The entries of a geometry reply as integers (base 10), into values;
// false after reporting the first entry that does not convert. A reply
// shorter than asked for fails at its first missing entry, as an empty one.
bool reply_integers(const char *function, const QStringList &list, int count, int *values)
{
    for (int i = 0; i < count; i++) {
        QString entry = i < list.size() ? list[i] : QString();
        bool ok = false;
        values[i] = entry.toInt(&ok, 10);
        if (!ok) {
            report(format("%s: Problem converting %s return value", function, utf8(entry).c_str()));
            return false;
        }
    }
    return true;
}

// The render_as_image flag as the server reads it.
QString image_flag(int render_as_image)
{
    return render_as_image != 0 ? QString("1") : QString("0");
}

// Functions of the module, in the order of the method table.

PyObject *python_zqplot_viewport(PyObject *, PyObject *args)
{
    return create_from_parent(args, "Usage: _zqplot_viewport(parent_handle)", "viewport");
}

PyObject *python_zqplot_getwcoords(PyObject *, PyObject *args)
{
    const char *handle = nullptr;
    double x = 0.0, y = 0.0;
    if (!py_parse_args(args, "sdd", &handle, &x, &y))
        return usage_error("Usage: _zqplot_getwcoords(viewport_handle, x_pixels, y_pixels)");
    if (!item_of_type("python_zqplot_getwcoords", handle, ZQ_GS_VIEWPORT,
                      "python_zqplot_getwcoords: Cannot use %s, need viewport"))
        return none();
    // Written with a decimal point whatever the process locale says.
    QStringList texts{QString::number(x, 'f', 3), QString::number(y, 'f', 3)};
    Reply reply;
    if (send(reply, "getwcoords", qtext(handle), &texts) < 0) return send_failed("python_zqplot_getwcoords", handle);
    double values[2];
    for (int i = 0; i < 2; i++) {
        QString entry = i < reply.record->list.size() ? reply.record->list[i] : QString();
        bool ok = false;
        values[i] = entry.toDouble(&ok);
        if (!ok) {
            report(format("python_zqplot_getwcoords: Problem converting %s return value", utf8(entry).c_str()));
            return none();
        }
    }
    return Py_BuildValue("(dd)", values[0], values[1]);
}

PyObject *python_zqplot_axes(PyObject *, PyObject *args)
{
    return create_from_parent(args, "Usage: _zqplot_axes(master_handle)", "axes");
}

PyObject *python_zqplot_text(PyObject *, PyObject *args)
{
    const char *master = nullptr, *text = nullptr, *x = nullptr, *y = nullptr;
    if (!py_parse_args(args, "ssss", &master, &text, &x, &y))
        return usage_error("Usage: _zqplot_text(master_handle, text, x, y)");
    QStringList texts{qtext(text), qtext(x), qtext(y)};
    return python_zqplot_create_item(qtext(master), "text", &texts);
}

PyObject *python_zqplot_polyline(PyObject *, PyObject *args)
{
    return create_from_parent(args, "Usage: _zqplot_polyline(master_handle)", "polyline");
}

PyObject *python_zqplot_polypoint(PyObject *, PyObject *args)
{
    return create_from_parent(args, "Usage: _zqplot_polypoint(master_handle)", "polypoint");
}

PyObject *python_zqplot_map(PyObject *, PyObject *args)
{
    return create_from_parent(args, "Usage: _zqplot_map(master_handle)", "map");
}

PyObject *python_zqplot_mapevents(PyObject *, PyObject *args)
{
    const char *events = nullptr, *event = nullptr, *origins = nullptr;
    if (!py_parse_args(args, "s|ss", &events, &event, &origins))
        return usage_error("Usage: _zqplot_mapevents(events_vp_handle, [event_vp_handle, [origins_vp_handle]])");
    QStringList texts;
    if (event != nullptr) texts << qtext(event);
    if (origins != nullptr) texts << qtext(origins);
    return python_zqplot_create_item(qtext(events), "mapevents", texts.isEmpty() ? nullptr : &texts);
}

PyObject *python_zqplot_textpopup(PyObject *, PyObject *args)
{
    return create_from_parent(args, "Usage: _zqplot_textpopup(master_handle)", "textpopup");
}

PyObject *python_zqplot_map_setdefaults(PyObject *, PyObject *args)
{
    return item_command(args, "Usage: _zqplot_map_setdefaults(item_handle)", "python_zqplot_map_setdefaults",
                        ZQ_GS_MAP, "python_zqplot_map_setdefaults: %s not a map item.\n", "map_setdefaults", false);
}

PyObject *python_zqplot_map_gettaskbar(PyObject *, PyObject *args)
{
    return item_command(args, "Usage: _zqplot_map_gettaskbar(item_handle)", "python_zqplot_map_gettaskbar",
                        ZQ_GS_MAP, "python_zqplot_map_gettaskbar: %s must be map handle", "map_gettaskbar", true);
}

PyObject *python_zqplot_mapevents_setdefaults(PyObject *, PyObject *args)
{
    return item_command(args, "Usage: _zqplot_mapevents_setdefaults(item_handle)",
                        "python_zqplot_mapevents_setdefaults", ZQ_GS_MAPEVENTS,
                        "python_zqplot_mapevents_setdefaults: %s not a mapevents item.\n", "mapevents_setdefaults",
                        false);
}

PyObject *python_zqplot_mapevents_setdefaults_nort(PyObject *, PyObject *args)
{
    return item_command(args, "Usage: _zqplot_mapevents_setdefaults_nort(item_handle)",
                        "python_zqplot_mapevents_setdefaults_nort", ZQ_GS_MAPEVENTS,
                        "python_zqplot_mapevents_setdefaults_nort: %s not a mapevents item.\n",
                        "mapevents_setdefaults_nort", false);
}

PyObject *python_zqplot_mapevents_seteventview(PyObject *, PyObject *args)
{
    const char *handle = nullptr, *view = nullptr;
    if (!py_parse_args(args, "ss", &handle, &view))
        return usage_error("Usage: _zqplot_mapevents_seteventview(item_handle, xvv_handle)");
    if (!item_of_type("python_zqplot_mapevents_seteventview", handle, ZQ_GS_MAPEVENTS,
                      "python_zqplot_mapevents_seteventview: %s must be mapevents handle"))
        return none();
    // The pointer comes from the handle registry, never from the text, and
    // only from a handle that the event-cache module made for one of its
    // servers: a handle of another kind (a client, a view, an event) stands
    // for an object that is no event cache.
    void *server = nullptr;
    PyObject *text = PyUnicode_FromString(view);
    int rc = text ? py_pointer_from_handle_of(text, "xvserver:", &server) : 0;
    Py_XDECREF(text);
    if (rc != 1) {
        report("python_zqplot_mapevents_seteventview: Cannot parse eventview handle.\n");
        return none();
    }
    Reply reply;
    if (send_pointers(reply, "mapevents_seteventview", qtext(handle), QList<void *>{server}) < 0)
        return send_failed("python_zqplot_mapevents_seteventview", handle);
    return zero();
}

PyObject *python_zqplot_mapevents_refresheventview(PyObject *, PyObject *args)
{
    return item_command(args, "Usage: _zqplot_mapevents_refresheventview(item_handle)",
                        "python_zqplot_mapevents_refresheventview", ZQ_GS_MAPEVENTS,
                        "python_zqplot_mapevents_refresheventview: %s not a mapevents item.\n",
                        "mapevents_refresheventview", false);
}

PyObject *python_zqplot_mapevents_getmap(PyObject *, PyObject *args)
{
    return item_command(args, "Usage: _zqplot_mapevents_getmap(item_handle)", "python_zqplot_mapevents_getmap",
                        ZQ_GS_MAPEVENTS, "python_zqplot_mapevents_getmap: %s must be mapevents handle",
                        "mapevents_getmap", true);
}

PyObject *python_zqplot_mapevents_gettaskbar(PyObject *, PyObject *args)
{
    return item_command(args, "Usage: _zqplot_mapevents_gettaskbar(item_handle)",
                        "python_zqplot_mapevents_gettaskbar", ZQ_GS_MAPEVENTS,
                        "python_zqplot_mapevents_gettaskbar: %s must be mapevents handle", "mapevents_gettaskbar",
                        true);
}

PyObject *python_zqplot_configure(PyObject *, PyObject *args)
{
    Py_ssize_t n = PyTuple_Size(args);
    if (n < 3) return usage_error("Usage: _zqplot_configure(item_handle, key1, value1, ...)");
    PyObject *handle_object = PyTuple_GET_ITEM(args, 0);
    std::string handle;
    if (!PyUnicode_Check(handle_object) || !value_text(handle_object, handle)) {
        // Memory ran out on the way: MemoryError, not a wrong handle.
        if (PyErr_Occurred()) return nullptr;
        report("python_zqplot_config: Cannot parse handle - must be string.");
        return none();
    }
    // A text travels up to its first NUL: what follows would be dropped
    // unsaid, and the rest taken for what was written.
    if (handle.find('\0') != std::string::npos) {
        report(format("python_zqplot_config: Cannot parse handle - must be string. The handle %s holds a NUL "
                      "character.",
                      repr_text(handle_object).c_str()));
        return none();
    }
    // Every pair is converted before anything is sent: one bad pair stops
    // the whole call.
    QStringList lines;
    for (Py_ssize_t i = 1; i < n; i += 2) {
        PyObject *key_object = PyTuple_GET_ITEM(args, i);
        std::string key;
        if (!PyUnicode_Check(key_object) || !value_text(key_object, key)) {
            if (PyErr_Occurred()) return nullptr;
            report("python_zqplot_config: Cannot parse key - must be string.");
            return none();
        }
        if (key.find('\0') != std::string::npos) {
            report(format("python_zqplot_config: Cannot parse key - must be string. The key %s holds a NUL "
                          "character.",
                          repr_text(key_object).c_str()));
            return none();
        }
        // A pair travels as one "key value" line: an empty key would make
        // its value the key, and a blank inside one would make its second
        // word part of the value; no setting has such a name.
        if (key.empty() || key.find_first_of(" \t\n\r\f\v") != std::string::npos) {
            report(format("python_zqplot_config: Cannot parse key. The key %s %s: no setting has such a name.",
                          repr_text(key_object).c_str(), key.empty() ? "is empty" : "holds a blank"));
            return none();
        }
        if (i + 1 >= n) {
            report("python_zqplot_config: Need key-value pairs.");
            return none();
        }
        std::string value;
        PyObject *value_object = PyTuple_GET_ITEM(args, i + 1);
        if (!value_text(value_object, value)) {
            // Raised by the value's own conversion (the script's), or
            // MemoryError where memory ran out: passed on.
            if (PyErr_Occurred()) return nullptr;
            // An int whose decimal digits Python refuses to write (past its
            // limit of digits) is no wrong kind of value.
            if (PyLong_Check(value_object)) {
                report(format("python_zqplot_config: Cannot parse value. The value for %s is an int of %zu bits, "
                              "more digits than Python writes.",
                              ZU_ShownValue(key.c_str()).c_str(), _PyLong_NumBits(value_object)));
                return none();
            }
            report(format("python_zqplot_config: Cannot parse value. The value %s for %s is no text, int or float.",
                          repr_text(value_object).c_str(), ZU_ShownValue(key.c_str()).c_str()));
            return none();
        }
        if (value.find('\0') != std::string::npos) {
            report(format("python_zqplot_config: Cannot parse value. The value %s for %s holds a NUL character.",
                          repr_text(value_object).c_str(), ZU_ShownValue(key.c_str()).c_str()));
            return none();
        }
        // A pair travels as one "key value" line, and a line without a
        // value is no pair: an empty (or blank) value cannot be sent. The
        // call says so rather than leave it out unsaid.
        if (value.find_first_not_of(" \t\n\r\f\v") == std::string::npos) {
            report(format("python_zqplot_config: The value '%s' for %s is empty: nothing is sent for it.",
                          ZU_ShownValue(value.c_str()).c_str(), ZU_ShownValue(key.c_str()).c_str()));
            continue;
        }
        lines << QString::fromUtf8((key + " " + value).c_str());
    }
    Reply reply;
    if (send_lines(reply, "configure", QString::fromUtf8(handle.c_str()), &lines) < 0)
        return send_failed("python_zqplot_configure", handle);
    // Keys the item does not have were skipped: the server names them,
    // and the call says so itself (its result stays 0).
    for (const QString &line : qAsConst(reply.record->list)) report(utf8(line));
    return zero();
}

PyObject *python_zqplot_itemshow(PyObject *, PyObject *args)
{
    return item_command(args, "Usage: _zqplot_itemshow(item_handle)", "python_zqplot_itemshow", 0, nullptr,
                        "itemshow", false);
}

PyObject *python_zqplot_itemhide(PyObject *, PyObject *args)
{
    return item_command(args, "Usage: _zqplot_itemhide(item_handle)", "python_zqplot_itemhide", 0, nullptr,
                        "itemhide", false);
}

PyObject *python_zqplot_setlayer(PyObject *, PyObject *args)
{
    const char *handle = nullptr, *layer = nullptr;
    if (!py_parse_args(args, "ss", &handle, &layer))
        return usage_error("Usage: _zqplot_setlayer(item_handle, layer_name)");
    QStringList texts{qtext(layer)};
    Reply reply;
    if (send(reply, "setlayer", qtext(handle), &texts) < 0) return send_failed("python_zqplot_setlayer", handle);
    return text_value(reply.record->text);
}

PyObject *python_zqplot_setlayervisibility(PyObject *, PyObject *args)
{
    const char *layer = nullptr;
    int visibility = 1;
    if (!py_parse_args(args, "s|i", &layer, &visibility))
        return usage_error("Usage: _zqplot_setlayervisibility(layer_name, visibility)");
    QStringList texts{QString::number(visibility)};
    Reply reply;
    if (send(reply, "setlayervisibility", qtext(layer), &texts) < 0)
        return send_failed("python_zqplot_setlayervisibility", layer);
    // A name that names no layer: the server says so (the result stays 0).
    for (const QString &line : qAsConst(reply.record->list)) report(utf8(line));
    return zero();
}

PyObject *python_zqplot_getviewport(PyObject *, PyObject *args)
{
    return item_command(args, "Usage: _zqplot_getviewport(item_handle)", "python_zqplot_getviewport", 0, nullptr,
                        "getviewport", true);
}

PyObject *python_zqplot_setitemstale(PyObject *, PyObject *args)
{
    return item_command(args, "Usage: _zqplot_setitemstale(item_handle)", "python_zqplot_setitemstale", 0,
                        nullptr, "setitemstale", false);
}

PyObject *python_zqplot_position(PyObject *, PyObject *args)
{
    const char *handle = nullptr;
    int x = 0, y = 0;
    if (!py_parse_args(args, "sii", &handle, &x, &y))
        return usage_error("Usage: _zqplot_position(widget_handle, x, y)");
    QStringList texts{QString::number(x), QString::number(y)};
    Reply reply;
    if (send(reply, "position", qtext(handle), &texts) < 0) return send_failed("python_zqplot_position", handle);
    return zero();
}

PyObject *python_zqplot_getgeometry(PyObject *, PyObject *args)
{
    const char *handle = nullptr;
    if (!py_parse_args(args, "s", &handle)) return usage_error("Usage: _zqplot_getgeometry(widget_handle)");
    Reply reply;
    if (send(reply, "getgeometry", qtext(handle), nullptr) < 0)
        return send_failed("python_zqplot_getgeometry", handle);
    int v[6];
    if (!reply_integers("python_zqplot_getgeometry", reply.record->list, 6, v)) return none();
    return Py_BuildValue("(iiiiii)", v[0], v[1], v[2], v[3], v[4], v[5]);
}

PyObject *python_zqplot_geometry(PyObject *, PyObject *args)
{
    static const char usage[] = "Usage: _zqplot_geometry(widget_handle, [x, y,] w, h, fixed_flag)";
    const char *handle = nullptr;
    int x = 0, y = 0, w = 0, h = 0, fixed = 0;
    QStringList texts;
    Py_ssize_t n = PyTuple_Size(args);
    if (n == 4) {
        if (!py_parse_args(args, "siii", &handle, &w, &h, &fixed)) return usage_error(usage);
        texts << QString::number(w) << QString::number(h);
    } else if (n == 6) {
        if (!py_parse_args(args, "siiiii", &handle, &x, &y, &w, &h, &fixed)) return usage_error(usage);
        texts << QString::number(x) << QString::number(y) << QString::number(w) << QString::number(h);
    } else {
        report("python_zqplot_geometry: Need 4 or 6 arguments");
        return usage_error(usage);
    }
    Reply reply;
    if (send(reply, fixed ? "geometry_fixed" : "geometry", qtext(handle), &texts) < 0)
        return send_failed("python_zqplot_geometry", handle);
    return zero();
}

PyObject *python_zqplot_getscreen(PyObject *, PyObject *args)
{
    int screen = 0;
    if (!py_parse_args(args, "i", &screen)) return usage_error("Usage: _zqplot_getscreen(screen)");
    QStringList texts{QString::number(screen)};
    Reply reply;
    if (send(reply, "getscreen", "root", &texts) < 0) return send_failed("python_zqplot_getscreen", "root");
    // The screen the server used comes first, not the one asked for.
    int v[5];
    if (!reply_integers("python_zqplot_getscreen", reply.record->list, 5, v)) return none();
    return Py_BuildValue("(iiiii)", v[0], v[1], v[2], v[3], v[4]);
}

PyObject *python_zqplot_delete(PyObject *, PyObject *args)
{
    return item_command(args, "Usage: _zqplot_delete(widget)", "python_zqplot_delete", 0, nullptr, "delete", false);
}

PyObject *python_zqplot_show(PyObject *, PyObject *args)
{
    return item_command(args, "Usage: _zqplot_show(widget)", "python_zqplot_show", 0, nullptr, "show", false);
}

PyObject *python_zqplot_hide(PyObject *, PyObject *args)
{
    return item_command(args, "Usage: _zqplot_hide(widget)", "python_zqplot_hide", 0, nullptr, "hide", false);
}

PyObject *python_zqplot_totop(PyObject *, PyObject *args)
{
    return item_command(args, "Usage: _zqplot_totop(widget)", "python_zqplot_totop", 0, nullptr, "totop", false);
}

PyObject *python_zqplot_tobottom(PyObject *, PyObject *args)
{
    return item_command(args, "Usage: _zqplot_tobottom(widget)", "python_zqplot_tobottom", 0, nullptr, "tobottom",
                        false);
}

PyObject *python_zqplot_setstylesheet(PyObject *, PyObject *args)
{
    static const char usage[] = "Usage: _zqplot_setstylesheet([widget], stylesheet)";
    // A style sheet alone is for the whole application.
    const char *widget = "root", *sheet = nullptr;
    Py_ssize_t n = PyTuple_Size(args);
    if (n == 2) {
        if (!py_parse_args(args, "ss", &widget, &sheet)) return usage_error(usage);
    } else if (n == 1) {
        if (!py_parse_args(args, "s", &sheet)) return usage_error(usage);
    } else {
        report("python_zqplot_setstylesheet: Need 1 or 2 arguments");
        return usage_error(usage);
    }
    QStringList texts{qtext(sheet)};
    Reply reply;
    if (send(reply, "setstylesheet", qtext(widget), &texts) < 0)
        return send_failed("python_zqplot_setstylesheet", widget);
    return zero();
}

PyObject *python_zqplot_update(PyObject *, PyObject *args)
{
    return item_command(args, "Usage: _zqplot_update(item_handle)", "python_zqplot_update", 0, nullptr, "update",
                        false);
}

PyObject *python_zqplot_mainwindow(PyObject *, PyObject *args)
{
    return create_window(args, "Usage: _zqplot_mainwindow(parent_handle[, close_window])", "mainwindow");
}

PyObject *python_zqplot_mainwindow_getframe(PyObject *, PyObject *args)
{
    return item_command(args, "Usage: _zqplot_mainwindow_getframe(item_handle)", "python_zqplot_mainwindow_getframe",
                        ZQ_GS_MAINWINDOW, "python_zqplot_mainwindow_getframe: %s must be mainwindow handle",
                        "mainwindow_getframe", true);
}

PyObject *python_zqplot_frame(PyObject *, PyObject *args)
{
    return create_window(args, "Usage: _zqplot_frame(parent_handle[, close_window])", "frame");
}

PyObject *python_zqplot_frame_seteventtransparency(PyObject *, PyObject *args)
{
    return item_command(args, "Usage: _zqplot_frame_seteventtransparency(item_handle)",
                        "python_zqplot_frame_seteventtransparency", ZQ_GS_FRAME,
                        "python_zqplot_frame_seteventtransparency: %s must be frame handle",
                        "frame_seteventtransparency", false);
}

PyObject *python_zqplot_frame_cleareventtransparency(PyObject *, PyObject *args)
{
    return item_command(args, "Usage: _zqplot_frame_cleareventtransparency(item_handle)",
                        "python_zqplot_frame_cleareventtransparency", ZQ_GS_FRAME,
                        "python_zqplot_frame_cleareventtransparency: %s must be frame handle",
                        "frame_cleareventtransparency", false);
}

PyObject *python_zqplot_qtmainloop(PyObject *, PyObject *args)
{
    if (PyTuple_Size(args) != 0) {
        report("python_zqplot_qtmainloop: Need 0 arguments");
        return usage_error("Usage: _zqplot_qtmainloop()");
    }
    // Sent with the lock released like every other request: the loop may
    // already be running Qt's events (a second call), and a callback there
    // must be able to take the lock.
    Reply reply;
    if (send(reply, "exec", "toplevel", nullptr) < 0) return send_failed("python_zqplot_qtmainloop", "toplevel");
    return zero();
}

PyObject *python_zqplot_pymainloop(PyObject *, PyObject *args)
{
    if (PyTuple_Size(args) != 0) {
        report("python_zqplot_pymainloop: Need 0 arguments");
        return usage_error("Usage: _zqplot_pymainloop()");
    }
    // The script waits here for what the Qt thread's callbacks do: said so
    // for them, as while it waits for a reply.
    PyModuleCall call;
    ZQ_GraphicsServer *followed = zqpy_server.load();
    const bool waiting = followed != nullptr && zu_wait_begin(followed->qt_thread) == 0;
    PyThreadState *thread = PyEval_SaveThread();
    for (;;) {
        // A thread still waiting here while Python is being finalised
        // stops looking at the server, which goes soon after.
        if (_Py_IsFinalizing()) break;
        ZQ_GraphicsServer *server = zqpy_server.load();
        if (server != nullptr && server->state.load() == ZQ_GS_STATE_ENDED) break;
        usleep(100000);
        // Python runs its signal handlers and pending calls only between
        // instructions of the script's thread: the wait looks in on them,
        // so that Ctrl-C, or an exit passed on from a callback, ends a
        // script waiting here as it ends one anywhere else.
        PyEval_RestoreThread(thread);
        if (Py_MakePendingCalls() < 0) {
            if (waiting) zu_wait_end();
            return nullptr;
        }
        thread = PyEval_SaveThread();
    }
    PyEval_RestoreThread(thread);
    if (waiting) zu_wait_end();
    return zero();
}

PyObject *python_zqplot_setserver(PyObject *, PyObject *args)
{
    const char *text = nullptr;
    if (!py_parse_args(args, "s", &text)) return usage_error("Usage: _zqplot_setserver(server_address_string)");
    char *end = nullptr;
    unsigned long value = strtoul(text, &end, 0);
    if (*end != '\0') {
        report(format("python_zqplot_setserver: Unable to parse address string '%s'\n", ZU_ShownValue(text).c_str()));
        return none();
    }
    // Only the process's own server is ever followed; an address from
    // anywhere else is refused, and so is no address at all (an empty
    // text or 0): without a server _zqplot_pymainloop could never see it
    // end.
    ZQ_GraphicsServer *server = reinterpret_cast<ZQ_GraphicsServer *>(value);
    if (server == nullptr || server != ZQ_GraphicsServer_get_global()) {
        report(format("python_zqplot_setserver: '%s' is not the address of this process's graphics server\n", ZU_ShownValue(text).c_str()));
        return none();
    }
    zqpy_server.store(server);
    // Ctrl-C and exits from callbacks reach the script's thread while it
    // waits for a reply.
    ZQ_GraphicsServer_set_wait_check(server, python_zqplot_wait_check);
    return zero();
}

PyObject *python_zqplot_print(PyObject *, PyObject *args)
{
    const char *widget = nullptr, *fname = nullptr;
    int render_as_image = 0;
    if (!py_parse_args(args, "s|is", &widget, &render_as_image, &fname))
        return usage_error("Usage: _zqplot_print(widget, [render_as_image, [fname])");
    QStringList texts{image_flag(render_as_image)};
    if (fname != nullptr) texts << qtext(fname);
    Reply reply;
    if (send(reply, "print", qtext(widget), &texts) < 0) return send_failed("python_zqplot_print", widget);
    // A file named as another kind than PDF: the server says so. Read
    // through a const list: a loop over the reply's own list would copy
    // Qt's shared empty one, an allocation after the page is written that
    // could say the print failed over a file written anew.
    for (const QString &line : qAsConst(reply.record->list)) report(utf8(line));
    return zero();
}

PyObject *python_zqplot_printdialog(PyObject *, PyObject *args)
{
    const char *parent = nullptr, *widget = nullptr;
    int render_as_image = 0;
    if (!py_parse_args(args, "ss|i", &parent, &widget, &render_as_image))
        return usage_error("Usage: _zqplot_printdialog(parent_widget, widget[, render_as_image])");
    QStringList texts{image_flag(render_as_image), qtext(widget)};
    Reply reply;
    // The failure line names what was to be printed.
    if (send(reply, "printdialog", qtext(parent), &texts) < 0) return send_failed("python_zqplot_printdialog", widget);
    return zero();
}

PyObject *python_zqplot_pagedialog(PyObject *, PyObject *args)
{
    return item_command(args, "Usage: _zqplot_pagedialog(parent_widget)", "python_zqplot_pagedialog", 0, nullptr,
                        "pagedialog", false);
}

PyObject *python_zqplot_quit(PyObject *, PyObject *)
{
    // Reports nothing: a loop that has ended already needs no request. The
    // loop is marked as ending before the command is queued, which waits
    // for the sender lock behind another thread's command: a long one (a
    // table reset) then calls no more Python and finishes at once.
    ZQ_GraphicsServer *server = ZQ_GraphicsServer_get_global();
    if (server != nullptr) {
        int state = server->state.load();
        while (state != ZQ_GS_STATE_ENDED && state != ZQ_GS_STATE_QUIT &&
               !server->state.compare_exchange_weak(state, ZQ_GS_STATE_QUIT)) {
        }
    }
    long mark = log_queue_mark();
    ZQ_GraphicsServer_response *reply = nullptr;
    {
        PyModuleCall call;
        py_without_lock([&]() { ZQ_GraphicsServer_send(server, &reply, "quit", "toplevel", nullptr, (char *)nullptr); });
    }
    delete reply;
    log_flush_to_queue_mark(mark);
    return zero();
}

// Every function of the module starts its call's part of the log; a call
// made from inside another (a callback run by _zqplot_pymainloop) has its
// own, and the outer one's is back after it.
template <PyObject *(*F)(PyObject *, PyObject *)> PyObject *module_call(PyObject *self, PyObject *args)
{
    struct MarkScope {
        long saved = call_mark;
        MarkScope() { call_mark = log_queue_serial(); }
        ~MarkScope() { call_mark = saved; }
    } mark;
    if (window_handles().empty()) return F(self, args);
    bool gone = false;
    PyObject *own = own_window_handles(args, gone);
    if (own == nullptr) return nullptr;
    if (gone) {
        // Named as the script holds it: its own handle is the module's.
        Py_DECREF(own);
        report("Handle 'mainwindow' not found: the main window it was given for was deleted.");
        return none();
    }
    PyObject *result = F(self, own);
    Py_DECREF(own);
    return result;
}

#define ZQ_METHOD(name, doc) {"_zqplot_" #name, py_guarded<module_call<python_zqplot_##name>>, METH_VARARGS, doc}

PyMethodDef _zqplot_methods[] = {
    ZQ_METHOD(viewport, "Make a zqplot viewport"),
    ZQ_METHOD(getwcoords, "Get world coordinates from a zqplot viewport"),
    ZQ_METHOD(axes, "Make a zqplot axes item"),
    ZQ_METHOD(text, "Make a zqplot text item"),
    ZQ_METHOD(polyline, "Make a zqplot polyline item"),
    ZQ_METHOD(polypoint, "Make a zqplot polypoint item"),
    ZQ_METHOD(map, "Make a zqplot map item"),
    ZQ_METHOD(mapevents, "Make a zqplot mapevents item"),
    ZQ_METHOD(textpopup, "Make a zqplot textpopup item"),
    ZQ_METHOD(map_setdefaults, "Set default parameters for a zqplot map item"),
    ZQ_METHOD(map_gettaskbar, "Get the taskbar for a zqplot map item"),
    ZQ_METHOD(mapevents_setdefaults, "Set default parameters for a zqplot mapevents item"),
    ZQ_METHOD(mapevents_setdefaults_nort, "Set default parameters for a zqplot mapevents item with no rt processing"),
    ZQ_METHOD(mapevents_seteventview, "Set eventview for a zqplot mapevents item"),
    ZQ_METHOD(mapevents_refresheventview, "Refresh eventview for a zqplot mapevents item"),
    ZQ_METHOD(mapevents_getmap, "Get map object from a zqplot mapevents item"),
    ZQ_METHOD(mapevents_gettaskbar, "Get the taskbar for a zqplot mapevents item"),
    ZQ_METHOD(register_callback, "Register a call back function for a zqplot item"),
    ZQ_METHOD(configure, "Configure a zqplot item"),
    ZQ_METHOD(itemshow, "Show a zqplot item"),
    ZQ_METHOD(itemhide, "Hide a zqplot item"),
    ZQ_METHOD(setlayer, "Assign a layer to a zqplot item"),
    ZQ_METHOD(setlayervisibility, "Set visibility of a layer"),
    ZQ_METHOD(getviewport, "Get parent viewport of a zqplot item"),
    ZQ_METHOD(setitemstale, "Flag a layer as stale"),
    ZQ_METHOD(position, "Set a zqplot toplevel position"),
    ZQ_METHOD(getgeometry, "Get a widget geometry"),
    ZQ_METHOD(geometry, "Set a zqplot toplevel geometry"),
    ZQ_METHOD(getscreen, "Get display screen size"),
    ZQ_METHOD(delete, "Delete a zqplot widget"),
    ZQ_METHOD(show, "Show a zqplot widget"),
    ZQ_METHOD(hide, "Hide a zqplot widget"),
    ZQ_METHOD(totop, "Move a zqplot widget to the top of the display stack"),
    ZQ_METHOD(tobottom, "Move a zqplot widget to the bottom of the display stack"),
    ZQ_METHOD(setstylesheet, "set style sheet for a Qt widget"),
    ZQ_METHOD(update, "Update a zqplot widget"),
    ZQ_METHOD(mainwindow, "Make a Qt main window widget"),
    ZQ_METHOD(mainwindow_getframe, "Return a Qt main window widget central widget frame"),
    ZQ_METHOD(frame, "Make a Qt frame widget"),
    ZQ_METHOD(frame_seteventtransparency, "Make Qt frame transparent to events"),
    ZQ_METHOD(frame_cleareventtransparency, "Make Qt frame process events"),
    ZQ_METHOD(gridlayout, "Make a Qt grid layout"),
    ZQ_METHOD(gridlayout_addwidget, "Add a Qt widget to a Qt grid layout"),
    ZQ_METHOD(gridlayout_columnstretch, "Set a Qt grid layout column stretch factor"),
    ZQ_METHOD(gridlayout_rowstretch, "Set a Qt grid layout row stretch factor"),
    ZQ_METHOD(formlayout, "Make a Qt form layout"),
    ZQ_METHOD(formlayout_addrow, "Add a Qt widget to a Qt form layout"),
    ZQ_METHOD(splitter, "Make a Qt splitter frame"),
    ZQ_METHOD(splitter_addwidget, "Add a Qt widget to a Qt splitter frame"),
    ZQ_METHOD(button, "Make a Qt push button widget"),
    ZQ_METHOD(button_text, "Set a Qt push button text"),
    ZQ_METHOD(lineedit, "Make a Qt lineedit widget"),
    ZQ_METHOD(lineedit_text, "Set a Qt lineedit text"),
    ZQ_METHOD(menubar, "Make a Qt menu bar widget"),
    ZQ_METHOD(menu, "Make a Qt menu widget"),
    ZQ_METHOD(menubar_addmenu, "Add a Qt menu to a Qt menu bar widget"),
    ZQ_METHOD(menu_addmenu, "Add a Qt menu to a Qt menu widget"),
    ZQ_METHOD(menu_additem, "Add an Item to a Qt menu widget"),
    ZQ_METHOD(menu_addseparator, "Add a separator to a Qt menu widget"),
    ZQ_METHOD(filedialog, "Make a Qt filedialog widget"),
    ZQ_METHOD(spreadsheet, "Make a Qt tableview widget"),
    ZQ_METHOD(spreadsheet_select_row, "Cause a row to be selected in a Qt tableview widget"),
    ZQ_METHOD(spreadsheet_show_row, "Cause a row to be shown in a Qt tableview widget"),
    ZQ_METHOD(spreadsheet_reset, "Reset a Qt tableview widget"),
    ZQ_METHOD(spreadsheet_sortbycolumn, "Specify a Qt tableview widget sort column"),
    ZQ_METHOD(qtmainloop, "Enter Qt exec loop"),
    ZQ_METHOD(pymainloop, "Enter python main loop"),
    ZQ_METHOD(setserver, "Set ZQ_GraphicsServer"),
    ZQ_METHOD(print, "Make print output"),
    ZQ_METHOD(printdialog, "Make print dialog"),
    ZQ_METHOD(pagedialog, "Make page setup dialog"),
    ZQ_METHOD(quit, "Quit the qt server"),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef zqplot_module = {
    PyModuleDef_HEAD_INIT, "_zqplot", nullptr, -1, _zqplot_methods, nullptr, nullptr, nullptr, nullptr,
};

} // namespace

PyObject *python_zqplot_create_item(QString parent, QString command, QStringList *texts)
{
    Reply reply;
    if (send(reply, command, parent, texts) < 0) {
        std::string log = log_messages();
        report(format("python_zqplot_create_item: ZQ_GraphicsServer_send(%s,%s) error: '%s'", ZU_ShownValue(utf8(parent).c_str()).c_str(),
                      ZU_ShownValue(utf8(command).c_str()).c_str(), log.c_str()));
        return none();
    }
    return text_value(reply.record->text);
}

namespace {

PyObject *close_calls_at_exit(PyObject *, PyObject *)
{
    python_zqplot_close_calls();
    Py_RETURN_NONE;
}

PyMethodDef close_calls_def = {"close_calls", close_calls_at_exit, METH_NOARGS, nullptr};

// When the interpreter begins to end, the Qt thread stops calling Python:
// a table still painting at exit asks nothing and reports nothing.
bool close_calls_when_python_ends()
{
    PyObject *atexit = PyImport_ImportModule("atexit");
    PyObject *function = PyCFunction_New(&close_calls_def, nullptr);
    PyObject *result = atexit && function ? PyObject_CallMethod(atexit, "register", "O", function) : nullptr;
    Py_XDECREF(result);
    Py_XDECREF(function);
    Py_XDECREF(atexit);
    return result != nullptr;
}

} // namespace

PyMODINIT_FUNC PyInit__zqplot(void)
{
    PyObject *module = PyModule_Create(&zqplot_module);
    if (module != nullptr && !close_calls_when_python_ends()) Py_CLEAR(module);
    if (module != nullptr && python_zqplot_install_exit_wake(module) < 0) Py_CLEAR(module);
    return module;
}
