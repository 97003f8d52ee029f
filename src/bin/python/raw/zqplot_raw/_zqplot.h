// Internal interface of the _zqplot module: procedure strings, through
// which the graphics server's Qt thread calls Python callables back, and
// the module's item-creation request.
#ifndef ZQPLOT_RAW_ZQPLOT_H
#define ZQPLOT_RAW_ZQPLOT_H

// Python's headers come before Qt's, whose keyword macros would clash.
#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include <signal.h>

#include <QString>
#include <QStringList>

// A procedure string for a Python object (a callable, or an object whose
// attribute is named): "0x" and the object's address in hexadecimal,
// followed by "." and the attribute when one is given. The object's first
// registration gives it one reference for the rest of the process, so the
// address stays valid; later ones add none. A bound method equal to one
// registered before (bound to the same object, calling the same function)
// stands for it. Only addresses handed out here are accepted back.
QString python_zqplot_register_proc(PyObject *object, const char *attribute);

// Resolves the first step of a procedure string: a new str holding a name
// (*is_new 1), a registered object itself (borrowed, *is_new 0), or the
// named attribute of one (*is_new 1); NULL when the text does not resolve.
// Needs the interpreter lock.
PyObject *python_zqplot_make_proc(QString proc, int *is_new);

// Calls the procedure with one text argument; 0 and the procedure's text
// result in *reply (a heap text the caller frees, or NULL when the result
// holds no text), or -1 with messages queued. Any thread, with or without
// the interpreter lock. With integer_as_text a Python integer result gives
// its decimal text, for a caller that asks the procedure for a number.
int python_zqplot_run_python(QString proc, QString argument, char **reply, bool integer_as_text = false);

// Once called (when the interpreter begins to end), no procedure is called
// any more: python_zqplot_run_python fails without a message. Waits for
// the calls in flight. Needs the interpreter lock.
void python_zqplot_close_calls();

// True once procedures are no longer called: a failed call then is no
// fault to report.
bool python_zqplot_calls_closed();

// An exit from a callback, and Ctrl-C, must reach the script's thread
// wherever it waits. At import (in Python's main thread, the script's) the
// module takes a real-time signal, ZQPLOT_WAKE_SIGNAL, with a Python handler
// that raises a pending exit; an exit passed on from a callback sends that
// signal to the script's thread, so that a blocking call there (a lock, an
// Event's wait, time.sleep, select) returns, runs the handler and ends with
// the exit. 0, or -1 with a Python error set.
#define ZQPLOT_WAKE_SIGNAL (SIGRTMIN + 7)
int python_zqplot_install_exit_wake(PyObject *module);

// The graphics server's wait check (see ZQ_GraphicsServer_set_wait_check):
// in the script's main thread, runs Python's pending signal handlers (Ctrl-C,
// the exit wake); an exception they raise is kept and raised at the
// script's next instruction, and the wait gives up (1). Else 0.
int python_zqplot_wait_check(void);

// True after a callback's sys.exit() was passed on to the script, or once
// the script has ended: from then on a command the ending loop did not run
// is no failure to report.
bool python_zqplot_exit_under_way();

// Sends the creating command to the parent; the new handle, or None after a
// reported failure.
PyObject *python_zqplot_create_item(QString parent, QString command, QStringList *texts);

#endif
