// The table files of a generated catalogue as another program writes them:
// a row appended with a single write, a table's rows read back, and a table
// written anew, renamed over the old file or rewritten in place. Shared by
// the tests and the benchmarks that change a catalogue while it is read.
#ifndef BENCH_CATALOG_FILES_H
#define BENCH_CATALOG_FILES_H

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

// Appends one row (a newline is added) with a single write.
inline void append_row(const std::string &file, const std::string &row)
{
    std::string line = row + "\n";
    int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) return;
    ssize_t n = write(fd, line.data(), line.size());
    (void)n;
    close(fd);
}

// The rows of a table file, each with its line end.
inline std::vector<std::string> table_lines(const std::string &file)
{
    std::string text;
    FILE *f = fopen(file.c_str(), "rb");
    if (f != nullptr) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        fclose(f);
    }
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

// A table file written anew, as writers do it: a new file renamed over the
// old one, or the old one rewritten in place (opened for update, written
// from its start, cut to its new length). False when a call failed.
inline bool rewrite_table(const std::string &file, const std::string &text, bool in_place)
{
    if (!in_place) {
        const std::string next = file + ".new";
        FILE *f = fopen(next.c_str(), "wb");
        if (f == nullptr) return false;
        const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
        if (fclose(f) != 0 || !written) return false;
        return rename(next.c_str(), file.c_str()) == 0;
    }
    int fd = open(file.c_str(), O_RDWR);
    if (fd < 0) return false;
    bool ok = pwrite(fd, text.data(), text.size(), 0) == (ssize_t)text.size() &&
              ftruncate(fd, (off_t)text.size()) == 0;
    close(fd);
    return ok;
}

#endif
