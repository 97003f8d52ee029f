// Python callbacks: _zqplot_register_callback ties a Python procedure to an
// item, and the trampolines below are what the graphics server calls on its
// Qt thread when the item fires. A trampoline formats what happened as a
// callback text without the interpreter lock and takes the lock only for
// the call into Python (python_zqplot_run_python), so a callback runs
// whenever the script thread is not running Python code: while it waits
// for a reply, in _zqplot_pymainloop, or in time.sleep.

#include "_zqplot_callback.h"
#include "ZUConfigure.h"

#include <stdlib.h>
#include <string.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <mutex>
#include <string>
#include <unordered_set>

#include "ZQEvent.h"
#include "ZQGlyph.h"
#include "ZQMapevents.h"
#include "ZQViewport.h"
#include "ZqGraphicsServerCallback.h"
#include "_zqplot_request.h"
#include "pyglue.h"
#include "_zqplot_texts.h"
#include "zelkutil.h"
#include "ZUConfigure.h"

using namespace zqplot_request;

namespace {

// The procedure string of one callback argument: a str as it is, a
// callable by its address, any other object by its address and the method
// named by the instance text. The objects keep one reference for the rest
// of the process (python_zqplot_register_proc), so that the address stays
// valid whatever the script drops.
QString procedure_string(PyObject *callback, const char *instance)
{
    if (PyUnicode_Check(callback)) {
        PyObject *bytes = PyUnicode_AsEncodedString(callback, "utf-8", "surrogateescape");
        if (bytes == nullptr) {
            PyErr_Clear();
            return QString();
        }
        QString text = QString::fromUtf8(PyBytes_AS_STRING(bytes), (int)PyBytes_GET_SIZE(bytes));
        Py_DECREF(bytes);
        return text;
    }
    if (PyCallable_Check(callback)) return python_zqplot_register_proc(callback, nullptr);
    return python_zqplot_register_proc(callback, instance);
}

// The callback data text of a pair, kept for the rest of the process: the
// server hands it back with every call and nobody frees it. Equal texts
// share one copy, so a script that registers the same pair again and again
// (or makes table after table with it) adds nothing each time; the set's
// nodes never move, nor are they freed.
std::mutex data_texts_lock;
std::unordered_set<std::string> *data_texts = new std::unordered_set<std::string>;

void *data_text(PyObject *callback, const char *instance)
{
    QByteArray text = (procedure_string(callback, instance) + " " + QString::fromUtf8(instance)).toUtf8();
    std::lock_guard<std::mutex> guard(data_texts_lock);
    const std::string &kept = *data_texts->emplace(text.constData()).first;
    return const_cast<char *>(kept.c_str());
}

// The procedure string and the client string of a data text: its first
// two words. 0 words and 1 word are the two failures of the scan.
int split_data(const char *data, std::string &proc, std::string &client)
{
    if (data == nullptr) return -1;
    const char *blanks = " \t\n\r\f\v";
    const char *p = data + strspn(data, blanks);
    if (*p == '\0') return -1;
    size_t n = strcspn(p, blanks);
    proc.assign(p, n);
    p += n;
    p += strspn(p, blanks);
    if (*p == '\0') return 1;
    n = strcspn(p, blanks);
    client.assign(p, n);
    return 2;
}

// Reports the messages a failed call queued (python_zqplot_run_python
// says there what went wrong) and takes them out of the log, so that a
// procedure that fails on every event does not fill the log.
struct QueuedSince {
    long mark;
    QueuedSince() : mark(log_queue_mark()) {}
    void report_and_drop()
    {
        // This thread's messages from the mark on, and only those: what
        // other calls left queued is neither copied nor reported here.
        char *text = log_take_own_since(mark);
        if (text != nullptr && text[0] != '\0') zu_complain(0, "%s", text);
        free(text);
    }
};

// Steps shared by the trampolines: split the data text (reporting a bad
// one with the trampoline's prefix), call the procedure with the text made
// from the client string, report a failed call. The reply is not used.
template <typename MakeText>
void call_procedure(const char *prefix, void *data, MakeText make_text)
{
    const char *data_text = static_cast<const char *>(data);
    std::string proc, client;
    int words = split_data(data_text, proc, client);
    if (words < 2) {
        // Nothing at all is reported as the failed system call of a scan.
        zu_complain(words < 0 ? 1 : 0, "%sError scanning '%s'\n", prefix, ZU_ShownValue(data_text ? data_text : "").c_str());
        return;
    }
    QString text = make_text(QString::fromUtf8(client.c_str()));
    QueuedSince queued;
    char *reply = nullptr;
    if (python_zqplot_run_python(QString::fromUtf8(proc.c_str()), text, &reply) < 0 &&
        !python_zqplot_calls_closed()) {
        queued.report_and_drop();
        zu_complain(0, "%spython_zqplot_run_python(%s) error.\n", prefix, ZU_ShownValue(data_text).c_str());
    }
    free(reply);
}

// The text of a Python object for a message: its repr() (a long one cut),
// or "?".
std::string shown(PyObject *value)
{
    PyObject *r = PyObject_Repr(value);
    const char *text = r != nullptr ? PyUnicode_AsUTF8(r) : nullptr;
    std::string out = text != nullptr ? ZU_ShownValue(text) : "?";
    Py_XDECREF(r);
    PyErr_Clear();
    return out;
}

}  // namespace

