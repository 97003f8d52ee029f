// Pointer and record lists, splitting, sorting, file-backed record lists and
// associative arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "basekit.h"
#include "basekit_testing.h"

namespace {

// Tests basekit's ItemList and AssocArray C API with GoogleTest: pointer lists that hold raw item
// values, record lists that hold fixed-size copies, splitting text into string lists, stable
// sorting with a context pointer, file-backed record lists bounded by a maximum, and string-keyed
// arrays. Small helpers copy list contents into std::vector so each expectation compares a whole
// sequence. The file-backed fixture runs each test in its own temporary directory and clears log
// queue 0 before and after. It checks what a new reader would find by binding a second list to the
// same path. Some tests fork children to check locks, a file size limit, and a writer killed
// partway through a change through the write hook.
struct Point {
    double x, y;
};

// Packs a small integer into a pointer list's item slot, so tests can push distinct non-null items
// without allocating; item_at turns them back.
void *as_item(intptr_t v)
{
    return reinterpret_cast<void *>(v);
}

// Reads item i back as an integer; an index out of range gives list_get's NULL, which reads as 0.
intptr_t item_at(const ItemList *l, long i)
{
    return reinterpret_cast<intptr_t>(list_get(l, i));
}

// Expects every item to be a C string; each is copied into a std::string so the result outlives
// the list.
std::vector<std::string> texts(const ItemList *l)
{
    std::vector<std::string> out;
    for (long i = 0; i < list_count(l); i++) out.push_back(static_cast<const char *>(list_get(l, i)));
    return out;
}

// On a record list list_get returns the address of the stored record, which is dereferenced here
// to copy each Point out by value.
std::vector<Point> points(const ItemList *l)
{
    std::vector<Point> out;
    for (long i = 0; i < list_count(l); i++) out.push_back(*static_cast<Point *>(list_get(l, i)));
    return out;
}

// Queue 0's text comes back as a heap string that is freed here; a null result counts as empty, so
// find and rfind work on an empty queue.
std::string queue_text()
{
    char *t = log_queue_text(0);
    std::string s = t ? t : "";
    free(t);
    return s;
}

// ------------------------------------------------------------ basic lists

TEST(ItemList, NullListIsHarmless)
{
    EXPECT_EQ(list_count(nullptr), 0);
    EXPECT_EQ(list_record_size(nullptr), 0);
    EXPECT_EQ(list_get(nullptr, 0), nullptr);
    EXPECT_EQ(list_set(nullptr, 0, as_item(1)), -1);
    EXPECT_EQ(list_push(nullptr, as_item(1)), -1);
    EXPECT_EQ(list_insert(nullptr, 0, as_item(1)), -1);
    EXPECT_EQ(list_shift(nullptr), nullptr);
    EXPECT_EQ(list_remove(nullptr, 0), nullptr);
    list_truncate(nullptr, 0);
    list_sort(nullptr, nullptr, nullptr);
    list_free(nullptr, free);
    EXPECT_EQ(list_file_lock_extent(nullptr, nullptr, nullptr, nullptr), -1);
    // A record size of zero is refused, so every record list has a positive record size.
    EXPECT_EQ(list_new_records(4, 0), nullptr);
}

TEST(ItemList, PointerListPushGetAndRange)
{
    // A record size of 0 marks a pointer list: items are stored as given, not copied.
    ItemList *l = list_new(0);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(list_record_size(l), 0);
    // list_push returns the new item's index, so the i-th push returns i.
    for (intptr_t i = 0; i < 100; i++) EXPECT_EQ(list_push(l, as_item(i + 1)), i);
    EXPECT_EQ(list_count(l), 100);
    EXPECT_EQ(item_at(l, 0), 1);
    EXPECT_EQ(item_at(l, 99), 100);
    // Reads past the end or at a negative index return NULL rather than failing.
    EXPECT_EQ(list_get(l, 100), nullptr);
    EXPECT_EQ(list_get(l, -1), nullptr);
    // Index -1 means append, so the item lands at 100 and the count becomes 101; any other
    // negative index is refused.
    EXPECT_EQ(list_set(l, -1, as_item(7)), 100) << "-1 appends";
    EXPECT_EQ(list_set(l, -2, as_item(7)), -1);
    EXPECT_EQ(list_count(l), 101);
    list_free(l, nullptr);
}

TEST(ItemList, SetPastTheEndFillsTheGap)
{
    ItemList *p = list_new(2);
    list_push(p, as_item(9));
    // Setting index 5 on a one-item list grows it to six items and returns the index; items 1 to 4
    // come back as NULL.
    EXPECT_EQ(list_set(p, 5, as_item(42)), 5);
    ASSERT_EQ(list_count(p), 6);
    EXPECT_EQ(item_at(p, 0), 9);
    for (long i = 1; i < 5; i++) EXPECT_EQ(list_get(p, i), nullptr) << i;
    EXPECT_EQ(item_at(p, 5), 42);
    EXPECT_EQ(list_set(p, 2, as_item(3)), 2) << "within range replaces";
    EXPECT_EQ(list_count(p), 6);
    EXPECT_EQ(item_at(p, 2), 3);
    // Indexes that cannot be reached fail and leave the list alone.
    for (long index : {LONG_MAX, LONG_MAX - 1, LONG_MAX / 4}) {
        // Each index is far beyond anything that could be stored. set and insert both return -1
        // rather than growing the list, and the count check after the loop shows nothing changed.
        EXPECT_EQ(list_set(p, index, as_item(1)), -1) << index;
        EXPECT_EQ(list_insert(p, index, as_item(1)), -1) << index;
    }
    EXPECT_EQ(list_count(p), 6);
    list_free(p, nullptr);

    // In a record list the gap is filled with zeroed records, which read back as 0.0 coordinates.
    ItemList *r = list_new_records(0, sizeof(Point));
    Point a{1.5, -2.0};
    EXPECT_EQ(list_set(r, 3, &a), 3);
    ASSERT_EQ(list_count(r), 4);
    for (long i = 0; i < 3; i++) {
        Point z = *static_cast<Point *>(list_get(r, i));
        EXPECT_EQ(z.x, 0.0);
        EXPECT_EQ(z.y, 0.0);
    }
    EXPECT_EQ(list_set(r, 3, nullptr), 3) << "NULL stores a zeroed record";
    EXPECT_EQ(static_cast<Point *>(list_get(r, 3))->x, 0.0);
    list_free(r, nullptr);
}

TEST(ItemList, RecordsAreStoredByValue)
{
    ItemList *r = list_new_records(1, sizeof(Point));
    EXPECT_EQ(list_record_size(r), (long)sizeof(Point));
    Point p{1, 2};
    // push copies p's bytes, so changing p afterwards leaves the first record as it was: the
    // records hold x 1 and then 99.
    list_push(r, &p);
    p.x = 99;
    list_push(r, &p);
    auto v = points(r);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].x, 1);
    EXPECT_EQ(v[1].x, 99);
    list_free(r, nullptr);
}

