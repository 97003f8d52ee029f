// Parameter sets: parsing, lookups, rendering round trips and files.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "basekit.h"

namespace {

// Owns one ParamSet and hands it to param_free when the scope ends, so an ASSERT that returns
// early still releases the tree. Copying is deleted so the set is freed exactly once. A
// default-constructed holder keeps null, which param_free accepts, as NewSetDupFree checks.
struct SetPtr {
    ParamSet *set = nullptr;
    SetPtr() = default;
    explicit SetPtr(ParamSet *s) : set(s) {}
    SetPtr(const SetPtr &) = delete;
    SetPtr &operator=(const SetPtr &) = delete;
    ~SetPtr() { param_free(set); }
    ParamSet *get() const { return set; }
};

// Turns a malloc'd string returned by the library into a std::string and frees the original. A
// null result becomes "<null>", so a failed render shows up as a readable mismatch in EXPECT_EQ
// instead of a crash.
std::string take_text(char *text)
{
    std::string s = text ? text : "<null>";
    free(text);
    return s;
}

// Wraps text in double quotes and escapes tab, newline, carriage return, quote and backslash, so
// the same text always gives the same picture. For example, the value a<TAB>b prints as "a\tb"
// with a literal backslash and t. Other bytes, such as \v, are copied unchanged.
std::string quoted(const char *s)
{
    std::string out = "\"";
    for (const char *p = s; *p; p++) {
        switch (*p) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default: out += *p;
        }
    }
    return out + "\"";
}

// A compact, unambiguous picture of a tree: strings quoted, lists in [],
// arrays in {} with their keys in order.
std::string describe(const ParamSet *node)
{
    // A null node gets its own marker, so comparing describe() of a missing node with an expected
    // tree fails instead of dereferencing null.
    if (node == nullptr) return "<null>";
    std::string out;
    switch (node->kind) {
    case PARAM_STRING:
        return quoted(node->value.string);
    // List items are kept in insertion order and stored as untyped pointers, so each item is cast
    // back to ParamSet before it is described recursively.
    case PARAM_LIST: {
        out = "[";
        for (long i = 0; i < list_count(node->value.list); i++) {
            if (i) out += ", ";
            out += describe(static_cast<ParamSet *>(list_get(node->value.list, i)));
        }
        return out + "]";
    }
    // Keys come from assoc_keys, which KeysInByteOrder shows are sorted by byte, so two arrays
    // with equal contents describe the same whatever order their keys were set in. For example, "a
    // 1\nb 2\na 3" gives {a="3", b="2"}.
    case PARAM_ASSOC: {
        out = "{";
        ItemList *keys = assoc_keys(node->value.assoc);
        for (long i = 0; i < list_count(keys); i++) {
            const char *key = static_cast<const char *>(list_get(keys, i));
            if (i) out += ", ";
            out += std::string(key) + "=" +
                   describe(static_cast<ParamSet *>(assoc_get(node->value.assoc, key)));
        }
        // A null free function releases only the key list; the key strings still belong to the
        // array being described.
        list_free(keys, nullptr);
        return out + "}";
    }
    // Any other kind value is printed as a number, so a node of unexpected kind shows up in the
    // failure message.
    default:
        return "<kind " + std::to_string(node->kind) + ">";
    }
}

// Parses the text and returns its picture, or "<error>" on failure, so each parse case compares a
// single string. rc is optional. The set is freed in both cases; after a failure it is null.
std::string parse_and_describe(const std::string &text, int *rc = nullptr)
{
    ParamSet *set = nullptr;
    int r = param_parse_text(text.c_str(), &set);
    if (rc) *rc = r;
    std::string d = r == 0 ? describe(set) : "<error>";
    param_free(set);
    return d;
}

// Clears the shared log queue before and after each test, so every log_queue_count check sees only
// the messages that test caused.
class ParamTest : public ::testing::Test {
protected:
    void SetUp() override { log_clear_queue(0); }
    void TearDown() override { log_clear_queue(0); }
};

// ------------------------------------------------------------- parsing

struct ParseCase {
    // Used only to build the gtest name of the case.
    const char *name;
    const char *text;
    // The expected describe() picture. In the table below, C++ escaping doubles the backslashes:
    // "{path=\"C:\\\\dir\"}" is the picture {path="C:\\dir"}, which means the stored value is
    // C:\dir.
    const char *tree;
};

