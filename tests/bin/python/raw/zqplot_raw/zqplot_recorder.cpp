// A test host for the _zqplot module: a Python interpreter (run like
// python3 itself) whose process provides the graphics server's entry
// points, but a recording stand-in instead of the real server. The module
// loads here as it does in zqpy, taking those symbols from the host; a test
// script then sees every command that a call sent, exactly as sent, and
// decides the replies, including failures and missing replies that the
// real server would not give on demand.
//
// The built-in module _zqrecorder gives the script:
//   commands()            the commands sent so far, as dicts, and forgets them
//   reply(rc=0, status=0, text=None, list=None, missing=False, error=None)
//                         the outcome of the next send (queued, in order)
//   add_item(handle, type), clear_items()   the stand-in item registry
//   set_state(n), state(), address()        the stand-in server record
//   set_global(flag)      whether ZQ_GraphicsServer_get_global() answers
//   take_log()            what the message log holds, emptied
//   make_handle(prefix)   a pyglue handle for a new dummy object: (handle, address)
//   register(obj[, attribute]), make_proc(text), run_python(proc, arg[, thread])
//                         the module's procedure strings, compiled into this host

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZQGraphicsServer.h"
#include "_zqplot.h"
#include "pyglue.h"
#include "zelkutil.h"

namespace {

struct Sent {
    std::string form;  // "send", "send2" or "send_extra"
    QString name;
    QString handle;
    bool have_texts = false;
    QStringList texts;
    bool have_lines = false;
    QStringList lines;
    QStringList pairs;  // key/value texts of the variable part of "send"
    QList<void *> pointers;
    bool lock_held = false;  // the interpreter lock, while the command was sent
};

struct Outcome {
    int rc = 0;
    int status = 0;
    bool have_text = false;
    QString text;
    QStringList list;
    bool missing = false;
    std::string error;
};

// Sends may come from any thread (the module releases the interpreter
// lock around them), so everything here has one lock.
std::mutex lock;
std::vector<Sent> sent;
std::deque<Outcome> outcomes;
QHash<QString, int> items;
ZQ_GraphicsServer *server = nullptr;
bool global_set = true;
int item_counter = 0;

int record(Sent entry, ZQ_GraphicsServer_response **reply)
{
    entry.lock_held = PyGILState_Check() != 0;
    Outcome outcome;
    {
        std::lock_guard<std::mutex> guard(lock);
        sent.push_back(entry);
        if (!outcomes.empty()) {
            outcome = outcomes.front();
            outcomes.pop_front();
        } else {
            // By default a creator gets a new handle, anything else its
            // own name, as the real server answers.
            outcome.have_text = true;
            outcome.text = QString("%1:%2").arg(entry.name).arg(item_counter++);
        }
    }
    delete *reply;
    *reply = nullptr;
    if (outcome.missing) return outcome.rc;
    ZQ_GraphicsServer_response *response = new ZQ_GraphicsServer_response();
    response->status = outcome.status;
    response->text = outcome.have_text ? outcome.text : entry.name;
    response->list = outcome.list;
    *reply = response;
    if (!outcome.error.empty()) zu_register_error(0, "%s", outcome.error.c_str());
    return outcome.rc;
}

PyObject *str_of(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    return PyUnicode_DecodeUTF8(bytes.constData(), bytes.size(), "surrogateescape");
}

PyObject *list_of(const QStringList &texts)
{
    PyObject *list = PyList_New(0);
    for (const QString &text : texts) {
        PyObject *item = str_of(text);
        PyList_Append(list, item);
        Py_DECREF(item);
    }
    return list;
}

PyObject *rec_commands(PyObject *, PyObject *)
{
    std::vector<Sent> taken;
    {
        std::lock_guard<std::mutex> guard(lock);
        taken.swap(sent);
    }
    PyObject *result = PyList_New(0);
    for (const Sent &s : taken) {
        PyObject *pointers = PyList_New(0);
        for (void *p : s.pointers) {
            PyObject *n = PyLong_FromUnsignedLongLong((unsigned long long)(uintptr_t)p);
            PyList_Append(pointers, n);
            Py_DECREF(n);
        }
        PyObject *texts = s.have_texts ? list_of(s.texts) : (Py_INCREF(Py_None), Py_None);
        PyObject *lines = s.have_lines ? list_of(s.lines) : (Py_INCREF(Py_None), Py_None);
        PyObject *pairs = list_of(s.pairs);
        PyObject *name = str_of(s.name);
        PyObject *handle = str_of(s.handle);
        PyObject *entry = Py_BuildValue("{s:s,s:O,s:O,s:O,s:O,s:O,s:O,s:O}", "form", s.form.c_str(), "name", name,
                                        "target", handle, "texts", texts, "lines", lines, "pairs", pairs,
                                        "pointers", pointers, "lock_held", s.lock_held ? Py_True : Py_False);
        Py_DECREF(name);
        Py_DECREF(handle);
        Py_DECREF(texts);
        Py_DECREF(lines);
        Py_DECREF(pairs);
        Py_DECREF(pointers);
        PyList_Append(result, entry);
        Py_DECREF(entry);
    }
    return result;
}

PyObject *rec_reply(PyObject *, PyObject *args, PyObject *kwargs)
{
    static const char *keywords[] = {"rc", "status", "text", "list", "missing", "error", nullptr};
    int rc = 0, status = 0, missing = 0;
    const char *text = nullptr, *error = nullptr;
    PyObject *list = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|iizOpz", const_cast<char **>(keywords), &rc, &status, &text,
                                     &list, &missing, &error))
        return nullptr;
    Outcome outcome;
    outcome.rc = rc;
    outcome.status = status;
    outcome.missing = missing != 0;
    if (text != nullptr) {
        outcome.have_text = true;
        outcome.text = QString::fromUtf8(text);
    }
    if (error != nullptr) outcome.error = error;
    if (list != nullptr && list != Py_None) {
        PyObject *seq = PySequence_Fast(list, "list must be a sequence");
        if (seq == nullptr) return nullptr;
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq); i++) {
            const char *item = PyUnicode_AsUTF8(PySequence_Fast_GET_ITEM(seq, i));
            if (item == nullptr) {
                Py_DECREF(seq);
                return nullptr;
            }
            outcome.list << QString::fromUtf8(item);
        }
        Py_DECREF(seq);
    }
    std::lock_guard<std::mutex> guard(lock);
    outcomes.push_back(outcome);
    Py_RETURN_NONE;
}

