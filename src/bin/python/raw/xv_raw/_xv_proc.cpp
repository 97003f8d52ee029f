// Procedure strings of the _xv module and the call of such a procedure.

#include "_xv.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

#include <map>
#include <mutex>
#include <new>
#include <unordered_set>
#include <utility>

#include "pyglue.h"
#include "zelkutil.h"
#include "ZUConfigure.h"

namespace {

// Addresses handed out as procedure strings; each object holds one
// reference for the rest of the process, so an address in this set always
// names a live object. No other address is ever followed.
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

PyObject *object_at(const std::string &text)
{
    const char *start = text.c_str();
    char *end = nullptr;
    errno = 0;
    unsigned long value = strtoul(start, &end, 0);
    if (end == start || *end != '\0' || errno == ERANGE) return nullptr;
    if (!is_registered((uintptr_t)value)) {
        zu_register_error(0, "python_xv_make_proc: '%s' is not a procedure of this module.\n", ZU_ShownValue(start).c_str());
        return nullptr;
    }
    return reinterpret_cast<PyObject *>((uintptr_t)value);
}

// A procedure's sys.exit() (a change report's, a sort key's) ends the run
// as if the script had: raised again in the script's thread (Python's main
// thread) at its next instruction, or wherever it waits, woken by the
// signal _zqplot takes. Printing it would end the process from this
// thread, which may be the cache's own, under the feet of the others. A
// Ctrl-C that lands in a procedure which the script's thread runs inside a
// refresh or a sort is passed on the same way: the module's work goes on
// to its end, and the script then ends as on any Ctrl-C. One exception at
// a time is on its way; later ones are dropped until it has been raised.
void pass_exit_on()
{
    if (py_pass_to_main() < 0) zu_complain(0, "python_xv_run_python: sys.exit() could not be passed on.\n");
}

// Prints a pending Python error; an exit (or Ctrl-C) is passed on instead,
// and true returned: the run is ending, which is no failure to report.
bool print_error()
{
    if (!PyErr_Occurred()) return false;
    if (PyErr_ExceptionMatches(PyExc_SystemExit) ||
        (py_is_wake_thread() && PyErr_ExceptionMatches(PyExc_KeyboardInterrupt))) {
        pass_exit_on();
        return true;
    }
    PyErr_Print();
    return false;
}

// The Python error set, as Python prints its last line ("AttributeError:
// module '__main__' has no attribute 'f'"), left set; "" when none is.
std::string error_text()
{
    if (!PyErr_Occurred()) return std::string();
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    PyErr_NormalizeException(&type, &value, &trace);
    std::string text = type != nullptr && PyType_Check(type) ? ((PyTypeObject *)type)->tp_name : "error";
    PyObject *str = value ? PyObject_Str(value) : nullptr;
    const char *utf8 = str ? PyUnicode_AsUTF8(str) : nullptr;
    if (utf8 != nullptr && utf8[0] != '\0') text = text + ": " + utf8;
    Py_XDECREF(str);
    PyErr_Clear();
    PyErr_Restore(type, value, trace);
    return text;
}

// A failed look-up's Python error: printed, or only dropped when the caller
// reports the failure itself (its text then kept in *why when asked for).
void lookup_error(bool quiet, std::string *why = nullptr)
{
    if (why != nullptr) *why = error_text();
    if (quiet)
        PyErr_Clear();
    else
        print_error();
}

PyObject *lookup_function(const std::string &name, bool quiet, std::string *why = nullptr)
{
    PyObject *main = PyImport_ImportModule("__main__");
    if (main == nullptr) {
        PyErr_Clear();
        zu_register_error(0, "python_xv_run_python: PyImport_ImportModule(__main__) error.\n");
        return nullptr;
    }
    size_t dot = name.find('.');
    if (dot == std::string::npos) {
        PyObject *function = PyObject_GetAttrString(main, name.c_str());
        Py_DECREF(main);
        if (function == nullptr || !PyCallable_Check(function)) {
            lookup_error(quiet, why);
            if (why != nullptr && function != nullptr) *why = "'" + name + "' of __main__ is not callable";
            zu_register_error(0, "python_xv_run_python: Cannot find function '%s'.\n", ZU_ShownValue(name.c_str()).c_str());
            Py_XDECREF(function);
            return nullptr;
        }
        return function;
    }
    std::string class_name = name.substr(0, dot), method = name.substr(dot + 1);
    PyObject *klass = PyObject_GetAttrString(main, class_name.c_str());
    Py_DECREF(main);
    if (klass == nullptr || !PyCallable_Check(klass)) {
        lookup_error(quiet, why);
        if (why != nullptr && klass != nullptr) *why = "'" + class_name + "' of __main__ is not callable";
        zu_register_error(0, "python_xv_run_python: Cannot find class '%s'.\n", ZU_ShownValue(class_name.c_str()).c_str());
        Py_XDECREF(klass);
        return nullptr;
    }
    PyObject *function = PyObject_GetAttrString(klass, method.c_str());
    Py_DECREF(klass);
    if (function == nullptr || !PyCallable_Check(function)) {
        lookup_error(quiet, why);
        if (why != nullptr && function != nullptr) *why = "'" + name + "' is not callable";
        zu_register_error(0, "python_xv_run_python: Cannot find function '%s.%s'.\n", class_name.c_str(),
                          method.c_str());
        Py_XDECREF(function);
        return nullptr;
    }
    return function;
}

// Calls function with the texts as positional arguments and releases it
// when owned: 0 (the result in *result when result is given) or -1 with the
// reason in the error register. Needs the interpreter lock.
int call_with_texts(PyObject *function, bool owned, const std::string &proc, const std::vector<std::string> &args,
                    PyObject **result)
{
    // Once Ctrl-C or an exit is on its way to the script's thread, that
    // thread calls no more procedures: the work of the module it is in (a
    // refresh that reports to every client, a sort that asks for every key)
    // ends at once, and the script with it. -2 tells the caller that the
    // procedure was not called: a script that catches the exception goes
    // on, and a report not given yet must then still reach its client.
    if (py_passed_waiting() && py_is_wake_thread()) {
        if (owned) Py_DECREF(function);
        return -2;
    }
    PyObject *inargs = PyTuple_New((Py_ssize_t)args.size());
    if (inargs == nullptr) {
        print_error();
        zu_register_error(0, "python_xv_run_python: PyTuple_New(inargs) error.\n");
        if (owned) Py_DECREF(function);
        return -1;
    }
    for (size_t i = 0; i < args.size(); i++) {
        PyObject *text = PyUnicode_DecodeUTF8(args[i].data(), (Py_ssize_t)args[i].size(), "surrogateescape");
        if (text == nullptr) {
            print_error();
            Py_DECREF(inargs);
            if (owned) Py_DECREF(function);
            zu_register_error(0, "python_xv_run_python: PyTuple_New(inargs) error.\n");
            return -1;
        }
        PyTuple_SET_ITEM(inargs, (Py_ssize_t)i, text);
    }
    // A procedure gives the interpreter lock up now and then: counted as a
    // module call, which the end of the run does not tear Python down
    // under, and not begun by another thread once that end has begun.
    if (!py_module_call_try_begin()) {
        Py_DECREF(inargs);
        if (owned) Py_DECREF(function);
        zu_register_error(0, "python_xv_run_python: Python is ending, '%s' not called.\n", ZU_ShownValue(proc.c_str()).c_str());
        return -2;
    }
    PyObject *out = PyObject_Call(function, inargs, nullptr);
    py_module_call_end();
    Py_DECREF(inargs);
    if (owned) Py_DECREF(function);
    if (out == nullptr) {
        if (print_error()) return -1;
        zu_register_error(0, "python_xv_run_python: PyObject_Call(%s) error.\n", ZU_ShownValue(proc.c_str()).c_str());
        return -1;
    }
    if (result != nullptr)
        *result = out;
    else
        Py_DECREF(out);
    return 0;
}

// The callable a procedure string names, as a new reference; NULL with the
// reason in the error register.
PyObject *resolve(const std::string &proc, bool quiet, std::string *why = nullptr)
{
    int is_new = 0;
    PyObject *object = python_xv_make_proc(proc, &is_new);
    if (object == nullptr) {
        zu_register_error(0, "python_xv_run_python: Error parsing proc string '%s'.\n", ZU_ShownValue(proc.c_str()).c_str());
        return nullptr;
    }
    if (PyCallable_Check(object)) {
        if (!is_new) Py_INCREF(object);
        return object;
    }
    if (PyUnicode_Check(object) && is_new) {
        Py_DECREF(object);
        if (proc.size() >= 256) {
            zu_register_error(0, "python_xv_run_python: Cannot find function '%s'.\n", ZU_ShownValue(proc.c_str()).c_str());
            return nullptr;
        }
        return lookup_function(proc, quiet, why);
    }
    // A registered object (or its attribute) that cannot be called.
    if (is_new) Py_DECREF(object);
    zu_register_error(0, "python_xv_run_python: '%s' cannot be called.\n", ZU_ShownValue(proc.c_str()).c_str());
    return nullptr;
}

int run_locked(const std::string &proc, const std::vector<std::string> &args, PyObject **result)
{
    PyObject *function = resolve(proc, false);
    if (function == nullptr) return -1;
    return call_with_texts(function, true, proc, args, result);
}

} // namespace

