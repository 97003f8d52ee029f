/*
 * Checks the platform layer's wall clock, file modification time, address-to-name lookup, stack
 * printing and mount-table lookup. The lookups that would read system files are pointed at
 * temporary files through SYSDEP_HOSTS_ENV and SYSDEP_MOUNTS_ENV, which each test sets before its
 * calls and unsets afterward so later tests see the system files again. Failures are expected to
 * leave a message in log queue 0, which the tests clear around the calls. Temporary files and
 * directories come from mkstemp and mkdtemp and are removed at the end.
 */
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
    // Up to five tries, so a reading that happens to land on a whole second does not fail the
    // test; one fractional reading is enough.
    for (int i = 0; i < 5 && !fractional; i++) fractional = time_now() != (double)(long)time_now();
    EXPECT_TRUE(fractional);
}

TEST(Sysdep, FileMtime)
{
    char path[] = "/tmp/sysdep_mtimeXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // Both times are set to 250000 µs past a whole second, so a result cut to whole seconds would
    // miss the 1e-6 tolerance.
    struct timeval times[2] = {{1300000000, 250000}, {1300000000, 250000}};
    ASSERT_EQ(utimes(path, times), 0);
    EXPECT_NEAR(file_mtime(path), 1300000000.25, 1e-6);
    unlink(path);

    log_clear_queue(0);
    // The file was just unlinked, so stat fails: the call returns SYSDEP_NO_TIME and queues a
    // message naming stat.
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
    // The file has a comment line, an address with two names and a trailing comment, and a tab
    // separator; the first name after the address is the one expected.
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
    // Five bytes hold four characters and the terminator, so "station-gw" becomes "stat".
    net_address_to_name(inet_addr("10.1.2.3"), tiny, sizeof(tiny));
    EXPECT_STREQ(tiny, "stat") << "the name is cut to the buffer";
    unsetenv(SYSDEP_HOSTS_ENV);
    unlink(path);
}

TEST(SysdepDeathTest, PrintStackWritesFrames)
{
    // Runs in a child process; it must exit with status 0 and its stderr must match "Call stack".
    EXPECT_EXIT(
        {
            sys_print_stack();
            exit(0);
        },
        testing::ExitedWithCode(0), "Call stack");
}

TEST(Sysdep, RemoteLocationFromTheMountTable)
{
    char dir[] = "/tmp/sysdep_mountsXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string base = dir;
    char real[4096];
    // /tmp may be a symbolic link, so the mount table and expected paths use the resolved
    // directory while the files are opened through the unresolved one.
    ASSERT_NE(realpath(dir, real), nullptr);
    std::string rbase = real;
    mkdir((base + "/net").c_str(), 0755);
    mkdir((base + "/smb share").c_str(), 0755);
    std::ofstream(base + "/local.origin") << "x\n";
    std::ofstream(base + "/net/db.origin") << "x\n";
    std::ofstream(base + "/smb share/db.origin") << "x\n";
    std::string table = base + "/mountinfo";
    // Lines in mountinfo format: "\040" is the octal escape for the space in "smb share", and the
    // source after the "-" field gives host and export, as "host:/path" for nfs4 and
    // "//host/share" for cifs.
    std::ofstream(table) << "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                         << "40 22 0:50 / " << rbase << "/net rw shared:5 - nfs4 fileserver:/export/css rw\n"
                         << "41 22 0:51 / " << rbase << "/smb\\040share rw - cifs //winbox/seis rw\n";
    setenv(SYSDEP_MOUNTS_ENV, table.c_str(), 1);
    struct Case {
        std::string file;
        int result;
        const char *host;
        std::string path;
    } cases[] = {
        {base + "/local.origin", 0, "", rbase + "/local.origin"},
        {base + "/net/db.origin", 0, "fileserver", "/export/css/db.origin"},
        {base + "/smb share/db.origin", 0, "winbox", "/seis/db.origin"},
        {base + "/missing.origin", -1, "", ""},
    };
    for (auto &c : cases) {
        char host[512], path[512];
        EXPECT_EQ(file_remote_location(c.file.c_str(), host, sizeof host, path, sizeof path), c.result)
            << c.file;
        EXPECT_STREQ(host, c.host) << c.file;
        EXPECT_EQ(std::string(path), c.path) << c.file;
    }
    log_clear_queue(0);
    setenv(SYSDEP_MOUNTS_ENV, (base + "/no-such-table").c_str(), 1);
    char host[8], path[8];
    // A table that cannot be read makes the lookup fail with -1 even for a local file.
    EXPECT_EQ(file_remote_location((base + "/local.origin").c_str(), host, sizeof host, path, sizeof path), -1);
    log_clear_queue(0);
    unsetenv(SYSDEP_MOUNTS_ENV);
    // The directory name is quoted for the shell, and rm -rf removes the nested directories and
    // the space-named one.
    std::string cmd = "rm -rf '" + base + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}
