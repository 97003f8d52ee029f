// The status window's tables under a memory shortage: once a table exists
// the new handler that counts failed allocations is in place, and a model
// asked by Qt for a cell or a header while every allocation fails answers
// nothing and counts the shortage, never throwing into Qt's frames. The
// shortage is made by the allocator stand-in preloaded into a child run of
// this program (skipped where the stand-in is not built).
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QProcess>
#include <QSortFilterProxyModel>
#include <functional>
#include <new>
#include <string>

#include "ZQ_DrawingShort.h"
#include "ruxstatclientsmodel.h"
#include "ruxstatclientsview.h"
#include "ruxstatsourcesmodel.h"
#include "ruxstatsourcesview.h"
#include "support_ruxstat.h"

namespace {

typedef long (*control_f)(void);

// Run in the child, under the stand-in: each table's model asked through a
// proxy of Qt's (as the view asks it) with every allocation failing.
TEST(TableShortagesChild, DISABLED_ModelsAnswerNothingAndCount)
{
    ruxstattest::ensureEnvironment();
    auto arm = reinterpret_cast<control_f>(dlsym(RTLD_DEFAULT, "qv_fail_alloc_arm"));
    auto disarm = reinterpret_cast<control_f>(dlsym(RTLD_DEFAULT, "qv_fail_alloc_disarm"));
    ASSERT_NE(arm, nullptr) << "the allocator stand-in is not preloaded";
    std::set_new_handler(nullptr);
    ClientsView clientsView;
    SourcesView sourcesView;
    EXPECT_EQ(std::get_new_handler(), &ZQ_counting_new_handler) << "no counting new handler once a table exists";

    RuxstatClientsModel clients;
    RuxstatSourcesModel sources;
    struct Case {
        const char *what;
        QAbstractItemModel *model;
        int section;
    };
    const Case cases[] = {{"clients", &clients, 0}, {"clients", &clients, 10}, {"sources", &sources, 0},
                          {"sources", &sources, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.section));
        QSortFilterProxyModel proxy;
        proxy.setSourceModel(c.model);
        const QVariant unarmed = proxy.headerData(c.section, Qt::Horizontal, Qt::DisplayRole);
        EXPECT_TRUE(unarmed.isValid());
        const unsigned long before = ZQ_memory_shortages();
        QVariant armed;
        bool threw = false;
        setenv("QV_FAIL_ALLOC_P", "1", 1);
        arm();
        try {
            armed = proxy.headerData(c.section, Qt::Horizontal, Qt::DisplayRole);
        } catch (...) {
            threw = true;
        }
        disarm();
        unsetenv("QV_FAIL_ALLOC_P");
        EXPECT_FALSE(threw) << "a shortage thrown through Qt's frames";
        EXPECT_FALSE(armed.isValid());
        EXPECT_NE(ZQ_memory_shortages(), before) << "a header cut short and not counted";
        // Memory back, the same answer as before.
        EXPECT_EQ(proxy.headerData(c.section, Qt::Horizontal, Qt::DisplayRole), unarmed);
    }

    // A failed operator new is counted by the handler the tables put in.
    const unsigned long before = ZQ_memory_shortages();
    setenv("QV_FAIL_ALLOC_P", "1", 1);
    arm();
    bool threw = false;
    try {
        ::operator delete(::operator new(64));
    } catch (const std::bad_alloc &) {
        threw = true;
    }
    disarm();
    unsetenv("QV_FAIL_ALLOC_P");
    EXPECT_TRUE(threw);
    EXPECT_NE(ZQ_memory_shortages(), before);
}

TEST(TableShortages, ModelsAnswerNothingAndCountUnderTheStandIn)
{
#ifndef QV_FAIL_ALLOC_LIB
    GTEST_SKIP() << "the allocator stand-in is not built (sanitizer build)";
#else
    ruxstattest::ensureEnvironment();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", QV_FAIL_ALLOC_LIB);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=TableShortagesChild.*", "--gtest_color=no"});
    ASSERT_TRUE(child.waitForStarted());
    // A hang check, not a timing: the run takes well under a second.
    const bool ended = child.waitForFinished(60000);
    if (!ended) child.kill();
    ASSERT_TRUE(ended) << "the child did not end";
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput() + child.readAllStandardError());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
#endif
}

}  // namespace
