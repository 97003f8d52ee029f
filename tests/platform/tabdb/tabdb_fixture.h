// Helpers of the database tests: temporary folders with table files, rows
// in the CSS layout, and the messages the library queued.
#ifndef TESTS_TABDB_FIXTURE_H
#define TESTS_TABDB_FIXTURE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tabdb.h"

namespace tabdb_test {

inline std::string shared_data() { return QV_SHARED_DATA; }

inline bool have_shared(const std::string &rel)
{
    struct stat st;
    return stat((shared_data() + "/" + rel).c_str(), &st) == 0;
}

#define REQUIRE_SHARED(rel)                                                                                  \
    do {                                                                                                     \
        if (!tabdb_test::have_shared(rel)) GTEST_SKIP() << "shared data " << (rel) << " is not available";  \
    } while (0)

// The messages queued so far, as one text; the queue is emptied.
inline std::string take_queue()
{
    char *t = log_queue_text(0);
    std::string s = t ? t : "";
    free(t);
    log_clear_queue(0);
    return s;
}

inline void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline void append_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class TempDir {
public:
    // In the temporary folder, or in memory_first where it is a folder
    // that takes files (a tmpfs, where flushes cost nothing).
    explicit TempDir(const char *memory_first = nullptr)
    {
        const char *base = getenv("TMPDIR");
        if (memory_first && access(memory_first, W_OK | X_OK) == 0) base = memory_first;
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tabdb-test-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        char *p = mkdtemp(buf.data());
        if (p) path_ = p;
    }
    ~TempDir()
    {
        if (!path_.empty()) {
            std::string cmd = "rm -rf '" + path_ + "'";
            if (system(cmd.c_str()) != 0) {
            }
        }
    }
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A row of a css3.0 table: the null row with the given fields written as
// texts (numbers right-justified in their fields).
inline std::string css_row(const char *table, std::vector<std::pair<const char *, std::string>> values)
{
    static DbCursor mem = db_temporary("css3.0");
    DbCursor t = db_locate(mem, nullptr, table, nullptr, DB_NULL_NAME);
    if (db_get_record(t, nullptr, 0) != 0) return "";
    t.record = DB_SCRATCH_RECORD;
    for (auto &v : values) {
        DbCursor f = db_locate(t, nullptr, nullptr, v.first, DB_SCRATCH_NAME);
        if (db_put_record(f, v.second.c_str()) != 0) return "";
    }
    char buf[2048];
    t.field = DB_ALL;
    if (db_get_record(t, buf, sizeof buf) != 0) return "";
    return buf;
}

inline long item(ItemList *list, long i) { return static_cast<long>(reinterpret_cast<intptr_t>(list_get(list, i))); }

inline std::vector<long> items(ItemList *list)
{
    std::vector<long> v;
    for (long i = 0; i < list_count(list); i++) v.push_back(item(list, i));
    return v;
}

// Rows of generation g: every field of row i tells the same story, so that
// a row mixed from two generations shows.
inline std::string origins(long g, long n)
{
    std::string text;
    for (long i = 0; i < n; i++)
        text += css_row("origin", {{"orid", std::to_string(g * 100000 + i)},
                                   {"evid", std::to_string(g)},
                                   {"nass", std::to_string(i % 1000)},
                                   {"auth", "G" + std::to_string(g)}}) +
                "\n";
    return text;
}

// Writes text over the file where it stands (same inode), without cutting
// it first as an editor saving in place does, and sets the file's time to
// what it was plus seconds_on: with 0 only the bytes tell the change.
inline void overwrite_in_place(const std::string &path, const std::string &text, long seconds_on)
{
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += seconds_on;
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
}

// Sets the file's time a minute back, as a power cut and the system's
// start after it leave a file last written before the cut: a torn tail
// that old is no row another program is writing.
inline void age_file(const std::string &path)
{
    struct timespec times[2];
    ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &times[0]), 0);
    times[0].tv_sec -= 60;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

} // namespace tabdb_test

#endif
