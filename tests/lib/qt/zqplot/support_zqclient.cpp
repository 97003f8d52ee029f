/*
 * Runs each test scenario in a fresh run of the test program and drives the graphics server from
 * the script side. runScenarios works in two roles. In the parent it starts /proc/self/exe
 * filtered to the current test, with ZQTEST_SCENARIO naming a scenario index, and waits for it
 * with a time bound. In the child the same call finds that variable, runs that one body and exits
 * with 1 or 0 by whether any assertion failed. children_started, reset by a GoogleTest listener at
 * each test start, allows one such launch per test. The server helpers wrap its C API, copying
 * each reply and then emptying the error register.
 */
#include "support_zqclient.h"

#include <QWidget>

#include "ZQGraphicsServerItems.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QMetaObject>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "zelkutil.h"

// The process environment, copied into each child's environment.
extern char **environ;

namespace zqtest {

static std::string readFile(const std::string &path)
{
    // Reads the whole file as bytes. A file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

static std::string tempPath(const char *what)
{
    char buf[256];
    const char *dir = getenv("TMPDIR");
    // The name carries the process id and the purpose, and mkstemp replaces the six X's and
    // creates the file.
    snprintf(buf, sizeof(buf), "%s/zqclient-%ld-%s-XXXXXX", dir && *dir ? dir : "/tmp", (long)getpid(), what);
    int fd = mkstemp(buf);
    // Only the name is kept; the child reopens the file itself.
    if (fd >= 0) close(fd);
    return buf;
}

// Set in a child: the index of the scenario it is to run.
static const char *const CHILD_ENV = "ZQTEST_SCENARIO";

// A child reruns the whole test up to the start of its scenario, so a test
// may start children only once; reset at the start of every test.
static bool children_started = false;

namespace {
struct ResetPerTest : public ::testing::EmptyTestEventListener {
    // Lets every test launch its own children once.
    void OnTestStart(const ::testing::TestInfo &) override { children_started = false; }
};
// Registered while this file's statics are initialised, before any test starts. GoogleTest owns
// the listener once appended.
const bool reset_registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResetPerTest);
    return true;
}();
}  // namespace

static std::string currentTestName()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) return std::string();
    // The "Suite.Name" form that --gtest_filter matches, so the child runs this test alone.
    return std::string(info->test_suite_name()) + "." + info->name();
}

// The environment of a child: the parent's, changed as the options say.
static std::vector<std::string> childEnvironment(const ChildOptions &options, size_t index)
{
    std::vector<std::string> env;
    // Drops inherited entries that the options replace or unset. It also drops any inherited
    // ZQTEST_SCENARIO, so the child sees exactly one index.
    auto changed = [&](const std::string &entry) {
        std::string name = entry.substr(0, entry.find('='));
        if (name == CHILD_ENV) return true;
        for (const ChildOptions::Env &e : options.env)
            if (e.name == name) return true;
        return false;
    };
    for (char **e = environ; *e != nullptr; e++)
        if (!changed(*e)) env.emplace_back(*e);
    // Unset entries were dropped above and are not added back; the others get their new value.
    for (const ChildOptions::Env &e : options.env)
        if (!e.unset) env.push_back(e.name + "=" + e.value);
    env.push_back(std::string(CHILD_ENV) + "=" + std::to_string(index));
    // Offscreen is added only when the parent has no platform set, whatever the options list.
    if (getenv("QT_QPA_PLATFORM") == nullptr) env.push_back("QT_QPA_PLATFORM=offscreen");
    return env;
}

static ChildResult startAndWait(const std::string &test, size_t index, const ChildOptions &options)
{
    ChildResult result;
    std::string out_path, err_path;
    if (options.capture) {
        out_path = tempPath("out");
        err_path = tempPath("err");
    }
    std::vector<std::string> env = childEnvironment(options, index);
    std::vector<char *> envp;
    // envp points into the strings of env, which stay alive until posix_spawn has returned.
    for (std::string &e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    // /proc/self/exe names the running test binary, so the child is the same program.
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + test;
    char *argv[] = {&program[0], &filter[0], nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.capture) {
        // Opened without O_CREAT, so this relies on tempPath having created the files.
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_TRUNC, 0600);
    }
    // Flushed so that output the parent buffered appears before the child's on a shared terminal.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // The default result has exited false, so passed() reports a failure.
        ADD_FAILURE() << "cannot start the child: " << strerror(rc);
        return result;
    }

    // Wait for the child, but never for good. The bound catches a hang, not
    // slowness: under a sanitizer every block and access costs several
    // times as much, and beside a build a child can take the bound whole.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const long bound = 3L * options.timeout_seconds;
