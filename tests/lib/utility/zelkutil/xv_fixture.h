// Test support of the event cache: temporary databases, captured standard
// output, and hand-made rows for the cases a generated catalogue does not
// show.
#ifndef TESTS_XV_FIXTURE_H
#define TESTS_XV_FIXTURE_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "XV.h"
#include "basekit.h"
#include "catalog_gen.h"
#include "queue_text.h"

// What log_error (and zu_complain) report at once, while it lives.
class ReportCapture {
  public:
    ReportCapture()
    {
        fp_ = tmpfile();
        log_set_stream(fp_);
    }
    std::string take()
    {
        if (fp_ == nullptr) return text_;
        log_set_stream(nullptr);
        fflush(fp_);
        rewind(fp_);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, fp_)) > 0) text_.append(buf, n);
        fclose(fp_);
        fp_ = nullptr;
        return text_;
    }
    ~ReportCapture() { take(); }

  private:
    FILE *fp_ = nullptr;
    std::string text_;
};


class XVTempDir {
  public:
    XVTempDir()
    {
        const char *base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/xv-test-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        char *p = mkdtemp(buf.data());
        if (p) path_ = p;
    }
    ~XVTempDir()
    {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Captures what the code under test writes to standard output.
class StdoutCapture {
  public:
    StdoutCapture()
    {
        fflush(stdout);
        saved_ = dup(fileno(stdout));
        tmp_ = tmpfile();
        dup2(fileno(tmp_), fileno(stdout));
    }
    std::string take()
    {
        if (tmp_ == nullptr) return text_;
        fflush(stdout);
        dup2(saved_, fileno(stdout));
        close(saved_);
        rewind(tmp_);
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, tmp_)) > 0) text_.append(buf, n);
        fclose(tmp_);
        tmp_ = nullptr;
        return text_;
    }
    ~StdoutCapture() { take(); }

  private:
    int saved_ = -1;
    FILE *tmp_ = nullptr;
    std::string text_;
};

inline void write_file(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

inline void append_file(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary | std::ios::app);
    f << text;
}

inline std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Compares text with a golden file beside the tests; with QV_UPDATE_GOLDEN
// set in the environment the file is written instead.
inline std::string golden_path(const std::string &name)
{
    return std::string(QV_SOURCE_DIR) + "/tests/lib/utility/zelkutil/golden/" + name;
}

inline bool update_golden()
{
    const char *u = getenv("QV_UPDATE_GOLDEN");
    return u && *u && std::string(u) != "0";
}

// A small generated catalogue and a server over it.
struct SmallCatalogue {
    XVTempDir dir;
    std::string db;
    CatalogGenCounts counts;

    explicit SmallCatalogue(long events = 4, long sites = 12, long assocs = 3)
    {
        db = dir.file("cat");
        CatalogGenOptions o;
        o.events = events;
        o.sites = sites;
        o.assocs_per_origin = assocs;
        o.spacing = 7200.0;
        std::string error;
        catalog_generate(db, o, &counts, &error);
    }
};

// Reads every event row of the server's database, expanded with
// associations and detections when asked.
inline int read_all_events(XVServer &xv, Table<XVEvent> &events, bool expand)
{
    long nrows = 0;
    db_get_property(xv.vars.event_table.dbtable, DB_PROP_RECORD_COUNT, &nrows);
    long order = 0;
    for (long r = 0; r < nrows; r++) {
        XVEvent e;
        int ret = xv.refreshEvent(r, &e, &order);
        if (ret != 0) return ret;
        if (expand) {
            ret = xv.refreshAssociations(&e, 1);
            if (ret != 0) return ret;
        }
        events.push_back(e);
    }
    return 0;
}

#endif
