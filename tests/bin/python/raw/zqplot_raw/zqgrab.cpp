// _zqgrab: a test module that looks at the graphics server's widgets from
// a script, the way a person looks at the screen: it grabs a registered
// widget as an image, reads the page geometry of the server's printer, and
// answers the next modal dialog the server opens. Like _zqplot it links
// nothing: Qt and the server come from the host process (zqpy).
//
//   grab(handle)               (width, height, RGB bytes row by row) of the
//                              widget as it is shown; only after
//                              _zqplot_qtmainloop
//   paint(handle)              seconds a viewport takes to paint in full
//   view(handle)               ((x0, y0, x1, y1) or None, range): a
//                              viewport's plot box corners in world
//                              coordinates at full precision, its range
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
//   mouse(handle, kind, x, y, gx, gy, button, buttons, modifiers)
//                              a synthetic mouse event (kind 1 press, 2 move,
//                              3 release) at widget pixel (x, y), screen
//                              pixel (gx, gy), delivered as Qt delivers input
//   key(handle, key, text)     a synthetic key press (Qt::Key code)
//   activate(handle)           clicks a button, triggers an action, presses
//                              Return in a line edit
//   close(handle)              closes the widget's window, as its title
//                              bar's close button does
//   choose_files(handle, directory, names)
//                              in a lasting file dialog: shows the directory,
//                              selects the named files there and confirms;
//                              returns the dialog's selected files
//   hover(handle, x, y)        the pointer hovers at pixel (x, y) of the
//                              scrolled area of a registered table (or other
//                              scroll area), as Qt reports it to the view
//   watch(handle)              keeps watch on the registered widget; returns
//                              the number of the watch
//   alive(number)              whether the widget watched still exists (its
//                              handle may be gone before it is)
//   modal()                    the class name of the modal dialog open now,
//                              or None
//   The five input functions run on the Qt thread and return when every
//   callback they caused has returned; only after _zqplot_qtmainloop.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <QApplication>
#include <QByteArray>
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAction>
#include <QDialog>
#include <QAbstractProxyModel>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QListView>
#include <QHoverEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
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
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ZQGraphicsServer.h"
#include "ZQViewport.h"

