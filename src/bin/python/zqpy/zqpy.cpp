// zqpy: runs a Python plotting script. The main thread becomes the graphics
// server's Qt thread; the script runs in the server's script thread with
// an embedded Python interpreter, and the program ends when both the
// script and the command loop are done.
//
//     zqpy [-c] script.py [arguments...]

// Python's headers come before Qt's, whose keyword macros would clash.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <frameobject.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <string>
#include <vector>

#include "ZQGraphicsServer.h"
#include "pyglue.h"
#include "sysdep.h"
#include "zelkutil.h"

#ifndef ZQPY_PYTHON_EXECUTABLE
#define ZQPY_PYTHON_EXECUTABLE "/usr/bin/python3"
#endif

namespace {

std::terminate_handler zqpy_terminate_f = nullptr;

// Written by the script thread before it ends; read by main after the join.
int zqpy_exit_status = 0;
// The script ended by a KeyboardInterrupt that it did not catch.
bool zqpy_interrupted = false;

// The script text, kept for the life of the process.
char *zqpy_script = nullptr;

[[noreturn]] void zqpy_terminate()
{
    sys_print_stack();
    abort();
}

// Reports a failure that ends the run the way a fatal report does (what the
// log holds, then the message; flag 1 adds the system's error text), but
// without ending the process from this thread: the caller winds the run
// down and the program exits with status 1.
void fail(int flag, const char *format, ...) __attribute__((format(printf, 2, 3)));

void fail(int flag, const char *format, ...)
{
    int saved = errno;
    char *queued = log_take_queue();
    if (queued != nullptr && queued[0] != '\0') {
        fputs(queued, stderr);
        fflush(stderr);
    }
    free(queued);
    errno = saved;
    va_list ap;
    va_start(ap, format);
    log_error_va(flag, format, ap);
    va_end(ap);
}

// Reads the whole script file, to its end; false after a reported failure.
// The size the file system gives is only where to start: a pipe, a
// terminal or /dev/stdin has none, and a file may grow while it is read.
bool read_script(const char *path)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        fail(1, "open(%s) script file error\n", path);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) < 0) {
        fail(1, "Cannot stat script file '%s'\n", path);
        close(fd);
        return false;
    }
    size_t room = (S_ISREG(st.st_mode) && st.st_size > 0 ? (size_t)st.st_size : 0) + 4096;
    size_t used = 0;
    char *text = static_cast<char *>(malloc(room + 1));
    for (;;) {
        if (text == nullptr) {
            fail(1, "malloc(script,%lu) error.\n", (unsigned long)(room + 1));
            close(fd);
            return false;
        }
        if (used == room) {
            room *= 2;
            char *more = static_cast<char *>(realloc(text, room + 1));
            if (more == nullptr) free(text);
            text = more;
            continue;
        }
        ssize_t n = read(fd, text + used, room - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            fail(1, "read(%s) script file error\n", path);
            free(text);
            close(fd);
            return false;
        }
        if (n == 0) break;
        // The text is run as a C string: past a zero byte nothing would
        // run, and the run would pass for a clean one. Python refuses such
        // a source; so does this, as soon as one is read (/dev/zero ends).
        const char *zero = static_cast<const char *>(memchr(text + used, '\0', (size_t)n));
        if (zero != nullptr) {
            fail(0, "read_script: %s holds a zero byte (byte %lu); source code cannot contain null bytes: "
                    "a script is Python text\n",
                 path, (unsigned long)(zero - text));
            free(text);
            close(fd);
            return false;
        }
        used += (size_t)n;
    }
    close(fd);
    text[used] = '\0';
    zqpy_script = text;
    return true;
}

bool check(PyStatus status, const char *what)
{
    if (!PyStatus_Exception(status)) return true;
    fail(0, "%s error: %s\n", what, status.err_msg ? status.err_msg : "unknown");
    return false;
}

