// Linked into every GoogleTest executable of the project. A long executable
// runs in shards (GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX in its
// environment, see tests/CMakeLists.txt); once GoogleTest has chosen the
// shard's cases, the two variables are removed, so that a child the cases
// start with a filter of their own (the executable again, a death test) runs
// the cases it names rather than its own shard of them, which could be none.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class ForgetShards : public ::testing::EmptyTestEventListener {
    void OnTestProgramStart(const ::testing::UnitTest &) override
    {
        unsetenv("GTEST_TOTAL_SHARDS");
        unsetenv("GTEST_SHARD_INDEX");
    }
};

// GoogleTest reads the variables when it filters the cases, which is before
// the program's start is announced to the listeners.
const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ForgetShards);
    return true;
}();

} // namespace
