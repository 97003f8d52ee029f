// The command loop, the sending operations and the dispatch, driven from
// the script thread as a script would drive them.

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZQGraphicsServer.h"
#include "ZQGraphicsServerHandlers.h"
#include "support_zqclient.h"
#include "zelkutil.h"

using namespace zqtest;

namespace {


QString unrecognized(const char *name)
{
    return QString("ZQ_GraphicsServer_process: Unrecognized command '%1'.\n").arg(name);
}

}  // namespace

TEST(ServerLoop, GlobalIsNullBeforeAnyServer)
{
    EXPECT_EQ(ZQ_GraphicsServer_get_global(), nullptr);
}

// Every way a run can end: the loop leaves state 3 behind, create returns,
// and a later send is refused at once without a reply.
TEST(ServerLoop, RunsEndInEveryOrder)
{
    struct Case {
        const char *what;
        std::vector<const char *> commands;  // sent in order before the script returns
    };
    const Case cases[] = {
        {"exec then quit", {"exec", "quit"}},
        {"quit before exec", {"quit"}},
        {"script returns before exec", {}},
        {"script returns after exec", {"exec"}},
        {"script returns after exec and commands", {"exec", "getscreen", "getscreen"}},
    };
    std::vector<Scenario> scenarios;
    for (const Case &c : cases) {
        scenarios.push_back({c.what, [&c] {
            ZQ_GraphicsServer *seen = nullptr;
            int state = runServer([&](ZQ_GraphicsServer *server) {
                seen = server;
                EXPECT_EQ(ZQ_GraphicsServer_get_global(), server);
                for (const char *name : c.commands) {
                    Reply r = send(server, name);
                    EXPECT_EQ(r.rc, 0) << name;
                    EXPECT_EQ(r.status, 0) << name;
                    EXPECT_EQ(s(r.text), name);
                }
                if (!c.commands.empty() && std::string(c.commands.back()) == "quit") {
                    // The loop ends right after answering "quit"; a send
                    // after that is answered or refused, never left waiting.
                    Reply late = send(server, "getscreen");
                    EXPECT_EQ(late.rc, -1);
                    EXPECT_EQ(server->state, ZQ_GS_STATE_ENDED);
                    Reply later = send(server, "frame");
                    EXPECT_EQ(later.rc, -1);
                    EXPECT_FALSE(later.has_reply);
                    EXPECT_EQ(s(later.queued), "ZQ_GraphicsServer_send_pvt: command loop has ended, 'frame' not sent.\n");
                }
            });
            EXPECT_EQ(state, ZQ_GS_STATE_ENDED);
            EXPECT_NE(seen, nullptr);
        }, ChildOptions()});
    }
    expectScenariosPass(scenarios);
}

// Error replies carry every queued message in order, the failing handler's
// last, and leave the register empty; the sending operation then adds its
// own line.
TEST(ServerLoop, ErrorRepliesForUnknownCommandsHandlesAndArguments)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            struct Case {
                const char *name;
                const char *handle;
                QStringList args;
                QString text;
            };
            // A row whose handler this build does not have yet, while any
            // row is still without one.
            const char *unbuilt = "nosuch";
            for (int i = 0; i < ZQ_GraphicsServer_command_count; i++)
                if (ZQ_GraphicsServer_commands[i].handler == nullptr) unbuilt = ZQ_GraphicsServer_commands[i].name;
            const Case cases[] = {
                {"nosuch", "none", {}, unrecognized("nosuch")},
                {"Frame", "none", {}, unrecognized("Frame")},
                {"frame ", "none", {}, unrecognized("frame ")},
                {"", "none", {}, unrecognized("")},
                {unbuilt, "none", {}, unrecognized(unbuilt)},
                {"mainwindow_getframe", "frame:99", {},
                 "ZQ_GraphicsServer_get_item: Handle 'frame:99' not found.\n"
                 "ZQ_GraphicsServer_mainwindow_getframe: ZQ_GraphicsServer_get_item(frame:99) error.\n"},
                {"frame", "nothing", {},
                 "ZQ_GraphicsServer_get_item: Handle 'nothing' not found.\n"
                 "ZQ_GraphicsServer_frame: ZQ_GraphicsServer_get_item(nothing) error.\n"},
                {"getscreen", "root", {"0", "1"},
                 "ZQ_GraphicsServer_getscreen: getscreen command must have 0 or 1 arguments.\n"},
                {"getscreen", "root", {"one"}, "ZQ_GraphicsServer_getscreen: screen conversion error 'one'.\n"},
            };
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string("'") + c.name + "'");
                Reply r = send(server, c.name, c.handle, c.args);
                EXPECT_EQ(r.rc, -1);
                ASSERT_TRUE(r.has_reply);
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(s(r.text), s(c.text));
                EXPECT_TRUE(r.list.isEmpty());
                EXPECT_EQ(s(r.queued), s(QString("ZQ_GraphicsServer_send_pvt: %1 %2, response error:\n%3\n")
                                             .arg(c.name, c.handle, c.text)));
            }

            // A message left in the register by the script side, or by an
            // earlier command that succeeded, is not this command's: the
            // reply tells only why this one failed, and the message stays
            // queued for whoever reads the register.
            int type = -7;
            EXPECT_EQ(ZQ_GraphicsServer_get_item(server, "frame:42", &type, 0), nullptr);
            EXPECT_EQ(type, -7);
            Reply r = send(server, "nosuch");
            EXPECT_EQ(s(r.text), s(unrecognized("nosuch")));
            EXPECT_EQ(s(r.queued), s("ZQ_GraphicsServer_get_item: Handle 'frame:42' not found.\n"
                                     "ZQ_GraphicsServer_send_pvt: nosuch none, response error:\n" +
                                     unrecognized("nosuch") + "\n"));

            // The server goes on working after errors.
            EXPECT_EQ(s(ok(server, "frame")), "frame:0");
        });
    });
}