std::string python_xv_register_proc(PyObject *object, const char *attribute)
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
    // Never cut: a cut attribute name would name another attribute; the
    // caller refuses a text too long for its buffers.
    char address[32];
    snprintf(address, sizeof address, "0x%lx", (unsigned long)(uintptr_t)object);
    std::string text = address;
    if (attribute != nullptr && attribute[0] != '\0') text = text + "." + attribute;
    return text;
}

PyObject *python_xv_make_proc(const std::string &proc, int *is_new)
{
    *is_new = 0;
    if (proc.compare(0, 2, "0x") != 0) {
        PyObject *name = PyUnicode_DecodeUTF8(proc.data(), (Py_ssize_t)proc.size(), "surrogateescape");
        if (name == nullptr) {
            PyErr_Clear();
            return nullptr;
        }
        *is_new = 1;
        return name;
    }
    size_t dot = proc.find('.');
    if (dot != std::string::npos && proc.find('.', dot + 1) != std::string::npos) return nullptr;
    PyObject *object = object_at(proc.substr(0, dot));
    if (object == nullptr || dot == std::string::npos) return object;
    PyObject *attribute = PyObject_GetAttrString(object, proc.c_str() + dot + 1);
    if (attribute == nullptr) {
        PyErr_Clear();
        zu_register_error(0, "python_xv_make_proc: PyObject_GetAttrString() error.\n");
        return nullptr;
    }
    *is_new = 1;
    return attribute;
}