TEST(ItemList, StoringARecordTakenFromTheSameList)
{
    ItemList *r = list_new_records(1, sizeof(Point));
    for (int i = 0; i < 3; i++) {
        Point p{double(i), double(-i)};
        list_push(r, &p);
    }
    // The source lies inside the list, which grows (and may move) meanwhile.
    EXPECT_EQ(list_set(r, 1000, list_get(r, 1)), 1000);
    // The list grew from 3 to 1001 records while its source lay inside it, yet record 1000 holds x
    // 1.0, the value of record 1.
    EXPECT_EQ(static_cast<Point *>(list_get(r, 1000))->x, 1.0);
    // The source, record 2 with x 2.0, moves along when the insert shifts the records, yet the new
    // first record must hold 2.0.
    EXPECT_EQ(list_insert(r, 0, list_get(r, 2)), 0);
    EXPECT_EQ(static_cast<Point *>(list_get(r, 0))->x, 2.0);
    // Keeps the first four records: x 2, 0, 1, 2.
    list_truncate(r, 4);
    // Rotating through the spare slot the shift returned.
    EXPECT_EQ(list_push(r, list_shift(r)), 3);
    // Shifting x 2.0 off the front and pushing it back gives 0, 1, 2, 2, so the first record is 0
    // and the last is 2.0.
    auto v = points(r);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].x, 0.0);
    EXPECT_EQ(v[3].x, 2.0);
    list_free(r, nullptr);
}

TEST(ItemList, InsertRemoveShiftTruncate)
{
    // The list owns heap copies of its strings and releases them through list_free(l, free). The
    // stack buffer x goes in only as a borrowed pointer, and both copies of it are removed again
    // before that free.
    ItemList *l = list_of_strings("a", "b", "c", nullptr);
    char x[] = "x";
    EXPECT_EQ(list_insert(l, 1, x), 1);
    EXPECT_EQ(texts(l), (std::vector<std::string>{"a", "x", "b", "c"}));
    // An index equal to the count (4) appends. Unlike list_set, list_insert refuses -1.
    EXPECT_EQ(list_insert(l, 4, x), 4) << "inserting at the end appends";
    EXPECT_EQ(list_insert(l, -1, x), -1);
    // remove hands the removed item back to the caller. After the two removals the list is a, b,
    // c, so index 3 is past the end and gives NULL.
    EXPECT_EQ(list_remove(l, 4), x);
    EXPECT_EQ(list_remove(l, 1), x);
    EXPECT_EQ(list_remove(l, 3), nullptr);
    // On a pointer list, shift returns the first item itself, so the test now owns it and frees
    // it.
    char *first = static_cast<char *>(list_shift(l));
    EXPECT_STREQ(first, "a");
    free(first);
    EXPECT_EQ(texts(l), (std::vector<std::string>{"b", "c"}));
    // Truncating to a length above the count does nothing.
    list_truncate(l, 5);
    EXPECT_EQ(list_count(l), 2);
    // The test frees "c" by hand before cutting it off, because list_free later sees only "b".
    free(list_get(l, 1));
    list_truncate(l, 1);
    EXPECT_EQ(texts(l), (std::vector<std::string>{"b"}));
    list_free(l, free);

    ItemList *r = list_new_records(0, sizeof(Point));
    // Shifting an empty record list gives NULL.
    EXPECT_EQ(list_shift(r), nullptr);
    Point p{4, 5};
    list_push(r, &p);
    // On a record list, shift returns a pointer to the removed record's bytes, here readable as x
    // 4 right afterwards, and the count drops to 0.
    Point *got = static_cast<Point *>(list_shift(r));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->x, 4);
    EXPECT_EQ(list_count(r), 0);
    list_free(r, nullptr);
}

// Globals filled by the free procedures below, because list_free takes a plain function with no
// context pointer. Each test resets them before use.
int freed_count;
std::vector<double> freed_x;
void count_free(void *) { freed_count++; }
// Receives the address of each record and logs its x, so the test can check which records were
// handed over and in what order.
void record_free(void *rec) { freed_x.push_back(static_cast<Point *>(rec)->x); }

