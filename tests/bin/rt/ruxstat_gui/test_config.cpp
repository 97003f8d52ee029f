// Settings of the status program and the server-name table.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>

#include "basekit.h"
#include "ruxstatconfig.h"
#include "support_ruxstat.h"

using ruxstattest::takeLog;

namespace {

ParamSet *parse(const std::string &text)
{
    ParamSet *set = nullptr;
    EXPECT_EQ(param_parse_text(text.c_str(), &set), 0);
    return set;
}

TEST(RuxstatConfig, DefaultsWithoutAParameterFile)
{
    RuxstatConfig cfg;
    EXPECT_STREQ(cfg.par.update_interval, "5 sec");
    EXPECT_STREQ(cfg.par.time_format_columns, "%j-%H:%M");
    EXPECT_STREQ(cfg.par.time_format_full, "%a %Y-%j %H:%M:%S %Z");
    EXPECT_STREQ(cfg.par.default_tab, "Summary");
    EXPECT_TRUE(cfg.par.default_ruxservers->isEmpty());
    EXPECT_TRUE(cfg.par.update_intervals->isEmpty());
}

TEST(RuxstatConfig, ParameterSetFillsListsAndPlainKeys)
{
    log_clear_queue(0);
    RuxstatConfig cfg;
    std::string longName(1100, 'x');
    ParamSet *set = parse("update_interval 10\\ sec\ndefault_tab Sources\ntime_format_full %H\n"
                          "default_ruxservers &Tbl{\n:6510\nhost:6520\n:6510\n}\n"
                          "update_intervals &Arr{\nmanual 0\nnever -1\n10\\ sec 10\n" + longName + " 3\n}\n");
    EXPECT_EQ(cfg.configure(set), 0);
    param_free(set);
    EXPECT_STREQ(cfg.par.update_interval, "10 sec");
    EXPECT_STREQ(cfg.par.default_tab, "Sources");
    EXPECT_STREQ(cfg.par.time_format_full, "%H");
    EXPECT_EQ(*cfg.par.default_ruxservers, QStringList({":6510", "host:6520"}));
    // 0 and -1 stay: they mean refresh on request. A name too long for the
    // lookup path is refused, not cut into another key.
    EXPECT_EQ(cfg.par.update_intervals->size(), 3);
    EXPECT_EQ(cfg.par.update_intervals->value("manual", 99), 0);
    EXPECT_EQ(cfg.par.update_intervals->value("never", 99), -1);
    EXPECT_EQ(cfg.par.update_intervals->value("10 sec"), 10);
    EXPECT_NE(takeLog().find("interval name too long"), std::string::npos);

    // A key that is no setting gives 2; a set without intervals is reported.
    set = parse("colour blue\n");
    EXPECT_EQ(cfg.configure(set), 2);
    param_free(set);
    EXPECT_TRUE(cfg.par.update_intervals->isEmpty());
    EXPECT_NE(takeLog().find("RuxstatConfig::configure: Couldn't find array 'update_intervals' in parameter-file"),
              std::string::npos);

    EXPECT_EQ(cfg.configure("default_tab", "Clients", (char *)nullptr), 0);
    EXPECT_STREQ(cfg.par.default_tab, "Clients");
}

TEST(RuxstatConfig, ServerNamesSkipSecureAndEmulatorAndPinDefaults)
{
    ruxstattest::ensureEnvironment(); // the fixture directory holds ruxserver_names.pf
    QHash<int, QString> names = RuxstatConfig::loadServerNames();
    EXPECT_EQ(names.value(6520), "acquisition");
    EXPECT_EQ(names.value(6510), "default");
    EXPECT_EQ(names.value(-1), "NULL");
    EXPECT_FALSE(names.contains(6530)); // its value mentions secure
    EXPECT_FALSE(names.contains(6540)); // RUX_EMULATOR
    EXPECT_EQ(names.size(), 3);

    QByteArray saved = qgetenv(PARAM_PATH_ENV);
    setenv(PARAM_PATH_ENV, "/nonexistent", 1);
    EXPECT_TRUE(RuxstatConfig::loadServerNames().isEmpty());
    setenv(PARAM_PATH_ENV, saved.constData(), 1);
}

// Numbers the files give that an int cannot hold, or that are no numbers,
// were read as another number (cut to 32 bits, or 0): an interval of 30
// days fired every few minutes, a server was named under port 0. Such an
// entry is left out, named; every other entry is read as before.
TEST(RuxstatConfig, NumbersThatAreNoWholeNumberAreLeftOutSaid)
{
    log_clear_queue(0);
    RuxstatConfig cfg;
    ParamSet *set = parse("update_intervals &Arr{\nmax 2147483\nover 2147484\nhuge 99999999999\n"
                          "low -99999999999\nword abc\nhex 0x10\n}\n");
    EXPECT_EQ(cfg.configure(set), 0);
    param_free(set);
    const std::string said = takeLog();
    EXPECT_EQ(cfg.par.update_intervals->value("max"), 2147483);
    EXPECT_EQ(cfg.par.update_intervals->value("hex"), 16);
    for (const char *name : {"over", "huge", "low", "word"}) {
        EXPECT_FALSE(cfg.par.update_intervals->contains(name)) << name;
        EXPECT_NE(said.find(std::string("update interval '") + name + "'"), std::string::npos) << said;
    }
    EXPECT_EQ(cfg.par.update_intervals->size(), 2);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(QDir(dir.path()).filePath("ruxserver_names.pf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("acquisition 6520\nwrapped 4294973816\nletters port\nhexed 0x1979\n");
    file.close();
    QByteArray saved = qgetenv(PARAM_PATH_ENV);
    setenv(PARAM_PATH_ENV, dir.path().toLocal8Bit().constData(), 1);
    log_clear_queue(0);
    QHash<int, QString> names = RuxstatConfig::loadServerNames();
    const std::string named = takeLog();
    setenv(PARAM_PATH_ENV, saved.constData(), 1);
    EXPECT_EQ(names.value(6520), "acquisition");
    EXPECT_EQ(names.value(0x1979), "hexed");
    EXPECT_FALSE(names.contains(0)) << names.value(0).toStdString();
    EXPECT_EQ(names.size(), 4); // with NULL and default
    for (const char *name : {"wrapped", "letters"})
        EXPECT_NE(named.find(std::string("server '") + name + "'"), std::string::npos) << named;
}

} // namespace
