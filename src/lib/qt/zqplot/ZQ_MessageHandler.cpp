#include "ZQ_MessageHandler.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <QByteArray>
#include <QEvent>
#include <atomic>
#include <vector>

#include "ZQ_CNumbers.h"
#include "ZQ_DrawingShort.h"
#include "sysdep.h"

int zqplot_debug = 0;

// Set on the first installation; the handler is installed once per process.
static std::atomic<int> handler_installed{0};

void ZQ_InstallMessageHandler()
{
    int expected = 0;
    if (!handler_installed.compare_exchange_strong(expected, 1)) return;
    qInstallMessageHandler(ZQ_MessageOutput);
    ZQ_count_failed_news();
    if (getenv("ZQPLOT_DEBUG") != nullptr) zqplot_debug = 1;
}

// Without XDG_RUNTIME_DIR (a session that no login manager started: su, a
// cron job, a remote shell) Qt says so as every application starts and
// then makes and uses a private directory of its own, which is all that is
// needed here: a line a user takes for a fault. Only that line is dropped.
static QtMessageHandler before_quiet = nullptr;

static void quiet_runtime_dir_notice(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg && text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
    before_quiet(type, context, text);
}

void ZQ_QuietRuntimeDirNotice()
{
    if (handler_installed.load() != 0 || before_quiet != nullptr) return;
    before_quiet = qInstallMessageHandler(quiet_runtime_dir_notice);
}

// The command line as given: the application takes its own options
// (-platform) out of argv as it starts.
static QtMessageHandler before_starting = nullptr;
static std::vector<char *> *starting_args = nullptr;

static void starting_application(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtFatalMsg) {
        // The program's own name, as the user started it.
        std::vector<char *> &args = *starting_args;
        const char *program = !args.empty() && args[0] != nullptr ? args[0] : "";
        const char *slash = strrchr(program, '/');
        sys_platform_failed(slash != nullptr ? slash + 1 : program, (int)args.size(), args.data(),
                            text.toLocal8Bit().constData());
    }
    if (before_starting != nullptr) before_starting(type, context, text);
}

ZQ_StartingApplication::ZQ_StartingApplication(int argc, char **argv)
{
    starting_args = new std::vector<char *>(argv, argv + (argc > 0 ? argc : 0));
    before_starting = qInstallMessageHandler(starting_application);
}

ZQ_StartingApplication::~ZQ_StartingApplication()
{
    qInstallMessageHandler(before_starting);
    before_starting = nullptr;
    delete starting_args;
    starting_args = nullptr;
}

// Release builds of Qt carry no message context.
static const char *or_null(const char *text)
{
    return text ? text : "(null)";
}

// Whether a warning of Qt's says that it went on without memory it could
// not have: an image it could not make (and draws as nothing), a stream
// of a PDF page it could not compress (and writes empty).
bool ZQ_QtWarningOfShortage(const QString &text) noexcept
{
    return text.contains(QLatin1String("out of memory"), Qt::CaseInsensitive) ||
           text.startsWith(QLatin1String("QPdfStream::writeCompressed: Error"));
}

// Whether a warning of Qt's says that its connection to the window system
// broke, after which Qt ends the process.
bool ZQ_QtWarningOfLostDisplay(const QString &text) noexcept
{
    return text.contains(QLatin1String("connection broke"), Qt::CaseInsensitive);
}

void ZQ_MessageOutput(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Counted before anything here allocates.
    if (type == QtWarningMsg && ZQ_QtWarningOfShortage(text)) ZQ_note_allocation_failed();
    QByteArray local = text.toLocal8Bit();
    const char *msg = local.constData();
    switch (type) {
        case QtDebugMsg:
            if (strstr(msg, "QMacCGContext:: Unsupported painter devtype type") != nullptr) return;
            fprintf(stderr, "Debug: %s (%s:%u, %s)\n", msg, or_null(context.file), (unsigned)context.line,
                    or_null(context.function));
            break;
        case QtWarningMsg:
            // Qt's warnings are dropped, but for the one it gives as it
            // ends the process itself: a window-system connection that
            // broke (under a shortage, say) would otherwise end it with
            // status 1 and no word why.
            if (ZQ_QtWarningOfLostDisplay(text))
                fprintf(stderr, "Warning: %s\n", msg);
            break;
        case QtCriticalMsg:
            fprintf(stderr, "Critical: %s (%s:%u, %s)\n", msg, or_null(context.file), (unsigned)context.line,
                    or_null(context.function));
            sys_print_stack();
            break;
        case QtFatalMsg:
            fprintf(stderr, "Fatal: %s (%s:%u, %s)\n", msg, or_null(context.file), (unsigned)context.line,
                    or_null(context.function));
            sys_print_stack();
            abort();
        default:
            break;
    }
}

void ZQ_debug(const char *format, ...)
{
    if (!zqplot_debug) return;
    char line[512];
    va_list ap;
    va_start(ap, format);
    ZQ_vsnprintf_c(line, sizeof(line), format, ap);
    va_end(ap);
    printf("%s\n", line);
}

namespace {
struct EventName {
    int type;
    const char *name;
};
}  // namespace