PyObject *python_xv_find_proc(const std::string &proc)
{
    return resolve(proc, true);
}

std::string python_xv_proc_fault(const std::string &proc)
{
    const long serial = log_queue_serial();
    std::string why;
    PyObject *function = resolve(proc, true, &why);
    char *logged = log_take_own_since(serial);
    std::string reasons = logged ? logged : "";
    free(logged);
    if (function != nullptr) {
        Py_DECREF(function);
        return std::string();
    }
    if (!why.empty()) return why;
    // What the look-up registered, on one line.
    while (!reasons.empty() && reasons.back() == '\n') reasons.pop_back();
    for (char &c : reasons)
        if (c == '\n') c = ' ';
    return reasons.empty() ? std::string("nothing of that name can be called") : reasons;
}

void python_xv_print_error()
{
    print_error();
}

int python_xv_call_proc(PyObject *function, const std::string &proc, const std::vector<std::string> &args,
                        PyObject **result)
{
    if (result != nullptr) *result = nullptr;
    return call_with_texts(function, false, proc, args, result);
}

int python_xv_run_python(const std::string &proc, const std::vector<std::string> &args, PyObject **result)
{
    if (result != nullptr) *result = nullptr;
    // A report that comes while Python is ending must not touch it; the
    // end no longer runs procedures, which fails nothing (-2).
    if (!Py_IsInitialized() || _Py_IsFinalizing()) {
        zu_register_error(0, "python_xv_run_python: Python is not running, '%s' not called.\n", ZU_ShownValue(proc.c_str()).c_str());
        return -2;
    }
    PyForeignEntry entry;
    if (!entry.ok()) {
        zu_register_error(0, "python_xv_run_python: Python is not running, '%s' not called.\n", ZU_ShownValue(proc.c_str()).c_str());
        return -2;
    }
    PyGILState_STATE gil = PyGILState_Ensure();
    // The interpreter lock is given back whatever the call throws: a
    // reporting thread (the cache's) that kept it would stop the script for
    // ever.
    int rc = -1;
    try {
        rc = run_locked(proc, args, result);
    } catch (const std::bad_alloc &) {
        PyErr_Clear();
        zu_register_error(1, "python_xv_run_python: out of memory, '%s' not called.\n", ZU_ShownValue(proc.c_str()).c_str());
    }
    PyGILState_Release(gil);
    return rc;
}

PyObject *python_xv_weak_method(PyObject *callable)
{
    if (!PyMethod_Check(callable)) return nullptr;
    PyObject *weakref = PyImport_ImportModule("weakref");
    if (weakref == nullptr) {
        PyErr_Clear();
        return nullptr;
    }
    PyObject *weak = PyObject_CallMethod(weakref, "WeakMethod", "O", callable);
    Py_DECREF(weakref);
    // An object that takes no weak references is held like any callable.
    if (weak == nullptr) PyErr_Clear();
    return weak;
}

int python_xv_run_weak_method(PyObject *weak, const std::string &proc, const std::vector<std::string> &args)
{
    if (!Py_IsInitialized() || _Py_IsFinalizing()) {
        zu_register_error(0, "python_xv_run_python: Python is not running, '%s' not called.\n", ZU_ShownValue(proc.c_str()).c_str());
        return -2;
    }
    PyForeignEntry entry;
    if (!entry.ok()) {
        zu_register_error(0, "python_xv_run_python: Python is not running, '%s' not called.\n", ZU_ShownValue(proc.c_str()).c_str());
        return -2;
    }
    PyGILState_STATE gil = PyGILState_Ensure();
    int rc = 1;
    // As in python_xv_run_python: the lock goes back whatever is thrown.
    try {
        PyObject *method = PyObject_CallNoArgs(weak);
        if (method == nullptr) {
            print_error();
            zu_register_error(0, "python_xv_run_python: PyObject_Call(%s) error.\n", ZU_ShownValue(proc.c_str()).c_str());
            rc = -1;
        } else if (method == Py_None) {
            Py_DECREF(method);
        } else {
            rc = call_with_texts(method, true, proc, args, nullptr);
        }
    } catch (const std::bad_alloc &) {
        PyErr_Clear();
        zu_register_error(1, "python_xv_run_python: out of memory, '%s' not called.\n", ZU_ShownValue(proc.c_str()).c_str());
        rc = -1;
    }
    PyGILState_Release(gil);
    return rc;
}