PyObject *rec_add_item(PyObject *, PyObject *args)
{
    const char *handle = nullptr;
    int type = 0;
    if (!PyArg_ParseTuple(args, "si", &handle, &type)) return nullptr;
    std::lock_guard<std::mutex> guard(lock);
    items.insert(QString::fromUtf8(handle), type);
    Py_RETURN_NONE;
}

PyObject *rec_clear_items(PyObject *, PyObject *)
{
    std::lock_guard<std::mutex> guard(lock);
    items.clear();
    Py_RETURN_NONE;
}

PyObject *rec_set_state(PyObject *, PyObject *args)
{
    int state = 0;
    if (!PyArg_ParseTuple(args, "i", &state)) return nullptr;
    server->state = state;
    Py_RETURN_NONE;
}

PyObject *rec_state(PyObject *, PyObject *)
{
    return PyLong_FromLong(server->state.load());
}

PyObject *rec_address(PyObject *, PyObject *)
{
    return PyLong_FromUnsignedLongLong((unsigned long long)(uintptr_t)server);
}

PyObject *rec_set_global(PyObject *, PyObject *args)
{
    int on = 1;
    if (!PyArg_ParseTuple(args, "p", &on)) return nullptr;
    std::lock_guard<std::mutex> guard(lock);
    global_set = on != 0;
    Py_RETURN_NONE;
}

PyObject *rec_take_log(PyObject *, PyObject *)
{
    return py_log_messages();
}

