// How a function of the _zqplot module makes its request: argument
// failures, the three forms of a send (each with the interpreter lock
// released), the failure lines and the conversion of replies. Shared by the
// module's sources; defined in _zqplot.cpp.
#ifndef ZQPLOT_RAW_ZQPLOT_REQUEST_H
#define ZQPLOT_RAW_ZQPLOT_REQUEST_H

#include "_zqplot.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <string>

#include "ZQGraphicsServer.h"

namespace zqplot_request {

std::string format(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Reports at once, always ending the line.
void report(const std::string &message);
std::string utf8(const QString &text);
QString qtext(const char *text);
// What the running module call queued in the log, taken out of it.
std::string log_messages();
extern thread_local long call_mark __attribute__((tls_model("initial-exec")));
// None, with any pending Python error cleared.
PyObject *none();
// The usage text reported, and None.
PyObject *usage_error(const char *usage);
PyObject *zero();
PyObject *text_value(const QString &text);

// A reply belongs to the function that sent the request; it goes with the
// holder on every path.
struct Reply {
    ZQ_GraphicsServer_response *record = nullptr;
    Reply() = default;
    Reply(const Reply &) = delete;
    Reply &operator=(const Reply &) = delete;
    ~Reply() { delete record; }
};

// 0 or more on success (a reply record is then always there), negative on
// failure with the server's text in the log.
int send(Reply &reply, const QString &command, const QString &target, QStringList *texts);
int send_pointers(Reply &reply, const QString &command, const QString &target, const QList<void *> &pointers);
// "<function>: ZQ_GraphicsServer_send(<named>) error: '<log>'"; None.
PyObject *send_failed(const char *function, const std::string &named);
// The item is registered and of the required type; otherwise false after
// the lookup line or the function's own message (one %s, the handle).
bool item_of_type(const char *function, const char *handle, int required, const char *wrong_type);
// One handle argument, an optional type check, one command without texts.
PyObject *item_command(PyObject *args, const char *usage, const char *function, int required,
                       const char *wrong_type, const char *command, bool text_result);
// Creators with the parent as their one argument.
PyObject *create_from_parent(PyObject *args, const char *usage, const char *command);

}  // namespace zqplot_request

#endif