#else
    const long bound = options.timeout_seconds;
#endif
    int status = 0;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Compared in whole seconds of the clock, so with a bound of 60 the kill comes once the
        // seconds have advanced by 61.
        if (now.tv_sec - start.tv_sec > bound) {
            kill(pid, SIGKILL);
            // The killed child is reaped so that no zombie remains. Its status is not decoded,
            // since hung already says why it ended.
            waitpid(pid, &status, 0);
            result.hung = true;
            break;
        }
        // Polls every 2 ms.
        usleep(2000);
    }
    if (!result.hung) {
        if (WIFEXITED(status)) {
            result.exited = true;
            result.code = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
    }
    if (options.capture) {
        result.out = readFile(out_path);
        result.err = readFile(err_path);
        // The captured files are removed once read.
        unlink(out_path.c_str());
        unlink(err_path.c_str());
    }
    return result;
}

std::vector<ChildResult> runScenarios(const std::vector<Scenario> &scenarios)
{
    const char *chosen = getenv(CHILD_ENV);
    if (chosen != nullptr) {
        // In the child: run the one scenario and leave with its verdict,
        // before the test's checks of the children's results.
        size_t index = strtoul(chosen, nullptr, 10);
        // An index outside the list fails the child instead of letting it pass with nothing run.
        if (index < scenarios.size()) scenarios[index].body();
        else ADD_FAILURE() << "no scenario " << index;
        fflush(stdout);
        fflush(stderr);
        // _exit runs no static destructors or atexit handlers, so the server and Qt are not torn
        // down. stdio is not flushed by it either, hence the flushes above.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }

    std::string test = currentTestName();
    // An empty name means no test is running. Either case returns default results, which all count
    // as not passed.
    if (test.empty() || children_started) {
        ADD_FAILURE() << "children are started once per test";
        return std::vector<ChildResult>(scenarios.size());
    }
    children_started = true;
    std::vector<ChildResult> results;
    // Children run one after another, each waited for before the next starts.
    for (size_t i = 0; i < scenarios.size(); i++) results.push_back(startAndWait(test, i, scenarios[i].options));
    return results;
}

void expectScenariosPass(const std::vector<Scenario> &scenarios)
{
    std::vector<ChildResult> results = runScenarios(scenarios);
    for (size_t i = 0; i < results.size(); i++) {
        const ChildResult &r = results[i];
        const Scenario &sc = scenarios[i];
        EXPECT_FALSE(r.hung) << "scenario '" << sc.name << "' did not end";
        // Captured messages are printed here. Otherwise the child already wrote them to the
        // parent's terminal.
        EXPECT_TRUE(r.passed()) << "scenario '" << sc.name << "' failed (exit code " << r.code << ", signal "
                                << r.signal << "); its messages are "
                                << (sc.options.capture ? "these:\n" + r.out + r.err : "above");
    }
}

ChildResult inChild(const std::function<void()> &body, const ChildOptions &options)
{
    // A single unnamed scenario, so the child runs index 0.
    return runScenarios({Scenario{"", body, options}})[0];
}

void expectChildPasses(const std::function<void()> &body, const ChildOptions &options)
{
    expectScenariosPass({Scenario{"", body, options}});
}

// The script callback reaches the test body through this; one run per
// process.
static const std::function<void(ZQ_GraphicsServer *)> *current_script = nullptr;

// Runs on the script thread; the arguments the server passes are not used.
static void scriptCallback(ZQ_GraphicsServer *server, int, char **)
{
    (*current_script)(server);
    // As the launcher does when the script has returned.
    if (server->state != ZQ_GS_STATE_ENDED) {
        // Ends the run as the launcher does: quit state, then a release, but only when nothing has
        // ended it yet.
        server->state = ZQ_GS_STATE_QUIT;
        ZQ_GraphicsServer_release(server);
    }
}

int runServer(const std::function<void(ZQ_GraphicsServer *)> &script, const char *title)
{
    static char arg0[] = "zqplot_tests";
    static char *argv[] = {arg0, nullptr};
    current_script = &script;
    // The state is read as soon as create returns, before the join, and is what runServer returns.
    ZQ_GraphicsServer *server = ZQ_GraphicsServer_create(1, argv, title, scriptCallback);
    if (server == nullptr) return -1;
    int state = server->state;
    // Joined before destroy, so the script thread no longer touches the server.
    pthread_join(server->script_thread, nullptr);
    ZQ_GraphicsServer_destroy(server);
    // Cleared so that a stale pointer to the caller's function is not kept.
    current_script = nullptr;
    return state;
}

QString takeRegister()
{
    char *text = zu_log_queue_text(0);
    // The register's bytes are decoded in the local 8-bit encoding.
    QString s = QString::fromLocal8Bit(text ? text : "");
    free(text);
    zu_clear_register(0);
    return s;
}

// The outcome of one send: its result, the reply (then freed) and the register.
static Reply collect(int rc, ZQ_GraphicsServer_response *reply)
{
    Reply r;
    r.rc = rc;
    // The reply is deleted here, so callers only see copies of its parts.
    if (reply != nullptr) {
        r.has_reply = true;
        r.status = reply->status;
        r.text = reply->text;
        r.list = reply->list;
        delete reply;
    }
    // The register is read right after each send, so its text belongs to this command.
    r.queued = takeRegister();
    return r;
}

Reply send(ZQ_GraphicsServer *server, const QString &name, const QString &handle, const QStringList &args)
{
    ZQ_GraphicsServer_response *reply = nullptr;
    // A copy, because the send takes a non-const pointer to the list.
    QStringList copy = args;
    // The cast gives the variadic list a pointer-sized terminator; a bare NULL need not be one.
    int rc = ZQ_GraphicsServer_send(server, &reply, name, handle, &copy, (char *)nullptr);
    return collect(rc, reply);
}

Reply sendExtra(ZQ_GraphicsServer *server, const QString &name, const QString &handle, QList<void *> extra)
{
    ZQ_GraphicsServer_response *reply = nullptr;
    int rc = ZQ_GraphicsServer_send_extra(server, &reply, name, handle, extra);
    return collect(rc, reply);
}

void expectError(const Reply &r, const QString &text, const std::string &what)
{
    EXPECT_EQ(r.rc, -1) << what;
    EXPECT_EQ(r.status, 1) << what;
    // Compared as std::string so that failures print readable text.
    EXPECT_EQ(s(r.text), s(text)) << what;
    EXPECT_TRUE(r.list.isEmpty()) << what;
}

QString ok(ZQ_GraphicsServer *server, const QString &name, const QString &handle, const QStringList &args)
{
    Reply r = send(server, name, handle, args);
    EXPECT_EQ(r.rc, 0) << name.toStdString() << " " << handle.toStdString() << ": " << r.text.toStdString();
    EXPECT_EQ(r.status, 0);
    return r.text;
}

void onQtThread(const std::function<void()> &fn)
{
    ZQ_GraphicsServer *server = ZQ_GraphicsServer_get_global();
    // Without a loop delivering events, a blocking queued call would wait forever.
    if (server == nullptr || server->state != ZQ_GS_STATE_EXEC) {
        ADD_FAILURE() << "onQtThread needs a running loop after \"exec\"";
        return;
    }
    QMetaObject::invokeMethod(qApp, fn, Qt::BlockingQueuedConnection);
}

Reply configure(ZQ_GraphicsServer *server, const QString &handle,
                const std::vector<std::pair<const char *, const char *>> &pairs)
{
    // The command is built directly, so pairs with empty values are sent as given.
    ZQ_GraphicsServer_command *command = new ZQ_GraphicsServer_command();
    command->name = "configure";
    command->handle = handle;
    for (const auto &p : pairs) command->config.append(ZQ_GraphicsServer_config_arg(p.first, p.second));
    ZQ_GraphicsServer_response *response = nullptr;
    Reply r;
    r.rc = ZQ_GraphicsServer_send_pvt(server, command, &response);
    if (response != nullptr) {
        r.has_reply = true;
        r.status = response->status;
        r.text = response->text;
        r.list = response->list;
        delete response;
    }
    r.queued = takeRegister();
    return r;
}

void *object(ZQ_GraphicsServer *server, const QString &handle, int *type)
{
    int t = -1;
    // A failed lookup may leave text in the register, which is dropped so the next send sees only
    // its own.
    void *item = ZQ_GraphicsServer_get_item(server, handle, &t, 0);
    takeRegister();
    if (type) *type = t;
    return item;
}

ZQViewport *viewportOf(ZQ_GraphicsServer *server, const QString &handle)
{
    int type = -1;
    void *item = object(server, handle, &type);
    // Which part is the viewport is decided from the type code.
    return ZQ_GraphicsServer_viewport_of(type, item);
}

QWidget *widgetOf(ZQ_GraphicsServer *server, const QString &handle)
{
    int type = -1;
    void *item = object(server, handle, &type);
    // A missing item gives null, and qobject_cast also gives null when the object is not a widget.
    return item ? qobject_cast<QWidget *>(ZQ_GraphicsServer_item_qobject(type, item)) : nullptr;
}

}  // namespace zqtest