PyObject *rec_make_handle(PyObject *, PyObject *args)
{
    const char *prefix = nullptr;
    if (!PyArg_ParseTuple(args, "s", &prefix)) return nullptr;
    void *dummy = malloc(16);  // lives for the process, like the objects handles name
    PyObject *handle = py_handle_from_pointer(dummy, prefix);
    if (handle == nullptr) return nullptr;
    PyObject *result = Py_BuildValue("(OK)", handle, (unsigned long long)(uintptr_t)dummy);
    Py_DECREF(handle);
    return result;
}

PyObject *rec_forget_handle(PyObject *, PyObject *args)
{
    void *pointer = nullptr;
    if (!PyArg_ParseTuple(args, "O&", py_handle_forget, &pointer)) return nullptr;
    return PyLong_FromUnsignedLongLong((unsigned long long)(uintptr_t)pointer);
}

PyObject *rec_handle_pointer(PyObject *, PyObject *args)
{
    void *pointer = nullptr;
    if (!PyArg_ParseTuple(args, "O&", py_pointer_from_handle, &pointer)) return nullptr;
    return PyLong_FromUnsignedLongLong((unsigned long long)(uintptr_t)pointer);
}

PyObject *rec_register(PyObject *, PyObject *args)
{
    PyObject *object = nullptr;
    const char *attribute = nullptr;
    if (!PyArg_ParseTuple(args, "O|s", &object, &attribute)) return nullptr;
    return str_of(python_zqplot_register_proc(object, attribute));
}

PyObject *rec_make_proc(PyObject *, PyObject *args)
{
    const char *text = nullptr;
    if (!PyArg_ParseTuple(args, "s", &text)) return nullptr;
    int is_new = -1;
    PyObject *object = python_zqplot_make_proc(QString::fromUtf8(text), &is_new);
    PyObject *result = Py_BuildValue("(Oi)", object ? object : Py_None, is_new);
    if (object != nullptr && is_new) Py_DECREF(object);
    return result;
}

// (rc, reply or None). With thread true the call is made from a new thread
// that Python does not know, as the Qt thread makes it, while this thread
// waits with the interpreter lock released.
PyObject *rec_run_python(PyObject *, PyObject *args)
{
    const char *proc = nullptr, *argument = nullptr;
    int in_thread = 0;
    if (!PyArg_ParseTuple(args, "ss|p", &proc, &argument, &in_thread)) return nullptr;
    QString qproc = QString::fromUtf8(proc), qargument = QString::fromUtf8(argument);
    char *reply = reinterpret_cast<char *>(1);
    int rc = 0;
    if (in_thread) {
        Py_BEGIN_ALLOW_THREADS
        std::thread caller([&]() { rc = python_zqplot_run_python(qproc, qargument, &reply); });
        caller.join();
        Py_END_ALLOW_THREADS
    } else {
        rc = python_zqplot_run_python(qproc, qargument, &reply);
    }
    PyObject *text = nullptr;
    if (reply == nullptr) {
        text = Py_None;
        Py_INCREF(text);
    } else {
        text = PyUnicode_DecodeUTF8(reply, (Py_ssize_t)strlen(reply), "surrogateescape");
        free(reply);
    }
    PyObject *result = Py_BuildValue("(iO)", rc, text);
    Py_DECREF(text);
    return result;
}

