// _zqgrab: a test module that looks at the graphics server's widgets from
// a script, the way a person looks at the screen: it grabs a registered
// widget as an image, reads the page geometry of the server's printer, and
// answers the next modal dialog the server opens. Like _zqplot it links
// nothing: Qt and the server come from the host process (zqpy).
//
//   grab(handle)               (width, height, RGB bytes row by row) of the
//                              widget as it is shown; only after
//                              _zqplot_qtmainloop
//   printer()                  (dpi, page rect, paper rect, output file) of
//                              the server's printer, rects as (x, y, w, h)
//                              in device pixels; only after _zqplot_qtmainloop
//   answer_next_dialog(accept) the next modal dialog is accepted (True) or
//                              rejected; message boxes it raises are
//                              answered yes. Works before _zqplot_qtmainloop
//                              too: the request runs in the dialog's own
//                              event loop
//   answered()                 the class names of the dialogs answered so
//                              far, in order, and forgets them

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <QApplication>
#include <QByteArray>
#include <QDialog>
#include <QImage>
#include <QMessageBox>
#include <QMetaObject>
#include <QPageLayout>
#include <QPixmap>
#include <QPointer>
#include <QPrinter>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <mutex>

#include "ZQGraphicsServer.h"

namespace {

std::mutex answered_lock;
QStringList answered_dialogs;

// Runs fn on the Qt thread and waits for it, with the interpreter lock
// released (the Qt thread may call Python meanwhile). False when the
// server does not deliver Qt's events.
bool on_qt_thread(const std::function<void()> &fn)
{
    ZQ_GraphicsServer *server = ZQ_GraphicsServer_get_global();
    if (server == nullptr || server->state.load() != ZQ_GS_STATE_EXEC) {
        PyErr_SetString(PyExc_RuntimeError, "the graphics server does not run Qt's events (call _zqplot_qtmainloop)");
        return false;
    }
    Py_BEGIN_ALLOW_THREADS
    QMetaObject::invokeMethod(qApp, fn, Qt::BlockingQueuedConnection);
    Py_END_ALLOW_THREADS
    return true;
}

QWidget *widget_of(ZQ_GraphicsServer *server, const QString &handle)
{
    int type = -1;
    void *item = ZQ_GraphicsServer_get_item(server, handle, &type, 0);
    return item ? qobject_cast<QWidget *>(ZQ_GraphicsServer_item_qobject(type, item)) : nullptr;
}

PyObject *grab(PyObject *, PyObject *args)
{
    const char *handle = nullptr;
    if (!PyArg_ParseTuple(args, "s", &handle)) return nullptr;
    QImage image;
    bool found = false;
    if (!on_qt_thread([&] {
            QWidget *widget = widget_of(ZQ_GraphicsServer_get_global(), QString::fromUtf8(handle));
            if (widget == nullptr) return;
            found = true;
            image = widget->grab().toImage().convertToFormat(QImage::Format_RGB888);
        }))
        return nullptr;
    if (!found) {
        PyErr_Format(PyExc_KeyError, "no widget '%s'", handle);
        return nullptr;
    }
    QByteArray bytes;
    for (int y = 0; y < image.height(); y++)
        bytes.append(reinterpret_cast<const char *>(image.constScanLine(y)), image.width() * 3);
    return Py_BuildValue("(iiy#)", image.width(), image.height(), bytes.constData(), (Py_ssize_t)bytes.size());
}

PyObject *printer(PyObject *, PyObject *)
{
    int dpi = 0;
    QRect page, paper;
    QByteArray file;
    if (!on_qt_thread([&] {
            QPrinter *p = ZQ_GraphicsServer_get_global()->printer;
            dpi = p->resolution();
            page = p->pageLayout().paintRectPixels(dpi);
            paper = p->pageLayout().fullRectPixels(dpi);
            file = p->outputFileName().toUtf8();
        }))
        return nullptr;
    return Py_BuildValue("(i(iiii)(iiii)s)", dpi, page.x(), page.y(), page.width(), page.height(), paper.x(),
                         paper.y(), paper.width(), paper.height(), file.constData());
}

PyObject *answer_next_dialog(PyObject *, PyObject *args)
{
    int accept = 0;
    if (!PyArg_ParseTuple(args, "p", &accept)) return nullptr;
    QMetaObject::invokeMethod(
        qApp,
        [accept] {
            QTimer *timer = new QTimer(qApp);
            QObject::connect(timer, &QTimer::timeout, [timer, accept] {
                QWidget *modal = QApplication::activeModalWidget();
                if (QMessageBox *box = qobject_cast<QMessageBox *>(modal)) {
                    box->done(QMessageBox::Yes);
                    return;
                }
                QDialog *dialog = qobject_cast<QDialog *>(modal);
                if (dialog == nullptr) return;
                timer->stop();
                timer->deleteLater();
                {
                    std::lock_guard<std::mutex> guard(answered_lock);
                    answered_dialogs << dialog->metaObject()->className();
                }
                if (accept)
                    dialog->accept();
                else
                    dialog->reject();
            });
            timer->start(10);
        },
        Qt::QueuedConnection);
    Py_RETURN_NONE;
}

PyObject *answered(PyObject *, PyObject *)
{
    QStringList names;
    {
        std::lock_guard<std::mutex> guard(answered_lock);
        names.swap(answered_dialogs);
    }
    PyObject *list = PyList_New(0);
    for (const QString &name : names) {
        PyObject *text = PyUnicode_FromString(name.toUtf8().constData());
        PyList_Append(list, text);
        Py_DECREF(text);
    }
    return list;
}

PyMethodDef grab_methods[] = {
    {"grab", grab, METH_VARARGS, nullptr},
    {"printer", printer, METH_NOARGS, nullptr},
    {"answer_next_dialog", answer_next_dialog, METH_VARARGS, nullptr},
    {"answered", answered, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef grab_module = {PyModuleDef_HEAD_INIT, "_zqgrab", nullptr, -1, grab_methods,
                           nullptr, nullptr, nullptr, nullptr};

} // namespace

PyMODINIT_FUNC PyInit__zqgrab(void)
{
    return PyModule_Create(&grab_module);
}