// Starts Python with the script's arguments as sys.argv. UTF-8 mode is on,
// so scripts, file names and standard streams are UTF-8 whatever the
// locale; the process locale, which Qt has set up, is left alone.
bool start_python(int count, char **vector)
{
    PyPreConfig preconfig;
    PyPreConfig_InitPythonConfig(&preconfig);
    preconfig.utf8_mode = 1;
    preconfig.configure_locale = 0;
    preconfig.coerce_c_locale = 0;
    preconfig.coerce_c_locale_warn = 0;
    if (!check(Py_PreInitialize(&preconfig), "Py_PreInitialize()")) return false;

    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.parse_argv = 0;
    bool ok = check(PyConfig_SetBytesArgv(&config, count, vector), "PyConfig_SetBytesArgv()");
    // The interpreter the module was built for: its installation gives the
    // standard library, and sys.executable names a real Python.
    ok = ok && check(PyConfig_SetBytesString(&config, &config.program_name, ZQPY_PYTHON_EXECUTABLE),
                     "PyConfig_SetBytesString(program_name)");
    ok = ok && check(PyConfig_SetBytesString(&config, &config.executable, ZQPY_PYTHON_EXECUTABLE),
                     "PyConfig_SetBytesString(executable)");
    ok = ok && check(Py_InitializeFromConfig(&config), "Py_InitializeFromConfig()");
    PyConfig_Clear(&config);
    return ok;
}

// Set when the command line began with "--": what follows is the script
// and its arguments, whatever they look like ("zqpy -- -c" runs the script
// named -c).
bool zqpy_options_ended = false;

// sys.path begins with the script's directory (symbolic links resolved), or
// with "" when there is no script file.
void set_path0(int count, char **vector)
{
    std::string path0;
    if (count > 0 && (zqpy_options_ended || strcmp(vector[0], "-c") != 0)) {
        char full[PATH_MAX];
        if (realpath(vector[0], full) != nullptr) {
            path0 = full;
            size_t slash = path0.rfind('/');
            path0 = slash == 0 ? "/" : path0.substr(0, slash);
        }
    }
    PyObject *path = PySys_GetObject("path");  // borrowed
    PyObject *entry = PyUnicode_DecodeFSDefault(path0.c_str());
    if (path == nullptr || entry == nullptr || PyList_Insert(path, 0, entry) < 0) PyErr_Print();
    Py_XDECREF(entry);
}

enum RunResult { RUN_OK, RUN_EXIT, RUN_INTERRUPT, RUN_ERROR };

// SIGINT, as a set.
sigset_t interrupt_set()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    return set;
}

// For the life of the object, while the end of the run tells how it ended
// (a traceback, an exit's message): a Ctrl-C, or the wake of an exit that a
// callback passed on, caught before is dropped, and one that comes meanwhile
// waits. Its handler would otherwise run in the middle of the telling (a
// write's flush looks for caught signals), raise there, and cut the
// traceback off for the interpreter's raw dump of the exception, or the
// message off before its line end. Either comes after the end, which it
// does not change. The pending exception is kept.
// A Ctrl-C is sent to the process, and threads that the script started take
// it too (they inherit this thread's mask): Python's own handler would
// trip there, and this thread's flush raise for it. So while held, a
// Ctrl-C taken anywhere is only noted, and sent to this thread as the hold
// ends.
std::atomic<bool> interrupt_noted{false};
void note_interrupt(int) { interrupt_noted.store(true); }

