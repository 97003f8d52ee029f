// Expressions shaped to exhaust the stack: deep nesting at and past the
// limit, long flat chains, unterminated text. Each gives its value or its
// error, never a crash (these run under AddressSanitizer too).
#include <pthread.h>

#include <cstring>
#include <string>

#include "tabdb_fixture.h"

using namespace tabdb_test;

namespace {

// Builds expression texts meant to exhaust the stack from repeat, nested and chain, and runs each
// through the fixture's run. run compiles the text with an integer result requested and evaluates
// it, returning the queued error text tagged with its stage, or an empty string with the value
// stored. check compares each Case either with an expected value or with a fragment of the
// expected message. The same check runs on the test thread and, for the nesting limit, on a
// pthread with a small stack, reached through OnThread.
std::string repeat(const std::string &s, size_t n)
{
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; i++) out += s;
    return out;
}

// nested("(", "1", ")", 2) gives "((1))".
std::string nested(const std::string &open, const std::string &inner, const std::string &close, size_t n)
{
    return repeat(open, n) + inner + repeat(close, n);
}

// term op term op ... term, n terms.
std::string chain(const std::string &term, const std::string &op, size_t n)
{
    // n must be at least 1, since n - 1 is unsigned; chain("1", "+", 3) gives "1+1+1".
    return term + repeat(op + term, n - 1);
}

struct Case {
    std::string label;
    std::string text;
    long value;          // when message is empty
    // Never null: check reads its first character.
    const char *message; // the error expected, or empty
};

class TabdbExprHostile : public ::testing::Test {
public:
    DbCursor db, row;
    void SetUp() override
    {
        db = db_temporary("css3.0");
        row = db_locate(db, nullptr, "origin", nullptr, nullptr);
        row.record = db_add_values(row, nullptr, "orid", 7L, "auth", "EHB", nullptr);
        ASSERT_EQ(row.record, 0) << take_queue();
        // Drains anything SetUp queued so that run's first case starts with an empty queue.
        take_queue();
    }
    void TearDown() override { db_close(db); }

    // Compiles and evaluates as an integer; the error text, or "" with *value.
    std::string run(const std::string &text, long *value)
    {
        take_queue();
        DbExpression *e = nullptr;
        if (db_expr_compile(row, text.c_str(), &e, DB_TYPE_INTEGER) < 0) {
            // A failed compile must hand back no expression.
            EXPECT_EQ(e, nullptr);
            return take_queue() + "(compile)";
        }
        int code = db_expr_eval(row, e, 0, value);
        db_expr_free(e);
        return code < 0 ? take_queue() + "(eval)" : "";
    }

    void check(const std::vector<Case> &cases)
    {
        for (const Case &c : cases) {
            // A sentinel value, so that a success that writes nothing is caught by the value
            // check.
            long v = -12345;
            std::string m = run(c.text, &v);
            if (c.message[0] == '\0') {
                EXPECT_EQ(m, "") << c.label;
                EXPECT_EQ(v, c.value) << c.label;
            } else {
                // Only the start of a message is shown, since the echoed text can be very long.
                EXPECT_NE(m.find(c.message), std::string::npos) << c.label << " gave: " << m.substr(0, 300);
            }
        }
    }
};

const char kTooDeep[] = "expression nested too deeply";
const char kEarly[] = "the expression ends too early";

