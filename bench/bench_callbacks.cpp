// Python callback round trips: a synthetic mouse press on a viewport goes
// through the viewport's input handling to the _zqplot trampoline, which
// formats the callback text, resolves the procedure string and calls the
// Python function; the function sends a "configure" back to the viewport
// from inside the callback (run in place on the Qt thread).
//
// Baseline, in the same run and on the same (Qt) thread: the same Python
// function called straight from C++ with a callback text made once, under
// the interpreter lock; its "configure" is sent the same way. The ratio
// "x_direct" (time per round trip over the baseline's) is what the event
// delivery, the text formatting and the procedure lookup of the trampoline
// add to the work the function does anyway. A second pair does the same
// with a function that only counts, so that the trampoline's own cost
// shows without the configure's.
//
// The _zqplot module is compiled into this program (as zqpy loads it) and
// Python is embedded; the graphics server owns the main thread and the
// benchmarks run on its script thread, handing batches to the Qt thread.

#include <pthread.h>
#include <stdlib.h>

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <QApplication>
#include <QMetaObject>
#include <QMouseEvent>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <chrono>
#include <functional>

#include "ZQGraphicsServer.h"
#include "zelkutil.h"

extern "C" PyObject *PyInit__zqplot(void);

namespace {

ZQ_GraphicsServer *server = nullptr;
QWidget *viewport = nullptr;
QWidget *viewport2 = nullptr;   // calls noop
PyObject *procedure = nullptr;  // the script's function
PyObject *noop = nullptr;       // the same without its configure
PyObject *text = nullptr;       // a callback text as the trampoline makes it
double direct_ns = 0.0;
double noop_direct_ns = 0.0;
const int BATCH = 200;  // round trips per hand-over to the Qt thread

const char *const SCRIPT = R"(
from quorvane import _zqplot as zq
frame = zq._zqplot_frame('none', 0)
vp = zq._zqplot_viewport(frame)
zq._zqplot_configure(vp, 'default_event_interaction', 0)
zq._zqplot_geometry(frame, 300, 200, 0)
zq._zqplot_show(frame)
zq._zqplot_qtmainloop()
calls = [0]
def clicked(text):
    calls[0] += 1
    zq._zqplot_configure(vp, 'fill', '#ff0000' if calls[0] & 1 else '#0000ff')
assert zq._zqplot_register_callback(vp, clicked, 'bench') == 0
# The same without the configure: the trampoline's own cost shows alone.
vp2 = zq._zqplot_viewport(frame)
zq._zqplot_configure(vp2, 'default_event_interaction', 0)
def noop(text):
    calls[0] += 1
assert zq._zqplot_register_callback(vp2, noop, 'bench') == 0
)";

// Runs fn on the Qt thread; the script thread waits without the
// interpreter lock.
void onQtThread(const std::function<void()> &fn)
{
    QMetaObject::invokeMethod(qApp, fn, Qt::BlockingQueuedConnection);
}

template <typename F>
void measure(benchmark::State &state, F batch, bool baseline, double &base_ns)
{
    double total_ns = 0.0;
    for (auto _ : state) {
        onQtThread([&] {
            auto start = std::chrono::steady_clock::now();
            batch();
            total_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        });
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
    double ns = total_ns / (double)(state.iterations() * BATCH);
    state.counters["round_trips_per_s"] = 1e9 / ns;
    if (baseline) base_ns = ns;
    state.counters["x_direct"] = base_ns > 0.0 ? ns / base_ns : 1.0;
}

void directCalls(PyObject *function)
{
    for (int i = 0; i < BATCH; i++) {
        PyGILState_STATE gil = PyGILState_Ensure();
        PyObject *result = PyObject_CallOneArg(function, text);
        if (result == nullptr) PyErr_Print();
        Py_XDECREF(result);
        PyGILState_Release(gil);
    }
}

void clicks(QWidget *widget)
{
    for (int i = 0; i < BATCH; i++) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(120, 45), QPointF(120, 45), QPointF(820, 345),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
    }
}

void BM_DirectCall(benchmark::State &state)
{
    measure(state, [] { directCalls(procedure); }, true, direct_ns);
}

void BM_ClickThroughTrampoline(benchmark::State &state)
{
    measure(state, [] { clicks(viewport); }, false, direct_ns);
}

void BM_DirectCallNoConfigure(benchmark::State &state)
{
    measure(state, [] { directCalls(noop); }, true, noop_direct_ns);
}

void BM_ClickThroughTrampolineNoConfigure(benchmark::State &state)
{
    measure(state, [] { clicks(viewport2); }, false, noop_direct_ns);
}

BENCHMARK(BM_DirectCall);
BENCHMARK(BM_ClickThroughTrampoline);
BENCHMARK(BM_DirectCallNoConfigure);
BENCHMARK(BM_ClickThroughTrampolineNoConfigure);

void script(ZQ_GraphicsServer *s, int, char **)
{
    server = s;
    PyImport_AppendInittab("_zqplot", PyInit__zqplot);
    Py_Initialize();
    // The module is found as quorvane._zqplot, as scripts import it.
    PyRun_SimpleString("import sys, types, _zqplot\n"
                       "pkg = types.ModuleType('quorvane'); pkg._zqplot = _zqplot\n"
                       "sys.modules['quorvane'] = pkg; sys.modules['quorvane._zqplot'] = _zqplot\n");
    if (PyRun_SimpleString(SCRIPT) != 0) abort();
    PyObject *main = PyImport_AddModule("__main__");
    procedure = PyObject_GetAttrString(main, "clicked");
    noop = PyObject_GetAttrString(main, "noop");
    PyObject *vp = PyObject_GetAttrString(main, "vp");
    PyObject *vp2 = PyObject_GetAttrString(main, "vp2");
    text = PyUnicode_FromString(
        "qevstate initial\nclient_string bench\nzqevent &Arr{\ntype mousepress\nbutton left\nmodifiers none\n"
        "pt &Tbl{\n120.000\n45.000\n}\ngpt &Tbl{\n820.000\n345.000\n}\ndelta 0.000\n}\n");
    int type = -1;
    void *item = ZQ_GraphicsServer_get_item(server, QString::fromUtf8(PyUnicode_AsUTF8(vp)), &type, 0);
    viewport = item ? qobject_cast<QWidget *>(ZQ_GraphicsServer_item_qobject(type, item)) : nullptr;
    item = ZQ_GraphicsServer_get_item(server, QString::fromUtf8(PyUnicode_AsUTF8(vp2)), &type, 0);
    viewport2 = item ? qobject_cast<QWidget *>(ZQ_GraphicsServer_item_qobject(type, item)) : nullptr;
    Py_DECREF(vp);
    Py_DECREF(vp2);
    if (procedure == nullptr || noop == nullptr || viewport == nullptr || viewport2 == nullptr) abort();

    PyThreadState *saved = PyEval_SaveThread();
    benchmark::RunSpecifiedBenchmarks();
    PyEval_RestoreThread(saved);

    PyRun_SimpleString("print('calls of the function:', calls[0])");
    Py_DECREF(procedure);
    Py_DECREF(noop);
    Py_DECREF(text);
    if (server->state != ZQ_GS_STATE_ENDED) {
        server->state = ZQ_GS_STATE_QUIT;
        ZQ_GraphicsServer_release(server);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    ZQ_GraphicsServer *s = ZQ_GraphicsServer_create(argc, argv, "bench_callbacks", script);
    if (s == nullptr) return 1;
    pthread_join(s->script_thread, nullptr);
    ZQ_GraphicsServer_destroy(s);
    benchmark::Shutdown();
    return 0;
}