TEST(ItemList, FreeCallsTheItemProcedure)
{
    freed_count = 0;
    ItemList *l = list_new(0);
    list_push(l, as_item(1));
    list_set(l, 3, as_item(2)); // items 1 and 2 stay NULL
    // list_free calls the procedure only for non-NULL items: two calls for four slots.
    list_free(l, count_free);
    EXPECT_EQ(freed_count, 2) << "NULL items are not handed to the procedure";

    freed_x.clear();
    ItemList *r = list_new_records(0, sizeof(Point));
    for (int i = 0; i < 3; i++) {
        Point p{double(i), 0};
        list_push(r, &p);
    }
    // Every record is handed over, in index order 0, 1, 2.
    list_free(r, record_free);
    EXPECT_EQ(freed_x, (std::vector<double>{0, 1, 2}));
}

// ------------------------------------------------------------------ sort

struct Keyed {
    // key decides the order. seq is the push position, used to check stability.
    int key;
    int seq;
};

// Counts its calls through priv, a long. It compares by subtraction, which stays small because
// keys range from 0 to 4.
int by_key(const void *a, const void *b, void *priv)
{
    ++*static_cast<long *>(priv);
    return static_cast<const Keyed *>(a)->key - static_cast<const Keyed *>(b)->key;
}

TEST(ItemList, SortIsStable)
{
    // The fixed seed makes failures reproducible. The sizes run from an empty list to more than a
    // thousand records.
    std::mt19937 rng(7);
    for (int n : {0, 1, 2, 3, 7, 64, 1000, 1025}) {
        ItemList *r = list_new_records(0, sizeof(Keyed));
        for (int i = 0; i < n; i++) {
            // With only five distinct keys there are long runs of equal keys, so stability is
            // tested many times over.
            Keyed k{int(rng() % 5), i};
            list_push(r, &k);
        }
        long calls = 0;
        // The third argument reaches the comparison as its priv pointer.
        list_sort(r, by_key, &calls);
        ASSERT_EQ(list_count(r), n);
        for (long i = 1; i < n; i++) {
            const Keyed *a = static_cast<Keyed *>(list_get(r, i - 1));
            const Keyed *b = static_cast<Keyed *>(list_get(r, i));
            ASSERT_LE(a->key, b->key) << "n=" << n << " i=" << i;
            // Equal keys must keep their push order, so seq has to rise strictly.
            if (a->key == b->key) {
                ASSERT_LT(a->seq, b->seq) << "n=" << n << " i=" << i;
            }
        }
        list_free(r, nullptr);
    }
}