class SignalsHeld {
  public:
    SignalsHeld()
    {
        sigset_t held = interrupt_set();
        if (py_wake_signal() > 0) sigaddset(&held, py_wake_signal());
        pthread_sigmask(SIG_BLOCK, &held, &saved);
        struct sigaction note;
        memset(&note, 0, sizeof note);
        note.sa_handler = note_interrupt;
        sigemptyset(&note.sa_mask);
        note.sa_flags = SA_RESTART;
        swapped = sigaction(SIGINT, &note, &python_action) == 0;
        PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
        PyErr_Fetch(&type, &value, &traceback);
        while (PyErr_CheckSignals() < 0) PyErr_Clear();
        PyErr_Restore(type, value, traceback);
    }
    ~SignalsHeld()
    {
        if (swapped) {
            sigaction(SIGINT, &python_action, nullptr);
            // Still blocked here: it waits for the mask below.
            if (interrupt_noted.exchange(false)) pthread_kill(pthread_self(), SIGINT);
        }
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

  private:
    sigset_t saved;
    struct sigaction python_action;
    bool swapped = false;
};

// The status that a SystemExit asks for, as Python itself would exit: None
// gives 0, an integer that number, anything else is printed (unless told
// not to) and gives 1.
int exit_status_of_pending_exit(bool print_message = true)
{
    SignalsHeld held;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PyObject *code = value;
    Py_XINCREF(code);
    if (value != nullptr && PyExceptionInstance_Check(value)) {
        Py_XDECREF(code);
        code = PyObject_GetAttrString(value, "code");
        if (code == nullptr) PyErr_Clear();
    }
    int status = 0;
    if (code == nullptr || code == Py_None) {
        status = 0;
    } else if (PyLong_Check(code)) {
        status = (int)PyLong_AsLong(code);
        if (PyErr_Occurred()) {
            PyErr_Clear();
            status = 1;
        }
    } else if (!print_message) {
        status = 1;
    } else {
        PyObject *err = PySys_GetObject("stderr");
        if (err != nullptr && err != Py_None && PyFile_WriteObject(code, err, Py_PRINT_RAW) == 0) {
            PyFile_WriteString("\n", err);
        } else {
            PyErr_Clear();
            PyObject_Print(code, stderr, Py_PRINT_RAW);
            fputc('\n', stderr);
        }
        PyErr_Clear();
        status = 1;
    }
    Py_XDECREF(code);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return status;
}

// What a pending exception means for the run: sys.exit() gives its status;
// a KeyboardInterrupt is printed and ends the run as Python ends on one;
// anything else is printed with its traceback.
RunResult take_exception(int *status)
{
    if (PyErr_ExceptionMatches(PyExc_SystemExit)) {
        *status = exit_status_of_pending_exit();
        return RUN_EXIT;
    }
    SignalsHeld held;
    if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
        PyErr_Print();
        return RUN_INTERRUPT;
    }
    PyErr_Print();
    return RUN_ERROR;
}

// Gives a KeyboardInterrupt pending without a traceback (a Ctrl-C taken
// once the script's code had returned, while the end waited for a callback)
// the one Python gives a Ctrl-C taken as a module returns: a frame of the
// module at its last line of code. Told without it, the end was a bare
// "KeyboardInterrupt" under no traceback line.
void place_interrupt_at_the_end(const char *filename, const char *text)
{
    if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) return;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback == nullptr && value != nullptr) traceback = PyException_GetTraceback(value);
    if (traceback != nullptr) {
        PyErr_Restore(type, value, traceback);
        return;
    }
    // The last line that holds code: neither blank nor only a comment.
    int line = 1, number = 0;
    for (const char *at = text ? text : ""; *at != '\0';) {
        number++;
        const char *end = strchr(at, '\n');
        const char *stop = end != nullptr ? end : at + strlen(at);
        const char *first = at;
        while (first < stop && (*first == ' ' || *first == '\t' || *first == '\r' || *first == '\f')) first++;
        if (first < stop && *first != '#') line = number;
        if (end == nullptr) break;
        at = end + 1;
    }
    PyObject *main = PyImport_AddModule("__main__");  // borrowed
    PyCodeObject *code = PyCode_NewEmpty(filename, "<module>", line);
    PyFrameObject *frame = code != nullptr && main != nullptr
                               ? PyFrame_New(PyThreadState_Get(), code, PyModule_GetDict(main), nullptr)
                               : nullptr;
    PyErr_Clear();
    PyErr_Restore(type, value, nullptr);
    if (frame != nullptr) PyTraceBack_Here(frame);
    Py_XDECREF(frame);
    Py_XDECREF(code);
}

// Runs a text in __main__, as the script's own module; sys.exit() is
// caught here rather than ending the process from this thread.
RunResult run_text(const char *text, const char *filename, int *status)
{
    PyObject *main = PyImport_AddModule("__main__");  // borrowed
    if (main == nullptr) return take_exception(status);
    PyObject *globals = PyModule_GetDict(main);  // borrowed
    PyObject *code = Py_CompileStringExFlags(text, filename, Py_file_input, nullptr, -1);
    if (code == nullptr) return take_exception(status);
    PyObject *result = PyEval_EvalCode(code, globals, globals);
    Py_DECREF(code);
    if (result == nullptr) return take_exception(status);
    Py_DECREF(result);
    return RUN_OK;
}

// Asks the command loop to end, unless it has, and waits until it has: from
// then on the Qt thread runs no more commands and calls no Python.
void end_command_loop(ZQ_GraphicsServer *server)
{
    int state = server->state.load();
    while (state != ZQ_GS_STATE_ENDED) {
        if (server->state.compare_exchange_weak(state, ZQ_GS_STATE_QUIT)) {
            ZQ_GraphicsServer_release(server);
            break;
        }
    }
    while (server->state.load() != ZQ_GS_STATE_ENDED) usleep(10000);
}

