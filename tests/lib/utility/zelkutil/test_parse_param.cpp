/*
 * Tests parse_param and parse_param_bounded against one parameter text that the fixture parses
 * afresh for each test. It covers integers at and past their widths, booleans, numbers, strings,
 * tables and arrays, missing or mismatched keys, and the rule that a buffer needs its size. It
 * then tests pf2struc, which fills a record through member offsets, and splitlist, splitlistc and
 * freeargs. Every failure is checked through the exact text that take_queue returns, so a change
 * of wording in a message breaks these tests.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "parse_param.h"
#include "queue_text.h"

namespace {

// Each key serves one case. t3 has no value and yields the empty text, as BoundedBuffer shows. t4
// "falsehood" and t1 "00" count as true, while f6 "0" and the spelled-out forms count as false. So
// a value is false only when it matches one of those forms as a whole word, not when it merely
// starts with one.
const char *const kParams = R"(hex 0x1f
trail 12abc
word abc
big 70000
negative -5
pi 3.25
name hello world
f1 false
f2 FALSE
f3 No
f4 n
f5 F
f6 0
t1 00
t2 yes
t3
t4 falsehood
tbl &Tbl{
one
two
}
arr &Arr{
k v
}
)";

class ParseParam : public ::testing::Test {
protected:
    // The queue is cleared before parsing, so leftovers from an earlier test cannot reach this
    // test's exact message checks.
    void SetUp() override
    {
        take_queue();
        ASSERT_EQ(param_parse_text(kParams, &params), 0);
    }
    void TearDown() override
    {
        param_free(params);
        take_queue();
    }
    // Returns the raw entry, or null when the key is absent, so tests can compare it with the
    // pointers parse_param hands back.
    ParamSet *node(const char *key)
    {
        ParamSet *n = nullptr;
        param_get(params, key, &n);
        return n;
    }
    ParamSet *params = nullptr;
};

TEST_F(ParseParam, Integers)
{
    struct Case {
        const char *key;
        long expected;
    };
    // "0x1f" giving 31 shows that a base prefix is honoured. "12abc" giving 12 shows that trailing
    // text is ignored once digits were read. Each value is read both as an int and as a short.
    for (const Case &c : {Case{"hex", 31}, Case{"trail", 12}, Case{"negative", -5}}) {
        int i = 0;
        EXPECT_EQ(parse_param(params, (char *)c.key, PARSE_INT, 1, &i), 0) << c.key;
        EXPECT_EQ(i, c.expected) << c.key;
        short s = 0;
        EXPECT_EQ(parse_param(params, (char *)c.key, PARSE_SHORT, 1, &s), 0) << c.key;
        EXPECT_EQ(s, c.expected) << c.key;
    }
    EXPECT_EQ(take_queue(), "");

    // A value that does not fit the target is refused (what would stay of
    // it, its low 16 bits, is a number nobody wrote); the target is left.
    short s = 0;
    EXPECT_EQ(parse_param(params, (char *)"big", PARSE_SHORT, 1, &s), -1);
    EXPECT_EQ(s, 0);
    // The refusal names the key, the value as written and the range of the target type.
    EXPECT_EQ(take_queue(), "parse_param: value '70000' of big does not fit a short (-32768 to 32767).\n");

    for (int type : {PARSE_INT, PARSE_SHORT}) {
        long target = 77; // wide enough for both; must stay untouched
        // No system call failed: an error number left over from an
        // earlier call adds nothing to the messages.
        errno = ENOENT;
        EXPECT_EQ(parse_param(params, (char *)"word", type, 0, &target), -1);
        EXPECT_EQ(target, 77);
        // The message carries no system error text, even though errno was set beforehand.
        EXPECT_EQ(take_queue(), "parse_param: strtol(abc) error.\n"
                                "parse_param: Unable to parse integer value for word.\n");
    }
}

// Every integer target at and past the ends of its width, and past those
// of long: what fits is stored, what does not is refused with a message
// naming the key and the value, and the target is left as it was.
TEST(ParseParamWidths, IntegersPastTheirWidthAreRefused)
{
    // One hundred thousand nines overflow even a long. The message then quotes only the first 40
    // characters followed by "...".
    const std::string digits(100000, '9');
    // Worked cases: "0x10000" (65536) is one past what a short can hold. "4294967299" is 2^32 + 3,
    // whose low 32 bits would give 3 if it were wrapped rather than refused. "0x7fffffff rows"
    // fits, because the text after the number is ignored.
    struct Case {
        const char *text;
        int type;
        bool fits;
        long stored;
    } cases[] = {
        {"32767", PARSE_SHORT, true, 32767},
        {"-32768", PARSE_SHORT, true, -32768},
        {"0x7fff", PARSE_SHORT, true, 32767},
        {"32768", PARSE_SHORT, false, 0},
        {"-32769", PARSE_SHORT, false, 0},
        {"70000", PARSE_SHORT, false, 0},
        {"0x10000", PARSE_SHORT, false, 0},
        {"2147483647", PARSE_INT, true, 2147483647},
        {"-2147483648", PARSE_INT, true, -2147483647L - 1},
        {"0x7fffffff rows", PARSE_INT, true, 2147483647},
        {"2147483648", PARSE_INT, false, 0},
        {"-2147483649", PARSE_INT, false, 0},
        {"4294967299", PARSE_INT, false, 0},
        {"99999999999", PARSE_INT, false, 0},
        {"0x80000000", PARSE_INT, false, 0},
        {"9223372036854775808", PARSE_INT, false, 0},
        {"-9223372036854775809", PARSE_SHORT, false, 0},
        {digits.c_str(), PARSE_INT, false, 0},
        {digits.c_str(), PARSE_SHORT, false, 0},
    };
    for (const Case &c : cases) {
        std::string shown = std::string(c.text).substr(0, 30);
        ParamSet *set = param_new(PARAM_ASSOC);
        param_set(set, "nrows", param_new_string(c.text));
        take_queue();
        // The union is zeroed through its long member. A refusal must leave target.all at 0, which
        // proves that not even the low bytes were written. A value that fits is read back through
        // the member of its own type.
        union {
            long all;
            int i;
            short s;
        } target;
        target.all = 0;  // wide enough for both; zero where nothing is stored
        int rc = parse_param(set, (char *)"nrows", c.type, 1, &target);
        std::string queued = take_queue();
        if (c.fits) {
            EXPECT_EQ(rc, 0) << shown << queued;
            long got = c.type == PARSE_SHORT ? target.s : target.i;
            EXPECT_EQ(got, c.stored) << shown;
            EXPECT_EQ(queued, "") << shown;
        } else {
            EXPECT_EQ(rc, -1) << shown;
            EXPECT_EQ(target.all, 0) << shown;
            std::string width = c.type == PARSE_SHORT ? "a short (-32768 to 32767)" : "an int (-2147483648 to 2147483647)";
            // Mirrors the cut that parse_param applies in its message: a value longer than 40
            // characters is shown as its first 40 characters plus "...".
            std::string value = strlen(c.text) > 40 ? std::string(c.text, 40) + "..." : std::string(c.text);
            EXPECT_EQ(queued, "parse_param: value '" + value + "' of nrows does not fit " + width + ".\n") << shown;
        }
        param_free(set);
    }
}

TEST_F(ParseParam, Booleans)
{
    for (const char *key : {"f1", "f2", "f3", "f4", "f5", "f6"}) {
        // The target starts at 7, so a stored 0 proves the false forms were both recognised and
        // written.
        int b = 7;
        EXPECT_EQ(parse_param(params, (char *)key, PARSE_BOOLEAN, 1, &b), 0) << key;
        EXPECT_EQ(b, 0) << key;
    }
    for (const char *key : {"t1", "t2", "t3", "t4"}) {
        // Covers "00", "yes", the empty value and "falsehood", all of which must store 1.
        int b = 7;
        EXPECT_EQ(parse_param(params, (char *)key, PARSE_BOOLEAN, 1, &b), 0) << key;
        EXPECT_EQ(b, 1) << key;
    }
}

TEST_F(ParseParam, NumbersAndStrings)
{
    double d = 0;
    float f = 0;
    EXPECT_EQ(parse_param(params, (char *)"pi", PARSE_DOUBLE, 1, &d), 0);
    EXPECT_EQ(parse_param(params, (char *)"pi", PARSE_FLOAT, 1, &f), 0);
    EXPECT_EQ(d, 3.25);
    EXPECT_EQ(f, 3.25f);

    char *s = nullptr;
    EXPECT_EQ(parse_param(params, (char *)"name", PARSE_STRING, 1, &s), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "hello world");
    // PARSE_STRING hands back a new copy that the caller owns and must free; it is not the text
    // held inside the set.
    EXPECT_NE(s, node("name")->value.string) << "the caller gets a copy of its own";
    free(s);
}

TEST_F(ParseParam, ListsAndArrays)
{
    void *p = nullptr;
    // For a table, PARSE_LIST yields the list held by the set and PARSE_LIST_VALUE yields the
    // entry itself; neither is a copy. PARSE_LIST_COPY builds a new list that the caller frees.
    // The three assoc types mirror these for an array.
    EXPECT_EQ(parse_param(params, (char *)"tbl", PARSE_LIST, 1, &p), 0);
    EXPECT_EQ(p, node("tbl")->value.list);
    EXPECT_EQ(parse_param(params, (char *)"tbl", PARSE_LIST_VALUE, 1, &p), 0);
    EXPECT_EQ(p, node("tbl"));
    ItemList *list = nullptr;
    EXPECT_EQ(parse_param(params, (char *)"tbl", PARSE_LIST_COPY, 1, &list), 0);
    ASSERT_EQ(list_count(list), 2);
    EXPECT_STREQ((const char *)list_get(list, 0), "one");
    EXPECT_STREQ((const char *)list_get(list, 1), "two");
    list_free(list, nullptr);

    EXPECT_EQ(parse_param(params, (char *)"arr", PARSE_ASSOC, 1, &p), 0);
    EXPECT_EQ(p, node("arr")->value.assoc);
    EXPECT_EQ(parse_param(params, (char *)"arr", PARSE_ASSOC_VALUE, 1, &p), 0);
    EXPECT_EQ(p, node("arr"));
    AssocArray *arr = nullptr;
    EXPECT_EQ(parse_param(params, (char *)"arr", PARSE_ASSOC_COPY, 1, &arr), 0);
    EXPECT_STREQ((const char *)assoc_get(arr, "k"), "v");
    assoc_free(arr, nullptr);
    EXPECT_EQ(take_queue(), "");
}

TEST_F(ParseParam, MissingOrWrongKind)
{
    struct Case {
        const char *key;
        int type;
        const char *message;
    };
    // A key that exists but holds another kind is reported exactly like an absent one. The noun in
    // the message, "parameter", "table" or "array", follows the type that was asked for, not what
    // the set holds.
    const Case cases[] = {
        {"tbl", PARSE_STRING, "parse_param: Cannot find 'tbl' parameter.\n"},
        {"arr", PARSE_BOOLEAN, "parse_param: Cannot find 'arr' parameter.\n"},
        {"absent", PARSE_INT, "parse_param: Cannot find 'absent' parameter.\n"},
        {"name", PARSE_LIST, "parse_param: Cannot find 'name' table.\n"},
        {"arr", PARSE_LIST_COPY, "parse_param: Cannot find 'arr' table.\n"},
        {"tbl", PARSE_ASSOC, "parse_param: Cannot find 'tbl' array.\n"},
        {"absent", PARSE_ASSOC_VALUE, "parse_param: Cannot find 'absent' array.\n"},
    };
    for (const Case &c : cases) {
        // The address of the cases array is used as a sentinel; nothing may overwrite it on
        // failure, nor when the key is not required.
        void *target = (void *)&cases; // a sentinel that must survive
        EXPECT_EQ(parse_param(params, (char *)c.key, c.type, 1, &target), -1) << c.key;
        EXPECT_EQ(take_queue(), c.message);
        EXPECT_EQ(target, (void *)&cases);
        // Not required: no failure, nothing stored.
        EXPECT_EQ(parse_param(params, (char *)c.key, c.type, 0, &target), 0) << c.key;
        EXPECT_EQ(take_queue(), "");
        EXPECT_EQ(target, (void *)&cases);
    }
}

TEST_F(ParseParam, IllegalTypeFailsEvenWhenNotRequired)
{
    // -1 and 13 lie outside the accepted types. The type check fails before the required flag is
    // consulted, so even an optional lookup fails.
    for (int type : {-1, 13}) {
        int target = 0;
        EXPECT_EQ(parse_param(params, (char *)"hex", type, 0, &target), -1);
        EXPECT_EQ(take_queue(), "parse_param: Illegal type value.\n");
    }
}

TEST_F(ParseParam, BufferNeedsItsSize)
{
    char buf[32];
    strcpy(buf, "untouched");
    // Plain parse_param has no size to bound the copy with. It refuses PARSE_BUFFER before looking
    // up the key, so an absent key fails the same way.
    for (const char *key : {"name", "absent"}) {
        EXPECT_EQ(parse_param(params, (char *)key, PARSE_BUFFER, 0, buf), -1) << key;
        EXPECT_EQ(take_queue(), "parse_param: PARSE_BUFFER needs the buffer size.\n");
        EXPECT_STREQ(buf, "untouched");
    }
}

TEST_F(ParseParam, BoundedBuffer)
{
    const std::string value = "hello world"; // 11 characters
    char buf[32];

    memset(buf, 'x', sizeof buf);
    // A size of 12 holds the 11 characters plus the terminator. buf[12] keeps its 'x', which shows
    // nothing was written past the size given.
    EXPECT_EQ(parse_param_bounded(params, (char *)"name", PARSE_BUFFER, 1, buf, value.size() + 1), 0);
    EXPECT_EQ(std::string(buf), value);
    EXPECT_EQ(buf[value.size() + 1], 'x') << "nothing written past the buffer";
    EXPECT_EQ(take_queue(), "");

    // One byte short: cut to what fits, terminated, and reported.
    memset(buf, 'x', sizeof buf);
    // A size of 11 leaves room for 10 characters and the terminator, so buf holds "hello worl" and
    // buf[11] stays 'x'. The call still returns -1 and queues a message.
    EXPECT_EQ(parse_param_bounded(params, (char *)"name", PARSE_BUFFER, 1, buf, value.size()), -1);
    EXPECT_EQ(std::string(buf), value.substr(0, value.size() - 1));
    EXPECT_EQ(buf[value.size()], 'x');
    EXPECT_EQ(take_queue(), "parse_param: value of 'name' too long for its buffer.\n");

    // No room even for the terminator: nothing is written.
    memset(buf, 'x', sizeof buf);
    // t3 is the empty value, yet a size of 0 leaves no room even for the terminator.
    EXPECT_EQ(parse_param_bounded(params, (char *)"t3", PARSE_BUFFER, 1, buf, 0), -1);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(take_queue(), "parse_param: value of 't3' too long for its buffer.\n");

    // The empty text fits in one byte.
    EXPECT_EQ(parse_param_bounded(params, (char *)"t3", PARSE_BUFFER, 1, buf, 1), 0);
    EXPECT_EQ(buf[0], '\0');

    // Absent and not required: untouched; other types ignore the size.
    strcpy(buf, "kept");
    EXPECT_EQ(parse_param_bounded(params, (char *)"absent", PARSE_BUFFER, 0, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "kept");
    int i = 0;
    // For any type other than PARSE_BUFFER the size is ignored, so 0 does no harm here.
    EXPECT_EQ(parse_param_bounded(params, (char *)"hex", PARSE_INT, 1, &i, 0), 0);
    EXPECT_EQ(i, 31);
    EXPECT_EQ(take_queue(), "");
}

// The record pf2struc fills. Each member is reached through its offset from the record's start, so
// the member types must match the item types.
struct Record {
    int i;
    double d;
    char *s;
    int b;
    int last;
};

TEST_F(ParseParam, Pf2strucFillsARecordAndStopsAtTheFirstFailure)
{
    ParseParamItem good[] = {
        {(char *)"hex", PARSE_INT, 1, (int)offsetof(Record, i)},
        {(char *)"pi", PARSE_DOUBLE, 1, (int)offsetof(Record, d)},
        {(char *)"name", PARSE_STRING, 1, (int)offsetof(Record, s)},
        {(char *)"f1", PARSE_BOOLEAN, 1, (int)offsetof(Record, b)},
        {(char *)"absent", PARSE_INT, 0, (int)offsetof(Record, last)},
    };
    // b starts at 9 and last at 42 as sentinels. f1 overwrites b with 0, while the optional absent
    // key leaves last at 42.
    Record r{0, 0.0, nullptr, 9, 42};
    EXPECT_EQ(pf2struc(params, 5, good, (char *)&r), 0);
    EXPECT_EQ(r.i, 31);
    EXPECT_EQ(r.d, 3.25);
    ASSERT_NE(r.s, nullptr);
    EXPECT_STREQ(r.s, "hello world");
    EXPECT_EQ(r.b, 0);
    EXPECT_EQ(r.last, 42);
    free(r.s);
    EXPECT_EQ(take_queue(), "");

    ParseParamItem bad[] = {
        {(char *)"hex", PARSE_INT, 1, (int)offsetof(Record, i)},
        {(char *)"word", PARSE_INT, 1, (int)offsetof(Record, b)},
        {(char *)"negative", PARSE_INT, 1, (int)offsetof(Record, last)},
    };
    r = Record{0, 0.0, nullptr, 9, 42};
    // The second item fails. The first item keeps what it stored, and pf2struc returns -1 without
    // reaching the third item. It adds its own line after parse_param's two lines.
    EXPECT_EQ(pf2struc(params, 3, bad, (char *)&r), -1);
    EXPECT_EQ(r.i, 31) << "earlier items stay filled";
    EXPECT_EQ(r.b, 9);
    EXPECT_EQ(r.last, 42) << "later items are not reached";
    EXPECT_EQ(take_queue(), "parse_param: strtol(abc) error.\n"
                            "parse_param: Unable to parse integer value for word.\n"
                            "pf2struc: parse_param(word) error.\n");

    // A table entry cannot say how big a buffer is.
    ParseParamItem buffer[] = {{(char *)"name", PARSE_BUFFER, 0, 0}};
    char text[64] = "";
    // A table entry carries no buffer size, so PARSE_BUFFER fails through pf2struc as well, and
    // the failure is reported by both functions.
    EXPECT_EQ(pf2struc(params, 1, buffer, text), -1);
    EXPECT_EQ(take_queue(), "parse_param: PARSE_BUFFER needs the buffer size.\n"
                            "pf2struc: parse_param(name) error.\n");
}

// Copies the argument vector into strings so a whole split can be compared with one EXPECT_EQ.
std::vector<std::string> words(int argc, char **argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

TEST(SplitList, CutsAtRunsOfDelimiters)
{
    using W = std::vector<std::string>;
    struct Case {
        const char *text;
        const char *delimiters; // nullptr: splitlist
        W expected;
    };
    // Plain splitlist cuts at runs of spaces and tabs only, so commas and semicolons stay inside
    // words. splitlistc cuts at the given delimiters and skips empty fields at the ends and
    // between runs.
    const Case cases[] = {
        {"  alpha  beta\tgamma  ", nullptr, W{"alpha", "beta", "gamma"}},
        {"\t one\t\t two ", nullptr, W{"one", "two"}},
        {"single", nullptr, W{"single"}},
        {"a,b;c", nullptr, W{"a,b;c"}},
        {",,a,,b;;c;", ",;", W{"a", "b", "c"}},
        {"a b", ",", W{"a b"}},
    };
    for (const Case &c : cases) {
        std::string text = c.text;
        int argc = -1;
        char **argv = nullptr;
        int rc = c.delimiters ? splitlistc(&text[0], &argc, &argv, c.delimiters)
                              : splitlist(&text[0], &argc, &argv);
        EXPECT_EQ(rc, 0) << c.text;
        ASSERT_NE(argv, nullptr) << c.text;
        EXPECT_EQ(words(argc, argv), c.expected) << c.text;
        EXPECT_EQ(text, c.text) << "the text itself is left alone";
        // freeargs releases each word and the vector itself.
        freeargs(argc, argv);
    }
}

// No text (or no delimiters, or nowhere to put the words) is refused with
// a message, never followed.
TEST(SplitList, NullArgumentsAreRefused)
{
    take_queue();
    int argc = 5;
    // argc starts at 5 and argv at a non-null address, so the check that both come back as 0 and
    // null proves the refusal reset them.
    char **argv = reinterpret_cast<char **>(&argc);
    EXPECT_EQ(splitlist(nullptr, &argc, &argv), -1);
    EXPECT_EQ(argc, 0);
    EXPECT_EQ(argv, nullptr);
    EXPECT_EQ(take_queue(), "splitlist: no text to split.\n");
    char text[] = "a b";
    // With no text or no delimiters, argv is still set to null, and each refusal queues its own
    // line, checked in order at 775.
    EXPECT_EQ(splitlistc(nullptr, &argc, &argv, ","), -1);
    EXPECT_EQ(splitlistc(text, &argc, &argv, nullptr), -1);
    EXPECT_EQ(argv, nullptr);
    EXPECT_EQ(splitlist(text, nullptr, &argv), -1);
    EXPECT_EQ(splitlist(text, &argc, nullptr), -1);
    EXPECT_EQ(take_queue(), "splitlist: no text to split.\nsplitlist: no delimiters.\n"
                            "splitlist: no place for the words.\nsplitlist: no place for the words.\n");
}

TEST(SplitList, NoWordsGiveAnEmptyVector)
{
    for (const char *text : {"", " ", " \t \t"}) {
        std::string t = text;
        int argc = -1;
        // argv is preset to a non-null value. Input with no words must give a count of 0 and a
        // null vector, not an empty allocation.
        char **argv = (char **)&argc;
        EXPECT_EQ(splitlist(&t[0], &argc, &argv), 0);
        EXPECT_EQ(argc, 0);
        EXPECT_EQ(argv, nullptr);
    }
    // Freeing an empty vector with a null pointer is accepted.
    freeargs(0, nullptr);
    // Missing entries are skipped.
    char **argv = (char **)malloc(2 * sizeof(char *));
    argv[0] = nullptr;
    argv[1] = strdup("x");
    freeargs(2, argv);
}

} // namespace
