// Diagnostics of the plotting library: one Qt message handler for all of
// Qt's output, the debug flag behind the creation traces, and two debugging
// aids.
#ifndef ZQPLOT_ZQ_MESSAGEHANDLER_H
#define ZQPLOT_ZQ_MESSAGEHANDLER_H

#include <QString>
#include <QtGlobal>

class QEvent;

// 1 once the message handler was installed with ZQPLOT_DEBUG in the
// environment (any value, also empty); handlers and items write their
// creation traces only then.
extern int zqplot_debug;

// Installs ZQ_MessageOutput and the new handler that counts failed
// allocations (ZQ_DrawingShort.h), and reads ZQPLOT_DEBUG, on the first
// call only.
void ZQ_InstallMessageHandler();
// Keeps Qt's start-up notice that XDG_RUNTIME_DIR is not set off the
// terminal; every other message goes on to the handler in force before.
// For the time before ZQ_InstallMessageHandler, while the application
// starts.
void ZQ_QuietRuntimeDirNotice();
// Whether a warning of Qt's says it went on without memory it could not
// have (ZQ_MessageOutput counts those as failed allocations).
bool ZQ_QtWarningOfShortage(const QString &text) noexcept;
// Whether a warning of Qt's says that its connection to the window system
// broke (Qt ends the process after it).
bool ZQ_QtWarningOfLostDisplay(const QString &text) noexcept;
// Prints debug messages and serious errors (with a stack trace), drops
// warnings and informational messages (counting those of a shortage),
// aborts on a fatal message.
void ZQ_MessageOutput(QtMsgType type, const QMessageLogContext &context, const QString &text);
// When zqplot_debug is set, prints one formatted line (cut at 511 bytes).
void ZQ_debug(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The name of the event's type as a new text (the caller frees it).
char *ZQ_qevent_type_str(QEvent *event);

// While one lives (the application being made), a fatal message of Qt,
// which would end the process with an abort and a core dump, is said as
// sys_platform_failed says it (the platform Qt cannot start and what to
// set) and the process exits with status 1. Installed after
// ZQ_QuietRuntimeDirNotice, it hands every other message on.
class ZQ_StartingApplication {
  public:
    ZQ_StartingApplication(int argc, char **argv);
    ~ZQ_StartingApplication();
    ZQ_StartingApplication(const ZQ_StartingApplication &) = delete;
    ZQ_StartingApplication &operator=(const ZQ_StartingApplication &) = delete;
};

#endif