// Each row goes through ParamParse.BuildsTree: the text must parse, give exactly this tree and log
// nothing. The rows cover trimming, comments, escapes, block openers and closers, CRLF line ends
// and later keys replacing earlier ones.
const ParseCase kParseCases[] = {
    {"empty text", "", "{}"},
    {"only blank lines and comments", "\n   \n# note\n\t# indented note\n", "{}"},
    {"plain value", "key value", "{key=\"value\"}"},
    {"value trimmed, inner blanks kept", "  key   two  words  \n", "{key=\"two  words\"}"},
    {"inner tabs kept", "key\tvalue\twith\t\ttabs\t\n", "{key=\"value\\twith\\t\\ttabs\"}"},
    {"key alone", "key\nother   # nothing else", "{key=\"\", other=\"\"}"},
    {"later key replaces earlier", "a 1\nb 2\na 3\n", "{a=\"3\", b=\"2\"}"},
    {"comment after value", "key value # trailing words\n", "{key=\"value\"}"},
    {"comment glued to value", "key value#x", "{key=\"value\"}"},
    {"escaped hash", "colour \\#80ff0000", "{colour=\"#80ff0000\"}"},
    {"escaped backslash", "path C:\\\\dir", "{path=\"C:\\\\dir\"}"},
    {"unknown escape kept", "re BH\\.Z\\d", "{re=\"BH\\\\.Z\\\\d\"}"},
    {"lone backslash at end", "k a\\", "{k=\"a\\\\\"}"},
    {"escaped blank in key", "5\\ sec 5", "{5 sec=\"5\"}"},
    {"backslash t is no tab", "k \\ \\tpadded\\t\\ ", "{k=\" \\\\tpadded\\\\t \"}"},
    {"escaped tab padding kept", "k \\\tx\\\t", "{k=\"\\tx\\t\"}"},
    {"newline escape", "k a\\nb", "{k=\"a\\nb\"}"},
    {"empty escape", "\\e v\nl &Tbl{\n\\e\n}", "{=\"v\", l=[\"\"]}"},
    {"dollar references untouched", "fill $FILL_WATER", "{fill=\"$FILL_WATER\"}"},
    {"punctuation in keys and values", "fill_color:depth\tdepth\t0.0,240.0:650.0,0.0;1.0;0.8",
     "{fill_color:depth=\"depth\\t0.0,240.0:650.0,0.0;1.0;0.8\"}"},
    {"list", "l &Tbl{\n a\n\n   b c  \n}\n", "{l=[\"a\", \"b c\"]}"},
    {"empty list and array", "l &Tbl{\n}\na &Arr{\n}", "{a={}, l=[]}"},
    {"tab between key and opener", "action\t&Tbl{\n\tmod=shift configure zoom 2.0\n}",
     "{action=[\"mod=shift configure zoom 2.0\"]}"},
    {"comments on block lines", "k &Tbl{ # open\nx # item\n} # close", "{k=[\"x\"]}"},
    {"nested arrays", "a &Arr{\n b &Arr{\n  c 1\n }\n d 2\n}", "{a={b={c=\"1\"}, d=\"2\"}}"},
    {"anonymous items in a list",
     "l &Tbl{\n&Arr{\nx 1\n}\n&Tbl{\ny\n&Tbl{\n}\n}\nz\n}",
     "{l=[{x=\"1\"}, [\"y\", []], \"z\"]}"},
    {"escaped syntax is text", "k \\&Tbl{\nl &Tbl{\n\\}\n\\&Arr{\n}\n\\} v",
     "{k=\"&Tbl{\", l=[\"}\", \"&Arr{\"], }=\"v\"}"},
    {"opener with more text is a string", "k &Tbl{x\nm &Arr{ y", "{k=\"&Tbl{x\", m=\"&Arr{ y\"}"},
    {"brace with more text is no close", "} x\nl &Tbl{\n} y\n}", "{l=[\"} y\"], }=\"x\"}"},
    {"CRLF line ends", "k v\r\nl &Tbl{\r\nx\r\n}\r\n", "{k=\"v\", l=[\"x\"]}"},
    {"later block replaces earlier value", "a 1\na &Tbl{\nx\n}", "{a=[\"x\"]}"},
};

class ParamParse : public ParamTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ParamParse, BuildsTree)
{
    const ParseCase &c = GetParam();
    // Preset to a value the parser never returns, so the check below also proves that
    // parse_and_describe wrote rc.
    int rc = -99;
    EXPECT_EQ(parse_and_describe(c.text, &rc), c.tree) << c.text;
    EXPECT_EQ(rc, 0);
    // Valid text is parsed without putting anything in the log queue.
    EXPECT_EQ(log_queue_count(), 0);
}

// Builds each test name from the case name, with every byte that is not a letter or digit turned
// into an underscore. For example, "key alone" becomes key_alone, because gtest names allow only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ParamParse, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase> &info) {
                             std::string n;
                             for (const char *p = info.param.name; *p; p++)
                                 n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// Unbalanced texts: a stray closing brace, lists or arrays left open at end of text, a block
// closed twice, and an extra brace after a valid block followed by a comment.
const char *const kSyntaxErrors[] = {
    "}",
    "a 1\n}\n",
    "l &Tbl{\nx\n",
    "a &Arr{\n b 1\n",
    "a &Arr{\n b &Tbl{\n }\n",
    "a &Arr{\n}\n}\n",
    "l &Tbl{\n&Arr{\nx 1\n}\n",
    "l &Tbl{\n}\n}\n# more\n",
};

TEST_F(ParamTest, SyntaxErrorsFailQuietly)
{
    for (const char *text : kSyntaxErrors) {
        // The out pointer is aimed at a live array before the call, so the test can tell that a
        // failed parse resets it to null. keep keeps the original pointer so that array can still
        // be freed.
        ParamSet *set = param_new(PARAM_ASSOC);  // overwritten, must come back NULL
        ParamSet *keep = set;
        EXPECT_LT(param_parse_text(text, &set), 0) << text;
        EXPECT_EQ(set, nullptr) << text;
        param_free(keep);
    }
    // Parsing a string logs nothing even on a syntax error, unlike param_read_path, which logs the
    // file name (see RevisionTimeAndErrors).
    EXPECT_EQ(log_queue_count(), 0);
}

TEST_F(ParamTest, PreferredMagnitudesText)
{
    // List items keep their inner tabs and runs of blanks, lose leading tabs and trailing
    // comments, and an item may be a lone word ("ms").
    const char *text =
        "preferred_magnitudes &Tbl{\n\tmww\t\t7.0\n\tmwp\t\t6.0\n\tmwc\t\t6.0\t\t8.0\n"
        "\tml\t\t-1.0\t5.0\n\tmb 3.0 6.0 # body waves\n\tms\n}\n";
    ParamSet *set = nullptr;
    ASSERT_EQ(param_parse_text(text, &set), 0);
    SetPtr holder(set);
    // The returned ItemList holds char pointers into the set, so each one is copied into a
    // std::string before the list is freed with a null free function, which leaves the texts to
    // the set.
    ItemList *items = param_get_list(set, "preferred_magnitudes");
    ASSERT_NE(items, nullptr);
    std::vector<std::string> got;
    for (long i = 0; i < list_count(items); i++) got.push_back(static_cast<char *>(list_get(items, i)));
    list_free(items, nullptr);
    std::vector<std::string> want = {"mww\t\t7.0", "mwp\t\t6.0", "mwc\t\t6.0\t\t8.0",
                                     "ml\t\t-1.0\t5.0", "mb 3.0 6.0", "ms"};
    EXPECT_EQ(got, want);
}

