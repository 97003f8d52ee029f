// Fuzzing the expression compiler and evaluator with mutants of the seed
// expressions: each compiles and evaluates to a value, or fails with a
// message queued; never a crash, a hang or a silent failure.
#include <string>

#include "../fuzz_support.h"
#include "tabdb_fixture.h"

using namespace tabdb_test;

TEST(TabdbExprFuzz, MutatedSeedsGiveValueOrError)
{
    // One seed expression per line of the fixture file; an empty list would leave nothing to
    // mutate.
    std::vector<std::string> seeds =
        fuzz::seeds_in_lines(std::string(QV_SOURCE_DIR) + "/tests/platform/tabdb/fixtures/expr_seeds.txt");
    ASSERT_FALSE(seeds.empty());
    // Splice tokens aim at the parser's edges: unbalanced parentheses, dangling operators, regex
    // match, quotes and backslashes, fields of the test row, and numbers at the double and 64-bit
    // integer limits.
    fuzz::Mutator m(seeds,
                    {"(", ")", "abs(", "max(1,", "-", "!", "+", "*", "/", "%", "&&", "||", "==", "<=", " =~ /", "/",
                     "'", "\"", "\\", ",", "orid", "auth", "time", "1.5e308", "9223372036854775807", " "},
                    1 << 16);

    DbCursor db = db_temporary("css3.0");
    DbCursor row = db_locate(db, nullptr, "origin", nullptr, nullptr);
    // A single origin row, so field names in the expressions evaluate against real values of each
    // type; 0 is the index of this first record.
    row.record = db_add_values(row, nullptr, "lat", 10.5, "lon", -20.25, "depth", 33.0, "time", 1300000000.5, "orid",
                               7L, "evid", 3L, "jdate", 2011070L, "nass", 12L, "ndef", 9L, "etype", "l____eq", "auth",
                               "EHB", nullptr);
    ASSERT_EQ(row.record, 0) << take_queue();
    take_queue();

    long compiled = 0;
    long tried = fuzz::run(m, [&](const std::string &text) {
        DbExpression *e = nullptr;
        int code = db_expr_compile(row, text.c_str(), &e, 0);
        std::string messages = take_queue();
        // A compile failure passes only if it queued a message and left no expression behind.
        if (code < 0) {
            if (e != nullptr || messages.empty()) {
                ADD_FAILURE() << "failed without a message: " << fuzz::shown(text);
                return false;
            }
            return true;
        }
        compiled++;
        // Holds the result in the form the returned type code names; string results are allocated
        // and freed here by the caller.
        union {
            long l;
            double d;
            char *s;
        } r;
        int got = db_expr_eval(row, e, 0, &r);
        db_expr_free(e);
        messages = take_queue();
        if (got == DB_TYPE_STRING) free(r.s);
        // Evaluation must return the type that compile returned, or fail with a negative code and
        // a queued message.
        if (got != code && (got >= 0 || messages.empty())) {
            ADD_FAILURE() << "compiled as " << code << ", evaluated as " << got << ": " << fuzz::shown(text);
            return false;
        }
        return true;
    });
    db_close(db);
    printf("%ld expressions tried, %ld compiled\n", tried, compiled);
}