// Worked values: 50001 terms of +orid and 50000 of -orid leave 7. Each "2*3-5" is 1, so 20000 of
// them give 20000. 1000 parenthesised sums of 100 give 100 - 999 * 100 = -99800. In "0&&1/0...",
// && skips its right side after a false value, so no division by zero is reached. "EHB|" plus 996
// x's is exactly 1000 characters and still matches.
std::vector<Case> hostile_cases()
{
    return {
        // Nesting: 100 levels of parentheses, calls or signs are allowed.
        {"100 parentheses", nested("(", "orid", ")", 100), 7, ""},
        {"101 parentheses", nested("(", "orid", ")", 101), 0, kTooDeep},
        {"10000 parentheses", nested("(", "1", ")", 10000), 0, kTooDeep},
        {"99 abs( around a sign", nested("abs(", "-orid", ")", 99), 7, ""},
        {"10000 abs(", nested("abs(", "1", ")", 10000), 0, kTooDeep},
        {"10000 max( with two arguments", nested("max(1,", "2", ")", 10000), 0, kTooDeep},
        {"100 signs", repeat("-", 100) + "orid", 7, ""},
        {"101 signs", repeat("-", 101) + "orid", 0, kTooDeep},
        {"100000 signs", repeat("-", 100000) + "1", 0, kTooDeep},
        {"100000 nots", repeat("!", 100000) + "1", 0, kTooDeep},
        {"100000 plus signs", repeat("+", 100000) + "1", 0, kTooDeep},
        {"parentheses and signs mixed", repeat("-(", 50) + "1" + repeat(")", 50), 1, ""},
        {"too deep inside a long chain", "1+" + nested("(", "1", ")", 150) + "+1", 0, kTooDeep},
        // Long flat chains fold without recursion.
        {"30000 terms of +", chain("1", "+", 30000), 30000, ""},
        {"100001 terms of + -", chain("orid", "+", 50001) + repeat("-orid", 50000), 7, ""},
        {"30000 terms of *", chain("1", "*", 30000), 1, ""},
        {"mixed precedence", chain("2*3-5", "+", 20000), 20000, ""},
        {"30000 terms of &&", chain("orid == 7", "&&", 30000), 1, ""},
        {"30000 terms of ||", chain("0", "||", 29999) + "||orid", 1, ""},
        {"&& chain stops at false", "0" + repeat("&&1/0", 30000), 0, ""},
        {"|| over && chains", chain(chain("1", "&&", 100), "||", 300), 1, ""},
        {"long chain of parenthesised chains", chain("(" + chain("1", "+", 100) + ")", "-", 1000), -99800, ""},
        {"overflow at the end of a chain", chain("1", "+", 1000) + "+9223372036854775807", 0, "integer overflow"},
        // Unterminated input.
        {"open parentheses", repeat("(", 90) + "1", 0, "')' expected"},
        {"100000 open parentheses", repeat("(", 100000), 0, kTooDeep},
        {"open call", "abs(orid", 0, "')' expected after the arguments of abs"},
        {"chain ending in an operator", chain("1", "+", 1000) + "+", 0, kEarly},
        {"chain ending in &&", chain("1", "&&", 1000) + "&&", 0, kEarly},
        {"open quote", "auth == 'EHB", 0, "no closing quote"},
        {"open pattern", "auth =~ /E.*", 0, "no closing /"},
        {"nothing at all", "", 0, kEarly},
        // The pattern compiler recurses over its pattern: long ones are refused.
        {"deep pattern", "auth =~ /" + nested("(", "EHB", ")", 100000) + "/", 0, "longer than 1000 characters"},
        {"long pattern of stars", "auth =~ /" + repeat("E*", 50000) + "/", 0, "longer than 1000 characters"},
        {"pattern of 1000 characters", "auth =~ /EHB|" + repeat("x", 996) + "/", 1, ""},
        // Its copies of repeated operands are bounded too.
        {"stacked repetitions", "auth =~ /E" + repeat("*+", 60) + "HB/", 0, "repeats too much"},
        {"nested bounds", "auth =~ /((E{100}){100})HB/", 0, "repeats too much"},
        {"optional bound", "auth =~ /(E?){1000}HB/", 0, "repeats too much"},
        {"repeated repetitions", "auth =~ /E" + repeat("*", 9) + "HB/", 0, "repeats too much"},
        {"loops over what may match nothing", "auth =~ /" + repeat("(x|y*)*", 5) + "EHB/", 0, "repeats too much"},
        {"a few such loops", "auth =~ /((E*)*)+(x|y*)*(z*)+HB*/", 1, ""},
        {"modest repetitions", "auth =~ /(E{1,3}|x[]a-z[:digit:]{]{2}){1,20}H+B*/", 1, ""},
    };
}

} // namespace

TEST_F(TabdbExprHostile, GivesValueOrErrorNeverCrashes)
{
    check(hostile_cases());
}

namespace {

// Carries the fixture and its cases through pthread_create's single pointer argument.
struct OnThread {
    TabdbExprHostile *test;
    std::vector<Case> cases;
};

} // namespace

// The deepest expressions allowed, and the first ones refused, compiled and
// evaluated on a thread whose stack is a sixteenth of the usual 8 MiB: the
// limit leaves room to spare even with the sanitizers' larger frames.
TEST_F(TabdbExprHostile, NestingLimitFitsASmallStack)
{
    const char *env = getenv("QV_EXPR_STACK_KB");
    // The stack size comes from QV_EXPR_STACK_KB when it is set, otherwise 512 KiB.
    const size_t stack_kb = env ? strtoul(env, nullptr, 10) : 512;
    OnThread job{this,
                 {
                     {"100 parentheses", nested("(", "orid", ")", 100), 7, ""},
                     {"101 parentheses", nested("(", "orid", ")", 101), 0, kTooDeep},
                     {"100 calls", nested("max(orid,", "-orid", ")", 99), 7, ""},
                     {"101 calls", nested("max(orid,", "orid", ")", 101), 0, kTooDeep},
                     {"100 mixed levels", repeat("-(!(abs(", 20) + "0" + repeat(")))", 20), 0, ""},
                     {"100 levels of chains",
                      repeat("orid*(orid==7&&(orid+", 50) + "1" + repeat(")-orid+1)", 50), 7, ""},
                 }};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The size is given in bytes.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_kb * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void *arg) -> void * {
                      auto *job = static_cast<OnThread *>(arg);
                      job->test->check(job->cases);
                      return nullptr;
                  },
                  &job),
              0);
    // job lives on this function's stack, so the thread must finish before the function returns.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}
