/*
 * Checks a name registry in which each name maps to one object and each object to one name.
 * Objects are looked up by name, names by object, and a failed lookup leaves the class text it was
 * given untouched.
 */
#include <gtest/gtest.h>

#include <string>

#include "ZUConfigure.h"

TEST(NameRegistry, RegisterAndFindBothWays)
{
    int a = 0, b = 0, never = 0;
    EXPECT_EQ(ZU_SetName("alpha", "Widget", &a), 0);
    EXPECT_EQ(ZU_SetName("alpha", "Other", &b), -1) << "a name is registered once";
    EXPECT_EQ(ZU_SetName("beta", "Other", &a), -1) << "an object has one name";

    std::string cls = "untouched";
    EXPECT_EQ(ZU_GetObject("alpha", &cls), &a);
    EXPECT_EQ(cls, "Widget");
    EXPECT_EQ(ZU_GetObject("alpha", nullptr), &a);
    ASSERT_NE(ZU_GetName(&a, nullptr), nullptr);
    EXPECT_STREQ(ZU_GetName(&a, nullptr), "alpha");

    cls = "untouched";
    EXPECT_EQ(ZU_GetObject("missing", &cls), nullptr);
    EXPECT_EQ(ZU_GetName(&never, &cls), nullptr);
    EXPECT_EQ(cls, "untouched");
}
