// miniSEED records that lie about their samples: a sample count larger
// than the record's data section can hold, and Steim frames whose
// differences no longer lead from the first sample to the last one. Each
// must fail the read with a message naming the file and the record's
// offset, never hand back samples.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <libmseed.h>

#include "../tabdb/tabdb_fixture.h"
#include "mseed_fixture.h"
#include "waveseg.h"

using namespace mseed_test;
using namespace tabdb_test;

namespace {

// One 512-byte record of n samples (i * 3 - 50) of station MS, channel chan,
// 20 samples per second from kT0, in the encoding and byte order given.
std::string one_record(const char *chan, int encoding, int byteorder, int n)
{
    std::vector<int32_t> ints(static_cast<size_t>(n));
    std::vector<float> floats(static_cast<size_t>(n));
    std::vector<int16_t> shorts(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        ints[static_cast<size_t>(i)] = i * 3 - 50;
        floats[static_cast<size_t>(i)] = static_cast<float>(i * 3 - 50);
    }
    const hptime_t start = static_cast<hptime_t>(std::llround(kT0 * HPTMODULUS));
    if (encoding == DE_FLOAT32) return pack_records("MS", chan, start, 20, 512, encoding, byteorder, floats.data(), n, 'f');
    return pack_records("MS", chan, start, 20, 512, encoding, byteorder, ints.data(), n, 'i');
}

// The record's 16-bit header field at offset at, in the record's byte order.
void put16(std::string &rec, size_t at, int byteorder, unsigned v)
{
    rec[at + (byteorder ? 0 : 1)] = static_cast<char>((v >> 8) & 0xff);
    rec[at + (byteorder ? 1 : 0)] = static_cast<char>(v & 0xff);
}

std::string wfdisc_sd(long nsamp, const char *dfile, long foff)
{
    char e[32], n[32], o[32], t[32];
    snprintf(t, sizeof t, "%.5f", kT0);
    snprintf(e, sizeof e, "%.5f", kT0 + (nsamp - 1) / 20.0);
    snprintf(n, sizeof n, "%ld", nsamp);
    snprintf(o, sizeof o, "%ld", foff);
    return css_row("wfdisc", {{"sta", "MS"},
                              {"chan", "BHZ"},
                              {"time", t},
                              {"endtime", e},
                              {"nsamp", n},
                              {"samprate", "20.0"},
                              {"datatype", "sd"},
                              {"dir", "."},
                              {"dfile", dfile},
                              {"foff", o}}) +
           "\n";
}

// Reads every sample of row k of the wfdisc table in dir; the samples on
// success, the code in *rc and the queued messages in *messages.
std::vector<float> read_row(const TempDir &dir, long k, int *rc, std::string *messages)
{
    DbCursor db;
    take_queue();
    std::vector<float> v;
    if (db_open(dir.file("db").c_str(), "r", &db) != 0) {
        *rc = -100;
        *messages = take_queue();
        return v;
    }
    DbCursor wf = db_locate(db, nullptr, "wfdisc", nullptr, nullptr);
    wf.record = k;
    float *buf = nullptr;
    long size = 0, n = 0;
    *rc = trace_read_samples(wf, nullptr, &buf, &size, kT0 - 10, kT0 + 1000, nullptr, nullptr, &n, nullptr, nullptr);
    if (*rc >= 0) v.assign(buf, buf + n);
    free(buf);
    *messages = take_queue();
    db_close(db);
    return v;
}

} // namespace

