// Procedure strings: the text form in which the graphics server keeps a
// Python callable, and the call of such a procedure with one text.

#include "_zqplot.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <QByteArray>
#include <QList>
#include <condition_variable>
#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>

#include "ZQGraphicsServer.h"
#include "ZQ_DrawingShort.h"
#include "pyglue.h"
#include "zelkutil.h"
#include "ZUConfigure.h"

namespace {

// Addresses of the objects handed out as procedure strings. Each such
// object holds one reference for the rest of the process, so an address in
// this set always names a live object; no other address is ever followed.
std::mutex registered_lock;
std::unordered_set<uintptr_t> *registered = new std::unordered_set<uintptr_t>;
// The bound method registered first for each pair of object and function
// (py_bound_method_key): a script that registers obj.method again and again
// hands over a new, equal method each time, and the first one stands for
// all of them. Held, it keeps the object and the function alive, so a pair
// of addresses here names no other pair later.
using BoundKey = std::pair<uintptr_t, uintptr_t>;
std::map<BoundKey, uintptr_t> *bound = new std::map<BoundKey, uintptr_t>;

bool is_registered(uintptr_t address)
{
    std::lock_guard<std::mutex> guard(registered_lock);
    return registered->count(address) != 0;
}

std::string utf8(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), (size_t)bytes.size());
}

PyObject *str_from(const std::string &text)
{
    return PyUnicode_DecodeUTF8(text.data(), (Py_ssize_t)text.size(), "surrogateescape");
}

// Clears the error raised; one that says memory ran out is counted, so
// that what the answer would have drawn (a table's cell) is not missing
// from a print said to be done.
void clear_error_noting_shortage()
{
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) ZQ_note_drawing_short();
    PyErr_Clear();
}

// The UTF-8 text of a str, or false.
bool text_of(PyObject *object, std::string &text)
{
    PyObject *bytes = PyUnicode_AsEncodedString(object, "utf-8", "surrogateescape");
    if (bytes == nullptr) {
        clear_error_noting_shortage();
        return false;
    }
    text.assign(PyBytes_AS_STRING(bytes), (size_t)PyBytes_GET_SIZE(bytes));
    Py_DECREF(bytes);
    return true;
}

// The object that an address text names, when the whole text converts and
// the module registered that address; otherwise NULL.
PyObject *object_at(const QByteArray &text)
{
    const char *start = text.constData();
    char *end = nullptr;
    errno = 0;
    unsigned long value = strtoul(start, &end, 0);
    if (end == start || *end != '\0') return nullptr;
    if (errno == ERANGE || !is_registered((uintptr_t)value)) {
        zu_register_error(0, "python_zqplot_make_proc: '%s' is not a procedure of this module.\n", ZU_ShownValue(start).c_str());
        return nullptr;
    }
    return reinterpret_cast<PyObject *>((uintptr_t)value);
}

// A procedure that called sys.exit() ends the run as if the script itself
// had: the exception is raised again in the script's thread at its next
// chance, and the command loop is asked to end so that a script waiting
// for it gets that chance. Printing it would end the process from this
// thread, under the feet of the other one.
//
// One exit at a time is on its way: a table asks again and again while the
// script's thread is busy (in a request, say), and each of those exits
// would otherwise queue a call of its own, fill Python's short queue of
// pending calls and, left over, be raised inside Python's own shutdown.
// Later exits are dropped until the script's thread has taken the first;
// the exit on its way is kept in one place for both modules.
std::atomic<bool> exit_passed_on{false};

// Exceptions raised by signal handlers while the script's thread waited for
// a reply (Ctrl-C), kept for its next instruction; with the interpreter lock.
PyObject *later_type = nullptr, *later_value = nullptr, *later_traceback = nullptr;

int raise_later(void *)
{
    if (later_type == nullptr) return 0;
    PyErr_Restore(later_type, later_value, later_traceback);
    later_type = later_value = later_traceback = nullptr;
    return -1;
}

void pass_exit_on()
{
    // Dropped too once an exit was taken and the loop is ending for it: a
    // second one would be raised while the first is being printed.
    ZQ_GraphicsServer *server = ZQ_GraphicsServer_get_global();
    const int state = server != nullptr ? server->state.load() : ZQ_GS_STATE_ENDED;
    const bool ending = exit_passed_on.load() && (state == ZQ_GS_STATE_QUIT || state == ZQ_GS_STATE_ENDED);
    if (py_passed_waiting() || ending) {
        PyErr_Clear();
        return;
    }
    exit_passed_on.store(true);
    if (py_pass_to_main() < 0)
        zu_register_error(0, "python_zqplot_run_python: sys.exit() could not be passed on.\n");
    long mark = log_queue_mark();
    ZQ_GraphicsServer_response *reply = nullptr;
    int rc = -1;
    py_without_lock([&]() {
        rc = ZQ_GraphicsServer_send(ZQ_GraphicsServer_get_global(), &reply, "quit", "toplevel", nullptr,
                                    (char *)nullptr);
    });
    delete reply;
    // A loop that has ended already needs no request.
    if (rc < 0) log_flush_to_queue_mark(mark);
}

