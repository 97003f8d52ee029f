// Records of the event cache as Python dictionaries: every dictionary has
// "type" first, then the record's fields in a fixed order; sub-records are
// tuples of dictionaries in table order.

#include "_xv.h"

#include <string.h>

#include "XV.h"
#include "zelkutil.h"

namespace {

// Sets one item, dropping the reference of the value; false when either
// failed (a Python error is then pending).
bool put(PyObject *dict, const char *key, PyObject *value)
{
    // A null value means its constructor failed, and the Python error it set stays pending; each
    // converter's && chain then stops at the first false, so no later field is built.
    if (value == nullptr) return false;
    int rc = PyDict_SetItemString(dict, key, value);
    // The reference is dropped whether or not the set worked: on success the dictionary holds its
    // own, so put always consumes value and callers never release it themselves.
    Py_DECREF(value);
    return rc == 0;
}

// A record text: a row kept in a fixed array, not always terminated.
PyObject *text(const char *chars, size_t size)
{
    // strnlen stops at the first NUL or at size, so a field filled to its very end is read without
    // running past the array; bytes that are not UTF-8 become surrogates instead of failing the
    // conversion.
    return PyUnicode_DecodeUTF8(chars, (Py_ssize_t)strnlen(chars, size), "surrogateescape");
}

// sizeof gives the array's length only because every field passed here is an array member; a
// pointer would give the pointer's size and cut the text.
#define TEXT(field) text(field, sizeof field)

// Converts each record in table order into one tuple; on the first failure the partly filled tuple
// is released and null returned with the converter's error still pending.
template <class R> PyObject *tuple_of(Table<R> &records, PyObject *(*convert)(R *))
{
    PyObject *tuple = PyTuple_New((Py_ssize_t)records.size());
    // PyTuple_New leaves the slots null, and releasing a tuple skips null slots, so an early
    // return below frees only the items already set.
    if (tuple == nullptr) return nullptr;
    for (size_t i = 0; i < records.size(); i++) {
        PyObject *item = convert(&records[i]);
        if (item == nullptr) {
            Py_DECREF(tuple);
            return nullptr;
        }
        // SET_ITEM takes over item's reference, so the loop releases nothing on success.
        PyTuple_SET_ITEM(tuple, (Py_ssize_t)i, item);
    }
    return tuple;
}

// Ends every converter: the dictionary on success, or null after dropping it, which also frees
// every item already put into it.
PyObject *finish(PyObject *dict, bool ok)
{
    if (ok) return dict;
    Py_DECREF(dict);
    return nullptr;
}

} // namespace

PyObject *python_xv_magnitude2dict(XVMagnitude *m)
{
    PyObject *d = PyDict_New();
    if (d == nullptr) return nullptr;
    // "type" is put first, so the dictionary's insertion order starts with it.
    bool ok = put(d, "type", PyUnicode_FromString("magnitude")) &&
              put(d, "lddate_netmag", PyFloat_FromDouble(m->lddate_netmag)) &&
              put(d, "record_netmag", TEXT(m->record_netmag));
    return finish(d, ok);
}

PyObject *python_xv_moment2dict(XVMoment *m)
{
    PyObject *d = PyDict_New();
    if (d == nullptr) return nullptr;
    bool ok = put(d, "type", PyUnicode_FromString("moment")) && put(d, "lddate_mt", PyFloat_FromDouble(m->lddate_mt)) &&
              put(d, "record_mt", TEXT(m->record_mt));
    return finish(d, ok);
}

PyObject *python_xv_association2dict(XVAssociation *a)
{
    PyObject *d = PyDict_New();
    if (d == nullptr) return nullptr;
    bool ok = put(d, "type", PyUnicode_FromString("association")) &&
              put(d, "lddate_assoc", PyFloat_FromDouble(a->lddate_assoc)) &&
              put(d, "record_assoc", TEXT(a->record_assoc)) &&
              put(d, "lddate_arrival", PyFloat_FromDouble(a->lddate_arrival)) &&
              put(d, "record_arrival", TEXT(a->record_arrival)) && put(d, "record_site", TEXT(a->record_site)) &&
              put(d, "defining", PyLong_FromLong(a->defining));
    return finish(d, ok);
}

PyObject *python_xv_detection2dict(XVDetection *x)
{
    PyObject *d = PyDict_New();
    if (d == nullptr) return nullptr;
    bool ok = put(d, "type", PyUnicode_FromString("detection")) &&
              put(d, "lddate_detection", PyFloat_FromDouble(x->lddate_detection)) &&
              put(d, "record_detection", TEXT(x->record_detection)) && put(d, "record_site", TEXT(x->record_site)) &&
              put(d, "presidual", PyFloat_FromDouble(x->presidual)) &&
              put(d, "sresidual", PyFloat_FromDouble(x->sresidual));
    return finish(d, ok);
}