void *python_zqplot_callback_data(PyObject *callback, const char *instance)
{
    return data_text(callback, instance);
}

namespace {

// Whether each dotted part of a name is a Python identifier: a name of
// another form ("3x") is no attribute a script can define.
bool parts_are_identifiers(PyObject *name)
{
    PyObject *dot = PyUnicode_FromString(".");
    PyObject *parts = dot != nullptr ? PyUnicode_Split(name, dot, -1) : nullptr;
    Py_XDECREF(dot);
    if (parts == nullptr) {
        PyErr_Clear();
        return false;
    }
    bool all = true;
    for (Py_ssize_t i = 0; all && i < PyList_GET_SIZE(parts); i++)
        all = PyUnicode_IsIdentifier(PyList_GET_ITEM(parts, i)) == 1;
    Py_DECREF(parts);
    return all;
}

// Resolves a name as a callback's firing does: its first part in
// __main__ (callable, when more parts follow), then each further part an
// attribute of the one before; the last callable. Returns the reason it
// is not, empty when it is; set *own when the look-up raised something
// other than a missing attribute (left pending: the script's own).
std::string unresolved(const char *name, bool *own)
{
    *own = false;
    PyObject *main = PyImport_AddModule("__main__"); // borrowed
    if (main == nullptr) {
        PyErr_Clear();
        return "there is no __main__";
    }
    Py_INCREF(main);
    PyObject *object = main;
    std::string text(name), why;
    size_t from = 0;
    for (bool first = true; why.empty(); first = false) {
        size_t next = text.find('.', from);
        std::string part = text.substr(from, next == std::string::npos ? std::string::npos : next - from);
        PyObject *attribute = PyObject_GetAttrString(object, part.c_str());
        Py_DECREF(object);
        object = attribute;
        if (object == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
                *own = true;
                return "its look-up failed";
            }
            PyErr_Clear();
            why = "no object in __main__ has that name";
        } else if (!PyCallable_Check(object) && (first || next == std::string::npos)) {
            why = "it names no callable in __main__";
        }
        if (next == std::string::npos) break;
        from = next + 1;
    }
    Py_XDECREF(object);
    return why;
}

} // namespace

