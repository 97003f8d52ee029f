// Handle strings, database cursors and the message log for Python callers.

#include "pyglue.h"

#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "basekit.h"

namespace {

// The handle registry: one lock guards both directions and the counter.
struct Registry {
    std::mutex lock;
    std::map<std::string, void *> pointers;                     // handle -> pointer
    std::map<std::pair<void *, std::string>, std::string> handles;  // (pointer, prefix) -> handle
    std::map<std::string, std::string> prefixes;                // handle -> its prefix
    unsigned long counter = 0;
};

// Never destroyed: modules may still look handles up while the process
// ends.
Registry &registry()
{
    static Registry *r = new Registry;
    return *r;
}

// The UTF-8 text of a Python str; false (with a Python TypeError set) for
// anything else.
bool handle_text(PyObject *handle, std::string &text)
{
    if (handle == nullptr || !PyUnicode_Check(handle)) {
        PyErr_SetString(PyExc_TypeError, "a handle must be a string");
        return false;
    }
    PyObject *bytes = PyUnicode_AsEncodedString(handle, "utf-8", "surrogateescape");
    if (bytes == nullptr) return false;
    text.assign(PyBytes_AS_STRING(bytes), (size_t)PyBytes_GET_SIZE(bytes));
    Py_DECREF(bytes);
    return true;
}

// A null prefix accepts a handle of any kind.
int lookup(PyObject *handle, void *out, bool forget, const char *prefix = nullptr)
{
    std::string text;
    if (!handle_text(handle, text)) return 0;
    void *pointer = nullptr;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        auto found = r.pointers.find(text);
        if (found != r.pointers.end() && prefix != nullptr && r.prefixes[text] != prefix) found = r.pointers.end();
        if (found != r.pointers.end()) {
            pointer = found->second;
            if (forget) {
                r.handles.erase(std::make_pair(pointer, r.prefixes[text]));
                r.prefixes.erase(text);
                r.pointers.erase(found);
            }
        }
    }
    if (pointer == nullptr) {
        PyErr_Format(PyExc_ValueError, "'%U' is not a handle", handle);
        return 0;
    }
    *static_cast<void **>(out) = pointer;
    return 1;
}

// The type of cursor objects: made on first use and kept for the process
// (callers hold the interpreter lock, which serialises the first use).
PyTypeObject *cursor_type()
{
    static PyTypeObject *type = nullptr;
    if (type != nullptr) return type;
    static PyStructSequence_Field fields[] = {
        {"database", "database part"},
        {"table", "table or view part"},
        {"field", "field part (-501 for the whole record)"},
        {"record", "record part (a row number, -504 the scratch record, -505 the null record)"},
        {nullptr, nullptr},
    };
    static PyStructSequence_Desc desc = {
        "pyglue.DbCursor", "A cursor of the flat-file database: four ints.", fields, 4,
    };
    type = PyStructSequence_NewType(&desc);
    return type;
}

} // namespace

extern "C" {

PyObject *py_log_messages(void)
{
    char *text = log_queue_text(0);
    if (text == nullptr) return PyErr_NoMemory();
    log_clear_queue(0);
    PyObject *result = PyUnicode_DecodeUTF8(text, (Py_ssize_t)strlen(text), "surrogateescape");
    free(text);
    return result;
}

PyObject *py_handle_from_pointer(void *pointer, const char *prefix)
{
    if (pointer == nullptr || prefix == nullptr) {
        PyErr_SetString(PyExc_ValueError, "py_handle_from_pointer: no pointer or no prefix");
        return nullptr;
    }
    std::string handle;
    try {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        auto key = std::make_pair(pointer, std::string(prefix));
        auto found = r.handles.find(key);
        if (found != r.handles.end()) {
            handle = found->second;
        } else {
            handle = prefix + std::to_string(++r.counter);
            r.pointers[handle] = pointer;
            r.prefixes[handle] = prefix;
            r.handles[key] = handle;
        }
    } catch (const std::bad_alloc &) {
        return PyErr_NoMemory();
    }
    return PyUnicode_DecodeUTF8(handle.data(), (Py_ssize_t)handle.size(), "surrogateescape");
}

int py_pointer_from_handle(PyObject *handle, void *pointer)
{
    return lookup(handle, pointer, false);
}

int py_pointer_from_handle_of(PyObject *handle, const char *prefix, void *pointer)
{
    if (prefix == nullptr) {
        PyErr_SetString(PyExc_ValueError, "py_pointer_from_handle_of: no prefix");
        return 0;
    }
    return lookup(handle, pointer, false, prefix);
}

int py_handle_forget(PyObject *handle, void *pointer)
{
    return lookup(handle, pointer, true);
}

int py_handle_forget_of(PyObject *handle, const char *prefix, void *pointer)
{
    if (prefix == nullptr) {
        PyErr_SetString(PyExc_ValueError, "py_handle_forget_of: no prefix");
        return 0;
    }
    return lookup(handle, pointer, true, prefix);
}

PyObject *py_from_cursor(DbCursor cursor)
{
    PyTypeObject *type = cursor_type();
    if (type == nullptr) return nullptr;
    PyObject *object = PyStructSequence_New(type);
    if (object == nullptr) return nullptr;
    const long parts[4] = {cursor.database, cursor.table, cursor.field, cursor.record};
    for (Py_ssize_t i = 0; i < 4; i++) {
        PyObject *part = PyLong_FromLong(parts[i]);
        if (part == nullptr) {
            Py_DECREF(object);
            return nullptr;
        }
        PyStructSequence_SetItem(object, i, part);
    }
    return object;
}

} // extern "C"