// A record whose header announces more samples than its data section can
// hold: the plain encodings would be decoded from the bytes after the
// record. The record sits after one of another channel (offset 512) and is
// followed by bytes that would pass for samples.
TEST(WavesegMiniSeed, SampleCountBeyondTheRecordIsRefused)
{
    struct Case {
        int encoding, byteorder, samples;
        unsigned claim;
        const char *tail; // the message after "announces"
    } cases[] = {
        {DE_INT32, 1, 10, 1000, "1000 samples, but its 456 data bytes hold at most 114.\n"},
        {DE_INT32, 0, 10, 1400, "1400 samples, but its 456 data bytes hold at most 114.\n"},
        {DE_INT16, 1, 10, 1000, "1000 samples, but its 456 data bytes hold at most 228.\n"},
        {DE_FLOAT32, 1, 10, 115, "115 samples, but its 456 data bytes hold at most 114.\n"},
        {DE_STEIM1, 1, 100, 1000, "1000 samples, but its 448 data bytes hold at most 412.\n"},
        {DE_STEIM2, 0, 300, 65535, "65535 samples, but its 448 data bytes hold at most 721.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(ms_encodingstr(static_cast<char>(c.encoding))) + " claiming " +
                     std::to_string(c.claim));
        TempDir dir;
        std::string rec = one_record("BHZ", c.encoding, c.byteorder, c.samples);
        ASSERT_EQ(rec.size(), 512u);
        put16(rec, 30, c.byteorder, c.claim);
        const std::string path = dir.file("lie.mseed");
        write_file(path, one_record("BHE", DE_STEIM2, 1, 50) + rec + std::string(8192, '\x01'));
        write_file(dir.file("db.wfdisc"), wfdisc_sd(c.claim, "lie.mseed", 0));
        int rc;
        std::string q;
        std::vector<float> s = read_row(dir, 0, &rc, &q);
        EXPECT_EQ(rc, TRACE_READ_RECORD) << s.size() << " samples read";
        EXPECT_EQ(q, "trace_read_samples: file " + path + ": miniSEED record at offset 512 announces " + c.tail);
    }
}

// Steim frames hold the first and the last sample of the record (the
// forward and reverse integration constants); a damaged difference or a
// damaged constant makes the decoded series miss them. Intact records of
// both byte orders read as written.
TEST(WavesegMiniSeed, DamagedSteimFramesFailTheRead)
{
    struct Case {
        int encoding, byteorder;
        int word;      // the 32-bit word of the data section whose lowest bit is flipped; -1 none
        int last_read; // the last sample decoded from the damaged record
        int last_said; // the reverse integration constant
    } cases[] = {
        {DE_STEIM1, 1, -1, 0, 0},
        {DE_STEIM1, 0, -1, 0, 0},
        {DE_STEIM2, 1, -1, 0, 0},
        {DE_STEIM2, 0, -1, 0, 0},
        // a difference of 3 in frame 2 becomes 2: every later sample is one lower
        {DE_STEIM2, 1, 2 * 16 + 5, 846, 847},
        {DE_STEIM1, 0, 2 * 16 + 5, 846, 847},
        // the reverse integration constant itself (word 2 of frame 0)
        {DE_STEIM2, 0, 2, 847, 846},
        {DE_STEIM1, 1, 2, 847, 846},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(ms_encodingstr(static_cast<char>(c.encoding))) + (c.byteorder ? " BE" : " LE") +
                     " word " + std::to_string(c.word));
        TempDir dir;
        std::string rec = one_record("BHZ", c.encoding, c.byteorder, 300);
        ASSERT_EQ(rec.size(), 512u);
        if (c.word >= 0) rec[static_cast<size_t>(64 + 4 * c.word + (c.byteorder ? 3 : 0))] ^= 1;
        const std::string path = dir.file("steim.mseed");
        write_file(path, rec);
        write_file(dir.file("db.wfdisc"), wfdisc_sd(300, "steim.mseed", 0));
        int rc;
        std::string q;
        std::vector<float> s = read_row(dir, 0, &rc, &q);
        if (c.word < 0) {
            ASSERT_EQ(rc, 0) << q;
            ASSERT_EQ(s.size(), 300u);
            for (int i = 0; i < 300; i++) ASSERT_EQ(s[static_cast<size_t>(i)], i * 3 - 50) << i;
            continue;
        }
        EXPECT_EQ(rc, TRACE_READ_RECORD);
        // The record library's own line about it follows, in the queue.
        EXPECT_EQ(q, "trace_read_samples: file " + path +
                         ": miniSEED record at offset 0 fails its integrity check: samples -50 to " +
                         std::to_string(c.last_read) + " decoded, the frames say -50 to " +
                         std::to_string(c.last_said) + ".\ntrace_read_samples: file " + path +
                         ": the miniSEED record library says: XX_MS__BHZ_D: Warning: Data integrity check for " +
                         (c.encoding == DE_STEIM1 ? "Steim1" : "Steim2") + " failed, Last sample=" +
                         std::to_string(c.last_read) + ", Xn=" + std::to_string(c.last_said) + "\n");
    }
}

