// Handle strings, database cursors and the message log for Python callers.

#include "pyglue.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "basekit.h"

namespace {

// The handle registry: one lock guards both directions and the counter.
struct Registry {
    std::mutex lock;
    std::map<std::string, void *> pointers;                     // handle -> pointer
    std::map<std::pair<void *, std::string>, std::string> handles;  // (pointer, prefix) -> handle
    std::map<std::string, std::string> prefixes;                // handle -> its prefix
    unsigned long counter = 0;
};

// Never destroyed: modules may still look handles up while the process
// ends.
Registry &registry()
{
    static Registry *r = new Registry;
    return *r;
}

// The UTF-8 text of a Python str; false (with a Python TypeError set) for
// anything else.
bool handle_text(PyObject *handle, std::string &text)
{
    if (handle == nullptr || !PyUnicode_Check(handle)) {
        PyErr_SetString(PyExc_TypeError, "a handle must be a string");
        return false;
    }
    PyObject *bytes = PyUnicode_AsEncodedString(handle, "utf-8", "surrogateescape");
    if (bytes == nullptr) return false;
    text.assign(PyBytes_AS_STRING(bytes), (size_t)PyBytes_GET_SIZE(bytes));
    Py_DECREF(bytes);
    return true;
}

// A null prefix accepts a handle of any kind.
int lookup(PyObject *handle, void *out, bool forget, const char *prefix = nullptr)
{
    std::string text;
    if (!handle_text(handle, text)) return 0;
    void *pointer = nullptr;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        auto found = r.pointers.find(text);
        if (found != r.pointers.end() && prefix != nullptr && r.prefixes[text] != prefix) found = r.pointers.end();
        if (found != r.pointers.end()) {
            pointer = found->second;
            if (forget) {
                r.handles.erase(std::make_pair(pointer, r.prefixes[text]));
                r.prefixes.erase(text);
                r.pointers.erase(found);
            }
        }
    }
    if (pointer == nullptr) {
        PyErr_Format(PyExc_ValueError, "'%U' is not a handle", handle);
        return 0;
    }
    *static_cast<void **>(out) = pointer;
    return 1;
}

// The type of cursor objects: made on first use and kept for the process
// (callers hold the interpreter lock, which serialises the first use).
PyTypeObject *cursor_type()
{
    static PyTypeObject *type = nullptr;
    if (type != nullptr) return type;
    static PyStructSequence_Field fields[] = {
        {"database", "database part"},
        {"table", "table or view part"},
        {"field", "field part (-501 for the whole record)"},
        {"record", "record part (a row number, -504 the scratch record, -505 the null record)"},
        {nullptr, nullptr},
    };
    static PyStructSequence_Desc desc = {
        "pyglue.DbCursor", "A cursor of the flat-file database: four ints.", fields, 4,
    };
    type = PyStructSequence_NewType(&desc);
    return type;
}

} // namespace

extern "C" {

PyObject *py_log_messages(void)
{
    char *text = log_take_queue();
    if (text == nullptr) return PyErr_NoMemory();
    PyObject *result = PyUnicode_DecodeUTF8(text, (Py_ssize_t)strlen(text), "surrogateescape");
    free(text);
    return result;
}

PyObject *py_handle_from_pointer(void *pointer, const char *prefix)
{
    if (pointer == nullptr || prefix == nullptr) {
        PyErr_SetString(PyExc_ValueError, "py_handle_from_pointer: no pointer or no prefix");
        return nullptr;
    }
    std::string handle;
    try {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        auto key = std::make_pair(pointer, std::string(prefix));
        auto found = r.handles.find(key);
        if (found != r.handles.end()) {
            handle = found->second;
        } else {
            handle = prefix + std::to_string(++r.counter);
            r.pointers[handle] = pointer;
            r.prefixes[handle] = prefix;
            r.handles[key] = handle;
        }
    } catch (const std::bad_alloc &) {
        return PyErr_NoMemory();
    }
    return PyUnicode_DecodeUTF8(handle.data(), (Py_ssize_t)handle.size(), "surrogateescape");
}

int py_pointer_from_handle(PyObject *handle, void *pointer)
{
    return lookup(handle, pointer, false);
}

int py_pointer_from_handle_of(PyObject *handle, const char *prefix, void *pointer)
{
    if (prefix == nullptr) {
        PyErr_SetString(PyExc_ValueError, "py_pointer_from_handle_of: no prefix");
        return 0;
    }
    return lookup(handle, pointer, false, prefix);
}

int py_handle_forget(PyObject *handle, void *pointer)
{
    return lookup(handle, pointer, true);
}

int py_handle_forget_of(PyObject *handle, const char *prefix, void *pointer)
{
    if (prefix == nullptr) {
        PyErr_SetString(PyExc_ValueError, "py_handle_forget_of: no prefix");
        return 0;
    }
    return lookup(handle, pointer, true, prefix);
}

PyObject *py_from_cursor(DbCursor cursor)
{
    PyTypeObject *type = cursor_type();
    if (type == nullptr) return nullptr;
    PyObject *object = PyStructSequence_New(type);
    if (object == nullptr) return nullptr;
    const long parts[4] = {cursor.database, cursor.table, cursor.field, cursor.record};
    for (Py_ssize_t i = 0; i < 4; i++) {
        PyObject *part = PyLong_FromLong(parts[i]);
        if (part == nullptr) {
            Py_DECREF(object);
            return nullptr;
        }
        PyStructSequence_SetItem(object, i, part);
    }
    return object;
}

} // extern "C"

