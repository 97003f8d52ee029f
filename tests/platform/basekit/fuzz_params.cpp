// Fuzzing the parameter-set parser with mutants of the seed files: each
// either fails cleanly or gives a set that renders, reads back to the same
// text, and copies to a set that renders the same; never a crash or a hang.
#include <gtest/gtest.h>

#include <string>

#include "../fuzz_support.h"
#include "basekit.h"

namespace {

std::string take_text(char *text)
{
    std::string s = text ? text : "<null>";
    free(text);
    return s;
}

} // namespace

TEST(ParamFuzz, MutatedSeedsParseOrFailCleanly)
{
    std::vector<std::string> seeds =
        fuzz::seeds_in_folder(std::string(QV_SOURCE_DIR) + "/tests/platform/basekit/fixtures/params");
    ASSERT_FALSE(seeds.empty());
    fuzz::Mutator m(seeds,
                    {"&Tbl{\n", "&Arr{\n", "k &Tbl{\n", "k &Arr{\n", "}\n", "\n", "\\", "\\e", "\\}", "\\&", "#", " ",
                     "\t", "{", "}", "&", "\r", std::string(1, '\0')},
                    1 << 17);
    long parsed = 0;
    long tried = fuzz::run(m, [&](const std::string &text) {
        ParamSet *set = nullptr;
        if (param_parse_text(text.c_str(), &set) != 0) {
            if (set != nullptr) {
                ADD_FAILURE() << "a set left after a failure: " << fuzz::shown(text);
                param_free(set);
                return false;
            }
            return true;
        }
        parsed++;
        std::string rendered = take_text(param_to_text(set));
        ParamSet *again = nullptr, *copy = param_dup(set);
        bool ok = param_parse_text(rendered.c_str(), &again) == 0 &&
                  take_text(param_to_text(again)) == rendered && copy != nullptr &&
                  take_text(param_to_text(copy)) == rendered;
        param_free(set);
        param_free(again);
        param_free(copy);
        if (!ok) ADD_FAILURE() << "no faithful round trip: " << fuzz::shown(text);
        return ok;
    });
    log_clear_queue(0);
    printf("%ld texts tried, %ld parsed\n", tried, parsed);
}