// The hook that reports exceptions that cannot be raised, run with Ctrl-C
// held as every other report of the end: the end's joins of the script's
// threads report a Ctrl-C that interrupts them so, and Python's own end
// joins them (and reports) again. A Ctrl-C taken while such a report was
// printed cut it short ("Exception ignored in: <object repr() failed>", a
// traceback without its last line, "Exception ignored in
// sys.unraisablehook"); held, it is taken once the report is out.
// True while a thread that is no daemon, but for this one, is still to be
// joined by the end. Asked with Ctrl-C held.
bool threads_left_to_join()
{
    PyObject *threading = PyDict_GetItemString(PyImport_GetModuleDict(), "threading");  // borrowed
    if (threading == nullptr) return false;
    PyObject *main = PyObject_CallMethod(threading, "main_thread", nullptr);
    PyObject *all = PyObject_CallMethod(threading, "enumerate", nullptr);
    bool left = false;
    for (Py_ssize_t i = 0; main != nullptr && all != nullptr && i < PyList_Size(all) && !left; i++) {
        PyObject *thread = PyList_GetItem(all, i);  // borrowed
        if (thread == main) continue;
        PyObject *daemon = PyObject_GetAttrString(thread, "daemon");
        PyObject *alive = daemon != nullptr ? PyObject_CallMethod(thread, "is_alive", nullptr) : nullptr;
        // What cannot be asked counts as left: it is then told, as before.
        left = daemon == nullptr || alive == nullptr || (PyObject_IsTrue(daemon) == 0 && PyObject_IsTrue(alive) != 0);
        Py_XDECREF(daemon);
        Py_XDECREF(alive);
    }
    if (main == nullptr || all == nullptr) left = true;
    Py_XDECREF(main);
    Py_XDECREF(all);
    PyErr_Clear();
    return left;
}

// A Ctrl-C that Python takes as the end enters its join of the threads, once
// the run has ended by a Ctrl-C already told, and while no thread is left to
// join: it stopped no wait and changes nothing in the end, which is told once.
// Told, it added "Exception ignored in: <module 'threading' ...>" and a
// second KeyboardInterrupt to the run's own (under a storm of Ctrl-C, as the
// join was entered). One that interrupts a wait for a thread is told as
// Python tells it.
bool interrupted_no_wait(PyObject *unraisable)
{
    if (!zqpy_interrupted) return false;
    PyObject *type = PyObject_GetAttrString(unraisable, "exc_type");
    PyObject *object = type != nullptr ? PyObject_GetAttrString(unraisable, "object") : nullptr;
    PyObject *threading = PyDict_GetItemString(PyImport_GetModuleDict(), "threading");  // borrowed
    const bool join = type == PyExc_KeyboardInterrupt && object != nullptr && object == threading;
    Py_XDECREF(type);
    Py_XDECREF(object);
    PyErr_Clear();
    return join && !threads_left_to_join();
}

PyObject *report_unraisable_held(PyObject *hook, PyObject *unraisable)
{
    SignalsHeld held;
    if (interrupted_no_wait(unraisable)) Py_RETURN_NONE;
    return PyObject_CallOneArg(hook, unraisable);
}

PyMethodDef report_unraisable_held_def = {"unraisablehook", report_unraisable_held, METH_O, nullptr};

// Makes the hook in place (Python's, or the script's own) report with
// Ctrl-C held from here to the end of the run.
void hold_signals_in_unraisable_reports()
{
    PyObject *hook = PySys_GetObject("unraisablehook");  // borrowed
    if (hook == nullptr || hook == Py_None) return;
    PyObject *held = PyCFunction_New(&report_unraisable_held_def, hook);
    if (held == nullptr || PySys_SetObject("unraisablehook", held) < 0) PyErr_Clear();
    Py_XDECREF(held);
}