int by_text(const void *a, const void *b, void *)
{
    // For pointer lists the comparison gets the addresses of the item slots, so each argument is a
    // pointer to a char pointer and must be dereferenced once more.
    return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

TEST(ItemList, SortPointerListGetsAddressesOfItems)
{
    ItemList *l = list_of_strings("pear", "apple", "fig", "apple", nullptr);
    // Both "apple" entries stay, in strcmp byte order.
    list_sort(l, by_text, nullptr);
    EXPECT_EQ(texts(l), (std::vector<std::string>{"apple", "apple", "fig", "pear"}));
    list_free(l, free);
}

int random_answer(const void *, const void *, void *priv)
{
    // Returns -1, 0 or 1 at random from the generator passed as priv, so there is no consistent
    // order.
    return int((*static_cast<std::mt19937 *>(priv))() % 3) - 1;
}

int near_equal(const void *a, const void *b, void *)
{
    // Not transitive: values within 1 compare equal.
    double x = *static_cast<const double *>(a), y = *static_cast<const double *>(b);
    // For example, 1.0 against 2.5 gives -1, 1.0 against 1.8 gives 0, and 1.8 against 2.5 gives 0,
    // so equality does not chain.
    return x < y - 1 ? -1 : x > y + 1 ? 1 : 0;
}

TEST(ItemList, SortWithInconsistentComparisonKeepsEveryItem)
{
    std::mt19937 rng(11);
    using Cmp = int (*)(const void *, const void *, void *);
    // Neither comparison gives a valid order. The test only requires the sort to finish holding
    // the same values it started with.
    for (Cmp cmp : {Cmp(random_answer), Cmp(near_equal)}) {
        ItemList *r = list_new_records(0, sizeof(double));
        std::vector<double> in;
        for (int i = 0; i < 500; i++) {
            double v = double(rng() % 1000) / 10.0;
            in.push_back(v);
            list_push(r, &v);
        }
        // The generator goes in as priv for random_answer; near_equal ignores it.
        list_sort(r, cmp, &rng);
        std::vector<double> out;
        for (long i = 0; i < list_count(r); i++) out.push_back(*static_cast<double *>(list_get(r, i)));
        // Sorting both sides with std::sort turns the check into equality of the value sets with
        // counts: nothing lost and nothing duplicated.
        std::sort(in.begin(), in.end());
        std::sort(out.begin(), out.end());
        EXPECT_EQ(in, out);
        list_free(r, nullptr);
    }
}

int by_x(const void *a, const void *b, void *)
{
    double x = static_cast<const Point *>(a)->x, y = static_cast<const Point *>(b)->x;
    // x > y converts to 1 or 0, so the result is -1, 0 or 1. The file-backed sort step uses this
    // comparison.
    return x < y ? -1 : x > y;
}

// ----------------------------------------------------------- splitting

TEST(ItemList, Split)
{
    // Each case gives the text, a set of separator characters (any one of which splits), and the
    // expected pieces.
    struct Case {
        const char *text;
        const char *separators;
        std::vector<std::string> pieces;
    } cases[] = {
        {"AAK BHZ,ANMO BH.", ",", {"AAK BHZ", "ANMO BH."}},
        {"a,,b", ",", {"a", "", "b"}},
        {",a,", ",", {"", "a", ""}},
        {"", ",", {""}},
        {"a:b,c", ",:", {"a", "b", "c"}},
        {"abc", "", {"abc"}},
    };
    // Adjacent separators give an empty piece, and a leading or trailing separator gives an empty
    // first or last piece. Empty text gives one empty piece, and an empty separator set leaves the
    // text whole.
    for (const Case &c : cases) {
        ItemList *l = list_split(c.text, c.separators);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(texts(l), c.pieces) << "'" << c.text << "'";
        // The pieces are freed with free, so they are heap copies.
        list_free(l, free);
    }
    // A null text gives NULL, unlike an empty text, which gives one empty piece.
    EXPECT_EQ(list_split(nullptr, ","), nullptr);
}

TEST(ItemList, SplitBlank)
{
    struct Case {
        const char *text;
        std::vector<std::string> words;
    } cases[] = {
        {"proc arg1 arg2", {"proc", "arg1", "arg2"}},
        {"  a\t\tb \n c  ", {"a", "b", "c"}},
        {"", {}},
        {" \t\n", {}},
        {"single", {"single"}},
    };
    // Runs of spaces, tabs and newlines separate words, and blanks at either end are dropped.
    // Empty or all-blank text gives an empty list, not NULL.
    for (const Case &c : cases) {
        ItemList *l = list_split_blank(c.text);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(texts(l), c.words) << "'" << c.text << "'";
        list_free(l, free);
    }
}

TEST(ItemList, ListOfStringsCopiesTexts)
{
    char name[] = "BHZ";
    ItemList *l = list_of_strings(name, "x", nullptr);
    // Changing the caller's buffer after the call leaves the list's "BHZ" as it was, so the
    // arguments are copied.
    name[0] = 'L';
    EXPECT_EQ(texts(l), (std::vector<std::string>{"BHZ", "x"}));
    list_free(l, free);
    // A lone null terminator gives an empty list that is not NULL.
    ItemList *empty = list_of_strings(nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(list_count(empty), 0);
    list_free(empty, free);
}

// --------------------------------------------------------- file-backed

class FileBackedList : public ::testing::Test {
protected:
    // Each test gets its own directory from mkdtemp. Log queue 0 is cleared so that queue_text
    // sees only this test's messages.
    void SetUp() override
    {
        char tmpl[] = "/tmp/basekit-list-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/history";
        log_clear_queue(0);
    }
    void TearDown() override
    {
        // Only the one file is removed; rmdir then succeeds only if nothing else was left in the
        // directory.
        unlink(path_.c_str());
        rmdir(dir_.c_str());
        log_clear_queue(0);
    }
    // The return code and the output pointer must agree: 0 with a list, nonzero with NULL. The
    // type tag and record size default to "ZUHistory" and Point.
    ItemList *bind(long max, const char *type = "ZUHistory", long size = sizeof(Point))
    {
        ItemList *l = nullptr;
        int rc = list_file_backed(path_.c_str(), type, max, 0, size, &l);
        EXPECT_EQ(rc == 0, l != nullptr);
        return l;
    }
    // Binds a second, separate list to the same path with the given maximum, copies its records
    // and frees it, which shows what a new reader would find in the file.
    std::vector<Point> reread(long max)
    {
        ItemList *l = bind(max);
        auto v = points(l);
        list_free(l, nullptr);
        return v;
    }
    off_t file_size()
    {
        struct stat st;
        // Gives -1 when the file does not exist.
        return stat(path_.c_str(), &st) == 0 ? st.st_size : -1;
    }
    // Whether another process could take a write lock on byte 0.
    bool lockable_from_child()
    {
        // The lock attempt must come from another process, because fcntl record locks never block
        // the process that holds them.
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(path_.c_str(), O_RDWR);
            // A zeroed start and length ask for a lock from byte 0 to the end of the file. F_SETLK
            // fails at once, rather than waiting, if another process holds a conflicting lock.
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            // _exit skips atexit handlers and test teardown in the child. Exit code 0 means the
            // lock was taken.
            _exit(fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    bool failed_write_is_undone()
    {
        // Runs only inside the death-test child, because it changes the signal handling and file
        // size limit for the whole process.
        ItemList *l = bind(10);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // process.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl;
        getrlimit(RLIMIT_FSIZE, &rl);
        // The limit allows the current file plus exactly two records. With a 16-byte Point and a
        // header of H bytes it is H+32, so two pushes fit and the third must fail.
        rl.rlim_cur = (rlim_t)file_size() + 2 * sizeof(Point);
        setrlimit(RLIMIT_FSIZE, &rl);
        Point p{1, 1}, q{2, 2};
        bool ok = list_push(l, &p) == 0 && list_push(l, &q) == 1;
        p.x = 3;
        // The failed push returns -1 and leaves the count at 2, and a message starting with
        // "list_file_backed: " is logged.
        ok = ok && list_push(l, &p) == -1 && list_count(l) == 2;
        ok = ok && queue_text().find("list_file_backed: ") != std::string::npos;
        // Moving records needs room for a journal for a moment: without it
        // the shift fails the same way.
        ok = ok && list_shift(l) == nullptr && list_count(l) == 2 && reread(10).size() == 2;
        // Raising the soft limit back to the hard limit lets the same shift succeed now.
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_FSIZE, &rl);
        ok = ok && list_shift(l) != nullptr && list_count(l) == 1;
        list_free(l, nullptr);
        // A new reader must find exactly the one record left after the successful shift.
        return ok && reread(10).size() == 1;
    }
    std::string dir_, path_;
};

TEST_F(FileBackedList, RoundTripKeepsTheNewestRecords)
{
    // Maximum 3: once full, each push drops the oldest record.
    ItemList *l = bind(3);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(list_count(l), 0);
    EXPECT_EQ(list_record_size(l), (long)sizeof(Point));
    for (int i = 0; i < 5; i++) {
        Point p{double(i), double(10 * i)};
        long at = list_push(l, &p);
        // Pushes return 0, 1, 2, then 2 and 2, because the drop happens before the new record
        // takes the last index.
        EXPECT_EQ(at, std::min(i, 2)) << "index of the pushed record after the oldest went";
    }
    ASSERT_EQ(list_count(l), 3);
    // Records 0 and 1 were dropped, so the oldest left has x 2.0.
    EXPECT_EQ(static_cast<Point *>(list_get(l, 0))->x, 2.0);
    list_free(l, nullptr);

    // A reader with the same maximum finds x 2, 3, 4 and y 20, 30, 40.
    auto v = reread(3);
    ASSERT_EQ(v.size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(v[i].x, double(i + 2));
        EXPECT_EQ(v[i].y, double(10 * (i + 2)));
    }
}

TEST_F(FileBackedList, EveryChangeReachesTheFile)
{
    ItemList *l = bind(10);
    ASSERT_NE(l, nullptr);
    // Measured just after binding a new file, so the size is the header alone; each record then
    // adds sizeof(Point) bytes.
    const off_t header = file_size();
    EXPECT_GT(header, 0) << "a new file gets its header at once";
    for (int i = 0; i < 6; i++) {
        Point p{double(i), 0};
        list_push(l, &p);
    }
    // Six 16-byte Points give the header plus 96 bytes.
    EXPECT_EQ(file_size(), header + 6 * (off_t)sizeof(Point));

    struct Step {
        const char *what;
        void (*change)(ItemList *);
        std::vector<double> xs;
    } steps[] = {
        {"shift", [](ItemList *l) { list_shift(l); }, {1, 2, 3, 4, 5}},
        {"remove", [](ItemList *l) { list_remove(l, 2); }, {1, 2, 4, 5}},
        {"insert", [](ItemList *l) { Point p{9, 0}; list_insert(l, 1, &p); }, {1, 9, 2, 4, 5}},
        {"set", [](ItemList *l) { Point p{7, 0}; list_set(l, 0, &p); }, {7, 9, 2, 4, 5}},
        {"sort", [](ItemList *l) { list_sort(l, by_x, nullptr); }, {2, 4, 5, 7, 9}},
        {"truncate", [](ItemList *l) { list_truncate(l, 2); }, {2, 4}},
        {"set past end", [](ItemList *l) { Point p{8, 0}; list_set(l, 3, &p); }, {2, 4, 0, 8}},
    };
    // Each step starts from the state the last one left. The list, a new reader and the file size
    // must all agree afterwards, so shrinking steps leave no stale tail in the file.
    for (const Step &s : steps) {
        s.change(l);
        std::vector<double> in_list, in_file;
        for (const Point &p : points(l)) in_list.push_back(p.x);
        for (const Point &p : reread(10)) in_file.push_back(p.x);
        EXPECT_EQ(in_list, s.xs) << s.what;
        EXPECT_EQ(in_file, s.xs) << s.what;
        EXPECT_EQ(file_size(), header + (off_t)(s.xs.size() * sizeof(Point))) << s.what;
    }
    list_free(l, nullptr);
}

// A full list that keeps taking records keeps some dropped ones in its
// file (a reader with the same maximum leaves them out), never more than
// its maximum of them.
TEST_F(FileBackedList, FullListFileStaysBounded)
{
    // Maximum 10, with 100 pushes, so 90 records are dropped along the way.
    ItemList *l = bind(10);
    const off_t header = file_size();
    std::vector<double> newest;
    for (int i = 0; i < 100; i++) {
        Point p{double(i), 0};
        list_push(l, &p);
        newest.push_back(i);
        // newest models the window: the ten most recently pushed values.
        if (newest.size() > 10) newest.erase(newest.begin());
        // The file never holds more than twice the maximum: the header plus 20 records.
        EXPECT_LE(file_size(), header + 20 * (off_t)sizeof(Point)) << i;
        std::vector<double> in_file;
        for (const Point &q : reread(10)) in_file.push_back(q.x);
        EXPECT_EQ(in_file, newest) << i;
        // Nor does a reader with a larger maximum see the dropped ones.
        std::vector<double> wider;
        for (const Point &q : reread(1000)) wider.push_back(q.x);
        EXPECT_EQ(wider, newest) << i;
    }
    list_free(l, nullptr);
}

TEST_F(FileBackedList, MaximumAtBindAndAtMostOne)
{
    // Five records written at maximum 5.
    ItemList *l = bind(5);
    for (int i = 0; i < 5; i++) {
        Point p{double(i), 0};
        list_push(l, &p);
    }
    list_free(l, nullptr);

    struct Case {
        long max;
        std::vector<double> xs;
    } cases[] = {{10, {0, 1, 2, 3, 4}}, {2, {3, 4}}, {0, {4}}, {-3, {4}}};
    for (const Case &c : cases) {
        std::vector<double> got;
        for (const Point &p : reread(c.max)) got.push_back(p.x);
        EXPECT_EQ(got, c.xs) << "max " << c.max;
    }

    // A list bound with max 0 holds one record however many are pushed.
    ItemList *one = bind(0);
    Point p{42, 0};
    // The push lands at index 0.
    EXPECT_EQ(list_push(one, &p), 0);
    EXPECT_EQ(list_count(one), 1);
    EXPECT_EQ(static_cast<Point *>(list_get(one, 0))->x, 42.0);
    list_free(one, nullptr);
    // A reader with maximum 0 also finds just the one record.
    EXPECT_EQ(reread(0).size(), 1u);
}

TEST_F(FileBackedList, MismatchedOrForeignFilesAreRefused)
{
    // Leaves a file holding one Point under the tag "ZUHistory".
    ItemList *l = bind(4);
    Point p{1, 2};
    list_push(l, &p);
    list_free(l, nullptr);
    const off_t size = file_size();

    struct Case {
        const char *type;
        long size;
    } cases[] = {{"ZUOther", sizeof(Point)}, {"ZUHistory", 8}, {"ZUHistor", sizeof(Point)}};
    for (const Case &c : cases) {
        log_clear_queue(0);
        // Seeded with a non-null dummy, so the check below proves that a failed call clears the
        // output pointer.
        ItemList *bad = reinterpret_cast<ItemList *>(1);
        EXPECT_NE(list_file_backed(path_.c_str(), c.type, 4, 0, c.size, &bad), 0) << c.type;
        EXPECT_EQ(bad, nullptr);
        // rfind(..., 0) == 0 checks that the queued text begins with the prefix.
        EXPECT_EQ(queue_text().rfind("list_file_backed: ", 0), 0u) << queue_text();
    }
    // Refused binds neither truncate nor rewrite the file.
    EXPECT_EQ(file_size(), size) << "a refused file is left alone";
    EXPECT_EQ(reread(4).size(), 1u);

    // A file that is not a list at all is neither loaded nor overwritten.
    const char junk[] = "station table, not a list\n";
    // Replaces the list file with plain text.
    FILE *fp = fopen(path_.c_str(), "w");
    fputs(junk, fp);
    fclose(fp);
    ItemList *bad = nullptr;
    log_clear_queue(0);
    EXPECT_NE(list_file_backed(path_.c_str(), "ZUHistory", 4, 0, sizeof(Point), &bad), 0);
    EXPECT_NE(queue_text().find("list_file_backed: "), std::string::npos);
    // The unchanged size shows that no header was written over the text.
    EXPECT_EQ(file_size(), (off_t)strlen(junk));

    // A path in a missing directory and a record size of 0 are both refused.
    EXPECT_NE(list_file_backed((dir_ + "/no/such/dir").c_str(), "ZUHistory", 4, 0, 16, &bad), 0);
    EXPECT_NE(list_file_backed(path_.c_str(), "ZUHistory", 4, 0, 0, &bad), 0);
}

TEST_F(FileBackedList, LockOverTheExtentLastsUntilFree)
{
    ItemList *l = bind(3);
    ASSERT_NE(l, nullptr);
    int fd = -1;
    long start = -1, length = -1;
    // Reports the list's descriptor and the byte range a caller may lock. The test then takes a
    // write lock on exactly that range through that descriptor.
    ASSERT_EQ(list_file_lock_extent(l, &fd, &start, &length), 0);
    EXPECT_GE(fd, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    ASSERT_EQ(fcntl(fd, F_SETLK, &fl), 0);
    // The child's request from byte 0 overlaps the locked extent, so it fails.
    EXPECT_FALSE(lockable_from_child());

    // Changes (which rewrite the file) must not drop the lock.
    for (int i = 0; i < 5; i++) {
        Point p{double(i), 0};
        list_push(l, &p);
    }
    list_shift(l);
    // Under POSIX lock rules, closing any descriptor this process holds on the file would drop the
    // lock. So after pushes past the maximum and a shift, the lock must still be in force.
    EXPECT_FALSE(lockable_from_child());

    list_free(l, nullptr);
    EXPECT_TRUE(lockable_from_child()) << "closing the file releases the lock";

    ItemList *plain = list_new_records(0, 8);
    // A record list in memory has no file, so it gives -1.
    EXPECT_EQ(list_file_lock_extent(plain, &fd, &start, &length), -1);
    list_free(plain, nullptr);
}

// Random changes, weighted towards what a window of the newest records
// does (add at the end, the oldest leaves), against a plain vector: in a
// memory list and in a file-backed list with a maximum, whose file a fresh
// reader must find holding the same records after every step.
TEST_F(FileBackedList, RandomChangesMatchAPlainModel)
{
    // Fixed seed, with three maxima: 1, 7 and 40.
    std::mt19937 rng(76);
    for (long max : {1L, 7L, 40L}) {
        ItemList *mem = list_new_records(0, sizeof(Point));
        ItemList *file = bind(max);
        ASSERT_NE(file, nullptr);
        std::vector<double> want_mem, want_file;
        double next = 0;
        for (int step = 0; step < 600; step++) {
            // Ops 0 to 3 push (40 percent), 4 and 5 shift, 6 removes, 7 inserts, 8 sets, and 9
            // truncates.
            const int op = (int)(rng() % 10);
            const long n = (long)want_mem.size();
            // at is drawn from the memory model's size. Each list then reduces it modulo its own
            // size, because the file list may be shorter after its window trims.
            const long at = n > 0 ? (long)(rng() % (unsigned long)n) : 0;
            Point p{next++, 0};
            auto apply = [&](ItemList *l, std::vector<double> &want, long limit) {
                const long m = (long)want.size();
                const long i = m > 0 ? at % m : 0;
                if (op < 4) {  // add at the end
                    list_push(l, &p);
                    want.push_back(p.x);
                } else if (op < 6) {  // the oldest leaves
                    if (list_shift(l) != nullptr) want.erase(want.begin());
                } else if (op == 6 && m > 0) {
                    list_remove(l, i);
                    want.erase(want.begin() + i);
                } else if (op == 7) {
                    list_insert(l, i, &p);
                    // i is below m unless the model is empty. Then i is 0 and the insert becomes
                    // an append.
                    if (i >= m) want.resize((size_t)i);
                    want.insert(want.begin() + std::min<long>(i, (long)want.size()), p.x);
                } else if (op == 8) {
                    // j can lie up to two past the end. For example, with m=3, i=2 and a draw of
                    // 2, j is 4: the model grows to five values and gets a zero record at index 3.
                    const long j = i + (long)(rng() % 3);  // in place or past the end
                    list_set(l, j, &p);
                    if (j >= (long)want.size()) want.resize((size_t)j + 1, 0.0);
                    want[(size_t)j] = p.x;
                } else if (m > 0) {
                    // Keeps m-1 or m-2 records, but never fewer than 0.
                    const long keep = std::max<long>(0, m - 1 - (long)(rng() % 2));
                    list_truncate(l, keep);
                    want.resize((size_t)keep);
                }
                // For the file list, the model drops its oldest values beyond the maximum after
                // every op, as the list itself does.
                if (limit > 0 && (long)want.size() > limit) want.erase(want.begin(), want.end() - limit);
            };
            // The same random draws for both lists.
            const auto state = rng;
            apply(mem, want_mem, 0);
            rng = state;
            apply(file, want_file, max);
            std::vector<double> got_mem, got_file, in_file;
            for (const Point &q : points(mem)) got_mem.push_back(q.x);
            for (const Point &q : points(file)) got_file.push_back(q.x);
            for (const Point &q : reread(max)) in_file.push_back(q.x);
            ASSERT_EQ(got_mem, want_mem) << "max " << max << " step " << step << " op " << op;
            ASSERT_EQ(got_file, want_file) << "max " << max << " step " << step << " op " << op;
            ASSERT_EQ(in_file, want_file) << "max " << max << " step " << step << " op " << op;
        }
        list_free(mem, nullptr);
        list_free(file, nullptr);
        // Removes the file so that the next maximum starts from an empty list instead of loading
        // the last one's records.
        unlink(path_.c_str());
    }
}

TEST_F(FileBackedList, FailedWriteLeavesListAndFileAsTheyWere)
{
    // The threadsafe style re-runs the test binary for the death test, so the child that lowers
    // its limits is a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child process, where a file size limit can make the third
    // record's write fail.
    EXPECT_EXIT(_exit(failed_write_is_undone() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

namespace {

// Stops the writer (SIGKILL) before its write or cut number stop_at.
int list_calls = 0, list_stop_at = -1;
void stop_list_writer(int, int, const void *, size_t, off_t)
{
    // list_calls++ compares the old count, so with list_stop_at at 1 the second hook call raises
    // SIGKILL. The hook's other arguments are ignored.
    if (list_calls++ == list_stop_at) raise(SIGKILL);
}

}  // namespace

// A writer killed after its journal is complete but before the list is
// written in place leaves the old list at the start and the new one in the
// journal. The journal is the list only while its checksum holds; a reader
// of a smaller maximum keeps the newest records of it, as of any list.
TEST_F(FileBackedList, JournalLeftByAKilledWriter)
{
    struct Case {
        const char *what;
        long reader_max;
        // Expected records: a damaged journal leaves the old list 1, 2, 3. A smaller reader keeps
        // the journal's newest two, 2 and 9.
        bool spoil;  // a byte of the journal's records changed
        std::vector<double> xs;
    } cases[] = {
        {"complete journal", 3, false, {1, 2, 9}},
        {"a byte of the journal changed", 3, true, {1, 2, 3}},
        {"reader of a smaller maximum", 2, false, {2, 9}},
        {"reader of a larger maximum", 10, false, {1, 2, 9}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no file and writes records 1, 2, 3 at maximum 3.
        unlink(path_.c_str());
        ItemList *l = bind(3);
        for (int i = 1; i <= 3; i++) {
            Point p{double(i), 0};
            list_push(l, &p);
        }
        list_free(l, nullptr);
        const off_t old_size = file_size();
        // The newest record changed in place: through a journal (the first
        // write), then in place (the second).
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child binds the file, installs the hook and sets record 2 to x 9. The hook kills it
        // during that set.
        if (pid == 0) {
            ItemList *w = bind(3);
            list_calls = 0;
            list_stop_at = 1;
            list_testing_set_write_hook(stop_list_writer);
            Point p{9, 0};
            list_set(w, 2, &p);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // WIFSIGNALED shows the child was killed, not that it reached _exit(0).
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was not stopped";
        // The file is larger than before, which shows that a journal was left after the old list.
        ASSERT_GT(file_size(), old_size) << "no journal was left";
        if (c.spoil) {
            int fd = open(path_.c_str(), O_RDWR);
            ASSERT_GE(fd, 0);
            double x = 7;
            // The first record of the journal (after its header).
            const off_t journal_records = old_size + (old_size - 3 * (off_t)sizeof(Point));
            ASSERT_EQ(pwrite(fd, &x, sizeof x, journal_records), (ssize_t)sizeof x);
            close(fd);
        }
        std::vector<double> got;
        for (const Point &p : reread(c.reader_max)) got.push_back(p.x);
        EXPECT_EQ(got, c.xs);
    }
}

// --------------------------------------------------- associative arrays

std::vector<std::string> keys_of(const AssocArray *a)
{
    // The key list is freed with nullptr, so it does not own the key texts.
    ItemList *k = assoc_keys(a);
    auto v = texts(k);
    list_free(k, nullptr);
    return v;
}

TEST(AssocArray, KeysComeInByteOrder)
{
    AssocArray *a = assoc_new();
    // The keys include an empty key, an uppercase key and a key with a space. The expected order
    // is strcmp byte order: the empty key first, "B" before the lowercase keys, "a" before "a b",
    // and the escaped key last.
    for (const char *k : {"b", "a", "c", "B", "a b", "", "\xc3\xa9"}) assoc_set(a, k, as_item(1));
    EXPECT_EQ(keys_of(a),
              (std::vector<std::string>{"", "B", "a", "a b", "b", "c", "\xc3\xa9"}));
    assoc_free(a, nullptr);

    // The comparison decides both order and equality. Under strcasecmp, "B" matches the stored
    // "b", so set returns the old value 1 and the key keeps the spelling "b".
    AssocArray *ci = assoc_new_cmp(strcasecmp);
    assoc_set(ci, "b", as_item(1));
    assoc_set(ci, "A", as_item(2));
    EXPECT_EQ(assoc_set(ci, "B", as_item(3)), as_item(1)) << "same key under the comparison";
    EXPECT_EQ(keys_of(ci), (std::vector<std::string>{"A", "b"}));
    // Looking up "a" finds the value stored under "A".
    EXPECT_EQ(assoc_get(ci, "a"), as_item(2));
    assoc_free(ci, nullptr);
}

TEST(AssocArray, SetGetRemoveAndValues)
{
    AssocArray *a = assoc_new();
    char key[64] = "AAK BHZ";
    // set returns the previous value, or NULL for a new key.
    EXPECT_EQ(assoc_set(a, key, as_item(11)), nullptr);
    // Overwriting the caller's buffer shows that the array copied the first key.
    strcpy(key, "ANMO BHZ");
    EXPECT_EQ(assoc_set(a, key, as_item(12)), nullptr);
    EXPECT_EQ(assoc_get(a, "AAK BHZ"), as_item(11)) << "keys are copied";
    EXPECT_EQ(assoc_set(a, "AAK BHZ", as_item(13)), as_item(11));
    EXPECT_EQ(assoc_count(a), 2);

    // Values come in key order: "AAK BHZ" (13) before "ANMO BHZ" (12).
    ItemList *values = assoc_values(a);
    ASSERT_EQ(list_count(values), 2);
    EXPECT_EQ(item_at(values, 0), 13);
    EXPECT_EQ(item_at(values, 1), 12);
    list_free(values, nullptr);

    ItemList *keys = assoc_keys(a);
    ItemList *again = assoc_keys(a);
    // Both key lists hold the same pointer at index 0, so they point at the array's stored text
    // rather than at copies.
    EXPECT_EQ(list_get(keys, 0), list_get(again, 0)) << "the array's own key texts";
    list_free(keys, nullptr);
    list_free(again, nullptr);

    // remove returns the value it took out; a second remove finds nothing and gives NULL.
    EXPECT_EQ(assoc_remove(a, "AAK BHZ"), as_item(13));
    EXPECT_EQ(assoc_remove(a, "AAK BHZ"), nullptr);
    EXPECT_EQ(assoc_get(a, "AAK BHZ"), nullptr);
    EXPECT_EQ(assoc_count(a), 1);
    assoc_free(a, nullptr);

    AssocArray *owned = assoc_new();
    // The procedure given to assoc_free frees the strdup'd value. The NULL value is harmless
    // either way, since free(NULL) does nothing.
    assoc_set(owned, "x", strdup("value"));
    assoc_set(owned, "y", nullptr);
    assoc_free(owned, free);
}

TEST(AssocArray, NullArrayIsHarmless)
{
    EXPECT_EQ(assoc_get(nullptr, "k"), nullptr);
    EXPECT_EQ(assoc_set(nullptr, "k", as_item(1)), nullptr);
    EXPECT_EQ(assoc_remove(nullptr, "k"), nullptr);
    EXPECT_EQ(assoc_count(nullptr), 0);
    EXPECT_EQ(assoc_keys(nullptr), nullptr);
    EXPECT_EQ(assoc_values(nullptr), nullptr);
    assoc_free(nullptr, free);
    AssocArray *a = assoc_new();
    // A null key is refused: set returns NULL and the count stays 0.
    EXPECT_EQ(assoc_set(a, nullptr, as_item(1)), nullptr);
    EXPECT_EQ(assoc_get(a, nullptr), nullptr);
    EXPECT_EQ(assoc_count(a), 0);
    // An empty array gives an empty key list, not NULL, unlike a null array.
    ItemList *k = assoc_keys(a);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(list_count(k), 0);
    list_free(k, nullptr);
    assoc_free(a, nullptr);
}

} // namespace
