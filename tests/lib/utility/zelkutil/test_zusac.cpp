// SAC file images: header layout, variables, samples, database rows, files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "geodesy.h"
#include "queue_text.h"
#include "tabdb.h"
#include "waveseg.h"
#include "zusac.h"

namespace {

// Each name gets the process id, so two runs of this binary at the same time write different files
// under /tmp.
std::string tmp_path(const char *name)
{
    return std::string("/tmp/zusac_test_") + std::to_string(getpid()) + "_" + name;
}

// Counts the entries of /proc/self/fd. That count includes the directory's own descriptor, and
// maybe "." and "..", so callers only compare two counts and never use the absolute number.
int open_fds()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    // Without /proc every call gives -1, so the equality checks on the count still hold.
    if (!d) return -1;
    while (readdir(d)) n++;
    closedir(d);
    return n;
}

// Returns the raw bytes of one header field, taken at its table offset for its format's size. Text
// fields come back with their padding and no added terminator, so KSTNM is always 8 bytes.
std::string field_bytes(ZUSac *s, const char *name)
{
    const SacHeaderDefine *d = zusac_get_header_define(name);
    // The name must be in the table, because the looked-up definition is used without a null
    // check.
    return std::string(s->image->header + d->offset, (size_t)d->format->size);
}

// Runs a shell command and returns everything it wrote to stdout. If popen fails, the result is
// empty, and any comparison against expected output then fails.
std::string sh(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

// The RealFiles test runs only when this sample file exists under QV_SHARED_DATA; otherwise it is
// skipped.
bool have_shared_data()
{
    struct stat st;
    return stat(QV_SHARED_DATA "/sac/test.sac", &st) == 0;
}

}  // namespace

// A sample of 22 names pins the offset and type code of each field. Floats start at 0 in 4-byte
// steps up to UNUSED7 at 276, and integers start at 280. The texts start at 440: 8-byte fields,
// except KEVNM, which is 16 bytes at 448, so KHOLE follows at 464.
TEST(Zusac, HeaderTableIsTheVersion6Layout)
{
    ZUSac *s = zusac_create(NULL, NULL);
    ASSERT_NE(s, nullptr);
    // Walk the table through the index: contiguous, in order, 133 rows.
    struct { const char *name; int offset; int type; } telling[] = {
        {"DELTA", 0, 1},    {"B", 20, 1},       {"O", 28, 1},       {"STEL", 132, 1},
        {"EVDP", 152, 1},   {"GCARC", 212, 1},  {"UNUSED7", 276, 1}, {"NZYEAR", 280, 2},
        {"NVHDR", 304, 2},  {"NPTS", 316, 2},   {"NWFID", 324, 2},  {"IFTYPE", 340, 3},
        {"IZTYPE", 348, 3}, {"UNUSED9", 352, 2}, {"LEVEN", 420, 4}, {"UNUSED18", 436, 4},
        {"KSTNM", 440, 5},  {"KEVNM", 448, 6},  {"KHOLE", 464, 5},  {"KCMPNM", 600, 5},
        {"KNETWK", 608, 5}, {"KINST", 624, 5},
    };
    // The row's own type and its format's type must agree. The accessors use both, so a mismatch
    // would let a value be read with the wrong width.
    for (auto &t : telling) {
        const SacHeaderDefine *d = zusac_get_header_define(t.name);
        ASSERT_NE(d, nullptr) << t.name;
        EXPECT_EQ(d->offset, t.offset) << t.name;
        EXPECT_EQ(d->type, t.type) << t.name;
        EXPECT_EQ(d->format->type, t.type) << t.name;
    }
    // An unknown name gives null rather than a row. That is how the put and get calls detect
    // "Undefined header name".
    EXPECT_EQ(zusac_get_header_define("NOSUCH"), nullptr);
    EXPECT_STREQ(zusac_get_header_define("DELTA")->description, "sample time increment (sec)");

    // The null header, read back through both access forms.
    long nvhdr, npts, leven;
    double delta;
    char kstnm[9], kevnm[17];
    // The varargs list is name/pointer pairs ended by (char *)NULL. Integer fields take long *,
    // float fields take double *, and text fields take a char buffer with room for the field plus
    // a NUL (9 or 17 bytes).
    ASSERT_EQ(zusac_gethdr_zusac(s, "NVHDR", &nvhdr, "NPTS", &npts, "DELTA", &delta, "LEVEN", &leven,
                                 "KSTNM", kstnm, "KEVNM", kevnm, (char *)NULL),
              0);
    // A fresh image has NVHDR 6, the numeric null -12345 in numbers, LEVEN 0, and the text
    // "-12345" in texts.
    EXPECT_EQ(nvhdr, 6);
    EXPECT_EQ(npts, -12345);
    EXPECT_EQ(delta, -12345.0);
    EXPECT_EQ(leven, 0);
    EXPECT_STREQ(kstnm, "-12345");
    EXPECT_STREQ(kevnm, "-12345");
    // The 16-byte KEVNM holds the six null characters followed by ten NUL bytes of padding.
    EXPECT_EQ(field_bytes(s, "KEVNM"), std::string("-12345\0\0\0\0\0\0\0\0\0\0", 16));
    zusac_free_zusac(s);
}