namespace {

std::mutex answered_lock;
QStringList answered_dialogs;

// One call handed to the Qt thread: the caller gives it up if the loop ends
// before it starts, and waits for it to end once it has.
struct QtCall {
    std::mutex lock;
    std::condition_variable ended;
    bool started = false, done = false, given_up = false;
    // fn came out on a shortage: the caller raises MemoryError.
    bool short_of_memory = false;
};

// Runs fn on the Qt thread and waits for it, with the interpreter lock
// released (the Qt thread may call Python meanwhile). False when the
// server does not deliver Qt's events, or its loop ends before fn ran (a
// callback's exit ends it while this thread waits: a blocking queued call
// would then wait for ever). A shortage in fn, or in handing it over,
// raises MemoryError: the call must end either way, or its caller waits
// for ever.
bool on_qt_thread(const std::function<void()> &fn)
{
    ZQ_GraphicsServer *server = ZQ_GraphicsServer_get_global();
    if (server == nullptr || server->state.load() != ZQ_GS_STATE_EXEC) {
        PyErr_SetString(PyExc_RuntimeError, "the graphics server does not run Qt's events (call _zqplot_qtmainloop)");
        return false;
    }
    std::shared_ptr<QtCall> call;
    try {
        call = std::make_shared<QtCall>();
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
        return false;
    }
    const std::function<void()> *run = &fn;
    bool ran = true, posted = true, short_of_memory = false;
    Py_BEGIN_ALLOW_THREADS
    try {
        QMetaObject::invokeMethod(
            qApp,
            [call, run] {
                {
                    std::lock_guard<std::mutex> guard(call->lock);
                    if (call->given_up) return;  // its caller and fn are gone
                    call->started = true;
                }
                bool short_of_memory = false;
                try {
                    (*run)();
                } catch (const std::bad_alloc &) {
                    short_of_memory = true;
                }
                std::lock_guard<std::mutex> guard(call->lock);
                call->short_of_memory = short_of_memory;
                call->done = true;
                call->ended.notify_all();
            },
            Qt::QueuedConnection);
    } catch (const std::bad_alloc &) {
        posted = false;
    }
    std::unique_lock<std::mutex> guard(call->lock);
    while (posted && !call->done) {
        if (!call->started && server->state.load() >= ZQ_GS_STATE_QUIT) {
            call->given_up = true;
            ran = false;
            break;
        }
        call->ended.wait_for(guard, std::chrono::milliseconds(50));
    }
    short_of_memory = !posted || call->short_of_memory;
    guard.unlock();
    Py_END_ALLOW_THREADS
    if (short_of_memory) {
        PyErr_NoMemory();
        return false;
    }
    if (!ran) PyErr_SetString(PyExc_RuntimeError, "the graphics server's loop ended");
    return ran;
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
            // Pixel by pixel: Qt converts a large image in its own thread
            // pool, and waits for ever on a part whose thread could not be
            // started (tests that make thread creations fail grab too).
            const QImage shot = widget->grab().toImage();
            image = QImage(shot.size(), QImage::Format_RGB888);
            for (int y = 0; y < shot.height(); y++) {
                uchar *row = image.scanLine(y);
                for (int x = 0; x < shot.width(); x++) {
                    const QRgb c = shot.pixel(x, y);
                    row[3 * x] = (uchar)qRed(c);
                    row[3 * x + 1] = (uchar)qGreen(c);
                    row[3 * x + 2] = (uchar)qBlue(c);
                }
            }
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

// The world coordinates of a viewport's plot box corners at full precision
// (lower left x, y, upper right x, y; None when it has none), and its range.
PyObject *view(PyObject *, PyObject *args)
{
    const char *handle = nullptr;
    if (!PyArg_ParseTuple(args, "s", &handle)) return nullptr;
    bool found = false, corners = false;
    double c[4] = {0, 0, 0, 0}, range = 0.0;
    if (!on_qt_thread([&] {
            ZQViewport *vp = qobject_cast<ZQViewport *>(widget_of(ZQ_GraphicsServer_get_global(), QString::fromUtf8(handle)));
            if (vp == nullptr) return;
            found = true;
            const ZqViewport &p = vp->par;
            int w = p.display_width - p.mleft - p.mright, h = p.display_height - p.mtop - p.mbottom;
            corners = vp->getWcoords(p.mleft, p.mtop + h, &c[0], &c[1], 0, 0) == 0 &&
                      vp->getWcoords(p.mleft + w, p.mtop, &c[2], &c[3], 0, 0) == 0;
            range = p.range;
        }))
        return nullptr;
    if (!found) {
        PyErr_Format(PyExc_KeyError, "no viewport '%s'", handle);
        return nullptr;
    }
    if (!corners) return Py_BuildValue("(Od)", Py_None, range);
    return Py_BuildValue("((dddd)d)", c[0], c[1], c[2], c[3], range);
}

// Seconds a viewport takes to paint itself in full: every layer drawn
// again, as after a change of its view.
PyObject *paint(PyObject *, PyObject *args)
{
    const char *handle = nullptr;
    if (!PyArg_ParseTuple(args, "s", &handle)) return nullptr;
    bool found = false;
    double seconds = 0.0;
    if (!on_qt_thread([&] {
            ZQViewport *vp = qobject_cast<ZQViewport *>(widget_of(ZQ_GraphicsServer_get_global(), QString::fromUtf8(handle)));
            if (vp == nullptr) return;
            found = true;
            vp->setStale();
            auto t0 = std::chrono::steady_clock::now();
            QImage image = vp->grab().toImage();
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }))
        return nullptr;
    if (!found) {
        PyErr_Format(PyExc_KeyError, "no viewport '%s'", handle);
        return nullptr;
    }
    return PyFloat_FromDouble(seconds);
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

QObject *object_of(const QString &handle)
{
    int type = -1;
    void *item = ZQ_GraphicsServer_get_item(ZQ_GraphicsServer_get_global(), handle, &type, 0);
    return item ? ZQ_GraphicsServer_item_qobject(type, item) : nullptr;
}

PyObject *not_found(const char *handle)
{
    PyErr_Format(PyExc_KeyError, "no widget '%s'", handle);
    return nullptr;
}

PyObject *mouse(PyObject *, PyObject *args)
{
    const char *handle = nullptr;
    int kind = 1, button = 1, buttons = 1, modifiers = 0;
    double x = 0, y = 0, gx = 0, gy = 0;
    if (!PyArg_ParseTuple(args, "sidddd|iii", &handle, &kind, &x, &y, &gx, &gy, &button, &buttons, &modifiers))
        return nullptr;
    QEvent::Type type = kind == 1 ? QEvent::MouseButtonPress : kind == 2 ? QEvent::MouseMove : QEvent::MouseButtonRelease;
    bool found = false;
    if (!on_qt_thread([&] {
            QWidget *widget = qobject_cast<QWidget *>(object_of(QString::fromUtf8(handle)));
            if (widget == nullptr) return;
            found = true;
            QMouseEvent event(type, QPointF(x, y), QPointF(x, y), QPointF(gx, gy), Qt::MouseButton(button),
                              Qt::MouseButtons(buttons), Qt::KeyboardModifiers(modifiers));
            QApplication::sendEvent(widget, &event);
        }))
        return nullptr;
    if (!found) return not_found(handle);
    Py_RETURN_NONE;
}

PyObject *key(PyObject *, PyObject *args)
{
    const char *handle = nullptr, *text = "";
    int code = 0;
    if (!PyArg_ParseTuple(args, "si|s", &handle, &code, &text)) return nullptr;
    bool found = false;
    if (!on_qt_thread([&] {
            QWidget *widget = qobject_cast<QWidget *>(object_of(QString::fromUtf8(handle)));
            if (widget == nullptr) return;
            found = true;
            QKeyEvent event(QEvent::KeyPress, code, Qt::NoModifier, QString::fromUtf8(text));
            QApplication::sendEvent(widget, &event);
        }))
        return nullptr;
    if (!found) return not_found(handle);
    Py_RETURN_NONE;
}

PyObject *hover(PyObject *, PyObject *args)
{
    const char *handle = nullptr;
    double x = 0, y = 0;
    if (!PyArg_ParseTuple(args, "sdd", &handle, &x, &y)) return nullptr;
    bool found = false;
    if (!on_qt_thread([&] {
            QAbstractScrollArea *area =
                qobject_cast<QAbstractScrollArea *>(widget_of(ZQ_GraphicsServer_get_global(), QString::fromUtf8(handle)));
            if (area == nullptr) return;
            found = true;
            QHoverEvent event(QEvent::HoverMove, QPointF(x, y), QPointF(-1, -1));
            QApplication::sendEvent(area->viewport(), &event);
        }))
        return nullptr;
    if (!found) return not_found(handle);
    Py_RETURN_NONE;
}

std::vector<QPointer<QObject>> watched;  // Qt thread only

PyObject *watch(PyObject *, PyObject *args)
{
    const char *handle = nullptr;
    if (!PyArg_ParseTuple(args, "s", &handle)) return nullptr;
    long number = -1;
    if (!on_qt_thread([&] {
            QWidget *widget = widget_of(ZQ_GraphicsServer_get_global(), QString::fromUtf8(handle));
            if (widget == nullptr) return;
            watched.emplace_back(widget);
            number = (long)watched.size() - 1;
        }))
        return nullptr;
    if (number < 0) return not_found(handle);
    return PyLong_FromLong(number);
}

PyObject *alive(PyObject *, PyObject *args)
{
    long number = -1;
    if (!PyArg_ParseTuple(args, "l", &number)) return nullptr;
    bool known = false, exists = false;
    if (!on_qt_thread([&] {
            if (number < 0 || number >= (long)watched.size()) return;
            known = true;
            exists = !watched[number].isNull();
        }))
        return nullptr;
    if (!known) {
        PyErr_Format(PyExc_KeyError, "no watch %ld", number);
        return nullptr;
    }
    return PyBool_FromLong(exists);
}

PyObject *activate(PyObject *, PyObject *args)
{
    const char *handle = nullptr;
    if (!PyArg_ParseTuple(args, "s", &handle)) return nullptr;
    bool found = false;
    if (!on_qt_thread([&] {
            QObject *object = object_of(QString::fromUtf8(handle));
            if (QAbstractButton *button = qobject_cast<QAbstractButton *>(object)) {
                found = true;
                button->click();
            } else if (QAction *action = qobject_cast<QAction *>(object)) {
                found = true;
                action->trigger();
            } else if (QLineEdit *line = qobject_cast<QLineEdit *>(object)) {
                found = true;
                QKeyEvent event(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
                QApplication::sendEvent(line, &event);
            }
        }))
        return nullptr;
    if (!found) return not_found(handle);
    Py_RETURN_NONE;
}

PyObject *close(PyObject *, PyObject *args)
{
    const char *handle = nullptr;
    if (!PyArg_ParseTuple(args, "s", &handle)) return nullptr;
    bool found = false;
    if (!on_qt_thread([&] {
            QWidget *widget = qobject_cast<QWidget *>(object_of(QString::fromUtf8(handle)));
            if (widget != nullptr) {
                found = true;
                widget->window()->close();
            }
        }))
        return nullptr;
    if (!found) return not_found(handle);
    Py_RETURN_NONE;
}

PyObject *choose_files(PyObject *, PyObject *args)
{
    const char *handle = nullptr, *directory = nullptr;
    PyObject *sequence = nullptr;
    if (!PyArg_ParseTuple(args, "ssO", &handle, &directory, &sequence)) return nullptr;
    QStringList names;
    PyObject *fast = PySequence_Fast(sequence, "names must be a sequence");
    if (fast == nullptr) return nullptr;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast); i++) {
        const char *name = PyUnicode_AsUTF8(PySequence_Fast_GET_ITEM(fast, i));
        if (name == nullptr) {
            Py_DECREF(fast);
            return nullptr;
        }
        names << QString::fromUtf8(name);
    }
    Py_DECREF(fast);
    bool found = false;
    QStringList selected;
    if (!on_qt_thread([&] {
            QFileDialog *dialog = qobject_cast<QFileDialog *>(object_of(QString::fromUtf8(handle)));
            if (dialog == nullptr) return;
            found = true;
            dialog->setDirectory(QString::fromUtf8(directory));
            // Chosen as a click on each name in the list does; the file
            // system model makes an entry for an existing path at once.
            QListView *list = dialog->findChild<QListView *>("listView");
            QFileSystemModel *files = dialog->findChild<QFileSystemModel *>();
            if (list == nullptr || files == nullptr) return;
            QAbstractProxyModel *proxy = qobject_cast<QAbstractProxyModel *>(list->model());
            list->selectionModel()->clear();
            for (const QString &name : names) {
                QModelIndex index = files->index(QDir(QString::fromUtf8(directory)).filePath(name));
                if (proxy != nullptr) index = proxy->mapFromSource(index);
                list->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
            selected = dialog->selectedFiles();
            QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        }))
        return nullptr;
    if (!found) return not_found(handle);
    PyObject *list = PyList_New(0);
    for (const QString &name : selected) {
        PyObject *text = PyUnicode_FromString(name.toUtf8().constData());
        PyList_Append(list, text);
        Py_DECREF(text);
    }
    return list;
}

PyObject *modal(PyObject *, PyObject *)
{
    QByteArray name;
    if (!on_qt_thread([&] {
            if (QWidget *widget = QApplication::activeModalWidget()) name = widget->metaObject()->className();
        }))
        return nullptr;
    if (name.isEmpty()) Py_RETURN_NONE;
    return PyUnicode_FromString(name.constData());
}

PyMethodDef grab_methods[] = {
    {"mouse", mouse, METH_VARARGS, nullptr},
    {"key", key, METH_VARARGS, nullptr},
    {"activate", activate, METH_VARARGS, nullptr},
    {"close", close, METH_VARARGS, nullptr},
    {"hover", hover, METH_VARARGS, nullptr},
    {"watch", watch, METH_VARARGS, nullptr},
    {"alive", alive, METH_VARARGS, nullptr},
    {"modal", modal, METH_NOARGS, nullptr},
    {"choose_files", choose_files, METH_VARARGS, nullptr},
    {"grab", grab, METH_VARARGS, nullptr},
    {"view", view, METH_VARARGS, nullptr},
    {"paint", paint, METH_VARARGS, nullptr},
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