// The names of Qt 5's event types; of the two names Qt gives the values 121
// and 122 the ones below are used. Every other value is "None".
static const EventName event_names[] = {
    {0, "None"},
    {1, "Timer"},
    {2, "MouseButtonPress"},
    {3, "MouseButtonRelease"},
    {4, "MouseButtonDblClick"},
    {5, "MouseMove"},
    {6, "KeyPress"},
    {7, "KeyRelease"},
    {8, "FocusIn"},
    {9, "FocusOut"},
    {10, "Enter"},
    {11, "Leave"},
    {12, "Paint"},
    {13, "Move"},
    {14, "Resize"},
    {17, "Show"},
    {18, "Hide"},
    {19, "Close"},
    {21, "ParentChange"},
    {22, "ThreadChange"},
    {23, "FocusAboutToChange"},
    {24, "WindowActivate"},
    {25, "WindowDeactivate"},
    {26, "ShowToParent"},
    {27, "HideToParent"},
    {31, "Wheel"},
    {33, "WindowTitleChange"},
    {34, "WindowIconChange"},
    {35, "ApplicationWindowIconChange"},
    {36, "ApplicationFontChange"},
    {37, "ApplicationLayoutDirectionChange"},
    {38, "ApplicationPaletteChange"},
    {39, "PaletteChange"},
    {40, "Clipboard"},
    {43, "MetaCall"},
    {50, "SockAct"},
    {51, "ShortcutOverride"},
    {52, "DeferredDelete"},
    {60, "DragEnter"},
    {61, "DragMove"},
    {62, "DragLeave"},
    {63, "Drop"},
    {68, "ChildAdded"},
    {69, "ChildPolished"},
    {71, "ChildRemoved"},
    {74, "PolishRequest"},
    {75, "Polish"},
    {76, "LayoutRequest"},
    {77, "UpdateRequest"},
    {78, "UpdateLater"},
    {82, "ContextMenu"},
    {83, "InputMethod"},
    {87, "TabletMove"},
    {88, "LocaleChange"},
    {89, "LanguageChange"},
    {90, "LayoutDirectionChange"},
    {92, "TabletPress"},
    {93, "TabletRelease"},
    {94, "OkRequest"},
    {96, "IconDrag"},
    {97, "FontChange"},
    {98, "EnabledChange"},
    {99, "ActivationChange"},
    {100, "StyleChange"},
    {101, "IconTextChange"},
    {102, "ModifiedChange"},
    {103, "WindowBlocked"},
    {104, "WindowUnblocked"},
    {105, "WindowStateChange"},
    {109, "MouseTrackingChange"},
    {110, "ToolTip"},
    {111, "WhatsThis"},
    {112, "StatusTip"},
    {113, "ActionChanged"},
    {114, "ActionAdded"},
    {115, "ActionRemoved"},
    {116, "FileOpen"},
    {117, "Shortcut"},
    {118, "WhatsThisClicked"},
    {120, "ToolBarChange"},
    {121, "ApplicationActivated"},
    {122, "ApplicationDeactivate"},
    {123, "QueryWhatsThis"},
    {124, "EnterWhatsThisMode"},
    {125, "LeaveWhatsThisMode"},
    {126, "ZOrderChange"},
    {127, "HoverEnter"},
    {128, "HoverLeave"},
    {129, "HoverMove"},
    {131, "ParentAboutToChange"},
    {132, "WinEventAct"},
    {155, "GraphicsSceneMouseMove"},
    {156, "GraphicsSceneMousePress"},
    {157, "GraphicsSceneMouseRelease"},
    {158, "GraphicsSceneMouseDoubleClick"},
    {159, "GraphicsSceneContextMenu"},
    {160, "GraphicsSceneHoverEnter"},
    {161, "GraphicsSceneHoverMove"},
    {162, "GraphicsSceneHoverLeave"},
    {163, "GraphicsSceneHelp"},
    {164, "GraphicsSceneDragEnter"},
    {165, "GraphicsSceneDragMove"},
    {166, "GraphicsSceneDragLeave"},
    {167, "GraphicsSceneDrop"},
    {168, "GraphicsSceneWheel"},
    {169, "KeyboardLayoutChange"},
    {170, "DynamicPropertyChange"},
    {171, "TabletEnterProximity"},
    {172, "TabletLeaveProximity"},
    {173, "NonClientAreaMouseMove"},
    {174, "NonClientAreaMouseButtonPress"},
    {175, "NonClientAreaMouseButtonRelease"},
    {176, "NonClientAreaMouseButtonDblClick"},
    {177, "MacSizeChange"},
    {178, "ContentsRectChange"},
    {181, "GraphicsSceneResize"},
    {182, "GraphicsSceneMove"},
    {183, "CursorChange"},
    {184, "ToolTipChange"},
    {186, "GrabMouse"},
    {187, "UngrabMouse"},
    {188, "GrabKeyboard"},
    {189, "UngrabKeyboard"},
    {192, "StateMachineSignal"},
    {193, "StateMachineWrapped"},
    {194, "TouchBegin"},
    {195, "TouchUpdate"},
    {196, "TouchEnd"},
    {198, "Gesture"},
    {199, "RequestSoftwareInputPanel"},
    {200, "CloseSoftwareInputPanel"},
    {202, "GestureOverride"},
    {203, "WinIdChange"},
    {204, "ScrollPrepare"},
    {205, "Scroll"},
    {206, "Expose"},
    {207, "InputMethodQuery"},
    {208, "OrientationChange"},
    {209, "TouchCancel"},
    {212, "PlatformPanel"},
    {214, "ApplicationStateChange"},
};

char *ZQ_qevent_type_str(QEvent *event)
{
    const char *name = "None";
    if (event != nullptr) {
        int type = static_cast<int>(event->type());
        for (const EventName &entry : event_names) {
            if (entry.type == type) {
                name = entry.name;
                break;
            }
        }
    }
    return strdup(name);
}