bool python_zqplot_callback_refused(const char *function, PyObject *callback, const char *instance, bool found_now)
{
    std::string what, why;
    // The instance text is the second word of the data text a callback
    // fires with: empty or with a blank, the procedure is never reached
    // (or is told a word of it).
    if (instance == nullptr || instance[0] == '\0' || strpbrk(instance, " \t\n\r\f\v") != nullptr) {
        what = "callback " + shown(callback);
        why = std::string("its instance '") + ZU_ShownValue(instance != nullptr ? instance : "") +
              "' is empty or holds a blank";
    } else if (PyUnicode_Check(callback)) {
        // A name is looked up in __main__ when the callback fires, so a
        // procedure defined later is found; but a name that no object can
        // have (empty, or with a NUL or a blank, which would also split
        // the data text) never calls anything.
        Py_ssize_t size = 0;
        const char *name = PyUnicode_AsUTF8AndSize(callback, &size);
        if (name == nullptr) {
            PyErr_Clear();
            why = "it cannot be read as UTF-8";
        } else if (size == 0) {
            why = "it is empty";
        } else if (strlen(name) != (size_t)size || strpbrk(name, " \t\n\r\f\v") != nullptr) {
            why = "a name holds no NUL and no blank";
        } else if (name[0] == '.' || name[size - 1] == '.' || strstr(name, "..") != nullptr) {
            // Each part of a dotted name is an attribute of the one before.
            why = "a dotted name has an empty part";
        } else if (!parts_are_identifiers(callback)) {
            why = "a name is Python identifiers joined by dots";
        } else if (found_now) {
            bool own = false;
            why = unresolved(name, &own);
            if (own) return true;
        }
        what = "callback " + shown(callback);
    } else if (!PyCallable_Check(callback)) {
        // An object and the name of its method, as the instance text.
        PyObject *method = instance != nullptr ? PyObject_GetAttrString(callback, instance) : nullptr;
        if (method == nullptr && PyErr_Occurred()) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError) && !PyErr_ExceptionMatches(PyExc_TypeError) &&
                !PyErr_ExceptionMatches(PyExc_ValueError)) {
                // The object's own failure (a Ctrl-C in its __getattr__) is
                // the script's: it stays pending.
                return true;
            }
            PyErr_Clear();
            why = shown(callback) + " has no attribute of that name";
        } else if (method == nullptr) {
            why = "no method name";
        } else if (!PyCallable_Check(method)) {
            why = shown(callback) + "." + ZU_ShownValue(instance) + " is not callable";
        }
        Py_XDECREF(method);
        what = "method '" + ZU_ShownValue(instance) + "'";
    }
    if (why.empty()) return false;
    report(format("%s: %s cannot be called: %s; nothing registered.", function, what.c_str(), why.c_str()));
    return true;
}

void python_zqplot_viewport_callback(void *viewport, ZQEvent *event, void *data)
{
    // The viewport is read on the Qt thread, where it lives, and before
    // Python runs (a procedure may change the interaction).
    int state = viewport ? static_cast<ZQViewport *>(viewport)->par.interaction_state : 0;
    call_procedure("python_zqplot_viewport_callback: ", data, [&](const QString &client) {
        return python_zqplot_viewport_text(state, client, event);
    });
    // The event is this callback's, on every path.
    delete event;
}

int python_zqplot_glyph_callback(ZQGlyph *glyph, ZQEvent *event, void *data)
{
    ZqGlyph *record = glyph ? &glyph->par : nullptr;
    call_procedure("python_zqplot_glytph_callback: ", data, [&](const QString &client) {
        return python_zqplot_glyph_text(client, event, record);
    });
    return 1;
}

void python_zqplot_mapevents_glyph_callback(ZQGlyph *glyph, ZQEvent *event, int kind, int display_mode,
                                            void *data)
{
    ZqGlyph *record = glyph ? &glyph->par : nullptr;
    call_procedure("python_zqplot_mapevents_glytph_callback: ", data, [&](const QString &client) {
        return python_zqplot_mapevents_glyph_text(client, display_mode, event, record, kind);
    });
}

void python_zqplot_mapevents_event_callback(XVEvent *event, int display_mode, void *data)
{
    call_procedure("python_zqplot_mapevents_event_callback: ", data, [&](const QString &client) {
        return python_zqplot_mapevents_event_text(client, display_mode, event);
    });
}

void python_zqplot_mapevents_eventview_callback(ZQXVCallbackEvent *report, void *data)
{
    call_procedure("python_zqplot_mapevents_eventview_callback: ", data, [&](const QString &client) {
        return python_zqplot_mapevents_eventview_text(client, report ? &report->response : nullptr);
    });
}

QVariant python_zqplot_button_callback(void *, QString handle, QStringList texts, int, void *data)
{
    call_procedure("python_zqplot_button_callback: ", data, [&](const QString &client) {
        return python_zqplot_button_callback_text(client, handle, texts);
    });
    return QVariant();
}

