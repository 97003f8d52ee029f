// _zqprobe: a test module that reads back what the launcher gave the
// graphics server (the window title, the state, the server's address).
// Like _zqplot it links nothing: the server comes from the host process.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdint.h>

#include <QByteArray>
#include <QString>

#include "ZQGraphicsServer.h"

namespace {

PyObject *probe_title(PyObject *, PyObject *)
{
    ZQ_GraphicsServer *server = ZQ_GraphicsServer_get_global();
    if (server == nullptr) Py_RETURN_NONE;
    QByteArray title = server->title.toUtf8();
    return PyUnicode_DecodeUTF8(title.constData(), title.size(), "surrogateescape");
}

PyObject *probe_state(PyObject *, PyObject *)
{
    ZQ_GraphicsServer *server = ZQ_GraphicsServer_get_global();
    if (server == nullptr) Py_RETURN_NONE;
    return PyLong_FromLong(server->state.load());
}

PyObject *probe_address(PyObject *, PyObject *)
{
    return PyLong_FromUnsignedLongLong((unsigned long long)(uintptr_t)ZQ_GraphicsServer_get_global());
}

PyMethodDef probe_methods[] = {
    {"title", probe_title, METH_NOARGS, nullptr},
    {"state", probe_state, METH_NOARGS, nullptr},
    {"address", probe_address, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef probe_module = {PyModuleDef_HEAD_INIT, "_zqprobe", nullptr, -1, probe_methods,
                            nullptr, nullptr, nullptr, nullptr};

} // namespace

PyMODINIT_FUNC PyInit__zqprobe(void)
{
    return PyModule_Create(&probe_module);
}
