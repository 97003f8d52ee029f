/*
 * Checks the error register. zu_register_error queues formatted messages without printing them.
 * zu_log_queue_text returns the whole queue as one heap string that the caller frees, and
 * zu_clear_register empties the queue. zu_complain prints at once, zu_die prints and then ends the
 * process, and ZU_Strcmp compares strings that may be null pointers.
 */
#include <gtest/gtest.h>

#include "queue_text.h"
#include "zuerror.h"

TEST(ErrorRegister, QueuesInOrderAndClears)
{
    // Clearing first makes the queue start empty, whatever an earlier test left in it, so the text
    // compared below holds only these two messages.
    zu_clear_register(0);
    testing::internal::CaptureStderr();
    zu_register_error(0, "first: %d\n", 1);
    zu_register_error(0, "second: %s\n", "two");
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "") << "registering must not print";

    char *t = zu_log_queue_text(0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t), "first: 1\nsecond: two\n");
    free(t);

    zu_clear_register(0);
    t = zu_log_queue_text(0);
    EXPECT_EQ(std::string(t), "");
    free(t);
}

TEST(ErrorRegister, ComplainPrintsAtOnce)
{
    zu_clear_register(0);
    testing::internal::CaptureStderr();
    zu_complain(0, "zu_test: something %s\n", "odd");
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("zu_test: something odd"), std::string::npos);
}

TEST(ErrorRegisterDeathTest, DieEndsTheProcessAfterPrinting)
{
    EXPECT_DEATH(zu_die(0, "zu_test: fatal %d\n", 7), "zu_test: fatal 7");
}

TEST(ErrorRegister, StrcmpHandlesNull)
{
    char empty[] = "";
    char a[] = "a", b[] = "b";
    EXPECT_EQ(ZU_Strcmp(nullptr, nullptr), 0);
    // A null pointer against an empty string gives 1 in either order, so null never counts as
    // equal to empty.
    EXPECT_EQ(ZU_Strcmp(nullptr, empty), 1);
    EXPECT_EQ(ZU_Strcmp(empty, nullptr), 1);
    EXPECT_LT(ZU_Strcmp(a, b), 0);
    EXPECT_GT(ZU_Strcmp(b, a), 0);
    EXPECT_EQ(ZU_Strcmp(a, a), 0);
}