// A record of the row that cannot be told from other bytes leaves its
// samples as gaps, with a message naming its offset, and the read goes on
// with the record after it instead of taking the damage for the end of the
// data; a record the file ends inside leaves its samples as gaps when its
// header is whole, and a file cut inside a header or between records while
// the row still wants samples says where. The row is 300 samples in three records of 114, 114 and 72;
// bytes after its last sample are no record.
TEST(WavesegMiniSeed, DamageAfterTheFirstRecordLeavesItsSamplesAsGaps)
{
    const std::string records = one_record("BHZ", DE_INT32, 1, 300);
    ASSERT_EQ(records.size(), 3 * 512u);
    struct Case {
        const char *name;
        std::string bytes;
        int rc;
        const char *message; // after "trace_read_samples: file <path>"; "" for none
        int gap0, gap1;      // the samples read as gaps, [gap0, gap1)
    } cases[] = {
        {"intact, padded", records + std::string(100, '\0'), 0, "", 0, 0},
        {"first header", std::string(records).replace(6, 1, "Z"), TRACE_READ_DAMAGED,
         ": no valid miniSEED record at offset 0 (512 bytes passed over); MS BHZ lacks 114 of its 300 samples in "
         "the window, which they may have held: those are gaps.\n",
         0, 114},
        {"second header", std::string(records).replace(512 + 6, 1, "Z"), TRACE_READ_DAMAGED,
         ": no valid miniSEED record at offset 512 (512 bytes passed over); MS BHZ lacks 114 of its 300 samples in "
         "the window, which they may have held: those are gaps.\n",
         114, 228},
        {"third header", std::string(records).replace(1024 + 24, 1, "\x63"), TRACE_READ_DAMAGED,
         ": no valid miniSEED record at offset 1024 (512 bytes passed over); MS BHZ lacks 72 of its 300 samples in "
         "the window, which they may have held: those are gaps.\n",
         228, 300},
        {"every header", std::string(records).replace(6, 1, "Z").replace(518, 1, "Z").replace(1030, 1, "Z"),
         TRACE_READ_RECORD, ": no valid miniSEED record at offset 0.\n", 0, 0},
        // The file ends inside the third record: its header says whose it
        // is, so its samples are gaps; without a whole header the file is
        // short. A row none of whose records is whole is refused.
        {"cut in the third", records.substr(0, 1024 + 100), TRACE_READ_DAMAGED,
         ": the miniSEED record at offset 1024 claims 512 bytes, the file holds 100: its samples are gaps.\n", 228,
         300},
        {"cut in the third's header", records.substr(0, 1024 + 40), TRACE_READ_SHORT,
         " ends inside the miniSEED record at offset 1024: the row's samples from 228 on are not in the file.\n", 0,
         0},
        {"cut before the third", records.substr(0, 1024), TRACE_READ_SHORT,
         " ends at offset 1024: the row's samples from 228 on are not in the file.\n", 0, 0},
        {"cut in the first", records.substr(0, 300), TRACE_READ_RECORD,
         ": the miniSEED record at offset 0 claims 512 bytes, the file holds 300: its samples are gaps.\n", 0, 0},
        // A few bytes short: the header and most samples are there, and the
        // decoder would read the rest from past the end of the file.
        {"third 1 byte short", records.substr(0, 1536 - 1), TRACE_READ_DAMAGED,
         ": the miniSEED record at offset 1024 claims 512 bytes, the file holds 511: its samples are gaps.\n", 228,
         300},
        {"third 8 bytes short", records.substr(0, 1536 - 8), TRACE_READ_DAMAGED,
         ": the miniSEED record at offset 1024 claims 512 bytes, the file holds 504: its samples are gaps.\n", 228,
         300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("rows.mseed");
        write_file(path, c.bytes);
        write_file(dir.file("db.wfdisc"), wfdisc_sd(300, "rows.mseed", 0));
        int rc;
        std::string q;
        std::vector<float> s = read_row(dir, 0, &rc, &q);
        EXPECT_EQ(rc, c.rc) << s.size() << " samples read";
        EXPECT_EQ(q, c.rc == 0 ? std::string() : "trace_read_samples: file " + path + c.message);
        if (c.rc < 0) continue;
        ASSERT_EQ(s.size(), 300u);
        for (int i = 0; i < 300; i++) {
            if (i >= c.gap0 && i < c.gap1)
                ASSERT_TRUE(trace_is_gap(s[static_cast<size_t>(i)])) << i;
            else
                ASSERT_EQ(s[static_cast<size_t>(i)], i * 3 - 50) << i;
        }
    }
}

// A record whose record-length field is damaged (512 read as 1024) would
// take the record after it for its own tail, and that record's samples
// would come back as a silent gap. The damaged record is named, naming the
// record it would swallow, its samples are gaps, and the read goes on at
// that record; intact records still read.
TEST(WavesegMiniSeed, RecordLengthSpanningTheNextRecordIsPassedOver)
{
    for (int encoding : {DE_STEIM1, DE_STEIM2, DE_INT32}) {
        for (int byteorder : {1, 0}) {
            const int n = encoding == DE_INT32 ? 300 : 1500;
            const std::string records = one_record("BHZ", encoding, byteorder, n);
            ASSERT_EQ(records.size() % 512, 0u);
            ASSERT_GE(records.size(), 3 * 512u);
            // The blockette 1000 follows the fixed header; its seventh byte is
            // the record length's power of two.
            ASSERT_EQ(records[54], 9);
            struct Case {
                size_t record; // the damaged one, by its offset; npos for none
                const char *message;
            } cases[] = {
                {std::string::npos, ""},
                {0, ": the miniSEED record at offset 0 claims 1024 bytes, but another record starts at offset 512.\n"},
                {512,
                 ": the miniSEED record at offset 512 claims 1024 bytes, but another record starts at offset 1024.\n"},
            };
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(ms_encodingstr(static_cast<char>(encoding))) + (byteorder ? " BE" : " LE") +
                             " damaged at " + std::to_string(static_cast<long>(c.record)));
                std::string bytes = records;
                if (c.record != std::string::npos) bytes[c.record + 54] = 10;
                TempDir dir;
                const std::string path = dir.file("len.mseed");
                write_file(path, bytes);
                write_file(dir.file("db.wfdisc"), wfdisc_sd(n, "len.mseed", 0));
                int rc;
                std::string q;
                std::vector<float> s = read_row(dir, 0, &rc, &q);
                if (c.record == std::string::npos) {
                    ASSERT_EQ(rc, 0) << q;
                    ASSERT_EQ(s.size(), static_cast<size_t>(n));
                    for (int i = 0; i < n; i++) ASSERT_EQ(s[static_cast<size_t>(i)], i * 3 - 50) << i;
                    continue;
                }
                EXPECT_EQ(rc, TRACE_READ_DAMAGED) << q;
                EXPECT_EQ(q, "trace_read_samples: file " + path + c.message);
                // The damaged record's samples, by the intact records'
                // counts as the record library reads them.
                long first = 0, count = 0;
                for (size_t at = 0; at <= c.record; at += 512) {
                    std::string one = records.substr(at, 512);
                    MSRecord *msr = nullptr;
                    ASSERT_EQ(msr_parse(&one[0], 512, &msr, 512, 0, 0), MS_NOERROR);
                    if (at < c.record) first += static_cast<long>(msr->samplecnt);
                    else count = static_cast<long>(msr->samplecnt);
                    msr_free(&msr);
                }
                ASSERT_EQ(s.size(), static_cast<size_t>(n));
                for (int i = 0; i < n; i++) {
                    if (i >= first && i < first + count)
                        ASSERT_TRUE(trace_is_gap(s[static_cast<size_t>(i)])) << i;
                    else
                        ASSERT_EQ(s[static_cast<size_t>(i)], i * 3 - 50) << i;
                }
            }
        }
    }
}