QVariant python_zqplot_spreadsheet_config_callback(void *, QString handle, QStringList requests, int, void *data)
{
    static const char prefix[] = "python_zqplot_spreadsheet_config_callback: ";
    const char *data_text = static_cast<const char *>(data);
    std::string proc, client;
    int words = split_data(data_text, proc, client);
    if (words < 2) {
        zu_complain(words < 0 ? 1 : 0, "%sError scanning '%s'\n", prefix, ZU_ShownValue(data_text ? data_text : "").c_str());
        return QVariant();
    }
    QString text = python_zqplot_spreadsheet_text(QString::fromUtf8(client.c_str()), handle, requests);
    QString kind = requests.isEmpty() ? QString() : requests[0];
    QueuedSince queued;
    char *reply = nullptr;
    // The accent mark is the one number asked for: a script may well answer
    // it with a Python integer rather than its text.
    if (python_zqplot_run_python(QString::fromUtf8(proc.c_str()), text, &reply, kind == "accentuated") < 0) {
        // Python has ended: the table asks no more.
        if (python_zqplot_calls_closed()) return QVariant();
        queued.report_and_drop();
        zu_complain(0, "%spython_zqplot_run_python(%s) error.\n", prefix, ZU_ShownValue(data_text).c_str());
        return QVariant();
    }
    QString answer = reply ? QString::fromUtf8(reply) : QString();
    bool unparsable = false;
    QVariant value = python_zqplot_spreadsheet_value(kind, answer, reply != nullptr, &unparsable);
    if (unparsable)
        zu_complain(0, "%sUnable to parse return value '%s' for %s request.\n", prefix, ZU_ShownValue(reply ? reply : "").c_str(),
                    kind.toUtf8().constData());
    free(reply);
    return value;
}

PyObject *python_zqplot_register_callback(PyObject *, PyObject *args)
{
    static const char usage[] =
        "Usage: _zqplot_register_callback(item_handle, callback, instance[, callback2, instance2i[, callback3, "
        "instance3]])";
    const char *function = "python_zqplot_register_callback";
    const char *handle = nullptr, *instance = nullptr, *instance2 = nullptr, *instance3 = nullptr;
    PyObject *callback = nullptr, *callback2 = nullptr, *callback3 = nullptr;
    if (!py_parse_args(args, "sOs|OsOs", &handle, &callback, &instance, &callback2, &instance2, &callback3,
                          &instance3))
        return usage_error(usage);
    // Each procedure is checked before anything is registered: one that can
    // never be called would only fail at every event to come.
    if (python_zqplot_callback_refused(function, callback, instance) ||
        (callback2 != nullptr && instance2 != nullptr &&
         python_zqplot_callback_refused(function, callback2, instance2)) ||
        (callback3 != nullptr && instance3 != nullptr && python_zqplot_callback_refused(function, callback3, instance3)))
        return PyErr_Occurred() ? nullptr : none();
    void *data1 = data_text(callback, instance);

    int type = -1;
    void *item = ZQ_GraphicsServer_get_item(ZQ_GraphicsServer_get_global(), qtext(handle), &type, 0);
    if (item == nullptr) {
        std::string log = log_messages();
        report(format("%s: ZQ_GraphicsServer_get_item(%s) error: '%s'", function, ZU_ShownValue(handle).c_str(), log.c_str()));
        return none();
    }

    QString command;
    QList<void *> pointers;
    switch (type) {
        case ZQ_GS_VIEWPORT:
            command = "viewport_callback";
            pointers << reinterpret_cast<void *>(&python_zqplot_viewport_callback) << data1;
            break;
        case ZQ_GS_POLYPOINT:
            command = "polypoint_callback";
            pointers << reinterpret_cast<void *>(&python_zqplot_glyph_callback) << data1;
            break;
        case ZQ_GS_MAPEVENTS:
            command = "mapevents_callback";
            pointers << reinterpret_cast<void *>(&python_zqplot_mapevents_glyph_callback) << data1;
            if (callback2 != nullptr && instance2 != nullptr) {
                pointers << reinterpret_cast<void *>(&python_zqplot_mapevents_event_callback)
                         << data_text(callback2, instance2);
                if (callback3 != nullptr && instance3 != nullptr)
                    pointers << reinterpret_cast<void *>(&python_zqplot_mapevents_eventview_callback)
                             << data_text(callback3, instance3);
            }
            break;
        case ZQ_GS_BUTTON:
        case ZQ_GS_LINEEDIT:
        case ZQ_GS_ACTION:
        case ZQ_GS_FILEDIALOG:
            command = "qt_callback";
            pointers << reinterpret_cast<void *>(&python_zqplot_button_callback) << data1;
            break;
        default:
            report(format("%s: No defined callback for %s", function, handle));
            return none();
    }

    Reply reply;
    const int rc = send_pointers(reply, command, qtext(handle), pointers);
    // A refused command leaves its data texts with the others: they are
    // shared, and the next registration of the same pair uses them.
    if (rc < 0) return send_failed(function, handle);
    return zero();
}
