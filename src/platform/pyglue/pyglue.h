/* Python glue: handle strings that stand for C pointers, database cursors
 * as Python objects, and the message log as Python text. Every call needs
 * the Python interpreter lock. The Python symbols come from the process
 * that loaded the library. */
#ifndef PLATFORM_PYGLUE_H
#define PLATFORM_PYGLUE_H

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include "tabdb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every message waiting in the log, oldest first, each ending with a
 * newline, as a new Python str ("" when none); the queue is emptied.
 * Bytes that are not UTF-8 are kept as escaped surrogates. NULL, with a
 * Python error set, only when memory ran out. */
PyObject *py_log_messages(void);

/* A handle string for pointer: a new Python str made of the prefix and a
 * decimal number that no other handle of the process has. The same
 * pointer with the same prefix gets the same handle again until that
 * handle is forgotten. NULL with a Python error set for a NULL pointer or
 * prefix. */
PyObject *py_handle_from_pointer(void *pointer, const char *prefix);

/* Converter for PyArg_ParseTuple's "O&" (pointer is a void**): stores the
 * pointer registered under the handle string and returns 1; returns 0
 * with a Python TypeError (not a str) or ValueError (no such handle) set.
 * No address is ever read from the text itself. */
int py_pointer_from_handle(PyObject *handle, void *pointer);

/* Like py_pointer_from_handle, for a caller that needs one kind of
 * object: the handle must have been made with exactly this prefix. A
 * handle of another kind is refused like an unknown one (0, ValueError
 * set), so a module that is handed a handle of a neighbour never takes one
 * kind of object for another. */
int py_pointer_from_handle_of(PyObject *handle, const char *prefix, void *pointer);

/* Like py_pointer_from_handle, and the handle is forgotten: later lookups
 * of it fail. */
int py_handle_forget(PyObject *handle, void *pointer);

/* Like py_handle_forget, for a caller that frees one kind of object: a
 * handle of another kind is refused like an unknown one and stays
 * registered, so a free function handed a neighbour's handle neither
 * frees nor forgets it. */
int py_handle_forget_of(PyObject *handle, const char *prefix, void *pointer);

/* PyArg_ParseTuple for a module function that reports its own refusals:
 * 1 when args match format. Otherwise 0, with a Python TypeError set whose
 * text says what was wrong as the script wrote it: how many arguments the
 * function takes when their number is wrong, else the first argument
 * refused, by its place, what it must be and what it was: "argument 2 must
 * be an int, not float 3.0" (py_usage_reason adds its name). A converter's
 * refusal ("O&") is told in the converter's words. The units s, i, l, d, O,
 * O& and | are known; with any other, Python's own text is left. */
int py_parse_args(PyObject *args, const char *format, ...);

/* A number a script passed, as Python's own int or float (a new
 * reference): an int (bool included) or a float as it is; another object
 * as the exact integer its __index__ makes (numpy's integer scalars),
 * else, where it has none or it refuses, as its __float__ (numpy's float
 * scalars); numpy's bool as int() makes it (0 or 1), and a numpy array of
 * no dimension as the one value it holds (np.array(2.5) is 2.5, never the
 * 2 that int() cuts it to). NULL, with no error set, for a value that is no
 * number: a str, None, a complex, a sequence, or an object whose
 * conversions fail with TypeError, ValueError or OverflowError. NULL with
 * the error still set when a conversion raised anything else (Ctrl-C's
 * KeyboardInterrupt, a warning the script made an error): the caller
 * passes it on. */
PyObject *py_number(PyObject *value);

/* The Python error set, as the line that a module function reports after
 * its usage text: "name: text\n", name read from usage ("Usage:
 * name(first, second[, third])"; may be NULL), and an argument that
 * py_parse_args refused named after its place as usage names it:
 * "argument 2 (index) must be an int, not float 3.0". Written into buffer
 * (cut to size) and cleared; returns the length written, 0 (an empty
 * text) when no error is set. */
int py_usage_reason(const char *usage, char *buffer, size_t size);

/* A database cursor as a new Python object: a read-only named tuple of the
 * four ints of the cursor, pyglue.DbCursor(database, table, field, record),
 * whose items are also attributes of those names. It holds the numbers
 * only: it keeps no database open and goes stale like the cursor when its
 * database is closed. NULL with a Python error set when memory ran out. */
PyObject *py_from_cursor(DbCursor cursor);

/* An exception that must end the run in the script's thread (Python's
 * main thread) but was raised where it cannot: a sys.exit() in a
 * procedure that another thread runs (a graphics callback, a change
 * report), or Ctrl-C inside a procedure run in the middle of a module's
 * work. py_pass_to_main takes it from the error indicator and keeps it, one
 * at a time, in one place that every module of the process shares; it is
 * raised in the main thread at its next instruction (a pending call) or,
 * wherever that thread waits (a lock, an Event's wait, time.sleep, select,
 * a module's wait), by the handler of the wake signal. Returns 1 when kept,
 * 0 when another one is already on its way (this one is dropped), -1 when
 * it could not be queued; the error indicator is clear in every case. */