// Joins the script's threads that are not daemons, as the end of Python
// does first. An exit passed on from a callback meanwhile (a thread's
// change report) ends the run at once, and true is returned (threads still
// run: Python is not torn down under them). Its status and its message
// count only when the run had not failed, been interrupted or exited with
// a status other than 0 before: the end is told once, by the exit that
// made it. Ctrl-C there is told as Python tells it.
bool join_threads(int *status)
{
    PyObject *threading = PyDict_GetItemString(PyImport_GetModuleDict(), "threading");  // borrowed
    if (threading == nullptr) return false;
    Py_INCREF(threading);
    bool exited = false;
    PyObject *done = PyObject_CallMethod(threading, "_shutdown", nullptr);
    if (done != nullptr) {
        Py_DECREF(done);
    } else if (PyErr_ExceptionMatches(PyExc_SystemExit)) {
        const bool decides = !zqpy_interrupted && *status == 0;
        int pending = exit_status_of_pending_exit(decides);
        if (decides) *status = pending;
        PyErr_Clear();
        exited = true;
    } else {
        SignalsHeld held;
        PyErr_WriteUnraisable(threading);
    }
    Py_DECREF(threading);
    return exited;
}

// Ends the process as the end of Python would, but without tearing the
// interpreter down under threads that still run in it: the end would stop
// each of them where it next takes the interpreter lock, unwinding it
// from inside a module call (past the locks and records the call holds)
// or leaving it to read what the end has freed. The exit functions run and
// the standard streams are flushed; then the process ends with the
// status, or by the signal after Ctrl-C.
[[noreturn]] void end_without_finalizing(int status)
{
    PyObject *atexit = PyImport_ImportModule("atexit");
    PyObject *done = atexit != nullptr ? PyObject_CallMethod(atexit, "_run_exitfuncs", nullptr) : nullptr;
    if (done == nullptr) PyErr_Clear();
    Py_XDECREF(done);
    Py_XDECREF(atexit);
    const char *streams[] = {"stderr", "stdout"};
    for (const char *name : streams) {
        PyObject *stream = PySys_GetObject(name);  // borrowed
        PyObject *flushed = stream != nullptr && stream != Py_None ? PyObject_CallMethod(stream, "flush", nullptr)
                                                                   : Py_NewRef(Py_None);
        // As the end of Python: standard output that cannot be written
        // out turns a clean end into status 120.
        if (flushed == nullptr && strcmp(name, "stdout") == 0 && status == 0) status = 120;
        Py_XDECREF(flushed);
        PyErr_Clear();
    }
    fflush(stdout);
    fflush(stderr);
    if (zqpy_interrupted && signal(SIGINT, SIG_DFL) != SIG_ERR) {
        // SIGINT is unblocked in this thread only: it ends the process here.
        raise(SIGINT);
    }
    _exit(status);
}

const char zqpy_usage[] = "Usage: zqpy [-c] script.py [arg ...]";

const char zqpy_help[] =
    "Usage: zqpy [-c] script.py [arg ...]\n"
    "Runs the Python 3 script script.py with the graphics server, whose windows the\n"
    "module quorvane._zqplot makes; quorvane._xv reads event catalogues. The script\n"
    "is read to its end before it runs (zqpy /dev/stdin reads it from a pipe).\n"
    "\n"
    "  script.py [arg ...]  sys.argv is ['script.py', arg ...], as python3 gives it\n"
    "  -c script.py [arg ...]\n"
    "                       the same run, with sys.argv ['-c', 'script.py', arg ...]\n"
    "                       (its first item '-c', as python3 -c gives it) and the\n"
    "                       window title \"-c\"\n"
    "  -h, --help           this text\n"
    "  -- script.py [arg ...]\n"
    "                       the script, even one whose name begins with '-'\n"
    "\n"
    "Environment: QUORVANE, the installation root (a build tree is one), must be set;\n"
    "QT_QPA_PLATFORM=offscreen runs without a display.\n"
    "Exit status: the script's sys.exit() status, 0 when it ends, 1 when it raised an\n"
    "exception it did not catch or could not start, 2 without a script.\n"
    "The scripting guide: docs/scripting.md.\n";