// A nested layout reused by WriteThenRead: a list of arrays, escaped hashes, a $ reference kept
// literally, keys with escaped blanks, and a comment after an escaped value.
const char kMapText[] =
    "maplayers &Tbl{\n"
    "\t&Arr{\n"
    "\t\tname\tcoastlines\n"
    "\t\ttype \t\tgrid\n"
    "\t\tdescription base map\n"
    "\t\tlevels &Tbl{\n"
    "\t\t\t0\t\\#8000a000\t3\n"
    "\t\t\t1\t\\#80ff0000\n"
    "\t\t}\n"
    "\t\tfill\t$FILL_WATER\n"
    "\t\tcolor\t\\#40000000   # half-transparent black\n"
    "\t}\n"
    "}\n"
    "basemap\t\tneb\t1.0v-2\t1.0v-2\t0\n"
    "taskbar &Arr{\n"
    "\taction\t&Tbl{\n"
    "\t\tmod=shift configure zoom 2.0\n"
    "\t}\n"
    "}\n"
    "update_intervals &Arr{\n"
    "\t5\\ sec\t5\n"
    "\t1\\ min\t60\n"
    "}\n"
    "zqevent &Arr{\n"
    "type mousepress\n"
    "pt &Tbl{\n"
    "1.000\n"
    "2.500\n"
    "}\n"
    "delta 0.250\n"
    "}\n";

TEST_F(ParamTest, MapLikeNestedText)
{
    ParamSet *set = nullptr;
    ASSERT_EQ(param_parse_text(kMapText, &set), 0);
    SetPtr holder(set);
    // In the expected tree, "\\#" in the text has become a plain "#" in the value, the trailing
    // comment after color is gone, and update_intervals is sorted so "1 min" comes before "5 sec".
    EXPECT_EQ(describe(set),
              "{basemap=\"neb\\t1.0v-2\\t1.0v-2\\t0\", "
              "maplayers=[{color=\"#40000000\", description=\"base map\", fill=\"$FILL_WATER\", "
              "levels=[\"0\\t#8000a000\\t3\", \"1\\t#80ff0000\"], name=\"coastlines\", "
              "type=\"grid\"}], "
              "taskbar={action=[\"mod=shift configure zoom 2.0\"]}, "
              "update_intervals={1 min=\"60\", 5 sec=\"5\"}, "
              "zqevent={delta=\"0.250\", pt=[\"1.000\", \"2.500\"], type=\"mousepress\"}}");
    // Braces select a member of a nested array, and the key "5 sec" is matched with the blank that
    // was escaped in the text.
    EXPECT_EQ(param_get_int(set, "update_intervals{5 sec}"), 5);
    EXPECT_DOUBLE_EQ(param_get_double(set, "zqevent{delta}"), 0.25);

    // The layer definition as callers re-wrap it must parse to the same layer.
    ParamSet *layers = nullptr;
    // param_get returns the node kind and stores a pointer to the node, which still belongs to
    // set, so layers must not be freed here.
    ASSERT_EQ(param_get(set, "maplayers", &layers), PARAM_LIST);
    ParamSet *layer = static_cast<ParamSet *>(list_get(layers->value.list, 0));
    // An array renders as its key lines without an opener, so the test wraps it in a keyed &Arr{
    // block before parsing it again.
    std::string wrapped = "definition &Arr{\n" + take_text(param_to_text(layer)) + "}\n";
    ParamSet *again = nullptr;
    ASSERT_EQ(param_parse_text(wrapped.c_str(), &again), 0) << wrapped;
    SetPtr again_holder(again);
    ParamSet *definition = nullptr;
    ASSERT_EQ(param_get(again, "definition", &definition), PARAM_ASSOC);
    EXPECT_EQ(describe(definition), describe(layer));
}

// -------------------------------------------------------------- lookups

TEST_F(ParamTest, GetKindsAndPaths)
{
    // The text holds both a key spelled literally "x{y}" and an array x with member y; the cases
    // below show that the exact key is tried before the braces are read as a path.
    const char *text =
        "s text\n"
        "l &Tbl{\nx\n}\n"
        "a &Arr{\n b &Arr{\n  c deep\n }\n 5\\ sec 5\n}\n"
        "x{y} literal\n"
        "x &Arr{\n y nested\n}\n";
    ParamSet *set = nullptr;
    ASSERT_EQ(param_parse_text(text, &set), 0);
    SetPtr holder(set);

    struct {
        const char *key;
        int kind;
        const char *string;  // expected text for string nodes
    } cases[] = {
        {"s", PARAM_STRING, "text"},
        {"l", PARAM_LIST, nullptr},
        {"a", PARAM_ASSOC, nullptr},
        {"a{b}", PARAM_ASSOC, nullptr},
        {"a{b{c}}", PARAM_STRING, "deep"},
        {"a{b}{c}", PARAM_STRING, "deep"},
        {"a{5 sec}", PARAM_STRING, "5"},
        {"x{y}", PARAM_STRING, "literal"},  // the key as written wins
        {"missing", PARAM_MISSING, nullptr},
        {"a{missing}", PARAM_MISSING, nullptr},
        {"missing{b}", PARAM_MISSING, nullptr},
        {"a{b", PARAM_MISSING, nullptr},
        {"a{b}c", PARAM_MISSING, nullptr},
        {"l{x}", PARAM_MISSING, nullptr},
        {"s{x}", PARAM_MISSING, nullptr},
        {"{s}", PARAM_MISSING, nullptr},
    };
    for (const auto &c : cases) {
        // Preset to a non-null value that is never dereferenced, so a miss proves param_get wrote
        // null. The value is read only when the kind says a node was found.
        ParamSet *value = reinterpret_cast<ParamSet *>(0x1);
        EXPECT_EQ(param_get(set, c.key, &value), c.kind) << c.key;
        if (c.kind == PARAM_MISSING) {
            EXPECT_EQ(value, nullptr) << c.key;
        } else {
            ASSERT_NE(value, nullptr) << c.key;
            EXPECT_EQ(value->kind, c.kind) << c.key;
        }
        // param_get_string returns text only for string nodes; lists, arrays and misses, including
        // malformed paths such as "a{b", "a{b}c" and "{s}", give null.
        const char *s = param_get_string(set, c.key);
        if (c.string) {
            EXPECT_STREQ(s, c.string) << c.key;
        } else {
            EXPECT_EQ(s, nullptr) << c.key;
        }
    }
    // The out pointer may be null when only the kind is wanted. A null set gives PARAM_MISSING,
    // and so does a key lookup inside a list.
    EXPECT_EQ(param_get(set, "s", nullptr), PARAM_STRING);
    EXPECT_EQ(param_get(nullptr, "s", nullptr), PARAM_MISSING);
    ParamSet *list = nullptr;
    param_get(set, "l", &list);
    EXPECT_EQ(param_get(list, "x", nullptr), PARAM_MISSING);
}

