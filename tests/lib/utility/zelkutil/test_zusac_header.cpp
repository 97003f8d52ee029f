// SAC headers that cannot describe their samples: a sample interval that is
// not a positive number, a sample count beyond the file, a reference year
// or begin time no time can be made of. Files are refused naming the file
// and the field; images in memory refuse to hand out such samples.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>

#include "queue_text.h"
#include "tabdb.h"
#include "waveseg.h"
#include "zusac.h"

namespace {

std::string tmp_path(const char *name)
{
    return std::string("/tmp/zusac_header_") + std::to_string(getpid()) + "_" + name;
}

// An image of ten samples from 2011-01-31 12:35 at 100 per second.
ZUSac *ten_samples()
{
    ZUSac *s = zusac_create(NULL, NULL);
    float x[10];
    for (int i = 0; i < 10; i++) x[i] = (float)i;
    EXPECT_EQ(zusac_putdata_zusac(s, 10, x, "V", 1296477300.25, 100.0), 0);
    EXPECT_EQ(zusac_puthdr_zusac(s, "KSTNM", "HDR", "KCMPNM", "BHZ", (char *)NULL), 0);
    return s;
}

// The bytes of a 32-bit header word in the machine's order, as files hold them.
template <typename T> std::string word(T v)
{
    static_assert(sizeof(T) == 4, "header words are 4 bytes");
    return std::string(reinterpret_cast<const char *>(&v), 4);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

}  // namespace

// A file of 10 samples (672 bytes) with one header word overwritten.
TEST(ZusacHeader, FilesThatCannotDescribeTheirSamplesAreRefused)
{
    struct Case {
        const char *name;
        int offset;
        std::string bytes;
        const char *message;  // after "zusac_read_from_file_zusac: <path>"
    } cases[] = {
        {"delta_nan", 0, word(kNaN), ": DELTA nan is not a usable sample interval.\n"},
        {"delta_zero", 0, word(0.0f), ": DELTA 0 is not a usable sample interval.\n"},
        {"delta_inf", 0, word(kInf), ": DELTA inf is not a usable sample interval.\n"},
        {"delta_neg", 0, word(-0.01f), ": DELTA -0.01 is not a usable sample interval.\n"},
        {"delta_huge", 0, word(3e38f), ": DELTA 3e+38 is not a usable sample interval.\n"},
        {"nzyear", 280, word((int32_t)2147483647), ": NZYEAR 2147483647 is out of range.\n"},
        {"b_huge", 20, word(1e30f), ": B 1e+30 is out of range.\n"},
        {"b_nan", 20, word(kNaN), ": B nan is out of range.\n"},
    };
    ZUSac *s = ten_samples();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = tmp_path(c.name);
        ASSERT_EQ(zusac_write_to_file_zusac(s, p.c_str()), 0);
        int fd = open(p.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, c.bytes.data(), 4, c.offset), 4);
        close(fd);
        take_queue();
        char h[16] = "";
        EXPECT_EQ(zusac_read_from_file_zusac(p.c_str(), "hdr", h), nullptr);
        EXPECT_EQ(take_queue(), "zusac_read_from_file_zusac: " + p + c.message);
        EXPECT_EQ(zusac_get_zusac(h), nullptr);
        take_queue();
        unlink(p.c_str());
    }

    // NPTS of 2^31 - 1 in a file of 10 samples: refused before 8 GiB are
    // asked for; the text of a short read names the counts.
    std::string p = tmp_path("npts");
    ASSERT_EQ(zusac_write_to_file_zusac(s, p.c_str()), 0);
    int fd = open(p.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, word((int32_t)2147483647).data(), 4, 316), 4);
    close(fd);
    take_queue();
    EXPECT_EQ(zusac_read_from_file_zusac(p.c_str(), NULL, NULL), nullptr);
    EXPECT_EQ(take_queue(), "zusac_read_from_file_zusac: read(" + p +
                                ") error for data (read 40 bytes instead of 8589934588 bytes). NPTS 2147483647 is "
                                "more than the file holds.\n");
    unlink(p.c_str());
    zusac_free_zusac(s);
}

// An image whose header was changed in memory: its samples are not handed
// out (before, a DELTA of 0.0, NaN, inf or -0.01 came out as a sample rate
// of inf, NaN, 0 or -100), and no trace row is made of them.
TEST(ZusacHeader, ImagesThatCannotDescribeTheirSamplesGiveNoData)
{
    struct Case {
        const char *name;
        double delta;
        long year;
        const char *message;  // after "zusac_getdata_zusac: "
    } cases[] = {
        {"delta 0", 0.0, 2011, "DELTA 0 is not a usable sample interval.\n"},
        {"delta nan", NAN, 2011, "DELTA nan is not a usable sample interval.\n"},
        {"delta inf", INFINITY, 2011, "DELTA inf is not a usable sample interval.\n"},
        {"delta -0.01", -0.01, 2011, "DELTA -0.01 is not a usable sample interval.\n"},
        {"nzyear", 0.01, 2147483647, "NZYEAR 2147483647 is out of range.\n"},
    };
    DbCursor tr = trace_new();
    DbCursor db = db_temporary("css3.0");
    DbCursor origin = db_locate(db, NULL, "origin", NULL, NULL);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZUSac *s = ten_samples();
        ASSERT_EQ(zusac_puthdr_zusac(s, "DELTA", c.delta, "NZYEAR", c.year, (char *)NULL), 0);
        take_queue();
        int n = -1;
        double t0 = 0, rate = 0;
        float *data = NULL;
        char seg[4] = "";
        EXPECT_EQ(zusac_getdata_zusac(s, &n, &t0, &rate, &data, seg), -1) << "rate " << rate << " t0 " << t0;
        EXPECT_EQ(take_queue(), std::string("zusac_getdata_zusac: ") + c.message);
        EXPECT_EQ(data, nullptr);
        free(data);

        long before = -1, after = -2;
        db_get_property(tr, DB_PROP_RECORD_COUNT, &before);
        DbCursor t = tr, o = origin;
        EXPECT_EQ(zusac_getevent_zusac(s, &t, &o), -1);
        EXPECT_EQ(take_queue(), std::string("zusac_getdata_zusac: ") + c.message +
                                    "zusac_getevent_zusac: zusac_getdata_zusac() error.\n");
        db_get_property(tr, DB_PROP_RECORD_COUNT, &after);
        EXPECT_EQ(after, before);
        zusac_free_zusac(s);
    }
    trace_free_table(tr);
    db_close(db);
}

// A start time whose calendar fields cannot be formed (the conversion
// would overflow) is refused like a start time that is not a number.
TEST(ZusacHeader, PutDataRefusesStartTimesOutOfRange)
{
    ZUSac *s = zusac_create(NULL, NULL);
    float x[3] = {1, 2, 3};
    for (double t : {1e17, -6.8e16, 3.4e38}) {
        SCOPED_TRACE(t);
        take_queue();
        EXPECT_EQ(zusac_putdata_zusac(s, 3, x, "D", t, 1.0), -1);
        char want[128];
        snprintf(want, sizeof want, "zusac_putdata_zusac: Start time %g is out of range.\n", t);
        EXPECT_EQ(take_queue(), want);
    }
    // Times of any recording still go in.
    EXPECT_EQ(zusac_putdata_zusac(s, 3, x, "D", -2208988800.0, 1.0), 0) << take_queue();
    zusac_free_zusac(s);
}
