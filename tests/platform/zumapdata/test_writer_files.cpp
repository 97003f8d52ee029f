// The map file writer and the names it writes over: a side name planted
// beside the output (a link to someone else's file) is never followed, a
// link as the output is written through, and a write that fails leaves
// the old file as it was and says why.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "basekit.h"
#include "mapfixture.h"
#include "zumapdata.h"

namespace {

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

TileMapWriter small_writer(std::vector<unsigned char> *rgb) {
    TileMapWriter w(TILEMAP_KIND_RGB);
    rgb->resize(4 * 2 * 3);
    for (size_t i = 0; i < rgb->size(); i++) (*rgb)[i] = (unsigned char)(i * 10);
    w.addGridLevel(90.0, 3, 4, 2, -180, 90, rgb->data());
    return w;
}

} // namespace

TEST(TileMapWriterFiles, PlantedSideNamesAndLinks) {
    std::string dir = map_test_dir("writerfiles");
    std::vector<unsigned char> rgb;
    TileMapWriter w = small_writer(&rgb);
    const std::string out = dir + "/map.zqm", victim = dir + "/victim", elsewhere = dir + "/sub";
    mkdir(elsewhere.c_str(), 0755);
    // Another user's links at the names a side file could take.
    put(victim, "someone else's");
    for (const char *side : {"/map.zqm.tmp", "/map.zqm.new", "/.map.zqm"}) {
        unlink((dir + side).c_str());
        ASSERT_EQ(symlink(victim.c_str(), (dir + side).c_str()), 0);
    }
    unlink(out.c_str());
    ASSERT_EQ(w.write(out.c_str()), 0) << log_queue_text(0);
    EXPECT_EQ(slurp(victim), "someone else's");
    TileMapReader r;
    ASSERT_EQ(r.openSource(out.c_str(), 0), 0);

    // Written through a link (a dangling one makes its target).
    const std::string link = dir + "/linked.zqm", target = elsewhere + "/target.zqm";
    unlink(link.c_str());
    unlink(target.c_str());
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(w.write(link.c_str()), 0);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(slurp(target), slurp(out));

    // A file-size limit below the file (in a child, SIGXFSZ ignored): the
    // old file stays, and the message gives the reason.
    put(out, "old map");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {16, 16};
        setrlimit(RLIMIT_FSIZE, &lim);
        log_clear_queue(0);
        int rc = w.write(out.c_str());
        char *text = log_queue_text(0);
        bool said = std::string(text).find("(File too large)") != std::string::npos;
        free(text);
        _exit(rc == -1 && said ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(slurp(out), "old map");
}