TEST_F(ParamTest, NumbersFromStrings)
{
    ParamSet *set = nullptr;
    // The expected values show two different conversions. For integers, 0x10 is 16, 010 is 8 and
    // 2.5e1 stops at 2. For doubles, 010 is 10 and 2.5e1 is 25. Words, lists and absent keys give
    // 0 in both.
    ASSERT_EQ(param_parse_text("hex 0x10\noct 010\nneg -7\nreal 2.5e1\nword abc\nl &Tbl{\n}", &set),
              0);
    SetPtr holder(set);
    struct {
        const char *key;
        int i;
        double d;
    } cases[] = {
        {"hex", 16, 16.0},  {"oct", 8, 10.0}, {"neg", -7, -7.0},   {"real", 2, 25.0},
        {"word", 0, 0.0},   {"l", 0, 0.0},    {"absent", 0, 0.0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(param_get_int(set, c.key), c.i) << c.key;
        EXPECT_DOUBLE_EQ(param_get_double(set, c.key), c.d) << c.key;
    }
}

TEST_F(ParamTest, ListAndArrayCopies)
{
    ParamSet *set = nullptr;
    ASSERT_EQ(param_parse_text("l &Tbl{\none\n&Arr{\n}\ntwo\n}\n"
                               "a &Arr{\n x 1\n sub &Tbl{\n }\n y 2\n}\ns text\n",
                               &set),
              0);
    SetPtr holder(set);

    // The copy keeps one slot per list item. String items appear as their text and the nested
    // array as null, so the count is still 3.
    ItemList *items = param_get_list(set, "l");
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(list_count(items), 3);
    EXPECT_STREQ(static_cast<char *>(list_get(items, 0)), "one");
    EXPECT_EQ(list_get(items, 1), nullptr);
    EXPECT_STREQ(static_cast<char *>(list_get(items, 2)), "two");
    list_free(items, nullptr);
    EXPECT_EQ(param_get_list(set, "s"), nullptr);
    EXPECT_EQ(param_get_list(set, "absent"), nullptr);

    // Unlike the list copy, the array copy leaves out non-string members: "a" has three keys but
    // the copy counts two, and "sub" is absent.
    AssocArray *arr = param_get_assoc(set, "a");
    ASSERT_NE(arr, nullptr);
    EXPECT_EQ(assoc_count(arr), 2);
    EXPECT_STREQ(static_cast<char *>(assoc_get(arr, "x")), "1");
    EXPECT_STREQ(static_cast<char *>(assoc_get(arr, "y")), "2");
    EXPECT_EQ(assoc_get(arr, "sub"), nullptr);
    // The texts belong to the set.
    EXPECT_EQ(assoc_get(arr, "x"), param_get_string(set, "a{x}"));
    assoc_free(arr, nullptr);
    EXPECT_EQ(param_get_assoc(set, "l"), nullptr);
}

TEST_F(ParamTest, KeysInByteOrder)
{
    ParamSet *set = nullptr;
    ASSERT_EQ(param_parse_text("b 1\na 2\nC 3\n5\\ sec 4\nl &Tbl{\n}\n", &set), 0);
    SetPtr holder(set);
    ItemList *keys = param_keys(set);
    ASSERT_NE(keys, nullptr);
    std::vector<std::string> got;
    for (long i = 0; i < list_count(keys); i++) got.push_back(static_cast<char *>(list_get(keys, i)));
    list_free(keys, nullptr);
    // Byte order puts '5' (0x35) before 'C' (0x43), and uppercase before lowercase, so "5 sec" <
    // "C" < "a" < "b" < "l".
    EXPECT_EQ(got, (std::vector<std::string>{"5 sec", "C", "a", "b", "l"}));

    ParamSet *list = nullptr;
    param_get(set, "l", &list);
    // Only arrays have keys: a list or a null set gives null instead of an empty list.
    EXPECT_EQ(param_keys(list), nullptr);
    EXPECT_EQ(param_keys(nullptr), nullptr);

    ParamSet *empty = nullptr;
    // Empty text still gives a top-level array, not null, so callers can list its zero keys.
    ASSERT_EQ(param_parse_text("", &empty), 0);
    SetPtr empty_holder(empty);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->kind, PARAM_ASSOC);
    keys = param_keys(empty);
    EXPECT_EQ(list_count(keys), 0);
    list_free(keys, nullptr);
}

// ------------------------------------------------------ building trees

TEST_F(ParamTest, NewSetDupFree)
{
    // A new string node starts as empty text and a new list with no items; PARAM_MISSING and an
    // unknown kind such as 42 give null.
    SetPtr s(param_new(PARAM_STRING));
    ASSERT_NE(s.get(), nullptr);
    EXPECT_STREQ(s.get()->value.string, "");
    SetPtr l(param_new(PARAM_LIST));
    ASSERT_NE(l.get(), nullptr);
    EXPECT_EQ(list_count(l.get()->value.list), 0);
    EXPECT_EQ(param_new(PARAM_MISSING), nullptr);
    EXPECT_EQ(param_new(42), nullptr);

    ParamSet *top = param_new(PARAM_ASSOC);
    // On success param_set takes ownership of the node; setting "k" again frees the earlier node,
    // so top alone owns everything built here.
    ASSERT_EQ(param_set(top, "k", param_new_string("old")), 0);
    ASSERT_EQ(param_set(top, "k", param_new_string("new")), 0);  // old one freed
    ParamSet *inner = param_new(PARAM_ASSOC);
    ASSERT_EQ(param_set(inner, "x", param_new_string("1")), 0);
    ParamSet *items = param_new(PARAM_LIST);
    // List items are pushed straight into value.list, and the list then owns them; when top takes
    // items it also takes inner.
    list_push(items->value.list, inner);
    list_push(items->value.list, param_new_string("y"));
    ASSERT_EQ(param_set(top, "items", items), 0);
    EXPECT_EQ(describe(top), "{items=[{x=\"1\"}, \"y\"], k=\"new\"}");

    ParamSet *node = param_new_string("v");
    // param_set returns -1 when the target is not an array or the node is null, and then the
    // caller still owns the node, hence the param_free below.
    EXPECT_EQ(param_set(items, "k", node), -1);  // not an array: node stays ours
    EXPECT_EQ(param_set(top, "k", nullptr), -1);
    param_free(node);

    // param_dup makes a deep copy: its picture is unchanged after the original tree is freed.
    ParamSet *copy = param_dup(top);
    std::string before = describe(top);
    param_free(top);
    EXPECT_EQ(describe(copy), before);
    param_free(copy);
    // Both param_free and param_dup accept null.
    param_free(nullptr);
    EXPECT_EQ(param_dup(nullptr), nullptr);
}

