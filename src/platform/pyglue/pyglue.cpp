// Handle strings, database cursors and the message log for Python callers.

#include "pyglue.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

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

// The repr of a value as a message shows it, cut short after 60 bytes (at
// a character's start); empty when it cannot be made.
std::string repr_of(PyObject *value)
{
    PyObject *repr = PyObject_Repr(value);
    PyObject *bytes = repr ? PyUnicode_AsEncodedString(repr, "utf-8", "backslashreplace") : nullptr;
    Py_XDECREF(repr);
    if (bytes == nullptr) {
        PyErr_Clear();
        return std::string();
    }
    std::string text(PyBytes_AS_STRING(bytes), (size_t)PyBytes_GET_SIZE(bytes));
    Py_DECREF(bytes);
    if (text.size() > 60) {
        size_t cut = 57;
        while (cut > 0 && (text[cut] & 0xC0) == 0x80) cut--;
        text = text.substr(0, cut) + "...";
    }
    return text;
}

// A value as a message shows it to the script: its type and its repr.
std::string shown(PyObject *value)
{
    std::string repr = repr_of(value);
    return std::string(Py_TYPE(value)->tp_name) + (repr.empty() ? "" : " " + repr);
}

// The UTF-8 text of a Python str; false (with a Python TypeError set) for
// anything else.
bool handle_text(PyObject *handle, std::string &text)
{
    if (handle == nullptr || !PyUnicode_Check(handle)) {
        std::string message = "must be a handle (a str), not " + (handle ? shown(handle) : std::string("NULL"));
        PyErr_SetString(PyExc_TypeError, message.c_str());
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
        // Said as what the argument must be: a refused argument is named
        // before it (see py_parse_args).
        std::string kind = prefix ? std::string(prefix) : std::string();
        if (!kind.empty() && kind.back() == ':') kind.pop_back();
        std::string message = "must be a handle of a live " + (kind.empty() ? std::string("object") : kind) +
                              ", not " + repr_of(handle);
        PyErr_SetString(PyExc_ValueError, message.c_str());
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

namespace {

// The name of the function a usage text is for ("Usage: name(...)"), or "".
std::string usage_function(const char *usage)
{
    if (usage == nullptr) return std::string();
    const char *start = strncmp(usage, "Usage: ", 7) == 0 ? usage + 7 : usage;
    const char *open = strchr(start, '(');
    return open ? std::string(start, (size_t)(open - start)) : std::string();
}

// The names of the arguments of a usage text, for a call given `given`
// arguments. Optional ones are in brackets; a bracketed group that comes
// before arguments that are always given ("[x, y,] w, h", "[widget],
// stylesheet") is left out of a call that is shorter than the whole list.
// A name that stands for alternatives ("instance|object") is given as "".
std::vector<std::string> argument_names(const char *usage, Py_ssize_t given)
{
    struct Name {
        std::string text;
        bool optional;
    };
    std::vector<Name> names;
    const char *open = usage ? strchr(usage, '(') : nullptr;
    const char *close = usage ? strrchr(usage, ')') : nullptr;
    if (open != nullptr && close != nullptr && close > open) {
        int depth = 0;
        std::string word;
        auto flush = [&]() {
            if (!word.empty() && word != "...") names.push_back({word.find('|') == std::string::npos ? word : "",
                                                                 depth > 0});
            word.clear();
        };
        for (const char *c = open + 1; c < close; c++) {
            if (*c == '[') {
                flush();
                depth++;
            } else if (*c == ']') {
                flush();
                depth--;
            } else if (*c == ',' || *c == ' ' || *c == '{' || *c == '}') {
                flush();
            } else {
                word += *c;
            }
        }
        flush();
    }
    std::vector<std::string> out;
    const bool shorter = given < (Py_ssize_t)names.size();
    for (size_t i = 0; i < names.size(); i++) {
        bool before_required = false;
        for (size_t j = i + 1; j < names.size() && names[i].optional; j++)
            if (!names[j].optional) before_required = true;
        if (shorter && before_required) continue;
        out.push_back(names[i].text);
    }
    return out;
}

// The format units of PyArg_ParseTuple that the modules use, and where the
// optional ones begin.
struct Units {
    std::vector<std::string> units;
    size_t required = 0;
    bool known = true;
};

Units units_of(const char *format)
{
    Units u;
    bool optional = false;
    for (const char *c = format; *c != '\0' && *c != ':' && *c != ';'; c++) {
        if (*c == '|') {
            optional = true;
            u.required = u.units.size();
        } else if (*c == 'O' && c[1] == '&') {
            u.units.push_back("O&");
            c++;
        } else if (strchr("sildO", *c) != nullptr) {
            u.units.push_back(std::string(1, *c));
        } else {
            u.known = false;
        }
    }
    if (!optional) u.required = u.units.size();
    return u;
}

// Why one argument does not read as the unit: "" when it does. dest is the
// caller's destination for "O&" (a converter may store what it found).
std::string unit_refusal(PyObject *item, const std::string &unit, int (*converter)(PyObject *, void *),
                         void *dest)
{
    PyObject *one = PyTuple_Pack(1, item);
    if (one == nullptr) {
        PyErr_Clear();
        return std::string();
    }
    const char *s = nullptr;
    int i = 0;
    long l = 0;
    double d = 0.;
    PyObject *o = nullptr;
    int ok = unit == "s"    ? PyArg_ParseTuple(one, "s", &s)
             : unit == "i"  ? PyArg_ParseTuple(one, "i", &i)
             : unit == "l"  ? PyArg_ParseTuple(one, "l", &l)
             : unit == "d"  ? PyArg_ParseTuple(one, "d", &d)
             : unit == "O&" ? PyArg_ParseTuple(one, "O&", converter, dest)
                            : PyArg_ParseTuple(one, "O", &o);
    Py_DECREF(one);
    if (ok) return std::string();
    // Python's own text, without the place it gives ("argument 1 ...").
    std::string python;
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    PyErr_NormalizeException(&type, &value, &trace);
    bool overflow = type != nullptr && PyErr_GivenExceptionMatches(type, PyExc_OverflowError);
    PyObject *text = value ? PyObject_Str(value) : nullptr;
    const char *utf8 = text ? PyUnicode_AsUTF8(text) : nullptr;
    if (utf8 != nullptr) python = utf8;
    Py_XDECREF(text);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(trace);
    PyErr_Clear();
    if (python.compare(0, 9, "argument ") == 0) {
        size_t space = python.find(' ', 9);
        python = space == std::string::npos ? std::string() : python.substr(space + 1);
    }
    if (unit == "O&") return python.compare(0, 5, "must ") == 0 ? python : ": " + python;
    if (unit == "s" && !PyUnicode_Check(item)) return "must be a str, not " + shown(item);
    if ((unit == "i" || unit == "l") && (PyFloat_Check(item) || !PyIndex_Check(item)))
        return "must be an int, not " + shown(item);
    if (unit == "i" && overflow) return "must be an int from -2147483648 to 2147483647, not " + repr_of(item);
    if (unit == "l" && overflow)
        return "must be an int from " + std::to_string(LONG_MIN) + " to " + std::to_string(LONG_MAX) + ", not " +
               repr_of(item);
    if (unit == "d" && !PyFloat_Check(item) && !PyLong_Check(item)) return "must be a float or an int, not " + shown(item);
    return ": " + (python.empty() ? std::string("cannot be read") : python);
}

} // namespace

namespace {

// Whether the pending error says only that the object is no number of the
// kind asked for: that is the refusal, which the caller words itself. Any
// other (a Ctrl-C, a warning the script made an error, the object's own
// failure) is the script's, and stays pending.
bool refusal_pending()
{
    return PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_ValueError) ||
           PyErr_ExceptionMatches(PyExc_OverflowError);
}

} // namespace

namespace {

// What numpy makes of a value, when numpy is loaded (it is never imported
// here): 1 for its bool scalar, 2 for an array of no dimension, 3 for one
// of complex numbers, 0 for anything else; -1 with an error set when
// looking failed.
int numpy_kind(PyObject *value)
{
    PyObject *name = PyUnicode_FromString("numpy");
    if (name == nullptr) return -1;
    PyObject *numpy = PyImport_GetModule(name);
    Py_DECREF(name);
    if (numpy == nullptr) return PyErr_Occurred() ? -1 : 0;
    int kind = 0;
    PyObject *boolean = PyObject_GetAttrString(numpy, "bool_");
    PyObject *array = boolean != nullptr ? PyObject_GetAttrString(numpy, "ndarray") : nullptr;
    if (array == nullptr) {
        // A numpy without these names: nothing of it is known here.
        PyErr_Clear();
    } else if (PyType_Check(boolean) && PyObject_TypeCheck(value, (PyTypeObject *)boolean)) {
        kind = 1;
    } else if (PyType_Check(array) && PyObject_TypeCheck(value, (PyTypeObject *)array)) {
        PyObject *dimensions = PyObject_GetAttrString(value, "ndim");
        if (dimensions == nullptr) {
            kind = -1;
        } else {
            kind = PyLong_Check(dimensions) && PyLong_AsLong(dimensions) == 0 ? 2 : 0;
            Py_DECREF(dimensions);
            // float() and int() refuse an array of complex numbers, though
            // they take the scalar it holds (dropping its imaginary part).
            PyObject *type = kind == 2 ? PyObject_GetAttrString(value, "dtype") : nullptr;
            PyObject *letter = type != nullptr ? PyObject_GetAttrString(type, "kind") : nullptr;
            if (kind == 2 && letter == nullptr) {
                kind = -1;
            } else if (letter != nullptr && PyUnicode_Check(letter) && PyUnicode_CompareWithASCIIString(letter, "c") == 0) {
                kind = 3;
            }
            Py_XDECREF(letter);
            Py_XDECREF(type);
        }
    }
    Py_XDECREF(array);
    Py_XDECREF(boolean);
    Py_DECREF(numpy);
    return kind;
}

} // namespace

PyObject *py_number(PyObject *value)
{
    if (value == nullptr || PyUnicode_Check(value) || PyBytes_Check(value) || PyComplex_Check(value)) return nullptr;
    if (PyLong_Check(value) || PyFloat_Check(value)) {
        Py_INCREF(value);
        return value;
    }
    const int kind = numpy_kind(value);
    if (kind < 0) {
        if (!refusal_pending()) return nullptr;
        PyErr_Clear();
        return nullptr;
    }
    if (kind == 3) return nullptr;
    if (kind == 2) {
        // An array of one value stands for that value, of its own type: one
        // of floats is the float, not the integer int() cuts it to.
        PyObject *none = PyTuple_New(0);
        if (none == nullptr) return nullptr;
        PyObject *item = PyObject_GetItem(value, none);
        Py_DECREF(none);
        if (item == nullptr) {
            if (!refusal_pending()) return nullptr;
            PyErr_Clear();
            return nullptr;
        }
        // Arrays may hold each other: the depth is bounded as Python bounds
        // its own conversions, and its RecursionError passes through.
        PyObject *number = nullptr;
        if (Py_TYPE(item) != Py_TYPE(value) && Py_EnterRecursiveCall(" converting a 0-d array to a number") == 0) {
            number = py_number(item);
            Py_LeaveRecursiveCall();
        }
        Py_DECREF(item);
        return number;
    }
    PyNumberMethods *number = Py_TYPE(value)->tp_as_number;
    if (number != nullptr && number->nb_index != nullptr) {
        // An integer by __index__, which no type that only truncates to
        // one has; a value that refuses it is tried as a float. numpy's
        // bool warns when taken for an index, so it is taken as int()
        // takes it, 0 or 1; the process-wide warning filters are never
        // touched.
        PyObject *whole = kind == 1 ? PyNumber_Long(value) : PyNumber_Index(value);
        if (whole != nullptr) return whole;
        if (!refusal_pending()) return nullptr;
        PyErr_Clear();
    }
    if (number != nullptr && number->nb_float != nullptr) {
        PyObject *real = PyNumber_Float(value);
        if (real != nullptr) return real;
        if (!refusal_pending()) return nullptr;
        PyErr_Clear();
    }
    return nullptr;
}

int py_parse_args(PyObject *args, const char *format, ...)
{
    va_list va, again;
    va_start(va, format);
    va_copy(again, va);
    const int ok = PyArg_VaParse(args, format, va);
    va_end(va);
    if (ok || !PyTuple_Check(args)) {
        va_end(again);
        return ok;
    }
    const Units u = units_of(format);
    if (!u.known) {
        va_end(again);
        return 0;
    }
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    std::string message;
    Py_ssize_t blamed = 0;
    if (given < (Py_ssize_t)u.required || given > (Py_ssize_t)u.units.size()) {
        message = u.required == u.units.size()
                      ? "takes " + std::to_string(u.required) + (u.required == 1 ? " argument" : " arguments")
                      : "takes " + std::to_string(u.required) + (u.units.size() == u.required + 1 ? " or " : " to ") +
                            std::to_string(u.units.size()) + " arguments";
        message += ", " + std::to_string(given) + " given";
    } else {
        for (Py_ssize_t k = 0; k < given && message.empty(); k++) {
            const std::string &unit = u.units[(size_t)k];
            int (*converter)(PyObject *, void *) = nullptr;
            if (unit == "O&") converter = va_arg(again, int (*)(PyObject *, void *));
            void *dest = va_arg(again, void *);
            // The failed parse left its error set.
            PyErr_Clear();
            std::string why = unit_refusal(PyTuple_GET_ITEM(args, k), unit, converter, dest);
            if (why.empty()) continue;
            blamed = k + 1;
            message = "argument " + std::to_string(k + 1) + (why[0] == ':' ? why : " " + why);
        }
    }
    va_end(again);
    // Left as Python said it when no single argument could be blamed.
    if (message.empty()) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "the arguments cannot be read");
        return 0;
    }
    PyErr_Clear();
    // The place of the argument goes with the error, for py_usage_reason to
    // name it from the usage text.
    PyObject *error = PyObject_CallFunction(PyExc_TypeError, "s", message.c_str());
    if (error == nullptr) return 0;
    PyObject *place = PyLong_FromSsize_t(blamed), *count = PyLong_FromSsize_t(given);
    if (place == nullptr || count == nullptr || PyObject_SetAttrString(error, "argument", place) < 0 ||
        PyObject_SetAttrString(error, "given", count) < 0)
        PyErr_Clear();
    Py_XDECREF(place);
    Py_XDECREF(count);
    PyErr_SetObject(PyExc_TypeError, error);
    Py_DECREF(error);
    return 0;
}

