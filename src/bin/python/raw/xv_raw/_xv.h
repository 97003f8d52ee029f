// Internal interface of the _xv module: procedure strings, through which
// the event cache's threads and the module's own functions call Python.
#ifndef XV_RAW_XV_H
#define XV_RAW_XV_H

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include <string>
#include <vector>

// A procedure string for a Python object: "0x" and its address, followed
// by "." and the attribute when one is given. The object's first
// registration gives it one reference for the rest of the process (later
// ones add none; a bound method equal to one registered before stands for
// it), and only addresses handed out here are accepted back.
// Needs the interpreter lock.
std::string python_xv_register_proc(PyObject *object, const char *attribute);

// Resolves the first step of a procedure string: a new str holding a name
// (*is_new 1), a registered object itself (borrowed, *is_new 0) or the named
// attribute of one (*is_new 1); NULL when it does not resolve. Needs the
// interpreter lock.
PyObject *python_xv_make_proc(const std::string &proc, int *is_new);

// Calls the procedure with the texts as positional arguments: 0 (the
// result in *result when result is given, owned by the caller), -1 with
// the reason in the error register, or -2 when it was not called because
// Ctrl-C or an exit is on its way to the script's thread (this one) or the
// run is ending. Any thread, with or without the interpreter lock.
int python_xv_run_python(const std::string &proc, const std::vector<std::string> &args, PyObject **result);

// The callable a procedure string names, looked up as python_xv_run_python
// does but without printing the Python error of a failed look-up: a new
// reference, or NULL with the reason in the error register. Needs the
// interpreter lock.
PyObject *python_xv_find_proc(const std::string &proc);

// Why a procedure string names nothing that can be called (Python's own
// words where it said why: "AttributeError: module '__main__' has no
// attribute 'f'"), "" when it does; the look-up leaves nothing in the log.
std::string python_xv_proc_fault(const std::string &proc);

// Calls a callable from python_xv_find_proc with the texts as positional
// arguments, as python_xv_run_python does (proc only names it in messages;
// the reference stays the caller's). Needs the interpreter lock.
int python_xv_call_proc(PyObject *function, const std::string &proc, const std::vector<std::string> &args,
                        PyObject **result);

// Tells a pending Python error as a procedure's failure is told: printed,
// or, for an exit or a Ctrl-C, passed on to the script. Needs the
// interpreter lock.
void python_xv_print_error();

// A bound method held without keeping its object alive: a new
// weakref.WeakMethod for a bound method whose object takes weak references,
// else NULL (no Python error left). Needs the interpreter lock.
PyObject *python_xv_weak_method(PyObject *callable);

// Calls the method of a weak method with the texts, as python_xv_run_python
// does (proc only names it in messages): 0, -1 with the reason in the error
// register, -2 when it was not called (as there), or 1 when the method's
// object is gone and nothing was called.
// The caller holds a reference to weak.
int python_xv_run_weak_method(PyObject *weak, const std::string &proc, const std::vector<std::string> &args);

// New dictionaries of cached records; NULL with a Python error set when
// memory ran out. Need the interpreter lock.
struct XVEvent;
struct XVOrigin;
struct XVMagnitude;
struct XVMoment;
struct XVAssociation;
struct XVDetection;
PyObject *python_xv_event2dict(XVEvent *event);
PyObject *python_xv_origin2dict(XVOrigin *origin);
PyObject *python_xv_magnitude2dict(XVMagnitude *magnitude);
PyObject *python_xv_moment2dict(XVMoment *moment);
PyObject *python_xv_association2dict(XVAssociation *association);
PyObject *python_xv_detection2dict(XVDetection *detection);

// New dictionaries of cached records; NULL with a Python error set when
// memory ran out. Need the interpreter lock.
struct XVEvent;
struct XVOrigin;
struct XVMagnitude;
struct XVMoment;
struct XVAssociation;
struct XVDetection;
PyObject *python_xv_event2dict(XVEvent *event);
PyObject *python_xv_origin2dict(XVOrigin *origin);
PyObject *python_xv_magnitude2dict(XVMagnitude *magnitude);
PyObject *python_xv_moment2dict(XVMoment *moment);
PyObject *python_xv_association2dict(XVAssociation *association);
PyObject *python_xv_detection2dict(XVDetection *detection);

// The "type" text of a record dictionary into type (64 bytes): 0, or -1
// after a message (queued, or logged at once for a "type" that is not a
// string). Needs the interpreter lock; leaves no Python error behind.
int python_xv_get_object_type(PyObject *object, char *type);

#endif