// ------------------------------------------------------------ rendering

TEST_F(ParamTest, RenderedLayout)
{
    ParamSet *set = nullptr;
    ASSERT_EQ(param_parse_text("a 1\ne\nl &Tbl{\nx\n&Arr{\nk v\n}\n}\n", &set), 0);
    SetPtr holder(set);
    // The layout: "key value", a bare key for an empty value, a block opener after the key, one
    // tab of indent per nesting level, and each closing brace at its parent's indent.
    EXPECT_EQ(take_text(param_to_text(set)), "a 1\ne\nl &Tbl{\n\tx\n\t&Arr{\n\t\tk v\n\t}\n}\n");

    ParamSet *list = nullptr;
    param_get(set, "l", &list);
    EXPECT_EQ(take_text(param_to_text(list)), "&Tbl{\n\tx\n\t&Arr{\n\t\tk v\n\t}\n}\n");
    SetPtr str(param_new_string("#x "));
    EXPECT_EQ(take_text(param_to_text(str.get())), "\\#x\\ \n");
    EXPECT_EQ(param_to_text(nullptr), nullptr);

    // A list rendered after a key, as callers splice it, reads back.
    std::string spliced = "copy " + take_text(param_to_text(list));
    ParamSet *again = nullptr;
    ASSERT_EQ(param_parse_text(spliced.c_str(), &again), 0);
    SetPtr again_holder(again);
    ParamSet *copy = nullptr;
    ASSERT_EQ(param_get(again, "copy", &copy), PARAM_LIST);
    EXPECT_EQ(describe(copy), describe(list));
}

// Renders the set, parses it back and compares pictures, then renders the parsed tree again and
// requires byte-identical text. On failure, why gets the rendered text and what it read back as.
// All three allocations are freed on every path.
bool round_trips(const ParamSet *set, std::string *why)
{
    char *text = param_to_text(set);
    if (text == nullptr) {
        *why = "param_to_text failed";
        return false;
    }
    ParamSet *back = nullptr;
    int rc = param_parse_text(text, &back);
    bool same = rc == 0 && describe(back) == describe(set);
    // The second render happens only if the pictures already match, so again is null whenever same
    // is false.
    char *again = same ? param_to_text(back) : nullptr;
    // Rendering is a fixed point: the re-read tree renders to the same text.
    same = same && again != nullptr && strcmp(again, text) == 0;
    if (!same) *why = "text:\n" + std::string(text) + "\nread back as " + (rc == 0 ? describe(back) : "<error>");
    free(text);
    free(again);
    param_free(back);
    return same;
}

// Texts that collide with the syntax: empty and blank-padded strings, hashes, backslashes, lone
// braces, block openers, newlines, carriage returns, vertical tab and form feed, a $ reference and
// escaped blanks.
const char *const kTrickyTexts[] = {
    "", " ", "\t", "  lead", "trail\t ", " both ", "in  side\tx", "#", "#80ff0000", "a#b",
    "\\", "\\#", "a\\nb", "\\e", "e", "n", "}", "} ", " }", "}}", "{", "&", "&Tbl{", "&Arr{",
    "&Tbl{ x", " &Arr{", "x &Tbl{", "multi\nline", "\n", "cr\r", "\r", "\v\f", "$FILL_LAND",
    "5 sec", "a\\ b",
};

TEST_F(ParamTest, TrickyTextsRoundTrip)
{
    for (const char *t : kTrickyTexts) {
        // As a key with a plain value, as a value, as a list item.
        ParamSet *top = param_new(PARAM_ASSOC);
        param_set(top, t, param_new_string("v"));
        param_set(top, "value", param_new_string(t));
        ParamSet *list = param_new(PARAM_LIST);
        list_push(list->value.list, param_new_string(t));
        param_set(top, "list", list);
        ParamSet *arr = param_new(PARAM_ASSOC);
        param_set(arr, t, param_new_string(t));
        param_set(top, "arr", arr);
        std::string why;
        EXPECT_TRUE(round_trips(top, &why)) << quoted(t) << "\n" << why;
        param_free(top);
    }
}

// Random trees over the characters the syntax cares about.
class TreeMaker {
public:
    // A fixed seed gives the same sequence of trees on every run, so a failing tree index can be
    // reproduced.
    explicit TreeMaker(unsigned seed) : rng_(seed) {}

    // Sets up to four random keys (pick(5) gives 0 to 4). A repeated key replaces the earlier
    // entry, so the array may end up with fewer.
    ParamSet *array(int depth)
    {
        ParamSet *set = param_new(PARAM_ASSOC);
        int n = pick(5);
        for (int i = 0; i < n; i++) param_set(set, text().c_str(), node(depth));
        return set;
    }

private:
    ParamSet *node(int depth)
    {
        // At depth 0 the node is always a string. Otherwise pick(4) gives 1 for a list, 2 for an
        // array, and 0 or 3 for a string, so half of the nodes are strings.
        int kind = depth <= 0 ? 0 : pick(4);
        if (kind == 1) {
            ParamSet *list = param_new(PARAM_LIST);
            // A list of zero to three items, each built one level shallower, so recursion ends at
            // depth 0.
            int n = pick(4);
            for (int i = 0; i < n; i++) list_push(list->value.list, node(depth - 1));
            return list;
        }
        if (kind == 2) return array(depth - 1);
        return param_new_string(text().c_str());
    }

    std::string text()
    {
        // Each key or value joins zero to four fragments the syntax treats specially. For example,
        // "&Tbl{" followed by "\\" gives the text &Tbl{\.
        static const char *const pieces[] = {" ", "\t", "#", "\\", "&", "{", "}", "e", "n",
                                             "a", "&Tbl{", "&Arr{", "\r", "\n", "x y", "\\e"};
        std::string s;
        int n = pick(5);
        for (int i = 0; i < n; i++) s += pieces[pick(sizeof pieces / sizeof pieces[0])];
        return s;
    }

    // Returns a value from 0 to n-1.
    int pick(size_t n) { return static_cast<int>(rng_() % n); }