// Commands sent on the Qt thread run in place: "exec" is unknown there and
// "quit" runs its table row, which answers with the handle.
TEST(ServerLoop, InPlaceExecAndQuit)
{
    expectChildPasses([] {
        int state = runServer([](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            std::string frame = s(ok(server, "frame"));
            onQtThread([&] {
                ZQ_GraphicsServer_response *reply = nullptr;
                EXPECT_EQ(ZQ_GraphicsServer_send(server, &reply, "exec", "none", nullptr, (char *)nullptr), -1);
                ASSERT_NE(reply, nullptr);
                EXPECT_EQ(reply->status, 1);
                EXPECT_EQ(s(reply->text), s(unrecognized("exec")));
                EXPECT_EQ(s(takeRegister()),
                          s("ZQ_GraphicsServer_send_pvt: exec none, response error:\n" + unrecognized("exec") + "\n"));

                // In place, a command nests inside whatever runs; a created
                // frame is registered as through the FIFOs.
                EXPECT_EQ(ZQ_GraphicsServer_send(server, &reply, "frame", QString::fromStdString(frame), nullptr,
                                                 (char *)nullptr),
                          0);
                EXPECT_EQ(reply->status, 0);
                EXPECT_EQ(s(reply->text), "frame:1");

                EXPECT_EQ(ZQ_GraphicsServer_send(server, &reply, "quit", "bye", nullptr, (char *)nullptr), 0);
                EXPECT_EQ(reply->status, 0);
                EXPECT_EQ(s(reply->text), "bye");
                EXPECT_TRUE(reply->list.isEmpty());
                EXPECT_EQ(server->state, ZQ_GS_STATE_QUIT);
                delete reply;
            });
            // The loop ends when control returns to it; this send is either
            // answered with an error by the ending loop or refused.
            Reply r = send(server, "getscreen");
            EXPECT_EQ(r.rc, -1);
            EXPECT_EQ(server->state, ZQ_GS_STATE_ENDED);
        });
        EXPECT_EQ(state, ZQ_GS_STATE_ENDED);
    });
}

// After "exec" Qt's events are delivered on a clock: while a script sends
// commands back to back, and while it sends none.
TEST(ServerLoop, EventsFlowAfterExecBusyOrIdle)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            for (bool busy : {true, false}) {
                SCOPED_TRACE(busy ? "commands back to back" : "no commands");
                std::atomic<bool> ran{false};
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [&ran] { ran = true; }, Qt::QueuedConnection);
                auto start = std::chrono::steady_clock::now();
                int commands = 0;
                while (!ran && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
                    if (busy) {
                        ok(server, "getscreen");
                        commands++;
                    } else {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                }
                EXPECT_TRUE(ran) << "after " << commands << " commands";
            }
        });
    });
}

// Voluntary context switches of the Qt thread (the process's first): each
// is one wait the thread went into and was woken from.
static long qtThreadWaits()
{
    std::string path = "/proc/self/task/" + std::to_string(getpid()) + "/status";
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr) return -1;
    char line[256];
    long n = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1) break;
    fclose(f);
    return n;
}