namespace {

// Records of one stream: n samples value0 + i at rate from start, INT32
// big-endian in 512-byte records (114 samples a record). With b100 each
// record also carries its rate as a 4-byte float (blockette 100), which
// readers take over the factor and multiplier.
std::string stream(const char *net, const char *loc, double rate, int n, int value0, double start = kT0,
                   bool b100 = false)
{
    std::vector<int32_t> ints(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) ints[static_cast<size_t>(i)] = value0 + i;
    MSRecord *msr = msr_init(nullptr);
    strcpy(msr->network, net);
    strcpy(msr->station, "MS");
    strcpy(msr->location, loc);
    strcpy(msr->channel, "BHZ");
    msr->starttime = static_cast<hptime_t>(std::llround(start * HPTMODULUS));
    msr->samprate = rate;
    msr->reclen = 512;
    msr->encoding = DE_INT32;
    msr->byteorder = 1;
    msr->numsamples = n;
    msr->datasamples = ints.data();
    msr->sampletype = 'i';
    if (b100) {
        blkt_100_s b{};
        b.samprate = static_cast<float>(rate);
        msr_addblockette(msr, reinterpret_cast<char *>(&b), sizeof b, 100, 0);
    }
    return packed_and_freed(msr);
}

// Every second record of a and b, a's first: streams written as they come.
std::string interleave(const std::string &a, const std::string &b)
{
    std::string out;
    for (size_t at = 0; at < std::max(a.size(), b.size()); at += 512) {
        if (at < a.size()) out += a.substr(at, 512);
        if (at < b.size()) out += b.substr(at, 512);
    }
    return out;
}

std::string wfdisc_row(const char *chan, long nsamp, long foff, const char *rate = "20.0")
{
    std::string r = css_row("wfdisc", {{"sta", "MS"},
                                       {"chan", chan},
                                       {"time", "1296474900.00000"},
                                       {"endtime", "1296474914.95000"},
                                       {"nsamp", std::to_string(nsamp)},
                                       {"samprate", rate},
                                       {"datatype", "sd"},
                                       {"dir", "."},
                                       {"dfile", "streams.mseed"},
                                       {"foff", std::to_string(foff)}});
    return r + "\n";
}

} // namespace