    std::mt19937 rng_;
};

TEST_F(ParamTest, GeneratedTreesRoundTrip)
{
    TreeMaker maker(20110311);
    for (int i = 0; i < 400; i++) {
        ParamSet *set = maker.array(4);
        std::string why;
        EXPECT_TRUE(round_trips(set, &why)) << "tree " << i << ": " << describe(set) << "\n" << why;
        // The list takes ownership of set, so freeing list below also frees the generated tree.
        ParamSet *list = param_new(PARAM_LIST);
        list_push(list->value.list, set);
        // A list node renders as a whole block; after a key it reads back.
        std::string spliced = "k " + take_text(param_to_text(list));
        ParamSet *back = nullptr;
        ASSERT_EQ(param_parse_text(spliced.c_str(), &back), 0) << spliced;
        ParamSet *k = nullptr;
        param_get(back, "k", &k);
        EXPECT_EQ(describe(k), describe(list));
        param_free(back);
        param_free(list);
    }
}

// ---------------------------------------------------------------- files

class ScopedEnv {
public:
    // Records whether the variable existed and its old value. The destructor restores it, or
    // unsets it if it was absent, so changes to the search variables do not leak into later tests.
    explicit ScopedEnv(const char *name) : name_(name)
    {
        const char *v = getenv(name);
        had_ = v != nullptr;
        if (had_) old_ = v;
    }
    ~ScopedEnv()
    {
        if (had_) setenv(name_.c_str(), old_.c_str(), 1);
        else unsetenv(name_.c_str());
    }
    void set(const std::string &v) { setenv(name_.c_str(), v.c_str(), 1); }
    void unset() { unsetenv(name_.c_str()); }

private:
    std::string name_, old_;
    bool had_ = false;
};