namespace {

// The exception on its way to the main thread; read and written with the
// interpreter lock held.
struct Passed {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
};
Passed *passed = nullptr;
std::atomic<bool> passed_any{false};
std::atomic<bool> script_ended{false};

// The wake: its signal and the thread that installed it, set once.
std::atomic<bool> wake_installed{false};
int wake_signal = 0;
pthread_t wake_thread;

int raise_passed_call(void *)
{
    return py_raise_passed();
}

PyObject *wake_handler(PyObject *, PyObject *)
{
    if (py_raise_passed() < 0) return nullptr;
    Py_RETURN_NONE;
}

PyMethodDef wake_handler_def = {"_take_passed_exception", wake_handler, METH_VARARGS, nullptr};

// A wake that lands between the main thread's last look for signals and
// the system call it then blocks in (a lock's wait, a sleep) interrupts
// nothing: the thread would sleep on with the exception waiting. So while
// one waits, the wake is sent again every 50 ms, by a thread that lives
// only that long. It stops once the end has closed module calls, or Python
// is ending: Python then sets the wake signal back to its default action,
// which ends the process.
std::atomic<bool> exception_waiting{false};
std::atomic<bool> rewaking{false};
// Closing takes the lock, so no wake is under way once it is closed.
std::mutex rewake_lock;
std::atomic<bool> rewake_closed{false};

void *rewake(void *)
{
    for (;;) {
        usleep(50000);
        std::lock_guard<std::mutex> guard(rewake_lock);
        // A host without the launcher's end: once Python is ending, no
        // more (it will set the signal back).
        if (!exception_waiting.load() || rewake_closed.load() || _Py_IsFinalizing()) break;
        pthread_kill(wake_thread, wake_signal);
    }
    rewaking.store(false);
    // One that was passed on as this thread was leaving has its own.
    if (exception_waiting.load() && !rewake_closed.load() && !rewaking.exchange(true)) return rewake(nullptr);
    return nullptr;
}

void start_rewake()
{
    if (!wake_installed.load() || rewaking.exchange(true)) return;
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // It takes no signal (a Ctrl-C is the main thread's).
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved);
    // Not started (no resources): the first wake and the pending call remain.
    if (pthread_create(&thread, &attr, rewake, nullptr) != 0) rewaking.store(false);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    pthread_attr_destroy(&attr);
}

}  // namespace

int py_raise_passed(void)
{
    Passed *exception = passed;
    passed = nullptr;
    exception_waiting.store(false);
    if (exception == nullptr) return 0;
    PyErr_Restore(exception->type, exception->value, exception->traceback);
    delete exception;
    return -1;
}

int py_passed_waiting(void)
{
    return passed != nullptr;
}

int py_passed_any(void)
{
    return passed_any.load();
}

void py_script_ended_set(void)
{
    script_ended.store(true);
}

int py_script_ended(void)
{
    return script_ended.load();
}