int py_usage_reason(const char *usage, char *buffer, size_t size)
{
    if (size == 0) return 0;
    buffer[0] = '\0';
    if (!PyErr_Occurred()) return 0;
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    PyErr_NormalizeException(&type, &value, &trace);
    PyObject *text = value ? PyObject_Str(value) : nullptr;
    PyObject *bytes = text ? PyUnicode_AsEncodedString(text, "utf-8", "backslashreplace") : nullptr;
    std::string line = bytes ? std::string(PyBytes_AS_STRING(bytes), (size_t)PyBytes_GET_SIZE(bytes)) : "";
    // An argument that py_parse_args blamed: its name after its place.
    Py_ssize_t place = 0, given = 0;
    PyObject *a = value ? PyObject_GetAttrString(value, "argument") : nullptr;
    PyObject *g = value ? PyObject_GetAttrString(value, "given") : nullptr;
    if (a != nullptr && g != nullptr && PyLong_Check(a) && PyLong_Check(g)) {
        place = PyLong_AsSsize_t(a);
        given = PyLong_AsSsize_t(g);
    }
    Py_XDECREF(a);
    Py_XDECREF(g);
    PyErr_Clear();
    if (place > 0) {
        const std::vector<std::string> names = argument_names(usage, given);
        const std::string at = "argument " + std::to_string(place);
        if ((size_t)place <= names.size() && !names[(size_t)place - 1].empty() && line.compare(0, at.size(), at) == 0)
            line.insert(at.size(), " (" + names[(size_t)place - 1] + ")");
    }
    const std::string function = usage_function(usage);
    if (!line.empty()) snprintf(buffer, size, "%s%s%s\n", function.c_str(), function.empty() ? "" : ": ", line.c_str());
    Py_XDECREF(bytes);
    Py_XDECREF(text);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(trace);
    PyErr_Clear();
    return (int)strlen(buffer);
}
