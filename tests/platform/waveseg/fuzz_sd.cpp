// Fuzzing the "sd" sample reader with mutants of the miniSEED records in
// fixtures/sd_seeds: every read gives at most the row's samples, no
// samples, or a failure with a message queued; never a crash or a hang.
#include <gtest/gtest.h>

#include <string>

#include "../fuzz_support.h"
#include "../tabdb/tabdb_fixture.h"
#include "waveseg.h"

using namespace tabdb_test;

TEST(WavesegSdFuzz, MutatedRecordsGiveSamplesOrError)
{
    std::vector<std::string> seeds =
        fuzz::seeds_in_folder(std::string(QV_SOURCE_DIR) + "/tests/platform/waveseg/fixtures/sd_seeds");
    ASSERT_FALSE(seeds.empty());
    // Header and data words that matter: sample counts, data offsets,
    // encodings, byte orders, Steim nibble words and constants.
    fuzz::Mutator m(seeds,
                    {std::string("\x00\x00", 2), "\xff\xff", "\x7f\xff", "\x03\xe8", std::string("\x00\x40", 2),
                     std::string("\x01\x00", 2), std::string("\x00\x30", 2), std::string("\x03\xe8\x00\x00", 4),
                     "\xaa\xaa\xaa\xaa", std::string("\x80\x00\x00\x00", 4), "\x0a", "\x0b", "\x01", "\x03",
                     "\x05", "\x09", std::string(64, '\0'), "D", "Q", "MS", "BHZ"},
                    1 << 13);

    TempDir dir;
    // This matches the row's time; the read window below, from 10 s before to 1000 s after, covers
    // the row's whole 14.95 s.
    const double t0 = 1296474900.0;
    // There is one row of 300 samples at 20 per second, from offset 0 of f.mseed (endtime = time +
    // 299/20). Each mutant overwrites that file, so the row stays fixed.
    write_file(dir.file("db.wfdisc"), css_row("wfdisc", {{"sta", "MS"},
                                                         {"chan", "BHZ"},
                                                         {"time", "1296474900.00000"},
                                                         {"endtime", "1296474914.95000"},
                                                         {"nsamp", "300"},
                                                         {"samprate", "20.0"},
                                                         {"datatype", "sd"},
                                                         {"dir", "."},
                                                         {"dfile", "f.mseed"},
                                                         {"foff", "0"}}) +
                                          "\n");
    DbCursor db;
    ASSERT_EQ(db_open(dir.file("db").c_str(), "r", &db), 0) << take_queue();
    DbCursor wf = db_locate(db, nullptr, "wfdisc", nullptr, nullptr);
    wf.record = 0;
    // This drops the messages the open queued, so each read's check sees only its own.
    take_queue();

    long good = 0;
    long tried = fuzz::run(m, [&](const std::string &bytes) {
        write_file(dir.file("f.mseed"), bytes);
        float *buf = nullptr;
        // n starts at -1, so a read that returns TRACE_READ_OK without setting the count fails the
        // 1 to 300 check below.
        long size = 0, n = -1;
        int rc = trace_read_samples(wf, nullptr, &buf, &size, t0 - 10, t0 + 1000, nullptr, nullptr, &n, nullptr,
                                    nullptr);
        std::string messages = take_queue();
        // The buffer is freed on every outcome; free of nullptr does nothing when the read
        // allocated none.
        free(buf);
        // Any negative code is an accepted outcome, provided at least one message was queued with
        // it.
        if (rc < 0) {
            if (messages.empty()) {
                ADD_FAILURE() << "failed (" << rc << ") without a message: " << fuzz::shown(bytes);
                return false;
            }
            return true;
        }
        // Only TRACE_READ_OK is held to the row's size. Other non-negative codes pass without
        // counting as good.
        if (rc == TRACE_READ_OK && (n < 1 || n > 300)) {
            ADD_FAILURE() << n << " samples of a row of 300: " << fuzz::shown(bytes);
            return false;
        }
        if (rc == TRACE_READ_OK) good++;
        return true;
    });
    db_close(db);
    // The counts show how many mutants were tried and how many read cleanly.
    printf("%ld files tried, %ld read\n", tried, good);
}