int py_pass_to_main(void)
{
    if (passed != nullptr) {
        PyErr_Clear();
        return 0;
    }
    Passed *exception = new Passed;
    PyErr_Fetch(&exception->type, &exception->value, &exception->traceback);
    passed = exception;
    passed_any.store(true);
    exception_waiting.store(true);
    start_rewake();
    // Wherever the main thread waits, the signal makes its call return and
    // the handler raise the exception; the pending call does it where the
    // thread runs Python.
    if (wake_installed.load()) pthread_kill(wake_thread, wake_signal);
    if (Py_AddPendingCall(raise_passed_call, nullptr) < 0) {
        // Python's short queue is full: the wake's handler still raises it.
        if (wake_installed.load()) return 1;
        if (passed == exception) {
            passed = nullptr;
            exception_waiting.store(false);
            Py_XDECREF(exception->type);
            Py_XDECREF(exception->value);
            Py_XDECREF(exception->traceback);
            delete exception;
        }
        return -1;
    }
    return 1;
}

int py_install_wake(int signum)
{
    if (wake_installed.load()) return 0;
    PyObject *signal_module = PyImport_ImportModule("signal");
    PyObject *handler = PyCFunction_New(&wake_handler_def, nullptr);
    PyObject *result = nullptr;
    if (signal_module != nullptr && handler != nullptr)
        result = PyObject_CallMethod(signal_module, "signal", "iO", signum, handler);
    Py_XDECREF(handler);
    Py_XDECREF(signal_module);
    if (result == nullptr) {
        // Not the main thread (ValueError): no wake, and no failure.
        PyErr_Clear();
        return 0;
    }
    Py_DECREF(result);
    wake_signal = signum;
    wake_thread = pthread_self();
    wake_installed.store(true);
    return 0;
}

int py_is_wake_thread(void)
{
    return wake_installed.load() && pthread_equal(pthread_self(), wake_thread);
}

int py_wake_signal(void)
{
    return wake_installed.load() ? wake_signal : 0;
}

namespace {

// Read and written with the interpreter lock held.
int module_calls = 0;
bool module_calls_closed = false;
pthread_t module_calls_closer;

// Threads about to take the interpreter lock to run a procedure, and
// whether the end has closed the door on them: under their own lock, as
// they do not hold the interpreter's.
std::mutex foreign_lock;
int foreign_entered = 0;
bool foreign_closed = false;
pthread_t foreign_closer;

bool refused_at_end()
{
    return module_calls_closed && !pthread_equal(pthread_self(), module_calls_closer);
}

}  // namespace

void py_module_call_begin(void)
{
    if (refused_at_end()) {
        // The end of the run has begun: this thread holds nothing of the
        // modules yet, and waits here until the process ends.
        (void)PyEval_SaveThread();
        for (;;) pause();
    }
    module_calls++;
}

int py_module_call_try_begin(void)
{
    if (refused_at_end()) return 0;
    module_calls++;
    return 1;
}

void py_module_call_end(void)
{
    module_calls--;
}

int py_module_calls_close(void)
{
    {
        std::lock_guard<std::mutex> guard(rewake_lock);
        rewake_closed.store(true);
    }
    module_calls_closed = true;
    module_calls_closer = pthread_self();
    std::lock_guard<std::mutex> guard(foreign_lock);
    foreign_closed = true;
    foreign_closer = pthread_self();
    return module_calls + foreign_entered;
}

int py_foreign_enter(void)
{
    std::lock_guard<std::mutex> guard(foreign_lock);
    if (foreign_closed && !pthread_equal(pthread_self(), foreign_closer)) return 0;
    foreign_entered++;
    return 1;
}

void py_foreign_leave(void)
{
    std::lock_guard<std::mutex> guard(foreign_lock);
    foreign_entered--;
}

int py_bound_method_key(PyObject *object, uintptr_t key[2])
{
    if (PyMethod_Check(object)) {
        key[0] = (uintptr_t)PyMethod_GET_SELF(object);
        key[1] = (uintptr_t)PyMethod_GET_FUNCTION(object);
        return 1;
    }
    // A built-in bound to no object is made once, and held by its address
    // like any callable. The method definition lives as long as any
    // function made from it.
    if (PyCFunction_Check(object) && PyCFunction_GET_SELF(object) != nullptr) {
        key[0] = (uintptr_t)PyCFunction_GET_SELF(object);
        key[1] = (uintptr_t)((PyCFunctionObject *)object)->m_ml;
        return 1;
    }
    return 0;
}