PyMethodDef recorder_methods[] = {
    {"commands", rec_commands, METH_NOARGS, nullptr},
    {"reply", (PyCFunction)(void (*)(void))rec_reply, METH_VARARGS | METH_KEYWORDS, nullptr},
    {"add_item", rec_add_item, METH_VARARGS, nullptr},
    {"clear_items", rec_clear_items, METH_NOARGS, nullptr},
    {"set_state", rec_set_state, METH_VARARGS, nullptr},
    {"state", rec_state, METH_NOARGS, nullptr},
    {"address", rec_address, METH_NOARGS, nullptr},
    {"set_global", rec_set_global, METH_VARARGS, nullptr},
    {"take_log", rec_take_log, METH_NOARGS, nullptr},
    {"make_handle", rec_make_handle, METH_VARARGS, nullptr},
    {"forget_handle", rec_forget_handle, METH_VARARGS, nullptr},
    {"handle_pointer", rec_handle_pointer, METH_VARARGS, nullptr},
    {"register", rec_register, METH_VARARGS, nullptr},
    {"make_proc", rec_make_proc, METH_VARARGS, nullptr},
    {"run_python", rec_run_python, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef recorder_module = {PyModuleDef_HEAD_INIT, "_zqrecorder", nullptr, -1, recorder_methods,
                               nullptr, nullptr, nullptr, nullptr};

PyObject *init_recorder()
{
    return PyModule_Create(&recorder_module);
}

Sent make_sent(const char *form, const QString &name, const QString &handle)
{
    Sent s;
    s.form = form;
    s.name = name;
    s.handle = handle;
    return s;
}

} // namespace

// The stand-in server's entry points, with the real ones' signatures; the
// module finds them in this executable.

ZQ_GraphicsServer_response::ZQ_GraphicsServer_response() : status(0) {}

ZQ_GraphicsServer_response::ZQ_GraphicsServer_response(int status, QString text) : status(status), text(text) {}

// Nothing here waits for a reply: the check is never asked.
void ZQ_GraphicsServer_set_wait_check(ZQ_GraphicsServer *, int (*)(void)) {}

ZQ_GraphicsServer *ZQ_GraphicsServer_get_global()
{
    std::lock_guard<std::mutex> guard(lock);
    return global_set ? server : nullptr;
}

void *ZQ_GraphicsServer_get_item(ZQ_GraphicsServer *srv, QString handle, int *type, int remove)
{
    std::lock_guard<std::mutex> guard(lock);
    if (srv == nullptr || !items.contains(handle)) {
        zu_register_error(0, "ZQ_GraphicsServer_get_item: Handle '%s' not found.\n", handle.toUtf8().constData());
        return nullptr;
    }
    if (type != nullptr) *type = items.value(handle);
    if (remove) items.remove(handle);
    return srv;
}

bool ZQ_GraphicsServer_has_item(ZQ_GraphicsServer *srv, const QString &handle)
{
    std::lock_guard<std::mutex> guard(lock);
    return srv != nullptr && items.contains(handle);
}

int ZQ_GraphicsServer_send(ZQ_GraphicsServer *srv, ZQ_GraphicsServer_response **reply, QString name, QString handle,
                           QStringList *args, ...)
{
    if (srv == nullptr) {
        zu_register_error(0, "ZQ_GraphicsServer_send: no graphics server.\n");
        return -1;
    }
    Sent s = make_sent("send", name, handle);
    if (args != nullptr) {
        s.have_texts = true;
        s.texts = *args;
    }
    va_list ap;
    va_start(ap, args);
    for (;;) {
        const char *key = va_arg(ap, const char *);
        if (key == nullptr) break;
        const char *value = va_arg(ap, const char *);
        s.pairs << QString::fromUtf8(key);
        if (value == nullptr) break;
        s.pairs << QString::fromUtf8(value);
    }
    va_end(ap);
    return record(s, reply);
}

int ZQ_GraphicsServer_send2(ZQ_GraphicsServer *srv, ZQ_GraphicsServer_response **reply, QString name,
                            QString handle, QStringList *args, QStringList *lines)
{
    if (srv == nullptr) {
        zu_register_error(0, "ZQ_GraphicsServer_send2: no graphics server.\n");
        return -1;
    }
    Sent s = make_sent("send2", name, handle);
    if (args != nullptr) {
        s.have_texts = true;
        s.texts = *args;
    }
    if (lines != nullptr) {
        s.have_lines = true;
        s.lines = *lines;
    }
    return record(s, reply);
}

int ZQ_GraphicsServer_send_extra(ZQ_GraphicsServer *srv, ZQ_GraphicsServer_response **reply, QString name,
                                 QString handle, QList<void *> extra)
{
    if (srv == nullptr) {
        zu_register_error(0, "ZQ_GraphicsServer_send_extra: no graphics server.\n");
        return -1;
    }
    Sent s = make_sent("send_extra", name, handle);
    s.pointers = extra;
    return record(s, reply);
}

int main(int argc, char **argv)
{
    server = new ZQ_GraphicsServer();
    if (PyImport_AppendInittab("_zqrecorder", init_recorder) < 0) return 1;
    return Py_BytesMain(argc, argv);
}
