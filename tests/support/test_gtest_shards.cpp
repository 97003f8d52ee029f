// A long test executable runs in shards side by side; a case that starts the
// executable again with a filter must get the case it names, whatever shard
// it runs in itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string self()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    path[n] = '\0';
    return path;
}

std::string run(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

} // namespace

// Run only by the cases below, in a child.
TEST(GtestShardsChild, DISABLED_Named)
{
    SUCCEED();
}

// Several cases, so that every shard of the executable holds some.
class GtestShards : public ::testing::TestWithParam<int> {};

TEST_P(GtestShards, ChildRunsTheCaseItNames)
{
    EXPECT_EQ(getenv("GTEST_TOTAL_SHARDS"), nullptr);
    EXPECT_EQ(getenv("GTEST_SHARD_INDEX"), nullptr);
    const std::string exe = self();
    ASSERT_FALSE(exe.empty());
    const std::string out = run("'" + exe + "' --gtest_color=no --gtest_also_run_disabled_tests"
                                " --gtest_filter=GtestShardsChild.DISABLED_Named 2>&1");
    EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Cases, GtestShards, ::testing::Range(0, 4));