// A file holding several locations or networks of one station and channel:
// a row reads one stream, the one its offset starts at or its channel
// names, and never takes another's samples into its slots. Each stream has
// 300 samples over the same 15 s; 00 counts from 0, 10 from 1000, network
// BB from 5000.
TEST(WavesegMiniSeed, RowsReadOneStreamOfSeveral)
{
    const std::string s00 = stream("XX", "00", 20, 300, 0), s10 = stream("XX", "10", 20, 300, 1000);
    const std::string aa = stream("AA", "", 20, 300, 0), bb = stream("BB", "", 20, 300, 5000);
    const std::string other = one_record("BHE", DE_STEIM2, 1, 50);
    ASSERT_EQ(s00.size(), 3 * 512u);
    struct Case {
        const char *name;
        std::string bytes;
        const char *chan;
        long foff;
        int value0; // the stream read, by its first value; -1 refused
    } cases[] = {
        {"00 then 10, plain channel", s00 + s10, "BHZ", 0, 0},
        {"00 then 10, offset at 10", s00 + s10, "BHZ", 1536, 1000},
        {"00 then 10, named 10", s00 + s10, "BHZ_10", 0, 1000},
        {"00 then 10, named 00", s00 + s10, "BHZ_00", 0, 0},
        {"10 then 00, plain channel", s10 + s00, "BHZ", 0, 1000},
        {"interleaved, plain channel", interleave(s00, s10), "BHZ", 0, 0},
        {"interleaved, offset at 10", interleave(s00, s10), "BHZ", 512, 1000},
        {"interleaved, named 10", interleave(s00, s10), "BHZ_10", 0, 1000},
        {"networks AA then BB", aa + bb, "BHZ", 0, 0},
        {"networks interleaved, offset at BB", interleave(aa, bb), "BHZ", 512, 5000},
        // The row's offset is at another channel's record: which stream is
        // meant cannot be told.
        {"other channel first, two locations", other + s00 + s10, "BHZ", 0, -1},
        {"other channel first, two networks", other + interleave(bb, aa), "BHZ", 0, -1},
        {"other channel first, named 10", other + s00 + s10, "BHZ_10", 0, 1000},
        {"other channel first, one stream", other + s10, "BHZ", 0, 1000},
        // Another stream only after the row's time: no doubt which is meant.
        {"other channel first, 10 a minute later", other + s00 + stream("XX", "10", 20, 300, 1000, kT0 + 75), "BHZ",
         0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("streams.mseed");
        write_file(path, c.bytes);
        write_file(dir.file("db.wfdisc"), wfdisc_row(c.chan, 300, c.foff));
        int rc;
        std::string q;
        std::vector<float> s = read_row(dir, 0, &rc, &q);
        if (c.value0 < 0) {
            EXPECT_EQ(rc, TRACE_READ_RECORD) << s.size() << " samples read";
            EXPECT_NE(q.find("trace_read_samples: file " + path + " holds the streams "), std::string::npos) << q;
            EXPECT_NE(q.find("does not start at a record of either"), std::string::npos) << q;
            continue;
        }
        ASSERT_EQ(rc, 0) << q;
        EXPECT_EQ(q, "");
        ASSERT_EQ(s.size(), 300u);
        for (int i = 0; i < 300; i++) ASSERT_EQ(s[static_cast<size_t>(i)], c.value0 + i) << i;
    }
}

// A record's own rate places its samples: one whose rate differs from its
// row's beyond the row's 7 decimals, or is 0, is not laid on the row's grid
// (its samples are gaps, and a row with no other record is refused). Records wholly outside the row's time are another
// row's and do not matter.
TEST(WavesegMiniSeed, RecordRateMustBeTheRows)
{
    // The rate factor and multiplier of a record (header bytes 32 and 34),
    // set to 0 after packing: no writer makes them.
    std::string zero = stream("XX", "", 20, 300, 0);
    for (size_t at = 0; at < zero.size(); at += 512) {
        put16(zero, at + 32, 1, 0);
        put16(zero, at + 34, 1, 0);
    }
    struct Case {
        const char *name;
        std::string bytes;
        const char *rate; // the row's
        const char *message; // after the offset; "" reads 0 .. 299
        int more = 2;        // records of the row after the first with the fault
    } cases[] = {
        {"20 against 20", stream("XX", "", 20, 300, 0), "20.0", ""},
        {"20 against 20.0000000", stream("XX", "", 20, 300, 0), "20.0000000", ""},
        {"40 against 20", stream("XX", "", 40, 300, 0), "20.0",
         " has 40.0000000 samples per second, its row MS BHZ 20.0000000.\n"},
        // Only the first record lies in the row's time.
        {"0.1 against 20", stream("XX", "", 0.1, 300, 0), "20.0",
         " has 0.1000000 samples per second, its row MS BHZ 20.0000000.\n", 0},
        {"20 against 20.0001", stream("XX", "", 20, 300, 0), "20.0001",
         " has 20.0000000 samples per second, its row MS BHZ 20.0001000.\n"},
        {"rate 0", zero, "20.0", " has the sample rate 0.\n"},
        // Rates a float holds only to 7 digits, given by a blockette 100:
        // the row's rate as the float holds it is the record's.
        {"19.99 in a blockette 100", stream("XX", "", 19.99, 300, 0, kT0, true), "19.9900000", ""},
        {"200/3 in a blockette 100", stream("XX", "", 200.0 / 3, 300, 0, kT0, true), "66.6666667", ""},
        {"1/3 in a blockette 100", stream("XX", "", 1.0 / 3, 300, 0, kT0, true), "0.3333333", ""},
        // Just beyond the row's 7 decimals, and just beyond a float's
        // precision.
        {"20 against 20.0000002", stream("XX", "", 20, 300, 0), "20.0000002",
         " has 20.0000000 samples per second, its row MS BHZ 20.0000002.\n"},
        {"20.000002 in a blockette 100 against 20", stream("XX", "", 20.000002, 300, 0, kT0, true), "20.0",
         " has 20.0000019 samples per second, its row MS BHZ 20.0000000.\n"},
        {"20.01 in a blockette 100 against 20", stream("XX", "", 20.01, 300, 0, kT0, true), "20.0",
         " has 20.0100002 samples per second, its row MS BHZ 20.0000000.\n"},
        // 40 Hz records a minute before the row's start (the row's offset
        // at the first) and a minute after its end: another row's.
        {"earlier record at 40", stream("XX", "", 40, 100, 7, kT0 - 75) + stream("XX", "", 20, 300, 0), "20.0", ""},
        // A 40 Hz record a minute after the row's end: another row's.
        {"later record at 40", stream("XX", "", 20, 300, 0) + stream("XX", "", 40, 100, 7, kT0 + 75), "20.0", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("streams.mseed");
        write_file(path, c.bytes);
        write_file(dir.file("db.wfdisc"), wfdisc_row("BHZ", 300, 0, c.rate));
        int rc;
        std::string q;
        std::vector<float> s = read_row(dir, 0, &rc, &q);
        if (!c.message[0]) {
            ASSERT_EQ(rc, 0) << q;
            EXPECT_EQ(q, "");
            ASSERT_EQ(s.size(), 300u);
            for (int i = 0; i < 300; i++) ASSERT_EQ(s[static_cast<size_t>(i)], i) << i;
            continue;
        }
        // Every record of the row has the fault: the row is refused, the
        // first record named and the others counted.
        EXPECT_EQ(rc, TRACE_READ_RECORD) << s.size() << " samples read";
        EXPECT_EQ(q, "trace_read_samples: file " + path + ": miniSEED record at offset 0" + c.message +
                         (c.more ? "trace_read_samples: file " + path + ": " + std::to_string(c.more) +
                                       " more miniSEED records of MS BHZ, the last at offset 1024, have the same "
                                       "fault: their samples are gaps.\n"
                                 : std::string()));
    }
}
