/*
 * Tests of the Array and Table container templates. A lookup of an absent key or an out-of-range
 * index gives the container's null value, which is zero unless set. set and del return the value
 * they replace or remove, and a free procedure given to a container is called once for each value
 * it holds when it is destroyed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Array.h"
#include "Table.h"

namespace {
// Plain struct, so a missing key must come back with every field zero-filled.
struct Rec {
    int a;
    double b;
    char c[4];
};
// Shared by the free-procedure tests, so each clears it before use.
std::vector<void *> freed;
void record_free(void *p) { freed.push_back(p); }
}  // namespace

TEST(ArrayTemplate, MissingKeysGiveNull)
{
    Array<std::string, int *> arr;
    EXPECT_EQ(arr.get("nothing"), nullptr);
    Array<int, double> nums;
    EXPECT_EQ(nums.get(3), 0.0);
    Array<std::string, Rec> recs;
    Rec r = recs.get("x");
    EXPECT_EQ(r.a, 0);
    EXPECT_EQ(r.b, 0.0);
    EXPECT_EQ(r.c[0], 0);
    // An empty Array's max_load_factor is expected to be 1.0.
    EXPECT_FLOAT_EQ(arr.max_load_factor(), 1.0f);
}

TEST(ArrayTemplate, SetReturnsReplacedValue)
{
    int one = 1, two = 2;
    Array<std::string, int *> arr;
    EXPECT_EQ(arr.set("k", &one), nullptr);
    EXPECT_EQ(arr.set("k", &two), &one);
    EXPECT_EQ(arr.size(), 1u);
    EXPECT_EQ(arr.get("k"), &two);
    EXPECT_TRUE(arr.contains("k"));
    EXPECT_FALSE(arr.contains("j"));
    EXPECT_EQ(arr.del("k"), &two);
    EXPECT_EQ(arr.cnt(), 0);
}

TEST(ArrayTemplate, FreeProcedureSeesEachValueOnce)
{
    int v[3];
    freed.clear();
    {
        Array<std::string, int *> arr;
        arr.freeElementV = record_free;
        arr.set("a", &v[0]);
        arr.set("b", &v[1]);
        arr.set("c", &v[2]);
        arr.set("a", &v[0]);  // same value again: still one entry
    }
    ASSERT_EQ(freed.size(), 3u);
    // Sorted first because only the Table's freeing order is checked; the Array's order is left
    // open.
    std::sort(freed.begin(), freed.end());
    EXPECT_EQ(freed[0], (void *)&v[0]);
    EXPECT_EQ(freed[1], (void *)&v[1]);
    EXPECT_EQ(freed[2], (void *)&v[2]);

    freed.clear();
    {
        Array<std::string, int *> arr;
        arr.set("a", &v[0]);
    }
    EXPECT_TRUE(freed.empty()) << "no free procedure: values untouched";
}

TEST(ArrayTemplate, ValsAndCopies)
{
    Array<std::string, long> arr;
    EXPECT_TRUE(arr.vals().empty());
    arr.set("x", 5);
    arr.set("y", 7);
    Table<long> v = arr.vals();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0] + v[1], 12);
    Array<std::string, long> copy = arr;
    // Only the copy's missing-key value changes; arr still gives 0 below.
    copy.null = -1;
    EXPECT_EQ(copy.get("x"), 5);
    EXPECT_EQ(copy.get("zz"), -1);
    EXPECT_EQ(arr.get("zz"), 0);
    EXPECT_EQ(arr.keys().size(), 2u);
}

TEST(TableTemplate, OutOfRangeAndPush)
{
    Table<int> t;
    EXPECT_EQ(t.push(10), 0);
    EXPECT_EQ(t.push(11), 1);
    EXPECT_EQ(t.push(12), 2);
    // With three entries, index 3 is past the end and yields 0, as does -1.
    EXPECT_EQ(t.get(3), 0);
    EXPECT_EQ(t.get(-1), 0);
    EXPECT_EQ(t.push(13), 3);
    Table<int> withNull(-99);
    EXPECT_EQ(withNull.get(0), -99);
    EXPECT_EQ(t.get(2), 12);
}

TEST(TableTemplate, FreeProcedureInIndexOrder)
{
    int v[3];
    freed.clear();
    {
        Table<int *> t;
        t.freeElement = record_free;
        t.push(&v[2]);
        t.push(&v[0]);
        t.push(&v[1]);
    }
    ASSERT_EQ(freed.size(), 3u);
    EXPECT_EQ(freed[0], (void *)&v[2]);
    EXPECT_EQ(freed[1], (void *)&v[0]);
    EXPECT_EQ(freed[2], (void *)&v[1]);
}

TEST(TableTemplate, DeclaredHelpers)
{
    Table<int> t;
    for (int i : {5, 3, 9, 3}) t.push(i);
    t.sortb([](int a, int b) { return a < b; });
    EXPECT_EQ(std::vector<int>(t.begin(), t.end()), (std::vector<int>{3, 3, 5, 9}));
    Table<long> hits = t.search(3);
    EXPECT_EQ(hits.size(), 2u);
    // Trace: sortb gives {3,3,5,9}; shift takes 3 and pop takes 9, leaving {3,5}; del(7) is out of
    // range and yields 0. ins and unshift leave four entries, with 0 at index 0. set(6, 42) makes
    // max() 7, and the unset index 5 reads as 0.
    EXPECT_EQ(t.shift(), 3);
    EXPECT_EQ(t.pop(), 9);
    EXPECT_EQ(t.del(7), 0);
    EXPECT_EQ(t.ins(0, 1), 0);
    EXPECT_EQ(t.unshift(0), 4);
    EXPECT_EQ(t.get(0), 0);
    EXPECT_EQ(t.set(6, 42), 6);
    EXPECT_EQ(t.max(), 7);
    EXPECT_EQ(t.get(5), 0);
}