// Prints a pending Python error with its traceback; a pending SystemExit is
// passed on instead. True when it was a SystemExit.
bool print_error()
{
    if (!PyErr_Occurred()) return false;
    if (PyErr_ExceptionMatches(PyExc_SystemExit)) {
        pass_exit_on();
        return true;
    }
    PyErr_Print();
    return false;
}

// The body of python_zqplot_run_python, with the interpreter lock held.
int run_locked(const QString &proc, const QString &argument, char **reply, bool integer_as_text)
{
    std::string proc_text = utf8(proc);
    const char *proc_c = proc_text.c_str();
    int is_new = 0;
    PyObject *object = python_zqplot_make_proc(proc, &is_new);
    if (object == nullptr) {
        zu_register_error(0, "python_zqplot_run_python: Error parsing proc string '%s'.\n", ZU_ShownValue(proc_c).c_str());
        return -1;
    }

    PyObject *function = nullptr;
    bool owned = false;
    if (PyCallable_Check(object)) {
        function = object;
        owned = is_new != 0;
    } else if (PyUnicode_Check(object)) {
        PyObject *main = PyImport_ImportModule("__main__");
        if (main == nullptr) {
            PyErr_Clear();
            zu_register_error(0, "python_zqplot_run_python: PyImport_ImportModule(__main__) error.\n");
            if (is_new) Py_DECREF(object);
            return -1;
        }
        std::string name;
        bool have_name = text_of(object, name);
        if (is_new) Py_DECREF(object);
        if (!have_name) {
            Py_DECREF(main);
            zu_register_error(0, "python_zqplot_run_python: Cannot find function '%s'.\n", ZU_ShownValue(proc_c).c_str());
            return -1;
        }
        size_t dot = name.find('.');
        if (dot != std::string::npos) {
            std::string class_name = name.substr(0, dot);
            std::string method = name.substr(dot + 1);
            PyObject *klass = PyObject_GetAttrString(main, class_name.c_str());
            Py_DECREF(main);
            if (klass == nullptr || !PyCallable_Check(klass)) {
                print_error();
                zu_register_error(0, "python_zqplot_run_python: Cannot find class '%s'.\n", ZU_ShownValue(class_name.c_str()).c_str());
                Py_XDECREF(klass);
                return -1;
            }
            // Every dot is followed ("Outer.Inner.method"), not only the
            // first.
            function = klass;
            size_t from = 0;
            while (function != nullptr) {
                size_t next = method.find('.', from);
                std::string part = method.substr(from, next == std::string::npos ? std::string::npos : next - from);
                PyObject *attribute = PyObject_GetAttrString(function, part.c_str());
                Py_DECREF(function);
                function = attribute;
                if (next == std::string::npos) break;
                from = next + 1;
            }
            if (function == nullptr || !PyCallable_Check(function)) {
                print_error();
                zu_register_error(0, "python_zqplot_run_python: Cannot find function '%s'.\n",
                                  ZU_ShownValue(name.c_str()).c_str());
                Py_XDECREF(function);
                return -1;
            }
        } else {
            function = PyObject_GetAttrString(main, name.c_str());
            Py_DECREF(main);
            if (function == nullptr || !PyCallable_Check(function)) {
                print_error();
                zu_register_error(0, "python_zqplot_run_python: Cannot find function '%s'.\n", ZU_ShownValue(name.c_str()).c_str());
                Py_XDECREF(function);
                return -1;
            }
        }
        owned = true;
    } else {
        // A registered object that is neither callable nor a name.
        if (is_new) Py_DECREF(object);
        zu_register_error(0, "python_zqplot_run_python: '%s' cannot be called.\n", ZU_ShownValue(proc_c).c_str());
        return -1;
    }

    PyObject *text = str_from(utf8(argument));
    PyObject *inargs = text ? PyTuple_Pack(1, text) : nullptr;
    Py_XDECREF(text);
    if (inargs == nullptr) {
        print_error();
        zu_register_error(0, "python_zqplot_run_python: Py_BuildValue(inargs) error.\n");
        if (owned) Py_DECREF(function);
        return -1;
    }
    PyObject *result = PyObject_Call(function, inargs, nullptr);
    Py_DECREF(inargs);
    if (owned) Py_DECREF(function);
    if (result == nullptr) {
        // A procedure that ran out of memory gave no answer: what the answer
        // would have drawn (a table's cell) is missing, and a print must not
        // go on without it.
        if (PyErr_ExceptionMatches(PyExc_MemoryError)) ZQ_note_drawing_short();
        if (print_error()) return 0;
        zu_register_error(0, "python_zqplot_run_python: PyObject_Call(%s) error.\n", ZU_ShownValue(proc_c).c_str());
        return -1;
    }

    std::string out;
    bool have_text = false;
    PyObject *number = nullptr;
    if (integer_as_text && !PyUnicode_Check(result)) {
        number = py_number(result);
        // The answer's own conversion raised (a Ctrl-C in its __index__):
        // told as the procedure's raising is.
        if (number == nullptr && PyErr_Occurred()) {
            Py_DECREF(result);
            if (print_error()) return 0;
            zu_register_error(0, "python_zqplot_run_python: PyObject_Call(%s) error.\n", ZU_ShownValue(proc_c).c_str());
            return -1;
        }
    }
    if (PyUnicode_Check(result)) {
        have_text = text_of(result, out);
    } else if (number != nullptr && PyLong_Check(number)) {
        // An integer of any type (numpy's int64 as well), never a float.
        PyObject *decimal = PyNumber_ToBase(number, 10);
        if (decimal != nullptr) {
            have_text = text_of(decimal, out);
            Py_DECREF(decimal);
        } else {
            clear_error_noting_shortage();
        }
    } else {
        // The strings of a sequence, joined by single blanks; anything else
        // gives no text.
        Py_ssize_t n = PySequence_Check(result) ? PySequence_Size(result) : -1;
        if (n < 0) clear_error_noting_shortage();
        for (Py_ssize_t i = 0; i < n; i++) {
            PyObject *item = PySequence_GetItem(result, i);
            if (item == nullptr) {
                clear_error_noting_shortage();
                continue;
            }
            std::string piece;
            if (PyUnicode_Check(item) && text_of(item, piece)) {
                if (have_text) out += ' ';
                out += piece;
                have_text = true;
            }
            Py_DECREF(item);
        }
    }
    Py_XDECREF(number);
    Py_DECREF(result);
    if (have_text) {
        *reply = strdup(out.c_str());
        // The answer our copy had no memory for is missing from what it
        // draws: counted short, and said, as an answer that raised is.
        if (*reply == nullptr) {
            ZQ_note_drawing_short();
            zu_register_error(0, "python_zqplot_run_python: out of memory for the answer of %s.\n",
                              ZU_ShownValue(proc_c).c_str());
            return -1;
        }
    }
    return 0;
}