// An idle loop after "exec" sleeps: no clock wakes it (a poll every few
// milliseconds would wake it some hundred times in half a second), and a
// command, an event posted from another thread, or an end asked for from
// another thread still wakes it at once, however long it slept.
TEST(ServerLoop, IdleLoopSleepsUntilSomethingComes)
{
    expectChildPasses([] {
        int state = runServer([](ZQ_GraphicsServer *server) {
            ok(server, "exec");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const long before = qtThreadWaits();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const long waits = qtThreadWaits() - before;
            ASSERT_GE(before, 0);
            EXPECT_LT(waits, 25) << "wake-ups of an idle loop in half a second";
            for (int pause_ms : {1, 7, 30, 120}) {
                SCOPED_TRACE(pause_ms);
                std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
                auto t0 = std::chrono::steady_clock::now();
                ok(server, "getscreen");
                EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
                std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
                std::atomic<bool> ran{false};
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [&ran] { ran = true; }, Qt::QueuedConnection);
                auto start = std::chrono::steady_clock::now();
                while (!ran && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                EXPECT_TRUE(ran) << "an event posted to a sleeping loop";
            }
            // Asked to end from this thread while the loop sleeps, as the
            // launcher does when the script returns.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            server->state = ZQ_GS_STATE_QUIT;
            ZQ_GraphicsServer_release(server);
            auto start = std::chrono::steady_clock::now();
            while (server->state != ZQ_GS_STATE_ENDED && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(server->state, ZQ_GS_STATE_ENDED);
        });
        EXPECT_EQ(state, ZQ_GS_STATE_ENDED);
    });
}

// Two script threads sending at once each get their own replies.
TEST(ServerLoop, ConcurrentSendersKeepTheirReplies)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            const QString frames[2] = {ok(server, "frame"), ok(server, "frame")};
            ok(server, "exec");
            std::atomic<int> mismatches{0};
            struct Arg {
                ZQ_GraphicsServer *server;
                QString handle;
                std::atomic<int> *mismatches;
            };
            auto body = [](void *p) -> void * {
                Arg *a = static_cast<Arg *>(p);
                for (int i = 0; i < 300; i++) {
                    // The reply text of this command is its own handle.
                    ZQ_GraphicsServer_response *reply = nullptr;
                    int rc = ZQ_GraphicsServer_send(a->server, &reply, "frame_seteventtransparency", a->handle,
                                                    nullptr, (char *)nullptr);
                    if (rc != 0 || reply == nullptr || reply->text != a->handle) (*a->mismatches)++;
                    delete reply;
                }
                return nullptr;
            };
            Arg args[2] = {{server, frames[0], &mismatches}, {server, frames[1], &mismatches}};
            pthread_t threads[2];
            for (int i = 0; i < 2; i++) pthread_create(&threads[i], nullptr, body, &args[i]);
            for (int i = 0; i < 2; i++) pthread_join(threads[i], nullptr);
            EXPECT_EQ(mismatches.load(), 0);
        });
    });
}

// A caller that keeps one reply record for all its commands gets, each
// time, exactly the reply a fresh record gets: nothing of an earlier status,
// text or list is left over, before "exec" and after it.
TEST(ServerLoop, ReusedReplyRecordAnswersAsAFreshOne)
{
    expectChildPasses([] {
        runServer([](ZQ_GraphicsServer *server) {
            struct Case {
                const char *name;
                const char *handle;
                QStringList args;
            };
            const Case cases[] = {
                {"getscreen", "root", {}},                // a list
                {"nosuch", "none", {}},                   // an error after a list
                {"getscreen", "root", {"one"}},           // an error after an error
                {"getscreen", "root", {}},                // a list after an error
                {"mainwindow_getframe", "frame:99", {}},  // an error text after a list
                {"exec", "none", {}},                     // no list, the name as text
                {"getscreen", "root", {}},
                {"quit", "none", {}},
            };
            ZQ_GraphicsServer_response *kept = nullptr;
            for (const Case &c : cases) {
                SCOPED_TRACE(c.name);
                QStringList args = c.args;
                int rc = ZQ_GraphicsServer_send(server, &kept, c.name, c.handle, &args, (char *)nullptr);
                std::string kept_log = s(takeRegister());
                ASSERT_NE(kept, nullptr);
                ZQ_GraphicsServer_response *fresh = nullptr;
                if (QString(c.name) != "quit") {
                    int fresh_rc = ZQ_GraphicsServer_send(server, &fresh, c.name, c.handle, &args, (char *)nullptr);
                    EXPECT_EQ(rc, fresh_rc);
                    EXPECT_EQ(kept_log, s(takeRegister()));
                    ASSERT_NE(fresh, nullptr);
                    EXPECT_EQ(kept->status, fresh->status);
                    EXPECT_EQ(s(kept->text), s(fresh->text));
                    EXPECT_EQ(kept->list, fresh->list);
                } else {
                    EXPECT_EQ(rc, 0);
                    EXPECT_EQ(kept->status, 0);
                    EXPECT_EQ(s(kept->text), "quit");
                    EXPECT_TRUE(kept->list.isEmpty());
                }
                delete fresh;
            }
            // Refused once the loop has ended: the kept record is left as it was.
            ZQ_GraphicsServer_response *before = kept;
            while (server->state != ZQ_GS_STATE_ENDED) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(ZQ_GraphicsServer_send(server, &kept, "getscreen", "root", nullptr, (char *)nullptr), -1);
            takeRegister();
            EXPECT_EQ(kept, before);
            EXPECT_EQ(s(kept->text), "quit");
            delete kept;
        });
    });
}

