// _zqlocale: a test module that calls the library code a script reaches
// which reads and writes numbers as text (table rows, expressions, column
// files, response tables, parameter files), so that a script run under a
// user's locale can show what it reads and writes. Python comes from the
// host (zqpy, or Debian's python3 for a reader in the C locale); the
// libraries are the ones the host has loaded.
//
// A failing call returns None and leaves its messages in
// _zqlocale.messages().

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "basekit.h"
#include "tabdb.h"
#include "zuvector.h"

namespace {

std::string last_messages;

// None, keeping the messages queued since serial.
PyObject *failed(long serial)
{
    char *text = log_take_own_since(serial);
    last_messages = text != nullptr ? text : "";
    free(text);
    Py_RETURN_NONE;
}

PyObject *messages(PyObject *, PyObject *)
{
    return PyUnicode_DecodeUTF8(last_messages.data(), (Py_ssize_t)last_messages.size(), "replace");
}

// The decimal point of the locale the process is under now.
PyObject *decimal_point(PyObject *, PyObject *)
{
    return PyUnicode_DecodeUTF8(localeconv()->decimal_point, (Py_ssize_t)strlen(localeconv()->decimal_point),
                                "replace");
}

// add_origin(db, lat, lon, depth, time): a row added to the origin table of
// the database opened "r+"; (record, row text).
PyObject *add_origin(PyObject *, PyObject *args)
{
    const char *path;
    double lat, lon, depth, time;
    if (!PyArg_ParseTuple(args, "sdddd", &path, &lat, &lon, &depth, &time)) return nullptr;
    long serial = log_queue_serial();
    DbCursor db;
    if (db_open(path, "r+", &db) < 0) return failed(serial);
    DbCursor origin = db_locate(db, nullptr, "origin", nullptr, nullptr);
    long record = origin.table < 0 ? DB_INVALID
                                   : db_add_values(origin, nullptr, "lat", lat, "lon", lon, "depth", depth, "time",
                                                   time, "orid", 9001L, "evid", 9001L, "ndef", 12L, "mb", 4.25,
                                                   "auth", "locale", (char *)nullptr);
    char row[1024] = "";
    if (record >= 0) {
        origin.record = record;
        if (db_get_record(origin, row, sizeof row) != 0) record = DB_INVALID;
    }
    db_close(db);
    if (record < 0) return failed(serial);
    return Py_BuildValue("(ls)", record, row);
}

// origin_values(db, record): (lat, lon, depth, time, mb) of an origin row.
PyObject *origin_values(PyObject *, PyObject *args)
{
    const char *path;
    long record;
    if (!PyArg_ParseTuple(args, "sl", &path, &record)) return nullptr;
    long serial = log_queue_serial();
    DbCursor db;
    if (db_open(path, "r", &db) < 0) return failed(serial);
    DbCursor origin = db_locate(db, nullptr, "origin", nullptr, nullptr);
    origin.record = record;
    double lat = 0, lon = 0, depth = 0, time = 0, mb = 0;
    int rc = origin.table < 0 ? -1
                              : db_get_values(origin, nullptr, "lat", &lat, "lon", &lon, "depth", &depth, "time",
                                              &time, "mb", &mb, (char *)nullptr);
    db_close(db);
    if (rc < 0) return failed(serial);
    return Py_BuildValue("(ddddd)", lat, lon, depth, time, mb);
}

// expression(db, table, record, text): the value of an expression on a row.
PyObject *expression(PyObject *, PyObject *args)
{
    const char *path, *table, *text;
    long record;
    if (!PyArg_ParseTuple(args, "ssls", &path, &table, &record, &text)) return nullptr;
    long serial = log_queue_serial();
    DbCursor db;
    if (db_open(path, "r", &db) < 0) return failed(serial);
    DbCursor row = db_locate(db, nullptr, table, nullptr, nullptr);
    row.record = record;
    union {
        long l;
        double d;
        char *s;
    } value;
    int type = row.table < 0 ? DB_INVALID : db_expr_eval_text(row, text, 0, &value);
    db_close(db);
    switch (type) {
    case DB_TYPE_INTEGER:
    case DB_TYPE_BOOLEAN:
    case DB_TYPE_YEARDAY: return PyLong_FromLong(value.l);
    case DB_TYPE_REAL:
    case DB_TYPE_TIME: return PyFloat_FromDouble(value.d);
    case DB_TYPE_STRING: {
        PyObject *s = PyUnicode_DecodeUTF8(value.s, (Py_ssize_t)strlen(value.s), "replace");
        free(value.s);
        return s;
    }
    default: return failed(serial);
    }
}

// The points of a vector as a list of (x, y0, y1, ...), the vector freed.
PyObject *points_of(ZUVector *v, const char *handle)
{
    PyObject *list = PyList_New(0);
    for (int i = 0; list != nullptr && i < v->count; i++) {
        PyObject *point = PyTuple_New(1 + v->ny);
        PyTuple_SET_ITEM(point, 0, PyFloat_FromDouble(v->points[i].x));
        for (int k = 0; k < v->ny; k++) PyTuple_SET_ITEM(point, 1 + k, PyFloat_FromDouble(v->points[i].y[k]));
        PyList_Append(list, point);
        Py_DECREF(point);
    }
    zuvector_free(handle);
    return list;
}

// columns(path, ny): x from column 0 and ny values from the columns after.
PyObject *columns(PyObject *, PyObject *args)
{
    const char *path;
    int ny;
    if (!PyArg_ParseTuple(args, "si", &path, &ny)) return nullptr;
    if (ny < 1 || ny > 8) {
        PyErr_SetString(PyExc_ValueError, "ny: 1 to 8");
        return nullptr;
    }
    int ycols[8];
    for (int k = 0; k < ny; k++) ycols[k] = k + 1;
    long serial = log_queue_serial();
    char handle[64] = "";
    ZUVector *v = zuvector_read(path, nullptr, 0, 0, ny, ycols, -1, handle);
    if (v == nullptr) return failed(serial);
    return points_of(v, handle);
}

// response(path): the points of a fap or fap2 response table.
PyObject *response(PyObject *, PyObject *args)
{
    const char *path;
    if (!PyArg_ParseTuple(args, "s", &path)) return nullptr;
    long serial = log_queue_serial();
    char handle[64] = "";
    int err = 0;
    ZUVector *v = zuvector_create_response_fap(path, nullptr, handle, &err);
    if (v == nullptr) return failed(serial);
    return points_of(v, handle);
}

// parameter(path, key): a number of a parameter file.
PyObject *parameter(PyObject *, PyObject *args)
{
    const char *path, *key;
    if (!PyArg_ParseTuple(args, "ss", &path, &key)) return nullptr;
    long serial = log_queue_serial();
    ParamSet *set = nullptr;
    if (param_read_path(path, &set) < 0 || set == nullptr) return failed(serial);
    double value = param_get_double(set, key);
    param_free(set);
    return PyFloat_FromDouble(value);
}

PyMethodDef locale_methods[] = {
    {"messages", messages, METH_NOARGS, nullptr},
    {"decimal_point", decimal_point, METH_NOARGS, nullptr},
    {"add_origin", add_origin, METH_VARARGS, nullptr},
    {"origin_values", origin_values, METH_VARARGS, nullptr},
    {"expression", expression, METH_VARARGS, nullptr},
    {"columns", columns, METH_VARARGS, nullptr},
    {"response", response, METH_VARARGS, nullptr},
    {"parameter", parameter, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef locale_module = {PyModuleDef_HEAD_INIT, "_zqlocale", nullptr, -1, locale_methods,
                             nullptr, nullptr, nullptr, nullptr};

} // namespace

PyMODINIT_FUNC PyInit__zqlocale(void)
{
    return PyModule_Create(&locale_module);
}
