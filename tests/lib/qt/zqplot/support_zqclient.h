// A test client of the graphics server that plays the script side, the way
// the launcher does: the server runs on the main thread and a script
// callback runs the test body on the script thread.
//
// A process may create the graphics server (and its Qt application) only
// once, so every scenario runs in a fresh process of its own: the test
// starts the test program again, restricted to the current test and told
// which scenario to run; that child runs the scenario on its main thread
// and exits with its verdict, and the parent reports it. A fresh program
// (rather than a fork) keeps the child free of whatever Qt state or threads
// other tests left in the parent. GoogleTest assertions work as usual in
// the child, on any thread.
//
// Each test may start children once (one call of runScenarios or of the
// helpers built on it); the test's code before that call runs in the child
// as well, so it should only prepare data.
#ifndef ZQPLOT_TESTS_SUPPORT_ZQCLIENT_H
#define ZQPLOT_TESTS_SUPPORT_ZQCLIENT_H

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ZQGraphicsServer.h"

class QWidget;
class ZQViewport;

namespace zqtest {

struct ChildOptions {
    // Environment changes made in the child before the body runs; an empty
    // value with unset true removes the variable.
    struct Env {
        std::string name;
        std::string value;
        bool unset = false;
    };
    std::vector<Env> env;
    // Collects the child's standard output and error instead of showing them.
    bool capture = false;
    // A child that has not ended by then is killed and reported as hung.
    int timeout_seconds = 60;
};

struct ChildResult {
    bool exited = false;  // ended through exit; code holds the status
    int code = -1;
    int signal = 0;       // the signal that ended it, when not exited
    bool hung = false;
    std::string out;      // captured standard output
    std::string err;      // captured standard error
    bool passed() const { return exited && code == 0; }
};

struct Scenario {
    std::string name;
    std::function<void()> body;
    ChildOptions options;
};

// Runs every scenario in a child process of its own and returns what each
// did; a child exits with 1 when any assertion failed, else 0.
std::vector<ChildResult> runScenarios(const std::vector<Scenario> &scenarios);
// Runs the scenarios and expects each to pass.
void expectScenariosPass(const std::vector<Scenario> &scenarios);
// One scenario.
ChildResult inChild(const std::function<void()> &body, const ChildOptions &options = ChildOptions());
void expectChildPasses(const std::function<void()> &body, const ChildOptions &options = ChildOptions());

// In a child: one run of the graphics server. script runs on the script
// thread; when it returns and the loop still runs, the run is ended as the
// launcher ends it (state 2 and a release). Returns once the loop has ended,
// the script thread has been joined and the server destroyed, with the
// state the server had when ZQ_GraphicsServer_create returned (-1 when it
// returned null).
int runServer(const std::function<void(ZQ_GraphicsServer *)> &script, const char *title = "zqtest");

// One command's outcome as the script side sees it.
struct Reply {
    int rc = 0;             // result of the sending operation
    bool has_reply = false;
    int status = -1;
    QString text;
    QStringList list;
    QString queued;  // the error register after the send (then cleared)
};

Reply send(ZQ_GraphicsServer *server, const QString &name, const QString &handle = "none",
           const QStringList &args = QStringList());
// Sends a command whose arguments are pointers (callbacks, user data).
Reply sendExtra(ZQ_GraphicsServer *server, const QString &name, const QString &handle, QList<void *> extra);
// Expects a failed command: rc -1, status 1, exactly the error text, no list.
void expectError(const Reply &r, const QString &text, const std::string &what);
// Sends and expects success; returns the reply text.
QString ok(ZQ_GraphicsServer *server, const QString &name, const QString &handle = "none",
           const QStringList &args = QStringList());

// Runs fn on the Qt thread and waits until it has run. Only after "exec",
// when the loop delivers Qt's events.
void onQtThread(const std::function<void()> &fn);

// The error register's text, cleared afterwards.
QString takeRegister();

// A text for test messages and comparisons.
inline std::string s(const QString &text)
{
    return text.toStdString();
}

// "configure" with key and value pairs (empty values included), as the
// Python module sends them; the reply and the register's text.
Reply configure(ZQ_GraphicsServer *server, const QString &handle,
                const std::vector<std::pair<const char *, const char *>> &pairs);

// On the Qt thread: the object registered under a handle (its type code
// through type), the viewport part of it, or its widget; null when there
// is none. The register's text is dropped.
void *object(ZQ_GraphicsServer *server, const QString &handle, int *type = nullptr);
ZQViewport *viewportOf(ZQ_GraphicsServer *server, const QString &handle);
QWidget *widgetOf(ZQ_GraphicsServer *server, const QString &handle);

}  // namespace zqtest

#endif