// Settings given as key and value texts end at the first null key, or at a
// null value, which drops its key.
static ZQ_GraphicsServer_command configFrom(int dummy, ...)
{
    ZQ_GraphicsServer_command command;
    va_list ap;
    va_start(ap, dummy);
    ZQ_GraphicsServer_make_config_args(&command, ap);
    va_end(ap);
    return command;
}

static std::vector<std::pair<std::string, std::string>> pairs(const ZQ_GraphicsServer_command &command)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const ZQ_GraphicsServer_config_arg &arg : command.config) out.emplace_back(s(arg.key), s(arg.value));
    return out;
}

TEST(ServerLoop, SettingsFromKeyValueTexts)
{
    using P = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(pairs(configFrom(0, (char *)nullptr)), P{});
    EXPECT_EQ(pairs(configFrom(0, "a", "1", "b", "two words", (char *)nullptr)), (P{{"a", "1"}, {"b", "two words"}}));
    EXPECT_EQ(pairs(configFrom(0, "a", "1", "b", (char *)nullptr, "c", "3", (char *)nullptr)), (P{{"a", "1"}}));
    EXPECT_EQ(pairs(configFrom(0, "colour", "gr\xc3\xbcn", (char *)nullptr)), (P{{"colour", "gr\xc3\xbcn"}}));
}

TEST(ServerLoop, SettingsFromLines)
{
    using P = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char *line;
        P expected;
    };
    const Case cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"  # a comment", {}},
        {"word", {}},
        {"  key   two words  ", {{"key", "two words"}}},
        {"key\tvalue", {{"key", "value"}}},
        // A space later in the line wins over an earlier tab.
        {"key\tfirst second", {{"key\tfirst", "second"}}},
        {"key ", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("line '") + c.line + "'");
        ZQ_GraphicsServer_command command;
        QStringList lines{c.line};
        ZQ_GraphicsServer_make_config_args2(&command, &lines);
        EXPECT_EQ(pairs(command), c.expected);
    }
    // Lines are taken whole, however long.
    std::string value(2000, 'v');
    ZQ_GraphicsServer_command command;
    QStringList lines{QString::fromStdString("long " + value + "end"), "b 2"};
    ZQ_GraphicsServer_make_config_args2(&command, &lines);
    EXPECT_EQ(pairs(command), (P{{"long", value + "end"}, {"b", "2"}}));

    ZQ_GraphicsServer_make_config_args2(&command, nullptr);
    EXPECT_TRUE(command.config.isEmpty());
}

// The table holds every command once, in its order; "exec" is answered by
// the loop alone.
TEST(ServerLoop, CommandTableRows)
{
    ASSERT_EQ(ZQ_GraphicsServer_command_count, 73);
    std::set<std::string> names;
    for (int i = 0; i < ZQ_GraphicsServer_command_count; i++) names.insert(ZQ_GraphicsServer_commands[i].name);
    EXPECT_EQ(names.size(), 73u);
    EXPECT_EQ(names.count("exec"), 0u);
    const std::pair<int, const char *> rows[] = {
        {1, "mainwindow"}, {3, "viewport"},       {23, "configure"}, {35, "position"},
        {38, "geometry_fixed"}, {44, "frame"}, {72, "qt_callback"}, {73, "quit"},
    };
    for (const auto &row : rows) EXPECT_STREQ(ZQ_GraphicsServer_commands[row.first - 1].name, row.second);
    EXPECT_EQ(ZQ_GraphicsServer_commands[37].handler, &ZQ_GraphicsServer_fixed_geometry);
}
