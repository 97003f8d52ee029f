#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "basekit.h"
#include "sysdep.h"

TEST(Sysdep, TimeNowIsWallClockWithSubseconds)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    double sys = tv.tv_sec + tv.tv_usec * 1e-6;
    double a = time_now();
    EXPECT_NEAR(a, sys, 1.0);
    double b = time_now();
    EXPECT_GE(b, a);
    bool fractional = false;
    for (int i = 0; i < 5 && !fractional; i++) fractional = time_now() != (double)(long)time_now();
    EXPECT_TRUE(fractional);
}

TEST(Sysdep, FileMtime)
{
    char path[] = "/tmp/sysdep_mtimeXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    struct timeval times[2] = {{1300000000, 250000}, {1300000000, 250000}};
    ASSERT_EQ(utimes(path, times), 0);
    EXPECT_NEAR(file_mtime(path), 1300000000.25, 1e-6);
    unlink(path);

    log_clear_queue(0);
    EXPECT_EQ(file_mtime(path), SYSDEP_NO_TIME);
    char *q = log_queue_text(0);
    EXPECT_NE(std::string(q).find("file_mtime: stat("), std::string::npos);
    free(q);
    log_clear_queue(0);
}

TEST(Sysdep, AddressToNameUsesTheHostsOverride)
{
    char path[] = "/tmp/sysdep_hostsXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(path) << "# test hosts\n10.1.2.3   station-gw gw  # comment\n192.168.0.7\tarchive\n";
    setenv(SYSDEP_HOSTS_ENV, path, 1);

    struct Case {
        const char *address;
        int result;
        const char *name;
    } cases[] = {
        {"10.1.2.3", 0, "station-gw"},
        {"192.168.0.7", 0, "archive"},
        {"10.9.9.9", -1, "10.9.9.9"},  // unknown: the dotted quad
    };
    for (auto &c : cases) {
        char name[1024];
        unsigned int addr = inet_addr(c.address);  // network byte order
        EXPECT_EQ(net_address_to_name(addr, name, sizeof(name)), c.result) << c.address;
        EXPECT_STREQ(name, c.name);
    }
    char tiny[5];
    net_address_to_name(inet_addr("10.1.2.3"), tiny, sizeof(tiny));
    EXPECT_STREQ(tiny, "stat") << "the name is cut to the buffer";
    unsetenv(SYSDEP_HOSTS_ENV);
    unlink(path);
}

TEST(SysdepDeathTest, PrintStackWritesFrames)
{
    EXPECT_EXIT(
        {
            sys_print_stack();
            exit(0);
        },
        testing::ExitedWithCode(0), "Call stack");
}