// Calls from other threads (the Qt thread) and the end of the
// interpreter: once Python has begun to end, no call starts any more, and
// the end waits for the calls in flight.
std::mutex calls_lock;
std::condition_variable calls_done;
int calls_in_flight = 0;
bool calls_closed = false;

// True on the Qt thread once its command loop has been asked to end: the
// script has ended (by itself, by Ctrl-C or by an exit) or a callback's exit
// is on its way. From then on the Qt thread calls no Python: a command it
// is still running (the reset of a large table asks for every row) then
// ends without the script's code, instead of holding the end back until
// it has asked all its questions, and what it would ask changes nothing.
bool loop_ending()
{
    ZQ_GraphicsServer *server = ZQ_GraphicsServer_get_global();
    if (server == nullptr || !pthread_equal(pthread_self(), server->qt_thread)) return false;
    const int state = server->state.load();
    return state == ZQ_GS_STATE_QUIT || state == ZQ_GS_STATE_ENDED;
}

bool begin_call()
{
    std::lock_guard<std::mutex> guard(calls_lock);
    if (calls_closed || !Py_IsInitialized() || _Py_IsFinalizing() || loop_ending()) return false;
    calls_in_flight++;
    return true;
}

void end_call()
{
    std::lock_guard<std::mutex> guard(calls_lock);
    if (--calls_in_flight == 0) calls_done.notify_all();
}

// Python makes and frees a thread state for each call from a thread it
// does not know, which costs far more than a short procedure. The first
// call on such a thread takes one more hold of its state and never gives
// it back, so the state stays for the thread's later calls; the
// interpreter frees it when it ends.
PyGILState_STATE take_interpreter()
{
    bool unknown = PyGILState_GetThisThreadState() == nullptr;
    PyGILState_STATE gil = PyGILState_Ensure();
    if (unknown) (void)PyGILState_Ensure();
    return gil;
}

} // namespace

void python_zqplot_close_calls()
{
    std::unique_lock<std::mutex> guard(calls_lock);
    calls_closed = true;
    if (calls_in_flight == 0) return;
    guard.unlock();
    // A call in flight may be waiting for the interpreter lock.
    Py_BEGIN_ALLOW_THREADS
    guard.lock();
    calls_done.wait(guard, [] { return calls_in_flight == 0; });
    guard.unlock();
    Py_END_ALLOW_THREADS
}

