// The library's Qt message handler, the debug flag and its traces, and the
// event type names.

#include <signal.h>
#include <stdlib.h>

#include <QEvent>
#include <QtGlobal>
#include <string>

#include <gtest/gtest.h>

#include "ZQGraphicsServer.h"
#include "ZQ_MessageHandler.h"
#include "support_zqclient.h"

using namespace zqtest;

TEST(MessageHandler, EventTypeNames)
{
    struct Case {
        int type;
        const char *name;
    };
    const Case cases[] = {
        {0, "None"},
        {2, "MouseButtonPress"},
        {35, "ApplicationWindowIconChange"},
        {51, "ShortcutOverride"},
        {121, "ApplicationActivated"},
        {122, "ApplicationDeactivate"},
        {214, "ApplicationStateChange"},
        // Values Qt names but that are not among the named ones.
        {15, "None"},
        {197, "None"},
        {215, "None"},
        {1000, "None"},
        {65535, "None"},
    };
    for (const Case &c : cases) {
        QEvent event(static_cast<QEvent::Type>(c.type));
        char *name = ZQ_qevent_type_str(&event);
        EXPECT_STREQ(name, c.name) << c.type;
        free(name);
    }
}

// Warnings and notes are dropped, but for the one Qt gives before it ends
// the process for a broken window-system connection; debug messages and
// critical ones printed (the latter with the call stack), a fatal one ends
// the process.
TEST(MessageHandler, WhatReachesStandardError)
{
    ChildOptions capture;
    capture.capture = true;
    std::vector<ChildResult> r = runScenarios({
        {"messages",
         [] {
             ZQ_InstallMessageHandler();
             qWarning("a quiet warning");
             qWarning("The X11 connection broke (error 1). Did the X11 server die?");
             qInfo("a quiet note");
             qDebug("x QMacCGContext:: Unsupported painter devtype type y");
             qDebug("a debug line");
             qCritical("a critical line");
         },
         capture},
        {"fatal",
         [] {
             ZQ_InstallMessageHandler();
             qFatal("the end");
         },
         capture},
    });
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(r[0].passed());
    const std::string &err = r[0].err;
    EXPECT_EQ(err.find("quiet"), std::string::npos) << err;
    EXPECT_EQ(err.find("QMacCGContext"), std::string::npos) << err;
    EXPECT_NE(err.find("Warning: The X11 connection broke (error 1)."), std::string::npos) << err;
    size_t debug = err.find("Debug: a debug line (");
    size_t critical = err.find("Critical: a critical line (");
    size_t stack = err.find("Call stack (");
    EXPECT_NE(debug, std::string::npos) << err;
    ASSERT_NE(critical, std::string::npos) << err;
    EXPECT_LT(debug, critical);
    ASSERT_NE(stack, std::string::npos) << err;
    EXPECT_GT(stack, critical);

    EXPECT_FALSE(r[1].exited);
    EXPECT_EQ(r[1].signal, SIGABRT);
    EXPECT_NE(r[1].err.find("Fatal: the end ("), std::string::npos) << r[1].err;
    EXPECT_NE(r[1].err.find("Call stack ("), std::string::npos) << r[1].err;
}

// ZQPLOT_DEBUG (any value, even empty) at the first installation switches
// the creation traces on; a later change of the environment does not count.
TEST(MessageHandler, DebugFlagAndTraces)
{
    auto run = [](const char *change) {
        ZQ_InstallMessageHandler();
        int flag = zqplot_debug;
        if (change) setenv("ZQPLOT_DEBUG", change, 1);
        else unsetenv("ZQPLOT_DEBUG");
        ZQ_InstallMessageHandler();
        EXPECT_EQ(zqplot_debug, flag);
        runServer([](ZQ_GraphicsServer *server) {
            QString frame = ok(server, "frame");
            ok(server, "mainwindow");
            ok(server, "frame", frame);
            ok(server, "frame_seteventtransparency", frame);
            ok(server, "frame_cleareventtransparency", frame);
        });
        ZQ_debug("%s", std::string(600, 'a').c_str());
        ZQ_debug("short %d", 7);
    };
    ChildOptions on, off;
    on.capture = off.capture = true;
    on.env.push_back({"ZQPLOT_DEBUG", "", false});
    off.env.push_back({"ZQPLOT_DEBUG", "", true});
    std::vector<ChildResult> r = runScenarios({
        {"on", [&] { run(nullptr); }, on},
        {"off", [&] { run("1"); }, off},
    });
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(r[0].passed()) << r[0].out << r[0].err;
    EXPECT_TRUE(r[1].passed()) << r[1].out << r[1].err;

    const std::string &err = r[0].err;
    const char *traces[] = {
        "Debug: frame:0 = new QFrame(none) (",
        "Debug: mainwindow = new QFrame(none) (",
        "Debug: frame:2 = new QFrame(frame:0) (",
        "Debug: frame:0 = set event transparency (",
        "Debug: frame:0 = clear event transparency (",
    };
    size_t at = 0;
    for (const char *t : traces) {
        size_t found = err.find(t, at);
        EXPECT_NE(found, std::string::npos) << t << "\n" << err;
        if (found != std::string::npos) at = found;
    }
    // Long lines are cut to 511 bytes.
    EXPECT_NE(r[0].out.find(std::string(511, 'a') + "\nshort 7\n"), std::string::npos) << r[0].out;

    EXPECT_EQ(r[1].err.find("Debug:"), std::string::npos) << r[1].err;
    EXPECT_EQ(r[1].out.find("aaaa"), std::string::npos);
    EXPECT_EQ(r[1].out.find("short 7"), std::string::npos);
}

// While the application starts, its handler sees Qt's messages first and
// passes them on; once it ends, the handler the program had is back.
TEST(MessageHandler, StartingAnApplicationPutsBackTheHandlerItFound)
{
    static int seen = 0;
    QtMessageHandler own = [](QtMsgType, const QMessageLogContext &, const QString &) { seen++; };
    QtMessageHandler outer = qInstallMessageHandler(own);
    {
        char name[] = "program";
        char *argv[] = {name, nullptr};
        ZQ_StartingApplication starting(1, argv);
        qWarning("while starting");
        EXPECT_EQ(seen, 1) << "passed on";
    }
    qWarning("after");
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(qInstallMessageHandler(outer), own) << "the program's own handler is in place";
}