int py_pass_to_main(void);

/* Raises the exception on its way, if any: -1 with it set, else 0. */
int py_raise_passed(void);

/* True while an exception passed on has not been raised yet. */
int py_passed_waiting(void);

/* True once an exception was passed on (raised since or not): the run is
 * ending for it. */
int py_passed_any(void);

/* Said once by the host when the script's code has returned, whichever way
 * (its last line, an exit, an exception, Ctrl-C): the run is ending, and
 * what the modules can no longer do for threads and procedures that still
 * run (a command the ended loop does not take) is no failure to tell. */
void py_script_ended_set(void);
int py_script_ended(void);

/* Takes signal signum for the wake of py_pass_to_main: its handler raises
 * the exception on its way. Only Python's main thread may set a signal
 * handler; called elsewhere, or a second time, it does nothing. 0, or -1
 * with a Python error set. */
int py_install_wake(int signum);

/* True when the calling thread is the one the wake reaches: the thread
 * that installed it. */
int py_is_wake_thread(void);

/* The signal the wake took, or 0 while none is installed. */
int py_wake_signal(void);

/* Calls of the modules that may give up the interpreter lock (to wait for
 * the graphics server or the event cache, or while the cache's own thread
 * runs a procedure): begun and ended with the interpreter lock held. Once
 * the end has closed them, a call begun in another thread than the
 * thread that closed them waits for ever without the interpreter lock: it would
 * otherwise be stopped, past the locks and records it holds, where it
 * takes the lock back during the end of Python. */
void py_module_call_begin(void);
void py_module_call_end(void);

/* As py_module_call_begin, but once the calls are closed, returns 0 at
 * once in another thread than the closing one (the call must then run no
 * Python); 1 when begun. */
int py_module_call_try_begin(void);

/* Closes module calls for the end of the run (interpreter lock held):
 * returns how many are still in progress. The end must not tear Python
 * down under them. */
int py_module_calls_close(void);

/* Taken, without the interpreter lock, by a thread about to take it to run
 * a procedure (a cache's reporting thread): 0 once module calls are closed
 * (the procedure must not be run; the closing thread itself is let in),
 * else 1, and the closing end counts it as a call in progress until
 * py_foreign_leave. Closes the gap between "Python still runs" and taking
 * the lock, where the end of Python would stop the thread. */
int py_foreign_enter(void);
void py_foreign_leave(void);

/* Two bound methods (of a Python function, or of a built-in such as a
 * list's append) are equal when they are bound to the same object and call
 * the same function, yet each attribute access makes a new one. Gives 1 and
 * that pair of addresses for such a method, so that a registry can hold
 * one of them for all; 0 for any other object. Needs the interpreter lock. */
int py_bound_method_key(PyObject *object, uintptr_t key[2]);

#ifdef __cplusplus
}

#include <exception>
#include <new>

/* A module function as Python calls it: a failed allocation inside ends
 * the call with MemoryError, never crosses the interpreter (which would
 * end the process). The function holds the interpreter lock whenever it
 * may throw: stretches run without it go through py_without_lock. */
template <PyObject *(*F)(PyObject *, PyObject *)> PyObject *py_guarded(PyObject *self, PyObject *args) noexcept
{
    try {
        return F(self, args);
    } catch (const std::bad_alloc &) {
        return PyErr_NoMemory();
    }
}

/* Runs fn with the interpreter lock released; a failed allocation inside
 * is thrown again once the lock is taken back. */
template <class Fn> void py_without_lock(Fn fn)
{
    bool no_memory = false;
    std::exception_ptr thrown;
    Py_BEGIN_ALLOW_THREADS
    try {
        fn();
    } catch (const std::bad_alloc &) {
        no_memory = true;
    } catch (...) {
        // Whatever else is thrown goes on only once the lock is back.
        thrown = std::current_exception();
    }
    Py_END_ALLOW_THREADS
    if (thrown) std::rethrow_exception(thrown);
    if (no_memory) throw std::bad_alloc();
}

/* A module call in progress for the life of the object. */
struct PyModuleCall {
    PyModuleCall() { py_module_call_begin(); }
    ~PyModuleCall() { py_module_call_end(); }
    PyModuleCall(const PyModuleCall &) = delete;
    PyModuleCall &operator=(const PyModuleCall &) = delete;
};

/* py_foreign_enter for the life of the object: ok() says whether it may
 * take the interpreter lock. */
struct PyForeignEntry {
    PyForeignEntry() : entered(py_foreign_enter() != 0) {}
    ~PyForeignEntry()
    {
        if (entered) py_foreign_leave();
    }
    bool ok() const { return entered; }
    PyForeignEntry(const PyForeignEntry &) = delete;
    PyForeignEntry &operator=(const PyForeignEntry &) = delete;

  private:
    bool entered;
};
#endif

#endif