class ParamFileTest : public ParamTest {
protected:
    // mkdtemp replaces the XXXXXX in tmpl with a unique name and creates the directory. The
    // current directory is saved because DefaultDirectories changes into the temporary tree.
    void SetUp() override
    {
        ParamTest::SetUp();
        char tmpl[] = "/tmp/param_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        cwd_ = cwd;
    }
    void TearDown() override
    {
        // Returns to the saved directory before deleting root_, because the test may have changed
        // into it.
        if (chdir(cwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << cwd_;
        // The path is single-quoted for the shell; a mkdtemp name built from this template
        // contains no quote.
        std::string cmd = "rm -rf '" + root_ + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
        ParamTest::TearDown();
    }
    // Creates the parent directories with mkdir -p, then writes the text. The temporary ofstream
    // is closed at the end of its statement, so the file is complete before the path is returned.
    std::string write(const std::string &rel, const std::string &text)
    {
        std::string path = root_ + "/" + rel;
        std::string dir = path.substr(0, path.rfind('/'));
        std::string cmd = "mkdir -p '" + dir + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
        std::ofstream(path) << text;
        return path;
    }
    // Reads a parameter file by name and reports which file answered through its "from" value. It
    // returns "?" if that key is absent, or "<rc>" on failure, for example "<-1>". A failed read
    // must leave set null.
    std::string which(const char *name)
    {
        ParamSet *set = nullptr;
        int rc = param_read_file(name, &set);
        std::string from = rc == 0 ? (param_get_string(set, "from") ? param_get_string(set, "from") : "?")
                                   : "<" + std::to_string(rc) + ">";
        if (rc != 0) {
            EXPECT_EQ(set, nullptr);
        }
        param_free(set);
        return from;
    }

    std::string root_, cwd_;
    // These members restore the search-path variable and the QUORVANE variable when the fixture is
    // destroyed, which happens after TearDown. DefaultDirectories shows that the QUORVANE
    // directory's data/pf subdirectory is searched.
    ScopedEnv path_env_{PARAM_PATH_ENV};
    ScopedEnv home_env_{"QUORVANE"};
};

TEST_F(ParamFileTest, SearchOrder)
{
    write("d1/alpha.pf", "from d1/alpha.pf\n");
    write("d1/alpha", "from d1/alpha\n");
    write("d1/beta", "from d1/beta\n");
    write("d2/alpha.pf", "from d2/alpha.pf\n");
    write("d2/gamma.pf", "from d2/gamma.pf\n");
    write("d2/beta.pf", "from d2/beta.pf\n");
    write("d2/noext", "from d2/noext\n");
    // A colon-separated list of directories, searched in order.
    path_env_.set(root_ + "/d1:" + root_ + "/d2");

    struct {
        std::string name, from;
    } cases[] = {
        {"alpha", "d1/alpha.pf"},             // NAME.pf before NAME, first directory first
        {"beta", "d1/beta"},                  // a plain NAME in an earlier directory wins
        {"gamma", "d2/gamma.pf"},
        {"noext", "d2/noext"},
        {"missing", "<-1>"},
        {root_ + "/d1/alpha", "d1/alpha"},    // a path: NAME first
        {root_ + "/d2/gamma", "d2/gamma.pf"}, // then NAME.pf
        {root_ + "/d2/missing", "<-1>"},
        {root_ + "/d1", "<-1>"},               // a directory is no file
    };
    // For a bare name, each directory is tried as NAME.pf and then NAME before moving on to the
    // next directory. A name that is a path is tried as NAME first, then NAME.pf. A directory is
    // never accepted as a file.
    for (const auto &c : cases) EXPECT_EQ(which(c.name.c_str()), c.from) << c.name;
    EXPECT_EQ(log_queue_count(), 0);

    // The places a program names when nothing was found: every path tried,
    // in the order tried.
    std::string d1 = root_ + "/d1", d2 = root_ + "/d2";
    // param_file_places lists the tried paths, separated by commas, in the order they were tried;
    // an empty or null name gives null.
    EXPECT_EQ(take_text(param_file_places("missing")),
              d1 + "/missing.pf, " + d1 + "/missing, " + d2 + "/missing.pf, " + d2 + "/missing");
    EXPECT_EQ(take_text(param_file_places((d2 + "/missing").c_str())), d2 + "/missing, " + d2 + "/missing.pf");
    EXPECT_EQ(param_file_places(""), nullptr);
    EXPECT_EQ(param_file_places(nullptr), nullptr);
}

TEST_F(ParamFileTest, DefaultDirectories)
{
    // With no search-path variable set, the current directory is searched before the home's
    // data/pf, so "both" comes from the current directory.
    write("cwd/here.pf", "from cwd/here.pf\n");
    write("cwd/both.pf", "from cwd/both.pf\n");
    write("home/data/pf/both.pf", "from home/both.pf\n");
    write("home/data/pf/there.pf", "from home/there.pf\n");
    ASSERT_EQ(chdir((root_ + "/cwd").c_str()), 0);
    path_env_.unset();
    home_env_.set(root_ + "/home");
    EXPECT_EQ(which("here"), "cwd/here.pf");
    EXPECT_EQ(which("both"), "cwd/both.pf");
    EXPECT_EQ(which("there"), "home/there.pf");
    // Without the home variable, only the current directory is searched.
    home_env_.unset();
    EXPECT_EQ(which("there"), "<-1>");
    EXPECT_EQ(which("here"), "cwd/here.pf");
}

TEST_F(ParamFileTest, RevisionTimeAndErrors)
{
    std::string path = write("d/rev.pf", "k v\n");
    // Sets a fixed modification time with half a second of nanoseconds. Reading the file stores it
    // under PARAM_REVISION_TIME_KEY with six decimals, so 500000000 ns becomes ".500000".
    struct timespec times[2] = {{1299822384, 500000000}, {1299822384, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ParamSet *set = nullptr;
    ASSERT_EQ(param_read_path(path.c_str(), &set), 0);
    SetPtr holder(set);
    EXPECT_STREQ(param_get_string(set, "k"), "v");
    EXPECT_STREQ(param_get_string(set, PARAM_REVISION_TIME_KEY), "1299822384.500000");
    EXPECT_DOUBLE_EQ(param_get_double(set, PARAM_REVISION_TIME_KEY), 1299822384.5);

    ParamSet *from_text = nullptr;
    ASSERT_EQ(param_parse_text("k v\n", &from_text), 0);
    // Text parsed from a string gets no revision stamp.
    EXPECT_EQ(param_get(from_text, PARAM_REVISION_TIME_KEY, nullptr), PARAM_MISSING);
    param_free(from_text);

    std::string bad = write("d/bad.pf", "k &Tbl{\nx\n");
    ParamSet *none = nullptr;
    EXPECT_LT(param_read_path(bad.c_str(), &none), 0);
    EXPECT_EQ(none, nullptr);
    // A syntax error in a file fails with set null and logs exactly one message that names the
    // path.
    EXPECT_EQ(take_text(log_queue_text(0)), "param_read_file: syntax error in '" + bad + "'.\n");
    log_clear_queue(0);

    path_env_.set(root_ + "/d");
    EXPECT_LT(param_read_file("bad", &none), 0);
    EXPECT_EQ(log_queue_count(), 1);
    log_clear_queue(0);
    // A file that does not exist fails without logging anything.
    EXPECT_LT(param_read_path((root_ + "/d/absent.pf").c_str(), &none), 0);
    EXPECT_EQ(log_queue_count(), 0);
}

// A NUL byte cannot be in any parameter text: a file holding one anywhere
// is refused as a whole, with a message naming the file, the line and the
// line's key, rather than read up to the byte.
TEST_F(ParamFileTest, NulByteRefusesTheFile)
{
    using namespace std::string_literals;
    struct Case {
        std::string text;
        std::string where;  // the message after the file name
    } cases[] = {
        {"a 12\0 34\nb x\n"s, "line 1 (key 'a')"},
        {"\0a 1\n"s, "line 1"},
        {"a 1\n\0"s, "line 2"},
        {"a 1\nlist &Tbl{\n  item\0\n}\n"s, "line 3 (key 'item')"},
        {"a 1\r\n\tkey\0 value\r\n"s, "line 2 (key 'key')"},
        {"a 1\nk" + std::string(100, 'x') + "\0\n"s, "line 2 (key 'k" + std::string(63, 'x') + "...')"},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Files are numbered nul0, nul1 and so on; nul0 is found again by name at the end.
        std::string path = root_ + "/nul" + std::to_string(n++) + ".pf";
        // The s suffix makes these std::string literals that keep the embedded NUL, and binary
        // mode writes the bytes unchanged.
        std::ofstream(path, std::ios::binary) << c.text;
        // placeholder owns the pre-set array and frees it even after set has been overwritten with
        // null.
        SetPtr placeholder(param_new(PARAM_ASSOC));  // overwritten, must come back NULL
        ParamSet *set = placeholder.get();
        log_clear_queue(0);
        EXPECT_LT(param_read_path(path.c_str(), &set), 0) << c.where;
        EXPECT_EQ(set, nullptr);
        EXPECT_EQ(take_text(log_queue_text(0)),
                  "param_read_file: '" + path + "' holds a NUL byte on " + c.where + "; no parameter text can.\n");
    }
    // Found by name, too: the search stops at the refused file.
    path_env_.set(root_);
    ParamSet *set = nullptr;
    log_clear_queue(0);
    EXPECT_LT(param_read_file("nul0", &set), 0);
    EXPECT_EQ(log_queue_count(), 1);
    log_clear_queue(0);
}

TEST_F(ParamFileTest, WriteThenRead)
{
    ParamSet *set = nullptr;
    ASSERT_EQ(param_parse_text(kMapText, &set), 0);
    SetPtr holder(set);
    std::string path = root_ + "/out.pf";
    // Reading the file back adds the revision stamp, so the stamp is removed before comparing.
    // assoc_remove hands back the removed node, which must then be freed.
    ASSERT_EQ(param_write_file(path.c_str(), set), 0);
    ParamSet *back = nullptr;
    ASSERT_EQ(param_read_path(path.c_str(), &back), 0);
    SetPtr back_holder(back);
    ParamSet *stamp = nullptr;
    ASSERT_EQ(param_get(back, PARAM_REVISION_TIME_KEY, &stamp), PARAM_STRING);
    param_free(static_cast<ParamSet *>(assoc_remove(back->value.assoc, PARAM_REVISION_TIME_KEY)));
    EXPECT_EQ(describe(back), describe(set));

    EXPECT_EQ(log_queue_count(), 0);
    // A path in a directory that does not exist gives -1 and logs one message.
    EXPECT_EQ(param_write_file((root_ + "/no/such/dir/out.pf").c_str(), set), -1);
    EXPECT_EQ(log_queue_count(), 1);
}

}  // namespace

// ------------------------------------------------------ hostile shapes

namespace {

// Reserving the full size up front means the deep texts below, hundreds of kilobytes long, are
// built without reallocating.
std::string repeat(const std::string &s, size_t n)
{
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; i++) out += s;
    return out;
}

}  // namespace

// Sets nested a hundred thousand levels deep parse, copy, render and free
// without running out of stack, and render to text in proportion to their
// input; unterminated or overclosed ones fail cleanly.
TEST_F(ParamTest, HostileShapes)
{
    // The full depth where it once ended the process, less where a shape
    // only adds to the run time (these run under the sanitizers too).
    const size_t deep = 100000, less = 20000;
    // One list with `less` items, followed by `less` separate keys.
    std::string wide = "list &Tbl{\n" + repeat("item\n", less) + "}\n";
    for (size_t i = 0; i < less; i++) wide += "k" + std::to_string(i) + " v\n";
    const struct {
        const char *label;
        std::string text;
        bool parses;
    } cases[] = {
        {"deep arrays", repeat("a &Arr{\n", deep) + "x 1\n" + repeat("}\n", deep), true},
        {"deep lists", "a &Tbl{\n" + repeat("&Tbl{\n", less) + "x\n" + repeat("}\n", less + 1), true},
        {"lists and arrays in turn", repeat("k &Tbl{\n&Arr{\n", less / 2) + repeat("}\n", less), true},
        {"deep and wide", repeat("a &Arr{\nb 1\nc 2\nd &Tbl{\nx\ny\n}\n", 5000) + repeat("}\n", 5000), true},
        {"wide", wide, true},
        {"unterminated arrays", repeat("a &Arr{\n", deep), false},
        {"unterminated lists", "a &Tbl{\n" + repeat("&Tbl{\nx\n", deep), false},
        {"unterminated after a closed deep block", repeat("a &Arr{\n", less) + repeat("}\n", less) + "b &Tbl{\n", false},
        {"one brace too many", repeat("a &Arr{\n", less) + repeat("}\n", less + 1), false},
    };
    // In "deep lists", the outer block plus the `less` inner ones need less+1 closers. "lists and
    // arrays in turn" opens two blocks per repeat, so less/2 repeats match `less` closers. "one
    // brace too many" closes one block more than it opened.
    for (const auto &c : cases) {
        ParamSet *set = nullptr;
        int rc = param_parse_text(c.text.c_str(), &set);
        if (!c.parses) {
            // A failed parse must give exactly -1 and a null set; the param_free below is then a
            // no-op.
            EXPECT_EQ(rc, -1) << c.label;
            EXPECT_EQ(set, nullptr) << c.label;
            param_free(set);
            continue;
        }
        ASSERT_EQ(rc, 0) << c.label;
        SetPtr holder(set);
        std::string text = take_text(param_to_text(set));
        // Indentation stops growing at some depth, so the text stays linear.
        EXPECT_LE(text.size(), 20 * c.text.size()) << c.label;
        // The copy must render to the same text, and parsing that text again must render
        // unchanged.
        SetPtr copy(param_dup(set));
        ASSERT_NE(copy.get(), nullptr) << c.label;
        EXPECT_EQ(take_text(param_to_text(copy.get())), text) << c.label;
        ParamSet *again = nullptr;
        ASSERT_EQ(param_parse_text(text.c_str(), &again), 0) << c.label;
        SetPtr holder2(again);
        EXPECT_EQ(take_text(param_to_text(again)), text) << c.label;
    }
}

// Paths are resolved level by level up to a nesting of 256; deeper ones
// find nothing instead of recursing on.
TEST_F(ParamTest, DeeplyNestedPaths)
{
    // path(n) nests n "a" keys around x; for example, path(2) is "a{a{x}}".
    auto path = [](size_t n) { return repeat("a{", n) + "x" + repeat("}", n); };
    const struct {
        size_t set_depth, path_depth;
        const char *found;
    } cases[] = {
        {3, 3, "3"},
        {256, 256, "256"},
        {257, 257, nullptr},
        {20000, 20000, nullptr},
        {20000, 2, nullptr},
    };
    for (const auto &c : cases) {
        // Builds set_depth nested arrays, each keyed "a", with x at the bottom set to the depth,
        // so the returned text shows which level answered.
        std::string text = repeat("a &Arr{\n", c.set_depth) + "x " + std::to_string(c.set_depth) + "\n" +
                           repeat("}\n", c.set_depth);
        ParamSet *set = nullptr;
        ASSERT_EQ(param_parse_text(text.c_str(), &set), 0);
        SetPtr holder(set);
        // Depth 256 is found but 257 is not. The 20000/2 case stops at level 2, where there is no
        // x, so it also gives null.
        const char *got = param_get_string(set, path(c.path_depth).c_str());
        if (c.found == nullptr) {
            EXPECT_EQ(got, nullptr) << c.set_depth << "/" << c.path_depth;
        } else {
            EXPECT_STREQ(got, c.found) << c.set_depth << "/" << c.path_depth;
        }
    }
}

// A FIFO (or any file that is not a regular file) is no parameter file: it
// is turned away at once instead of waiting for a writer.
TEST_F(ParamFileTest, FifoIsNoFile)
{
    std::string fifo = root_ + "/pipe.pf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The read runs on another thread, so a blocking open cannot hang the test; the main thread
    // waits at most 10 seconds for it.
    auto reader = std::async(std::launch::async, [&fifo]() {
        ParamSet *set = nullptr;
        int rc = param_read_path(fifo.c_str(), &set);
        param_free(set);
        return rc;
    });
    if (reader.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Let the blocked reader go before failing.
        int fd = open(fifo.c_str(), O_WRONLY);
        if (fd >= 0) close(fd);
        FAIL() << "param_read_path blocked on a FIFO";
    }
    // The FIFO is refused with -1 and nothing is logged.
    EXPECT_EQ(reader.get(), -1);
    EXPECT_EQ(log_queue_count(), 0);

    path_env_.set(root_);
    write("pipe", "from the regular file\n");
    // The search tries pipe.pf first, as NAME.pf comes before NAME. It skips the FIFO and goes on
    // to the regular file "pipe", unlike the NUL case, where the refused file ends the search.
    EXPECT_EQ(which("pipe"), "the regular file");
}