// The body of the script thread; returns the program's exit status.
int run(ZQ_GraphicsServer *server, int argc, char **argv)
{
    // Ctrl-C is the script's: the Qt thread keeps SIGINT blocked, so that
    // the system hands it to this thread, which Python takes for its main
    // thread and where the signal wakes what the script waits in.
    sigset_t interrupt = interrupt_set();
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);

    const char *path = nullptr;
    if (argc > 1 && (zqpy_options_ended || strcmp(argv[1], "-c") != 0))
        path = argv[1];
    else if (argc > 2 && strcmp(argv[1], "-c") == 0)
        path = argv[2];

    // Only options of Qt's (which it has taken out) were given.
    if (path == nullptr) {
        fprintf(stderr, "%s\n", zqpy_usage);
        end_command_loop(server);
        return 2;
    }
    if (!read_script(path)) {
        end_command_loop(server);
        return 1;
    }

    // The script sees its arguments without the program name.
    int count = argc > 0 ? argc - 1 : 0;
    char **vector = argc > 0 ? argv + 1 : argv;

    // For Python and the programs the script starts. The process locale is
    // the application's, taken from the environment before this (it keeps
    // C numbers: see ZQ_GraphicsServer_create); a LANG of "C" here changes
    // nothing in it, and a user's LC_ALL or LC_* still wins over it.
    setenv("LANG", "C", 1);
    if (!start_python(count, vector)) {
        end_command_loop(server);
        return 1;
    }
    set_path0(count, vector);

    char bootstrap[160];
    snprintf(bootstrap, sizeof bootstrap,
             "import os\nimport sys\nsys.path.append(os.environ['QUORVANE'] + '/data/python')\n"
             "from quorvane import _zqplot\n_zqplot._zqplot_setserver('0x%lx')\n",
             (unsigned long)(uintptr_t)server);

    int status = 0;
    RunResult result = run_text(bootstrap, "<string>", &status);
    if (result == RUN_OK && zqpy_script != nullptr) result = run_text(zqpy_script, path, &status);
    py_script_ended_set();
    if (result == RUN_ERROR) {
        fail(0, "PyRun_SimpleScript() error\n");
        status = 1;
    } else if (result == RUN_INTERRUPT) {
        zqpy_interrupted = true;
        status = 128 + SIGINT;
    }

    // Callbacks may still be running on the Qt thread: the loop is ended
    // with the interpreter lock free, and only then is Python finalised.
    Py_BEGIN_ALLOW_THREADS
    end_command_loop(server);
    Py_END_ALLOW_THREADS
    // A sys.exit() in a callback, or a Ctrl-C, that the script did not get
    // to see yet. Once the script has ended by an exception of its own, a
    // later one changes nothing and says nothing.
    if (Py_MakePendingCalls() < 0) {
        int pending = 0;
        if (result == RUN_OK)
            place_interrupt_at_the_end(zqpy_script != nullptr ? path : "<string>",
                                       zqpy_script != nullptr ? zqpy_script : bootstrap);
        RunResult late = result == RUN_OK ? take_exception(&pending) : RUN_OK;
        PyErr_Clear();
        if (late == RUN_EXIT) {
            status = pending;
        } else if (late == RUN_INTERRUPT) {
            zqpy_interrupted = true;
            status = 128 + SIGINT;
        }
    }
    hold_signals_in_unraisable_reports();
    if (join_threads(&status)) end_without_finalizing(status);
    // Threads still inside a module call (the only ones left are daemons)
    // would be stopped under it by the end of Python.
    if (py_module_calls_close() > 0) end_without_finalizing(status);
    if (Py_FinalizeEx() < 0 && status == 0) status = 120;
    return status;
}

// After "--", the command line as given, for the script: the application
// was given only the part before it.
int zqpy_script_argc = 0;
char **zqpy_script_argv = nullptr;

void main_callback(ZQ_GraphicsServer *server, int argc, char **argv)
{
    if (zqpy_options_ended) {
        argc = zqpy_script_argc;
        argv = zqpy_script_argv;
    }
    try {
        zqpy_exit_status = run(server, argc, argv);
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "zqpy: out of memory.\n");
        zqpy_exit_status = 1;
    }
    // However the run came out, the command loop ends (a no-op when run()
    // ended it), or the Qt thread would wait for commands for ever and
    // the process never exit. Thrown out of the script, the run may still
    // hold the interpreter lock, which a callback on the Qt thread may be
    // waiting for: it is let go first, and not taken back, since the
    // process ends without Python's end.
    if (Py_IsInitialized() && PyGILState_Check()) PyEval_SaveThread();
    end_command_loop(server);
}