PyObject *python_xv_origin2dict(XVOrigin *o)
{
    PyObject *d = PyDict_New();
    if (d == nullptr) return nullptr;
    bool ok = put(d, "type", PyUnicode_FromString("origin")) && put(d, "orid", PyLong_FromLong(o->orid)) &&
              put(d, "lddate_origin", PyFloat_FromDouble(o->lddate_origin)) &&
              put(d, "recno_origin", PyLong_FromLong(o->recno_origin)) &&
              put(d, "record_origin", TEXT(o->record_origin)) &&
              put(d, "recno_origerr", PyLong_FromLong(o->recno_origerr)) &&
              put(d, "record_origerr", TEXT(o->record_origerr)) && put(d, "preferred", PyLong_FromLong(o->preferred)) &&
              put(d, "pref_magnitude", PyLong_FromLong(o->pref_magnitude)) &&
              put(d, "pref_moment", PyLong_FromLong(o->pref_moment)) &&
              put(d, "magnitudes", tuple_of(o->magnitudes, python_xv_magnitude2dict)) &&
              put(d, "moments", tuple_of(o->moments, python_xv_moment2dict)) &&
              put(d, "associations", tuple_of(o->associations, python_xv_association2dict)) &&
              put(d, "detections", tuple_of(o->detections, python_xv_detection2dict));
    return finish(d, ok);
}

PyObject *python_xv_event2dict(XVEvent *e)
{
    PyObject *d = PyDict_New();
    if (d == nullptr) return nullptr;
    // Origins nest magnitudes, moments, associations and detections, so one event call builds the
    // full tree; an error anywhere inside gives null for the event.
    bool ok = put(d, "type", PyUnicode_FromString("event")) && put(d, "recno_event", PyLong_FromLong(e->recno_event)) &&
              put(d, "evid", PyLong_FromLong(e->evid)) && put(d, "prefor", PyLong_FromLong(e->prefor)) &&
              put(d, "order", PyLong_FromLong(e->order)) && put(d, "pref_origin", PyLong_FromLong(e->pref_origin)) &&
              put(d, "pref_magnitude_origin", PyLong_FromLong(e->pref_magnitude_origin)) &&
              put(d, "pref_moment_origin", PyLong_FromLong(e->pref_moment_origin)) &&
              put(d, "lddate_event", PyFloat_FromDouble(e->lddate_event)) &&
              put(d, "lddate_view", PyFloat_FromDouble(e->lddate_view)) &&
              put(d, "magnitude", PyFloat_FromDouble(e->magnitude)) && put(d, "magtype", TEXT(e->magtype)) &&
              put(d, "record_event", TEXT(e->record_event)) &&
              put(d, "origins", tuple_of(e->origins, python_xv_origin2dict));
    return finish(d, ok);
}

// type must point to at least 64 bytes: the snprintf below writes up to 63 characters and a
// terminating NUL.
int python_xv_get_object_type(PyObject *object, char *type)
{
    if (!PyDict_Check(object)) {
        zu_register_error(0, "python_xv_get_object_type: object argument not a dictionary\n");
        return -1;
    }
    // The value is borrowed from the dictionary, so it is not released on any path.
    PyObject *value = PyDict_GetItemString(object, "type");
    if (value == nullptr) {
        PyErr_Clear();
        zu_register_error(0, "python_xv_get_object_type: object dictionary does not contain 'type' key\n");
        return -1;
    }
    Py_ssize_t size = 0;
    // size counts UTF-8 bytes; a value that is not a string gives null here and the error path
    // below.
    const char *text = PyUnicode_Check(value) ? PyUnicode_AsUTF8AndSize(value, &size) : nullptr;
    if (text == nullptr) {
        PyErr_Clear();
        zu_complain(0, "python_xv_get_object_type: object['type'] not a string\n");
        return -1;
    }
    // A longer text is cut, and one with a NUL inside is taken as empty:
    // neither then names a record kind.
    snprintf(type, 64, "%s", strlen(text) == (size_t)size ? text : "");
    // 0 is returned even when the text was cut or blanked, so a caller gets an empty or shortened
    // type as success; for example, "origin" has 6 bytes, strlen matches size, and it is copied
    // whole.
    return 0;
}