bool python_zqplot_calls_closed()
{
    std::lock_guard<std::mutex> guard(calls_lock);
    return calls_closed || !Py_IsInitialized() || _Py_IsFinalizing() || loop_ending();
}

QString python_zqplot_register_proc(PyObject *object, const char *attribute)
{
    // One reference per object, whatever the number of registrations: it
    // only has to keep the address valid, and the object, once held, is
    // never freed, so its address names no other object later. A script
    // that registers the same callable again and again does not pile up
    // references that are never given back. The caller holds the
    // interpreter lock, so the object lives until the reference is taken.
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(registered_lock);
        uintptr_t key[2];
        if (py_bound_method_key(object, key)) {
            auto kept = bound->emplace(std::make_pair(key[0], key[1]), (uintptr_t)object).first;
            object = reinterpret_cast<PyObject *>(kept->second);
        }
        first = registered->insert((uintptr_t)object).second;
    }
    if (first) Py_INCREF(object);
    QString text = QString::asprintf("0x%lx", (unsigned long)(uintptr_t)object);
    if (attribute != nullptr && attribute[0] != '\0') text += "." + QString::fromUtf8(attribute);
    return text;
}

PyObject *python_zqplot_make_proc(QString proc, int *is_new)
{
    *is_new = 0;
    QByteArray text = proc.toUtf8();
    if (!text.startsWith("0x")) {
        PyObject *name = PyUnicode_DecodeUTF8(text.constData(), text.size(), "surrogateescape");
        if (name == nullptr) {
            PyErr_Clear();
            return nullptr;
        }
        *is_new = 1;
        return name;
    }
    QList<QByteArray> parts = text.split('.');
    if (parts.size() > 2) return nullptr;
    PyObject *object = object_at(parts[0]);
    if (object == nullptr) return nullptr;
    if (parts.size() == 1) return object;
    PyObject *attribute = PyObject_GetAttrString(object, parts[1].constData());
    if (attribute == nullptr) {
        PyErr_Clear();
        zu_register_error(0, "python_zqplot_make_proc: PyObject_GetAttrString() error.\n");
        return nullptr;
    }
    *is_new = 1;
    return attribute;
}

int python_zqplot_run_python(QString proc, QString argument, char **reply, bool integer_as_text)
{
    if (reply != nullptr) *reply = nullptr;
    char *unused = nullptr;
    if (reply == nullptr) reply = &unused;
    // A callback that comes once Python has begun to end (or after it has
    // ended) must not touch the interpreter; the caller stays silent
    // (python_zqplot_calls_closed).
    if (!begin_call()) return -1;
    PyGILState_STATE gil = take_interpreter();
    // Whatever the call throws, the interpreter lock is given back and the
    // call ends: a throw past here would leave the lock with this thread
    // (the Qt thread, when Qt asks a table's cells) and the script waiting
    // for it for ever. Memory running out in the call is its failure, said
    // with the lock held, and counted as a drawing cut short since the
    // answer may be drawn. (A reference the call held then stays taken.)
    int rc = -1;
    try {
        rc = run_locked(proc, argument, reply, integer_as_text);
    } catch (const std::bad_alloc &) {
        PyErr_Clear();
        ZQ_note_drawing_short();
        zu_register_error(0, "python_zqplot_run_python: out of memory.\n");
    } catch (...) {
        PyErr_Clear();
        zu_register_error(0, "python_zqplot_run_python: the call ended by an exception.\n");
    }
    PyGILState_Release(gil);
    end_call();
    free(unused);
    return rc;
}

int python_zqplot_install_exit_wake(PyObject *module)
{
    (void)module;
    return py_install_wake(ZQPLOT_WAKE_SIGNAL);
}

int python_zqplot_wait_check(void)
{
    if (!py_is_wake_thread()) return 0;
    if (!Py_IsInitialized() || _Py_IsFinalizing()) return 0;
    PyGILState_STATE gil = PyGILState_Ensure();
    int gave_up = 0;
    if (PyErr_CheckSignals() < 0) {
        if (later_type == nullptr) {
            PyErr_Fetch(&later_type, &later_value, &later_traceback);
            if (Py_AddPendingCall(raise_later, nullptr) < 0) {
                PyErr_Restore(later_type, later_value, later_traceback);
                later_type = later_value = later_traceback = nullptr;
                PyErr_Clear();
            }
        } else {
            PyErr_Clear();
        }
        gave_up = 1;
    }
    PyGILState_Release(gil);
    return gave_up;
}

bool python_zqplot_exit_under_way()
{
    return exit_passed_on.load() || py_passed_any() || py_script_ended();
}