// Whether root holds the Python package that the bootstrap imports.
bool holds_package(const std::string &root)
{
    struct stat st;
    return !root.empty() && stat((root + "/data/python/quorvane").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// False, after one line on standard error, when QUORVANE does not name an
// installation root: the bootstrap would fail with a traceback. The line
// names the tree this program belongs to when that is one (a build tree
// is laid out as one).
bool root_available()
{
    const char *root = getenv("QUORVANE");
    if (root != nullptr && holds_package(root)) return true;
    std::string own;
    char exe[PATH_MAX];
    if (realpath("/proc/self/exe", exe) != nullptr) {
        own = exe;
        // .../bin/zqpy: the root is two steps up.
        for (int up = 0; up < 2; up++) {
            size_t slash = own.rfind('/');
            own.erase(slash == std::string::npos ? 0 : slash);
        }
    }
    std::string what = root == nullptr || root[0] == '\0'
                           ? std::string("QUORVANE is not set")
                           : "QUORVANE=" + std::string(root) + " holds no data/python/quorvane";
    std::string set = holds_package(own) ? "QUORVANE=" + own
                                         : std::string("the directory that holds data/python/quorvane");
    fprintf(stderr, "zqpy: %s; set it to the installation root: %s\n", what.c_str(), set.c_str());
    fflush(stderr);
    return false;
}

} // namespace

// Every thread of the process is born with Ctrl-C blocked: the libraries',
// Qt's, and those the script starts (Python's threads are made from the
// script's own thread, where it is open). Only the script's thread, which
// opens it for itself, takes SIGINT from the system then. Taken by another
// thread, it ran Python's handler there, where it could not interrupt the
// wait the script's thread was in, nor be held while the end of the run
// tells how it ended: a Ctrl-C in flight on another thread as the telling
// began raised inside it and cut the traceback down to "lost sys.stderr".
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg)
{
    using create_f = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static create_f next = reinterpret_cast<create_f>(dlsym(RTLD_NEXT, "pthread_create"));
    if (next == nullptr) return EAGAIN;
    sigset_t blocked = interrupt_set(), saved;
    pthread_sigmask(SIG_BLOCK, &blocked, &saved);
    const int rc = next(thread, attr, start, arg);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return rc;
}

int main(int argc, char **argv)
{
    sys_open_closed_standard_descriptors();
    zqpy_terminate_f = std::set_terminate(zqpy_terminate);
    if (argc > 1 && strcmp(argv[1], "--") == 0) {
        for (int i = 1; i < argc; i++) argv[i] = argv[i + 1];
        argc--;
        zqpy_options_ended = true;
    }
    // Asked for, or nothing to run: said before anything needs to be set.
    if (!zqpy_options_ended && argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(zqpy_help, stdout);
        return fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc < 2 || (argc == 2 && !zqpy_options_ended && strcmp(argv[1], "-c") == 0)) {
        fprintf(stderr, "%s\n", zqpy_usage);
        return 2;
    }
    if (!root_available()) return 1;
    // Qt takes its own options (-platform, -style, -reverse) out of what it
    // is given: after "--" everything is the script's, untouched, and the
    // application gets the program's name alone.
    int qt_argc = argc;
    char **qt_argv = argv;
    char *program_only[] = {argv[0], nullptr};
    if (zqpy_options_ended) {
        zqpy_script_argc = argc;
        zqpy_script_argv = argv;
        qt_argc = 1;
        qt_argv = program_only;
    }
    if (!sys_display_available("zqpy", qt_argc, qt_argv)) return 1;

    // The window title: the base name of the first argument (the script,
    // or "-c"), else of the program itself.
    std::string title = argc > 1 ? argv[1] : (argc > 0 ? argv[0] : "");
    size_t slash = title.rfind('/');
    if (slash != std::string::npos) title.erase(0, slash + 1);
    if (title.size() > 511) title.resize(511);

    // Blocked here and in every thread started from here, but for the
    // script's thread (see run).
    sigset_t interrupt = interrupt_set();
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
    ZQ_GraphicsServer *server = ZQ_GraphicsServer_create(qt_argc, qt_argv, title.c_str(), main_callback);
    if (server == nullptr) zu_die(0, "ZQ_GraphicsServer_create() error.\n");
    pthread_join(server->script_thread, nullptr);
    ZQ_GraphicsServer_destroy(server);

    std::set_terminate(zqpy_terminate_f);
    // Interrupted, the program ends by the signal, as Python's own does, so
    // that whoever started it sees it was interrupted.
    if (zqpy_interrupted && signal(SIGINT, SIG_DFL) != SIG_ERR) {
        kill(getpid(), SIGINT);
        pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
    }
    exit(zqpy_exit_status);
}