TEST(Zusac, HandlesRegistryAndTags)
{
    // Handles are written into caller buffers of 16 bytes in the form "sac<number>". sscanf below
    // pulls out the number.
    char h1[16], h2[16], h3[16];
    ZUSac *a = zusac_create("x", h1);
    ZUSac *b = zusac_create("x", h2);
    // With a NULL handle buffer the image is not registered, so zusac_free_tag cannot reach it and
    // it is freed directly at the end.
    ZUSac *u = zusac_create("x", NULL);  // unregistered: the counter does not advance
    ZUSac *c = zusac_create("y", h3);
    ASSERT_TRUE(a && b && c && u);
    int n1, n2, n3;
    ASSERT_EQ(sscanf(h1, "sac%d", &n1), 1);
    ASSERT_EQ(sscanf(h2, "sac%d", &n2), 1);
    ASSERT_EQ(sscanf(h3, "sac%d", &n3), 1);
    // One counter serves all tags. h2 follows h1 under the same tag, and h3 under tag "y" follows
    // h2 because the unregistered create in between took no number.
    EXPECT_EQ(n2, n1 + 1);
    EXPECT_EQ(n3, n2 + 1);
    EXPECT_EQ(zusac_get_zusac(h1), a);
    // Drains earlier queued messages so the next comparison sees only the failed lookup's message.
    take_queue();
    EXPECT_EQ(zusac_get_zusac("sac99999"), nullptr);
    EXPECT_EQ(take_queue(), "zusac_get_zusac: Cannot find sac99999\n");

    // zusac_free_tag releases every registered image under "x" (a and b). The image under "y"
    // stays reachable by its handle.
    EXPECT_EQ(zusac_free_tag("x"), 0);
    EXPECT_EQ(zusac_get_zusac(h1), nullptr);
    EXPECT_EQ(zusac_get_zusac(h2), nullptr);
    EXPECT_EQ(zusac_get_zusac(h3), c);
    take_queue();
    EXPECT_EQ(zusac_free(h3), 0);
    // A second free of the same handle finds nothing. It returns -1 and queues a "Cannot find"
    // message.
    EXPECT_EQ(zusac_free(h3), -1);
    EXPECT_EQ(take_queue(), std::string("zusac_free: Cannot find ") + h3 + "\n");
    zusac_free_zusac(u);
}

TEST(Zusac, PutHeaderTextsAndUnknownNames)
{
    ZUSac *s = zusac_create(NULL, NULL);
    // Ten characters go into the 8-byte KSTNM. Only "ABCDEFGH" is kept, with no NUL in the field,
    // and the neighbouring KEVNM bytes stay untouched.
    ASSERT_EQ(zusac_puthdr_zusac(s, "KSTNM", "ABCDEFGHIJ", (char *)NULL), 0);
    EXPECT_EQ(field_bytes(s, "KSTNM"), "ABCDEFGH");  // cut, no terminating NUL in the field
    EXPECT_EQ(field_bytes(s, "KEVNM"), std::string("-12345\0\0\0\0\0\0\0\0\0\0", 16));
    char buf[17];
    // The getter adds the terminator itself, so an 8-character field needs a 9-byte buffer.
    ASSERT_EQ(zusac_gethdr_zusac(s, "KSTNM", buf, (char *)NULL), 0);
    EXPECT_STREQ(buf, "ABCDEFGH");
    // A shorter text overwrites the whole field, NUL-padding the tail. No "CDEFGH" remains from
    // the earlier value.
    ASSERT_EQ(zusac_puthdr_zusac(s, "KSTNM", "AB", (char *)NULL), 0);
    EXPECT_EQ(field_bytes(s, "KSTNM"), std::string("AB\0\0\0\0\0\0", 8));
    ASSERT_EQ(zusac_gethdr_zusac(s, "KSTNM", buf, (char *)NULL), 0);
    EXPECT_STREQ(buf, "AB");

    take_queue();
    // Pairs are applied in order, and the call stops at the first unknown name with -1. USER0 is
    // already written by then, and USER1 never is.
    EXPECT_EQ(zusac_puthdr_zusac(s, "USER0", 2.5, "BOGUS", 1.0, "USER1", 3.0, (char *)NULL), -1);
    EXPECT_EQ(take_queue(), "zusac_puthdr_zusac: Undefined header name 'BOGUS'\n");
    double u0, u1;
    ASSERT_EQ(zusac_gethdr_zusac(s, "USER0", &u0, "USER1", &u1, (char *)NULL), 0);
    EXPECT_EQ(u0, 2.5);  // set before the unknown name: stays
    EXPECT_EQ(u1, -12345.0);
    zusac_free_zusac(s);
}

// Each put_* and get_* call checks the field's type against its own before touching the header.
// Integer calls also accept enumerated (IDEP) and logical (LEVEN) fields.
TEST(Zusac, TypedAccessRefusesTheWrongType)
{
    ZUSac *s = zusac_create(NULL, NULL);
    // The right types round-trip.
    EXPECT_EQ(zusac_put_float(s, "STLA", 45.25), 0);
    EXPECT_EQ(zusac_put_int(s, "NORID", 77), 0);
    EXPECT_EQ(zusac_put_int(s, "IDEP", 7), 0);   // enumerated
    EXPECT_EQ(zusac_put_int(s, "LEVEN", 1), 0);  // logical
    EXPECT_EQ(zusac_put_text(s, "KEVNM", "QUAKE ONE"), 0);
    double d = 0;
    long l = 0;
    char t[17];
    EXPECT_EQ(zusac_get_float(s, "STLA", &d), 0);
    EXPECT_EQ(d, 45.25);
    EXPECT_EQ(zusac_get_int(s, "NORID", &l), 0);
    EXPECT_EQ(l, 77);
    EXPECT_EQ(zusac_get_text(s, "KEVNM", t, sizeof t), 0);
    EXPECT_STREQ(t, "QUAKE ONE");

    // Mismatches are refused and write nothing (header unchanged).
    char before[SAC_HEADER_SIZE];
    // A copy of the whole header, compared after all the refused calls below to show none wrote a
    // byte.
    memcpy(before, s->image->header, SAC_HEADER_SIZE);
    take_queue();
    // Each case pairs a call that must fail with the exact message it must queue, covering wrong
    // type on put and get, a too-small text buffer and an unknown name.
    struct { std::function<int()> call; const char *msg; } cases[] = {
        {[&] { return zusac_put_int(s, "DELTA", 3); }, "zusac_put_int: header variable 'DELTA' is not of integer type\n"},
        {[&] { return zusac_put_float(s, "NPTS", 3.0); }, "zusac_put_float: header variable 'NPTS' is not of float type\n"},
        {[&] { return zusac_put_text(s, "B", "x"); }, "zusac_put_text: header variable 'B' is not of text type\n"},
        {[&] { return zusac_get_float(s, "KSTNM", &d); }, "zusac_get_float: header variable 'KSTNM' is not of float type\n"},
        {[&] { return zusac_get_int(s, "O", &l); }, "zusac_get_int: header variable 'O' is not of integer type\n"},
        {[&] { return zusac_get_text(s, "NPTS", t, sizeof t); }, "zusac_get_text: header variable 'NPTS' is not of text type\n"},
        {[&] { return zusac_get_text(s, "KEVNM", t, 9); }, "zusac_get_text: buffer of 9 bytes too small for 'KEVNM' (17 needed)\n"},
        {[&] { return zusac_put_float(s, "NOPE", 1.0); }, "zusac_put_float: Undefined header name 'NOPE'\n"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(c.call(), -1) << c.msg;
        EXPECT_EQ(take_queue(), c.msg);
    }
    EXPECT_EQ(memcmp(before, s->image->header, SAC_HEADER_SIZE), 0);
    zusac_free_zusac(s);
}

TEST(Zusac, PutDataSetsTheTimeHeader)
{
    ZUSac *s = zusac_create(NULL, NULL);
    std::vector<float> x(100);
    for (int i = 0; i < 100; i++) x[i] = (float)(i - 30);
    // t0 falls on 2001 day 252 at 01:46:40.1234567. The reference time keeps whole milliseconds
    // (123), and the remaining 0.0004567 s goes to B.
    const double t0 = 1000000000.1234567;
    // A rate of 100 samples per second is stored as DELTA = 1/100 = 0.01.
    ASSERT_EQ(zusac_putdata_zusac(s, 100, x.data(), "V", t0, 100.0), 0);
    long y, j, h, m, sec, ms, iztype, iftype, leven, npts, idep;
    double b, e, delta, scale, dmin, dmax, dmean;
    ASSERT_EQ(zusac_gethdr_zusac(s, "NZYEAR", &y, "NZJDAY", &j, "NZHOUR", &h, "NZMIN", &m, "NZSEC", &sec,
                                 "NZMSEC", &ms, "IZTYPE", &iztype, "IFTYPE", &iftype, "LEVEN", &leven,
                                 "NPTS", &npts, "IDEP", &idep, "B", &b, "E", &e, "DELTA", &delta,
                                 "SCALE", &scale, "DEPMIN", &dmin, "DEPMAX", &dmax, "DEPMEN", &dmean,
                                 (char *)NULL),
              0);
    EXPECT_EQ(y, 2001);
    EXPECT_EQ(j, 252);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(m, 46);
    EXPECT_EQ(sec, 40);
    EXPECT_EQ(ms, 123);  // truncated, not rounded
    // putdata sets IZTYPE 9, IFTYPE 1 and LEVEN 1, and IDEP 7 for segment type "V" (see
    // PutDataSegmentTypes).
    EXPECT_EQ(iztype, 9);
    EXPECT_EQ(iftype, 1);
    EXPECT_EQ(leven, 1);
    EXPECT_EQ(npts, 100);
    EXPECT_EQ(idep, 7);
    EXPECT_NEAR(b, 0.0004567, 1e-6);
    // E is B plus (NPTS - 1) × DELTA, which is 99 × 0.01 = 0.99.
    EXPECT_NEAR(e, b + 0.99, 1e-5);
    EXPECT_FLOAT_EQ(delta, 0.01);
    EXPECT_EQ(scale, 1.0);
    EXPECT_EQ(dmin, -30.0);
    EXPECT_EQ(dmax, 69.0);
    // The samples run from -30 to 69, so the minimum is -30, the maximum 69 and the mean (-30 +
    // 69) / 2 = 19.5.
    EXPECT_FLOAT_EQ(dmean, 19.5);

    int n = -1;
    double ts = 0, sr = 0;
    float *out = NULL;
    char seg[4];
    // getdata rebuilds the start time as the reference time plus B, the rate as 1/DELTA and the
    // segment type from IDEP. The sample array it returns is heap memory the caller frees.
    ASSERT_EQ(zusac_getdata_zusac(s, &n, &ts, &sr, &out, seg), 0);
    EXPECT_EQ(n, 100);
    // The tolerances absorb B and DELTA being stored as 4-byte floats.
    EXPECT_NEAR(ts, t0, 1e-5);
    EXPECT_NEAR(sr, 100.0, 1e-3);
    EXPECT_STREQ(seg, "V");
    EXPECT_EQ(memcmp(out, x.data(), 400), 0);
    free(out);

    // Reference time at midnight when IZTYPE is 10.
    ASSERT_EQ(zusac_puthdr_zusac(s, "IZTYPE", 10L, (char *)NULL), 0);
    double ref = 0;
    ASSERT_EQ(zusac_getreftime_zusac(s, &ref), 0);
    EXPECT_EQ(ref, time_join(2001, 252, 0, 0, 0.0));
    zusac_free_zusac(s);
}

TEST(Zusac, PutDataSegmentTypes)
{
    // Segment types D, V and A map to IDEP 6, 7 and 8. Any other text, including the empty string,
    // gives IDEP 5, which reads back as "-".
    struct { const char *in; long idep; const char *out; } cases[] = {
        {"D", 6, "D"}, {"V", 7, "V"}, {"A", 8, "A"}, {"x", 5, "-"}, {"", 5, "-"},
    };
    float x[3] = {1, 2, 3};
    for (auto &c : cases) {
        ZUSac *s = zusac_create(NULL, NULL);
        ASSERT_EQ(zusac_putdata_zusac(s, 3, x, c.in, 0.0, 1.0), 0);
        long idep;
        zusac_get_int(s, "IDEP", &idep);
        EXPECT_EQ(idep, c.idep) << c.in;
        int n;
        double ts, sr;
        float *out = NULL;
        char seg[4];
        ASSERT_EQ(zusac_getdata_zusac(s, &n, &ts, &sr, &out, seg), 0);
        EXPECT_STREQ(seg, c.out) << c.in;
        free(out);
        zusac_free_zusac(s);
    }
}

// A refused call must leave the samples and the header as they were.
// Samples that are not finite (NaN, infinities) go out as gaps, the trace
// library's marker, from an image made here and from one read back from
// its file; the image keeps its bytes.
TEST(Zusac, NonFiniteSamplesGoOutAsGaps)
{
    // The input holds NaN, both infinities, and 2e30f, which is already a gap value. All four must
    // read back as gaps.
    const float nan = NAN, inf = INFINITY;
    const float x[6] = {1, nan, inf, -inf, 2e30f, 2};
    ZUSac *s = zusac_create(NULL, NULL);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(zusac_putdata_zusac(s, 6, x, "V", 100.0, 2.0), 0) << take_queue();
    // mkstemp only reserves a unique name. The descriptor is closed at once, and the module writes
    // by path.
    char path[] = "/tmp/zusac-nan-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(zusac_write_to_file_zusac(s, path), 0) << take_queue();
    ZUSac *r = zusac_read_from_file_zusac(path, NULL, NULL);
    unlink(path);
    ASSERT_NE(r, nullptr) << take_queue();
    // The in-memory image and the one read back from the file must give the same samples, so the
    // file keeps the non-finite values and getdata replaces them on every read.
    for (ZUSac *z : {s, r}) {
        float *data = NULL;
        int n = 0;
        double t0 = 0, rate = 0;
        char segtype[4] = "";
        ASSERT_EQ(zusac_getdata_zusac(z, &n, &t0, &rate, &data, segtype), 0) << take_queue();
        ASSERT_EQ(n, 6);
        // Positions 1 to 4 become 2e30f, and the finite 1 and 2 at either end pass through
        // unchanged.
        const float want[6] = {1, 2e30f, 2e30f, 2e30f, 2e30f, 2};
        for (int i = 0; i < 6; i++) EXPECT_EQ(data[i], want[i]) << i;
        for (int i = 0; i < 6; i++) EXPECT_EQ(trace_is_gap(data[i]), i >= 1 && i <= 4) << i;
        free(data);
        // The image itself is as written.
        EXPECT_TRUE(std::isnan(((float *)z->image->data)[1]));
    }
    zusac_free_zusac(s);
    zusac_free_zusac(r);
}

TEST(Zusac, PutDataChecksBeforeReplacing)
{
    ZUSac *s = zusac_create(NULL, NULL);
    float x[4] = {1, 2, 3, 4};
    // This is the baseline the refused calls must preserve: 4 samples, 16 bytes, and the header
    // that putdata wrote.
    ASSERT_EQ(zusac_putdata_zusac(s, 4, x, "D", 100.0, 2.0), 0);
    char header[SAC_HEADER_SIZE];
    memcpy(header, s->image->header, SAC_HEADER_SIZE);
    float y[2] = {9, 9};
    // The rate checks reject NaN and infinity as well as zero and negatives, so a bare "rate <= 0"
    // test would not be enough.
    struct { int n; const float *data; double rate; const char *msg; } cases[] = {
        {0, y, 1.0, "zusac_putdata_zusac: Number of samples < 1\n"},
        {-3, y, 1.0, "zusac_putdata_zusac: Number of samples < 1\n"},
        {2, nullptr, 1.0, "zusac_putdata_zusac: No samples given.\n"},
        {2, y, 0.0, "zusac_putdata_zusac: Sample rate 0 is not a positive number.\n"},
        {2, y, -5.0, "zusac_putdata_zusac: Sample rate -5 is not a positive number.\n"},
        {2, y, NAN, "zusac_putdata_zusac: Sample rate nan is not a positive number.\n"},
        {2, y, INFINITY, "zusac_putdata_zusac: Sample rate inf is not a positive number.\n"},
    };
    take_queue();
    for (auto &c : cases) {
        EXPECT_EQ(zusac_putdata_zusac(s, c.n, c.data, "V", 5.0, c.rate), -1) << c.msg;
        EXPECT_EQ(take_queue(), c.msg);
        // After each refusal the old array pointer, counts, sample bytes and header are all still
        // in place. All checks run before anything is freed or overwritten.
        ASSERT_NE(s->image->data, nullptr) << c.msg;
        EXPECT_EQ(s->image->nsamp, 4);
        EXPECT_EQ(s->image->nbytes, 16);
        EXPECT_EQ(memcmp(s->image->data, x, 16), 0);
        EXPECT_EQ(memcmp(s->image->header, header, SAC_HEADER_SIZE), 0) << c.msg;
    }
    zusac_free_zusac(s);
}

// Bytes the process holds from malloc (0 under a sanitizer's allocator,
// whose leak check at exit then catches what this would measure).
static size_t heap_in_use()
{
    // mallinfo2 is a glibc call. Adding uordblks (arena bytes in use) and hblkhd (separately
    // mapped blocks) counts large arrays whichever way malloc placed them.
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

TEST(Zusac, GetDataReplacesTheCallersArray)
{
    ZUSac *s = zusac_create(NULL, NULL);
    // No samples yet: count 0, pointer untouched (here not even a heap array).
    float stack_buf[8] = {7};
    // p points at stack memory. With no samples yet, getdata returns 0, sets the count to 0 and
    // leaves p and the start time alone, so nothing tries to free the stack buffer.
    float *p = stack_buf;
    int n = 99;
    double ts = -1, sr = -1;
    char seg[4] = "?";
    ASSERT_EQ(zusac_getdata_zusac(s, &n, &ts, &sr, &p, seg), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(p, stack_buf);
    EXPECT_EQ(ts, -1);

    // A caller that keeps one pointer across calls and frees it once at the
    // end holds one array, not one per call.
    std::vector<float> x(100000);
    for (size_t i = 0; i < x.size(); i++) x[i] = (float)i;
    ASSERT_EQ(zusac_putdata_zusac(s, (int)x.size(), x.data(), "D", 10.0, 1.0), 0);
    // Once samples exist, getdata frees whatever *p holds before storing its new array. p must
    // therefore be heap memory or NULL from here on, so it gets a small malloc block.
    p = (float *)malloc(16);
    size_t before = heap_in_use();
    // Forty calls of 400000 bytes each would add about 16 MB if the replaced arrays were kept. The
    // bound allows only three arrays of growth.
    for (int k = 0; k < 40; k++) {
        ASSERT_EQ(zusac_getdata_zusac(s, &n, &ts, &sr, &p, seg), 0);
        ASSERT_EQ(n, 100000);
        ASSERT_EQ(memcmp(p, x.data(), 400000), 0);
    }
    EXPECT_LT(heap_in_use(), before + 3 * 400000) << "the arrays replaced were not freed";

    // A failed call leaves the caller's array with the caller.
    float *kept = p;
    // IFTYPE 2 makes getdata refuse. On failure p keeps pointing at the caller's last array, which
    // is still valid.
    ASSERT_EQ(zusac_put_int(s, "IFTYPE", 2), 0);
    EXPECT_EQ(zusac_getdata_zusac(s, &n, &ts, &sr, &p, seg), -1);
    take_queue();
    EXPECT_EQ(p, kept);
    EXPECT_EQ(p[99999], 99999.0f);
    ASSERT_EQ(zusac_put_int(s, "IFTYPE", 1), 0);

    // NPTS above the stored count: the tail is zero.
    ASSERT_EQ(zusac_put_int(s, "NPTS", 100003), 0);
    ASSERT_EQ(zusac_getdata_zusac(s, &n, &ts, &sr, &p, seg), 0);
    ASSERT_EQ(n, 100003);
    EXPECT_EQ(p[99999], 99999.0f);
    EXPECT_EQ(p[100000], 0.0f);
    EXPECT_EQ(p[100002], 0.0f);
    free(p);
    zusac_free_zusac(s);
}

TEST(Zusac, HeaderListsCopyTheWholeHeader)
{
    ZUSac *a = zusac_create(NULL, NULL);
    ZUSac *b = zusac_create(NULL, NULL);
    float x[3] = {1, 2, 3};
    ASSERT_EQ(zusac_putdata_zusac(a, 3, x, "A", 1234.5, 20.0), 0);
    // KEVNM gets exactly 16 characters, filling its field with no padding left. This checks that
    // the list copy keeps a full-width text intact.
    ASSERT_EQ(zusac_puthdr_zusac(a, "KSTNM", "ANMO", "KEVNM", "SIXTEEN CHARS OK", "NORID", 42L, "STLA",
                                 34.9, (char *)NULL),
              0);
    ItemList *tbl = NULL;
    ASSERT_EQ(zusac_header_2_tbl(a, &tbl), 0);
    // The list has one entry per header variable (133), starting with DELTA, which is held as a
    // double.
    ASSERT_EQ(list_count(tbl), 133);
    SacHeaderValue *v0 = (SacHeaderValue *)list_get(tbl, 0);
    EXPECT_STREQ(v0->name, "DELTA");
    EXPECT_EQ(v0->kind, SAC_VALUE_DOUBLE);
    // Passing a list that already exists frees it and builds a new one in its place, so the
    // pointer can be reused.
    ASSERT_EQ(zusac_header_2_tbl(a, &tbl), 0);  // the old list is freed and replaced
    // Writing every entry into a second image must reproduce the first header byte for byte, text
    // padding included.
    EXPECT_EQ(zusac_tbl_2_header(tbl, b), 0);
    EXPECT_EQ(memcmp(a->image->header, b->image->header, SAC_HEADER_SIZE), 0);
    // The entries are freed through zusac_free_header_tbl, then the list itself.
    list_free(tbl, zusac_free_header_tbl);
    zusac_free_zusac(a);
    zusac_free_zusac(b);
}

// A file written by the module, read field by field by an independent reader.
TEST(Zusac, WrittenFileMatchesTheFormatByteForByte)
{
    ZUSac *s = zusac_create(NULL, NULL);
    std::string path = tmp_path("w.sac");
    take_queue();
    // Writing an image with no samples is refused with a message, before any file is created.
    EXPECT_EQ(zusac_write_to_file_zusac(s, path.c_str()), -1);
    EXPECT_EQ(take_queue(), "zusac_write_to_file_zusac: No sac data samples to write.\n");

    float x[10] = {0.5f, -1.25f, 3e7f, -4e-6f, 5, 6, 7, 8, 9, 10};
    // 1300000000.25 is 2011 day 72 at 07:06:40.250, which gives NZMSEC 250 and B 0. Rate 40 gives
    // DELTA 0.025 and E = 9 × 0.025 = 0.225.
    ASSERT_EQ(zusac_putdata_zusac(s, 10, x, "D", 1300000000.25, 40.0), 0);
    ASSERT_EQ(zusac_puthdr_zusac(s, "KSTNM", "ABCDEFGHIJ", "KNETWK", "IU", "KEVNM", "a sixteen char n",
                                 "STLA", 34.9459, "NORID", 123456L, "LPSPOL", 1L, "IEVTYP", 40L,
                                 "USER9", -2.5, "KINST", "STS1", (char *)NULL),
              0);
    ASSERT_EQ(zusac_write_to_file_zusac(s, path.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // 672 bytes is the 632-byte header plus 10 samples × 4 bytes.
    EXPECT_EQ(st.st_size, 672);

    // The helper script reads the file itself and compares these fields and the samples. Fields
    // written earlier show their stored forms, such as KSTNM cut to 8 characters. Untouched fields
    // still show the null values.
    std::string want =
        "{\"NVHDR\":6,\"NPTS\":10,\"IFTYPE\":1,\"LEVEN\":1,\"IDEP\":6,\"IZTYPE\":9,"
        "\"NZYEAR\":2011,\"NZJDAY\":72,\"NZHOUR\":7,\"NZMIN\":6,\"NZSEC\":40,\"NZMSEC\":250,"
        "\"DELTA\":0.025,\"B\":0.0,\"E\":0.225,\"SCALE\":1.0,\"DEPMIN\":-1.25,\"DEPMAX\":3e7,"
        "\"STLA\":34.9459,\"NORID\":123456,\"LPSPOL\":1,\"IEVTYP\":40,\"USER9\":-2.5,\"USER0\":-12345.0,"
        "\"NEVID\":-12345,\"LCALDA\":0,\"KSTNM\":\"ABCDEFGH\",\"KNETWK\":\"IU\",\"KEVNM\":\"a sixteen char n\","
        "\"KINST\":\"STS1\",\"KHOLE\":\"-12345\",\"KDATRD\":\"-12345\","
        "\"_data\":[0.5,-1.25,3e7,-4e-6,5,6,7,8,9,10]}";
    // stderr is merged into the captured output, so an error from the script appears in the
    // failure message.
    std::string out = sh("/usr/bin/python3 " QV_SOURCE_DIR "/tests/lib/utility/zelkutil/sac_struct_check.py " +
                         path + " '" + want + "' 2>&1");
    // The test is skipped only when the interpreter itself is missing. A missing script or any
    // other error still fails.
    if (out.find("No such file") != std::string::npos && access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "/usr/bin/python3 is not available";
    EXPECT_EQ(out, "OK\n");

    // And back through the reader.
    char h[16];
    // Reading with tag "rt" registers the new image and writes its handle into h. It is freed
    // through that handle rather than directly.
    ZUSac *r = zusac_read_from_file_zusac(path.c_str(), "rt", h);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(memcmp(r->image->header, s->image->header, SAC_HEADER_SIZE), 0);
    EXPECT_EQ(r->image->nsamp, 10);
    EXPECT_EQ(memcmp(r->image->data, x, sizeof x), 0);
    EXPECT_EQ(zusac_free(h), 0);
    unlink(path.c_str());
    zusac_free_zusac(s);
}

// A write over an existing file refused part-way (a file-size limit inside
// the header and inside the samples, in a child with SIGXFSZ ignored) is
// said and leaves the old file whole; the next write is taken.
TEST(Zusac, WriteRefusedPartWayLeavesTheOldFile)
{
    ZUSac *s = zusac_create(NULL, NULL);
    std::vector<float> x(1000);
    for (size_t i = 0; i < x.size(); i++) x[i] = static_cast<float>(i);
    // The file on disk holds the 10-sample image, 672 bytes. The image is then changed to 1000
    // samples, 4632 bytes, so each write attempted below is larger than that file.
    ASSERT_EQ(zusac_putdata_zusac(s, 10, x.data(), "D", 0.0, 1.0), 0);
    std::string path = tmp_path("refused.sac");
    ASSERT_EQ(zusac_write_to_file_zusac(s, path.c_str()), 0);
    struct stat old;
    ASSERT_EQ(stat(path.c_str(), &old), 0);
    ASSERT_EQ(zusac_putdata_zusac(s, 1000, x.data(), "D", 0.0, 1.0), 0);
    // Limits 0 and 100 stop the write inside the header, 632 right after it, 633 one byte into the
    // samples and 3000 midway through them. All are below 4632, so each write must fail.
    for (rlim_t limit : {rlim_t(0), rlim_t(100), rlim_t(SAC_HEADER_SIZE), rlim_t(SAC_HEADER_SIZE + 1), rlim_t(3000)}) {
        SCOPED_TRACE(limit);
        // The limit and the signal setting apply only in the child. The child's exit code reports
        // whether the write returned -1.
        pid_t pid = fork();
        if (pid == 0) {
            // With SIGXFSZ ignored, going past the limit makes the write call fail with an error
            // instead of ending the process. This lets the module see and report the refusal.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl = {limit, limit};
            setrlimit(RLIMIT_FSIZE, &rl);
            _exit(zusac_write_to_file_zusac(s, path.c_str()) == -1 ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the refused write was not said";
        struct stat now;
        ASSERT_EQ(stat(path.c_str(), &now), 0);
        // The old file must keep both its size and its content (10 samples) after each refused
        // attempt.
        EXPECT_EQ(now.st_size, old.st_size);
        ZUSac *r = zusac_read_from_file_zusac(path.c_str(), NULL, NULL);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->image->nsamp, 10);
        zusac_free_zusac(r);
    }
    take_queue();
    // Without a limit the same image is written, and the file then holds all 1000 samples.
    ASSERT_EQ(zusac_write_to_file_zusac(s, path.c_str()), 0);
    ZUSac *r = zusac_read_from_file_zusac(path.c_str(), NULL, NULL);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->image->nsamp, 1000);
    zusac_free_zusac(r);
    unlink(path.c_str());
    zusac_free_zusac(s);
}

TEST(Zusac, ReadFileEdges)
{
    // NPTS 0: header only, no samples, file closed.
    ZUSac *s = zusac_create(NULL, NULL);
    float x[1] = {1};
    ASSERT_EQ(zusac_putdata_zusac(s, 1, x, "D", 0.0, 1.0), 0);
    // NPTS is set to 0 after putdata, so the written header claims no samples.
    ASSERT_EQ(zusac_put_int(s, "NPTS", 0), 0);
    std::string p0 = tmp_path("n0.sac");
    ASSERT_EQ(zusac_write_to_file_zusac(s, p0.c_str()), 0);
    // Each read below, successful or refused, must close its file, so the descriptor count has to
    // return to this value.
    int fds = open_fds();
    ZUSac *r = zusac_read_from_file_zusac(p0.c_str(), NULL, NULL);
    ASSERT_NE(r, nullptr);
    // With NPTS 0 the reader allocates no sample array and sets the count to 0.
    EXPECT_EQ(r->image->data, nullptr);
    EXPECT_EQ(r->image->nsamp, 0);
    EXPECT_EQ(open_fds(), fds);
    zusac_free_zusac(r);

    // Truncated data, wrong file type, short header, a header version other
    // than 6 in the host's own byte order: refused, nothing registered,
    // file closed.
    struct { const char *name; long npts; long iftype; long cut; const char *msg; long nvhdr; } cases[] = {
        {"short.sac", 5, 1, 0, "read(%s) error for data (read 4 bytes instead of 20 bytes).", 6},
        {"type.sac", 1, 2, 0, "sac file type from %s, 2, not supported.", 6},
        {"hdr.sac", 1, 1, 600, "read(%s) error for header (read 600 bytes instead of 632 bytes).", 6},
        {"v7.sac", 1, 1, 0, "sac header version from %s, 7, not supported.", 7},
        {"v0.sac", 1, 1, 0, "sac header version from %s, 0, not supported.", 0},
        {"vneg.sac", 1, 1, 0, "sac header version from %s, -12345, not supported.", -12345},
    };
    for (auto &c : cases) {
        std::string p = tmp_path(c.name);
        // The header claims NPTS samples but the image stores one. For "short.sac" the file
        // therefore holds 4 data bytes where the header asks for 5 × 4 = 20.
        ASSERT_EQ(zusac_put_int(s, "NPTS", c.npts), 0);
        ASSERT_EQ(zusac_put_int(s, "IFTYPE", c.iftype), 0);
        ASSERT_EQ(zusac_put_int(s, "NVHDR", c.nvhdr), 0);
        ASSERT_EQ(zusac_write_to_file_zusac(s, p.c_str()), 0);
        // A cut of 0 means the file is left whole. The 600-byte cut leaves the header 32 bytes
        // short of 632.
        if (c.cut) { ASSERT_EQ(truncate(p.c_str(), c.cut), 0); }
        take_queue();
        char h[16] = "";
        // When a read fails, nothing is registered and h stays empty, so looking it up finds
        // nothing.
        EXPECT_EQ(zusac_read_from_file_zusac(p.c_str(), "edge", h), nullptr);
        char msg[256];
        // Each pattern is filled in with the path and searched for within the queued text, which
        // may carry a function-name prefix.
        snprintf(msg, sizeof msg, c.msg, p.c_str());
        EXPECT_NE(take_queue().find(msg), std::string::npos) << msg;
        EXPECT_EQ(open_fds(), fds);
        EXPECT_EQ(zusac_get_zusac(h), nullptr);
        take_queue();
        unlink(p.c_str());
    }
    unlink(p0.c_str());
    zusac_free_zusac(s);
}

TEST(Zusac, RealFiles)
{
    // These files are not part of the source tree, so the test is skipped when they are absent.
    if (!have_shared_data()) GTEST_SKIP() << "shared test data not found at " QV_SHARED_DATA;
    ZUSac *s = zusac_read_from_file_zusac(QV_SHARED_DATA "/sac/test.sac", NULL, NULL);
    ASSERT_NE(s, nullptr) << take_queue();
    long npts, nzyear, nzjday;
    double delta, b, e;
    char kstnm[9], kevnm[17], kcmpnm[9];
    ASSERT_EQ(zusac_gethdr_zusac(s, "NPTS", &npts, "NZYEAR", &nzyear, "NZJDAY", &nzjday, "DELTA", &delta,
                                 "B", &b, "E", &e, "KSTNM", kstnm, "KEVNM", kevnm, "KCMPNM", kcmpnm,
                                 (char *)NULL),
              0);
    EXPECT_EQ(npts, 100);
    EXPECT_EQ(nzyear, 1978);
    EXPECT_EQ(nzjday, 199);
    EXPECT_EQ(delta, 1.0);
    EXPECT_EQ(b, 10.0);
    EXPECT_EQ(e, 109.0);
    EXPECT_STREQ(kstnm, "STA");
    EXPECT_STREQ(kevnm, "FUNCGEN: SINE");
    EXPECT_STREQ(kcmpnm, "Q");
    int n;
    double ts, sr;
    float *data = NULL;
    char seg[4];
    ASSERT_EQ(zusac_getdata_zusac(s, &n, &ts, &sr, &data, seg), 0);
    ASSERT_EQ(n, 100);
    EXPECT_EQ(sr, 1.0);
    // The start time is the reference time (1978 day 199, 08:00:00) plus B, which is 10 s.
    EXPECT_EQ(ts, time_join(1978, 199, 8, 0, 0.0) + 10.0);
    // A sine of period 20 samples, starting at 0.
    for (int i = 0; i < 100; i++) EXPECT_NEAR(data[i], -sin(M_PI * i / 10.0), 1e-4) << i;
    free(data);
    zusac_free_zusac(s);

    // The byte-swapped copy is refused (no swapping), with the version message.
    take_queue();
    // The version 6, with its four bytes reversed, reads as 6 × 2^24 = 100663296. The reader does
    // no swapping, so it refuses the file on that value.
    EXPECT_EQ(zusac_read_from_file_zusac(QV_SHARED_DATA "/sac/test.sac.swap", NULL, NULL), nullptr);
    std::string q = take_queue();
    EXPECT_NE(q.find("zusac_read_from_file_zusac: sac header version from " QV_SHARED_DATA
                     "/sac/test.sac.swap, 100663296, not supported."),
              std::string::npos)
        << q;

    // Texts with NUL bytes inside end at the first NUL.
    s = zusac_read_from_file_zusac(QV_SHARED_DATA "/sac/null_terminated.sac", NULL, NULL);
    // The text fields in this file hold NUL bytes before their end, and each getter stops at the
    // first one.
    ASSERT_NE(s, nullptr);
    char knetwk[9];
    ASSERT_EQ(zusac_gethdr_zusac(s, "KSTNM", kstnm, "KCMPNM", kcmpnm, "KNETWK", knetwk, "NPTS", &npts,
                                 (char *)NULL),
              0);
    EXPECT_STREQ(kstnm, "PIN1");
    EXPECT_STREQ(kcmpnm, "LYE");
    EXPECT_STREQ(knetwk, "GD");
    EXPECT_EQ(npts, 10);
    // image->data is the array of floats as read from the file, indexed directly.
    EXPECT_EQ(s->image->data[0], -22859.0f);
    EXPECT_EQ(s->image->data[4], -23875.0f);
    zusac_free_zusac(s);
}

namespace {

// The fixture builds a trace table, a temporary css3.0 database and a cursor on its origin table,
// and frees the first two on destruction.
struct EventTables {
    DbCursor tr, db, origin;
    EventTables()
    {
        tr = trace_new();
        db = db_temporary("css3.0");
        origin = db_locate(db, NULL, "origin", NULL, NULL);
    }
    ~EventTables()
    {
        trace_free_table(tr);
        db_close(db);
    }
    // Gives -1 if the record count cannot be read, so a failed lookup never matches a real count.
    long count(DbCursor c)
    {
        long n = -1;
        db_get_property(c, DB_PROP_RECORD_COUNT, &n);
        return n;
    }
};

}  // namespace

TEST(Zusac, EventRoundTrip)
{
    EventTables t;
    ASSERT_GE(t.tr.table, 0);
    ASSERT_GE(t.origin.table, 0);
    // A channel of the form "BHZ_00" is split into KCMPNM "BHZ" and KHOLE "00". Without the
    // suffix, KHOLE keeps its null text.
    struct { const char *chan; const char *khole; } cases[] = {{"BHZ_00", "00"}, {"BHZ", "-12345"}};
    for (auto &c : cases) {
        float *samples = (float *)malloc(4 * 50);
        for (int i = 0; i < 50; i++) samples[i] = (float)i * 0.5f;
        DbCursor row = t.tr;
        row.record = db_add_values(t.tr, NULL, "sta", "ANMO", "chan", c.chan, "net", "IU", "segtype", "V",
                                   "data", (void *)samples, "time", 1300000010.0, "nsamp", 50L,
                                   "samprate", 20.0, "lat", 34.9459, "lon", -106.4572, "elev", 1.0,
                                   "edepth", 0.1, "hang", 0.0, "vang", 0.0, (char *)NULL);
        ASSERT_GE(row.record, 0);
        DbCursor org = t.origin;
        org.record = db_add_values(t.origin, NULL, "time", 1300000000.0, "lat", 38.3, "lon", 142.4,
                                   "depth", 29.0, "orid", 17L, (char *)NULL);
        ASSERT_GE(org.record, 0);
        ZUSac *s = zusac_create(NULL, NULL);
        ASSERT_EQ(zusac_putevent_zusac(s, row, org), 0) << take_queue();
        char comp[9], hole[9];
        double stel, stdp, o, evdp, gcarc, dist, az, baz;
        long norid;
        ASSERT_EQ(zusac_gethdr_zusac(s, "KCMPNM", comp, "KHOLE", hole, "STEL", &stel, "STDP", &stdp, "O", &o,
                                     "EVDP", &evdp, "GCARC", &gcarc, "DIST", &dist, "AZ", &az, "BAZ", &baz,
                                     "NORID", &norid, (char *)NULL),
                  0);
        EXPECT_STREQ(comp, "BHZ");
        EXPECT_STREQ(hole, c.khole);
        // Station elevation 1 and emplacement depth 0.1 become 1000 and 100, so the header holds
        // 1000 times the row values. O is the origin time minus the trace start, 1300000000 -
        // 1300000010 = -10. EVDP is depth 29 × 1000.
        EXPECT_EQ(stel, 1000.0);
        EXPECT_NEAR(stdp, 100.0, 1e-4);
        EXPECT_EQ(o, -10.0);
        EXPECT_EQ(evdp, 29000.0);
        EXPECT_EQ(norid, 17);
        const double r = M_PI / 180;
        double dd, a1, a2;
        // geo_distance takes radians. From the station toward the event it gives the arc and the
        // azimuth that BAZ must match; from the event toward the station, the azimuth that AZ must
        // match.
        geo_distance(34.9459 * r, -106.4572 * r, 38.3 * r, 142.4 * r, &dd, &a1);
        geo_distance(38.3 * r, 142.4 * r, 34.9459 * r, -106.4572 * r, NULL, &a2);
        EXPECT_NEAR(gcarc, dd / r, 1e-4);
        EXPECT_NEAR(baz, a1 / r, 1e-3);
        EXPECT_NEAR(az, a2 / r, 1e-3);
        // DIST is GCARC converted from degrees to kilometres.
        EXPECT_NEAR(dist, geo_deg_to_km(dd / r), 0.01);

        DbCursor tr2 = t.tr, or2 = t.origin;
        // getevent adds one trace row and one origin row and points the two cursors at them.
        ASSERT_EQ(zusac_getevent_zusac(s, &tr2, &or2), 0) << take_queue();
        char sta[16], chan[16], net[16], seg[4];
        double time, rate, elev, edepth, otime, depth;
        long nsamp;
        void *data;
        ASSERT_EQ(db_get_values(tr2, NULL, "sta", sta, "chan", chan, "net", net, "segtype", seg, "time", &time,
                                "samprate", &rate, "nsamp", &nsamp, "elev", &elev, "edepth", &edepth, "data",
                                &data, (char *)NULL),
                  0);
        EXPECT_STREQ(sta, "ANMO");
        EXPECT_STREQ(chan, c.chan);
        EXPECT_STREQ(net, "IU");
        EXPECT_STREQ(seg, "V");
        EXPECT_NEAR(time, 1300000010.0, 1e-4);
        EXPECT_NEAR(rate, 20.0, 1e-4);
        EXPECT_EQ(nsamp, 50);
        EXPECT_NEAR(elev, 1.0, 1e-9);
        EXPECT_NEAR(edepth, 0.1, 1e-6);
        ASSERT_NE(data, nullptr);
        // The samples in the new trace row equal the input bytes, so they survived the round trip
        // through the header and back.
        EXPECT_EQ(memcmp(data, samples, 200), 0);
        ASSERT_EQ(db_get_values(or2, NULL, "time", &otime, "depth", &depth, (char *)NULL), 0);
        EXPECT_NEAR(otime, 1300000000.0, 1e-4);
        EXPECT_NEAR(depth, 29.0, 1e-6);
        zusac_free_zusac(s);
    }
}

// A failed origin row takes the trace row back: no half event is left.
TEST(Zusac, GetEventFailureLeavesNoRow)
{
    EventTables t;
    ZUSac *s = zusac_create(NULL, NULL);
    float x[4] = {1, 2, 3, 4};
    ASSERT_EQ(zusac_putdata_zusac(s, 4, x, "D", 1e9, 1.0), 0);
    ASSERT_EQ(zusac_puthdr_zusac(s, "KSTNM", "AAA", "KCMPNM", "BHZ", (char *)NULL), 0);
    long before = t.count(t.tr);
    DbCursor tr = t.tr, bad = t.origin;
    // An invalid origin table makes the origin row fail after the trace row was added. getevent
    // must then delete that trace row, so the trace count stays where it was.
    bad.table = DB_INVALID;
    take_queue();
    EXPECT_EQ(zusac_getevent_zusac(s, &tr, &bad), -1);
    EXPECT_NE(take_queue().find("zusac_getevent_zusac: db_add_values(dborigin) error.\n"), std::string::npos);
    EXPECT_EQ(t.count(t.tr), before);
    // The cursors were not pointed at anything.
    EXPECT_EQ(tr.record, t.tr.record);

    // A value the origin table cannot hold (a depth that overflows its field).
    ASSERT_EQ(zusac_put_float(s, "EVDP", 3e15), 0);
    DbCursor org = t.origin;
    take_queue();
    long obefore = t.count(t.origin);
    EXPECT_EQ(zusac_getevent_zusac(s, &tr, &org), -1);
    take_queue();
    EXPECT_EQ(t.count(t.tr), before);
    EXPECT_EQ(t.count(t.origin), obefore);
    zusac_free_zusac(s);
}
