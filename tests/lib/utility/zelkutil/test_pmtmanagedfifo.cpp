/*
 * Tests a named FIFO that hands every pushed item to each registered consumer as that consumer's
 * own copy, made by a callback given with the push, and that tracks named producers to decide when
 * end of data is reached. Every test works through the ManagedFifo fixture, which destroys each
 * FIFO a test leaves behind and drains the message queue before and after, so a test sees only the
 * messages it caused. Items are either stack ints pushed with a last argument of 1, or registered
 * Payload slots pushed with 0, whose release count the tests check. The pop helper frees each
 * received copy.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "pmtmanagedfifo.h"
#include "queue_text.h"

using namespace std::chrono_literals;

namespace {

// Items handed to a managed FIFO without copying. They live in static
// storage and are registered with the platform's search-state release, so
// that the test sees every release of them (and no allocator can ever hand
// out their addresses to something else).
struct Payload {
    // Read by copy_value through an int pointer, because it is the first member.
    int value;
    // Counts calls of release_payload for this slot; the tests expect exactly 1 once every
    // consumer has taken the item.
    std::atomic<int> released;
};

// ItemIsReleasedExactlyOnce uses slots 0 to 3 and ProducersAndConsumersInThreads uses slots 0 to
// 399, so the same slots are reused across tests.
Payload g_payloads[512];

// Registered for each slot by payload(), so every release the library makes of a Payload shows up
// as a count.
void release_payload(void *p)
{
    static_cast<Payload *>(p)->released++;
}

// Resets the count and registers the slot again, so a slot reused from an earlier test starts
// again at 0.
Payload *payload(int i, int value)
{
    Payload *p = &g_payloads[i];
    p->value = value;
    p->released = 0;
    search_cache_register(p, release_payload);
    return p;
}

// The copies consumers receive are plain ints of their own.
std::atomic<int> g_copies{0};

// Each copy is a fresh malloc'd int. The pop helper frees it, or the test frees it when it calls
// pmtmanagedfifo_pop directly.
void *copy_value(void *data)
{
    int *copy = static_cast<int *>(malloc(sizeof(int)));
    *copy = *static_cast<int *>(data); // Payload starts with its value
    g_copies++;
    return copy;
}

// A null result makes the push fail with a "copyproc() error" message; RefusedRequests checks that
// nothing is then delivered.
void *failing_copy(void *)
{
    return nullptr;
}

// Pops one item; returns the result and fills value/id for items.
int pop(Pmtmanagedfifo *fifo, const char *consumer, int *value = nullptr, long *id = nullptr)
{
    // The non-null marker lets the else branch prove that a pop without an item cleared data
    // rather than leaving it untouched.
    void *data = reinterpret_cast<void *>(1);
    long got_id = -1;
    int rc = pmtmanagedfifo_pop(fifo, consumer, &data, &got_id);
    // 1 means an item. PMTMANAGEDFIFO_EOF, PMTFIFO_EMPTY and -1 must all leave data null.
    if (rc == 1) {
        EXPECT_NE(data, nullptr);
        if (value) *value = *static_cast<int *>(data);
        if (id) *id = got_id;
        free(data);
    } else {
        EXPECT_EQ(data, nullptr) << "no data without an item";
    }
    return rc;
}

class ManagedFifo : public ::testing::Test {
protected:
    // Drains anything queued earlier, so take_queue comparisons inside the test start from empty.
    void SetUp() override { take_queue(); }
    void TearDown() override
    {
        // FIFOs are found by name through pmtmanagedfifo_get, so a FIFO left over could make a
        // later create of the same name fail.
        for (Pmtmanagedfifo *f : made) pmtmanagedfifo_destroy(f);
        take_queue();
    }
    // Only successful creates are recorded, so TearDown never destroys a null result.
    Pmtmanagedfifo *create(const std::string &name)
    {
        Pmtmanagedfifo *f = pmtmanagedfifo_create(name.c_str());
        if (f) made.push_back(f);
        return f;
    }
    // Destroys a FIFO made with create before the test ends.
    void destroy(Pmtmanagedfifo *f)
    {
        // The FIFO comes off the list before it is destroyed, so TearDown does not destroy it a
        // second time.
        for (auto it = made.begin(); it != made.end(); ++it)
            if (*it == f) {
                made.erase(it);
                break;
            }
        EXPECT_EQ(pmtmanagedfifo_destroy(f), 0);
    }
    std::vector<Pmtmanagedfifo *> made;
};

TEST_F(ManagedFifo, EveryConsumerGetsItsOwnCopyOfEveryItemThenEndOfData)
{
    Pmtmanagedfifo *f = create("broadcast");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(pmtmanagedfifo_get("broadcast"), f);
    Pmtfifo *a = pmtmanagedfifo_set_consumer(f, "a", 0, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(pmtmanagedfifo_set_consumer(f, "b", 0, 0), nullptr);
    EXPECT_EQ(pmtmanagedfifo_get_consumer(f, "a"), a);
    EXPECT_EQ(pmtmanagedfifo_get_consumer(f, "c"), nullptr);

    int values[3] = {10, 20, 30};
    for (int &v : values) EXPECT_EQ(pmtmanagedfifo_push(f, &v, copy_value, 1), 0);
    EXPECT_EQ(pmtmanagedfifo_push_eof(f, nullptr), 0);

    // For each consumer the ids run 0, 1, 2 in push order. The end of data comes once, and after
    // it these consumers, set up with last argument 0, get PMTFIFO_EMPTY.
    for (const char *consumer : {"a", "b"}) {
        for (long i = 0; i < 3; i++) {
            int value = -1;
            long id = -1;
            EXPECT_EQ(pop(f, consumer, &value, &id), 1) << consumer;
            EXPECT_EQ(value, values[i]) << consumer;
            EXPECT_EQ(id, i) << consumer;
        }
        EXPECT_EQ(pop(f, consumer), PMTMANAGEDFIFO_EOF) << consumer;
        EXPECT_EQ(pop(f, consumer), PMTFIFO_EMPTY) << consumer;
    }

    // Each consumer's copy is its own, distinct from the pushed data.
    int v = 5;
    EXPECT_EQ(pmtmanagedfifo_push(f, &v, copy_value, 1), 0);
    void *da = nullptr, *db = nullptr;
    EXPECT_EQ(pmtmanagedfifo_pop(f, "a", &da, nullptr), 1);
    EXPECT_EQ(pmtmanagedfifo_pop(f, "b", &db, nullptr), 1);
    EXPECT_NE(da, db);
    EXPECT_NE(da, (void *)&v);
    free(da);
    free(db);

    EXPECT_EQ(take_queue(), "");
    destroy(f);
    EXPECT_EQ(pmtmanagedfifo_get("broadcast"), nullptr);
    // Once the FIFO is destroyed its name can be taken again; TearDown destroys the new FIFO.
    EXPECT_NE((f = create("broadcast")), nullptr) << "the name is free again";
}

TEST_F(ManagedFifo, ItemIsReleasedExactlyOnce)
{
    Pmtmanagedfifo *f = create("release");
    ASSERT_NE(f, nullptr);

    // No consumers: nobody will ever take it, so it goes at once.
    Payload *lonely = payload(0, 1);
    // With no consumer registered, the payload is released during the push itself.
    EXPECT_EQ(pmtmanagedfifo_push(f, lonely, copy_value, 0), 0);
    EXPECT_EQ(lonely->released, 1);

    ASSERT_NE(pmtmanagedfifo_set_consumer(f, "a", 0, 0), nullptr);
    ASSERT_NE(pmtmanagedfifo_set_consumer(f, "b", 0, 0), nullptr);
    Payload *p = payload(1, 2);
    EXPECT_EQ(pmtmanagedfifo_push(f, p, copy_value, 0), 0);
    EXPECT_EQ(pop(f, "a"), 1);
    // The release waits for the last consumer that still holds the item.
    EXPECT_EQ(p->released, 0) << "b has yet to take it";
    EXPECT_EQ(pop(f, "b"), 1);
    EXPECT_EQ(p->released, 1);

    // Destroyed while queued: with one consumer, with two, and with none
    // left to take it (an end of data behind it needs nothing).
    Payload *q1 = payload(2, 3), *q2 = payload(3, 4);
    EXPECT_EQ(pmtmanagedfifo_push(f, q1, copy_value, 0), 0);
    EXPECT_EQ(pmtmanagedfifo_push(f, q2, copy_value, 0), 0);
    EXPECT_EQ(pmtmanagedfifo_push_eof(f, nullptr), 0);
    EXPECT_EQ(pop(f, "a"), 1);
    // At this point q1 is still queued for b, and q2 for both a and b. Destroying the FIFO
    // releases each of them exactly once.
    destroy(f);
    EXPECT_EQ(q1->released, 1);
    EXPECT_EQ(q2->released, 1);
    EXPECT_EQ(lonely->released, 1);
    EXPECT_EQ(p->released, 1);
    EXPECT_EQ(take_queue(), "");
}

TEST_F(ManagedFifo, EndOfDataWaitsForEveryProducer)
{
    Pmtmanagedfifo *f = create("producers");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(pmtmanagedfifo_set_consumer(f, "c", 0, 0), nullptr);
    EXPECT_EQ(pmtmanagedfifo_set_producer(f, "p1"), 0);
    EXPECT_EQ(pmtmanagedfifo_set_producer(f, "p2"), 0);

    EXPECT_EQ(pmtmanagedfifo_push_eof(f, "p1"), 0);
    // One end of data from p1 is not enough while p2 has not ended.
    EXPECT_EQ(pop(f, "c"), PMTFIFO_EMPTY) << "p2 is still producing";
    EXPECT_EQ(pmtmanagedfifo_push_eof(f, "p1"), 0) << "a second end of the same producer changes nothing";
    EXPECT_EQ(pop(f, "c"), PMTFIFO_EMPTY);
    EXPECT_EQ(pmtmanagedfifo_push_eof(f, "p2"), 0);
    EXPECT_EQ(pop(f, "c"), PMTMANAGEDFIFO_EOF);
    EXPECT_EQ(take_queue(), "");

    // A producer that ended keeps its name.
    EXPECT_EQ(pmtmanagedfifo_set_producer(f, "p1"), -1);
    EXPECT_EQ(take_queue(),
              "pmtmanagedfifo_set_producer: producer name 'p1' already in use in fifo 'producers'.\n");
}

TEST_F(ManagedFifo, BoundedConsumerHoldsBackThePush)
{
    Pmtmanagedfifo *f = create("bounded");
    ASSERT_NE(f, nullptr);
    // "fast" has bound 0, "slow" has bound 1; both block on pop.
    ASSERT_NE(pmtmanagedfifo_set_consumer(f, "fast", 0, 1), nullptr);
    ASSERT_NE(pmtmanagedfifo_set_consumer(f, "slow", 1, 1), nullptr);
    int one = 1, two = 2;
    EXPECT_EQ(pmtmanagedfifo_push(f, &one, copy_value, 1), 0);

    // This push waits while slow's one-place FIFO still holds item 1, even after fast has taken
    // it.
    auto second = std::async(std::launch::async, [&] { return pmtmanagedfifo_push(f, &two, copy_value, 1); });
    // The unbounded consumer keeps popping while the push waits.
    int value = 0;
    EXPECT_EQ(pop(f, "fast", &value), 1);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout) << "slow's FIFO is full";
    long id = -1;
    // Taking item 1 from slow makes room, so the waiting push can finish.
    EXPECT_EQ(pop(f, "slow", &value, &id), 1);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(second.get(), 0);
    EXPECT_EQ(pop(f, "slow", &value, &id), 1); // blocking pop; the item is there
    EXPECT_EQ(value, 2);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(pop(f, "fast", &value), 1);
    EXPECT_EQ(value, 2);
}

TEST_F(ManagedFifo, LateConsumerGetsOnlyLaterItems)
{
    Pmtmanagedfifo *f = create("late");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(pmtmanagedfifo_set_consumer(f, "early", 0, 0), nullptr);
    int v[3] = {1, 2, 3};
    EXPECT_EQ(pmtmanagedfifo_push(f, &v[0], copy_value, 1), 0);
    EXPECT_EQ(pmtmanagedfifo_push(f, &v[1], copy_value, 1), 0);
    // A consumer registered after two pushes receives none of them.
    ASSERT_NE(pmtmanagedfifo_set_consumer(f, "late", 0, 0), nullptr);
    EXPECT_EQ(pmtmanagedfifo_push(f, &v[2], copy_value, 1), 0);

    int value = 0;
    long id = -1;
    EXPECT_EQ(pop(f, "late", &value, &id), 1);
    EXPECT_EQ(value, 3);
    // Ids count pushes on the whole FIFO, so late's first item has id 2, not 0.
    EXPECT_EQ(id, 2);
    EXPECT_EQ(pop(f, "late"), PMTFIFO_EMPTY);
    for (int i = 0; i < 3; i++) EXPECT_EQ(pop(f, "early"), 1);
}

TEST_F(ManagedFifo, RefusedRequests)
{
    // A 63-character name is accepted; a 64-character name is refused.
    const std::string longest(63, 'n'), too_long(64, 'n');
    EXPECT_EQ(create(too_long), nullptr);
    EXPECT_EQ(take_queue(), "pmtmanagedfifo_create: name '" + too_long + "' too long.\n");
    // Checks that the refused name was not cut down and registered.
    EXPECT_EQ(pmtmanagedfifo_get(too_long.substr(0, 63).c_str()), nullptr)
        << "nothing registered under a cut name";
    Pmtmanagedfifo *f = create(longest);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::string(f->name), longest);
    EXPECT_EQ(pmtmanagedfifo_get(longest.c_str()), f);

    EXPECT_EQ(create(longest), nullptr);
    EXPECT_EQ(take_queue(), "pmtmanagedfifo_create: name '" + longest + "' already in use.\n");

    ASSERT_NE(pmtmanagedfifo_set_consumer(f, "c", 0, 0), nullptr);
    EXPECT_EQ(pmtmanagedfifo_set_consumer(f, "c", 0, 0), nullptr);
    EXPECT_EQ(take_queue(),
              "pmtmanagedfifo_set_consumer: consumer name 'c' already in use in fifo '" + longest + "'.\n");

    int v = 1;
    EXPECT_EQ(pmtmanagedfifo_push(f, &v, nullptr, 1), -1);
    EXPECT_EQ(take_queue(),
              "pmtmanagedfifo_push: Must provide copyproc callback for fifo '" + longest + "'.\n");
    EXPECT_EQ(pmtmanagedfifo_push(f, &v, failing_copy, 1), -1);
    EXPECT_EQ(take_queue(), "pmtmanagedfifo_push: copyproc() error for fifo '" + longest + "'.\n");
    EXPECT_EQ(pop(f, "c"), PMTFIFO_EMPTY) << "a refused push delivers nothing";
    EXPECT_EQ(pmtmanagedfifo_push(f, &v, copy_value, 1), 0);
    long id = -1;
    EXPECT_EQ(pop(f, "c", nullptr, &id), 1);
    // The two refused pushes used no id, so the first accepted push still gets id 0.
    EXPECT_EQ(id, 0) << "refused pushes use no identifier";

    void *data = &v;
    // An unknown consumer gives -1 and still clears data.
    EXPECT_EQ(pmtmanagedfifo_pop(f, "nobody", &data, nullptr), -1);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(take_queue(),
              "pmtmanagedfifo_pop: unknown consumer name 'nobody' in fifo '" + longest + "'.\n");

    // A NULL FIFO is accepted and does nothing.
    data = &v;
    EXPECT_EQ(pmtmanagedfifo_push(nullptr, &v, copy_value, 1), 0);
    EXPECT_EQ(pmtmanagedfifo_pop(nullptr, "c", &data, nullptr), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(pmtmanagedfifo_get_consumer(nullptr, "c"), nullptr);
    EXPECT_EQ(pmtmanagedfifo_destroy(nullptr), 0);
    EXPECT_EQ(take_queue(), "");
}

// Right-aligned in 12 columns, as the display writes names.
std::string col12(const std::string &s)
{
    // For "shown" (5 characters) this gives 7 spaces before the name; a name of 12 or more
    // characters gets no padding.
    return std::string(s.size() < 12 ? 12 - s.size() : 0, ' ') + s;
}

TEST_F(ManagedFifo, DisplayListsConsumersAndProducers)
{
    Pmtmanagedfifo *f = create("shown");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(pmtmanagedfifo_set_consumer(f, "zeta", 0, 0), nullptr);
    ASSERT_NE(pmtmanagedfifo_set_consumer(f, "alpha", 0, 0), nullptr);
    // 13 spaces: the 12-column name field plus the space after it.
    const std::string indent(13, ' ');

    testing::internal::CaptureStderr();
    // With a FIFO and no prefix, only that FIFO is shown. Consumers come out in alphabetical order
    // although zeta was registered first, and there is no Producers section while none is
    // registered.
    EXPECT_EQ(pmtmanagedfifo_display(nullptr, f), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              col12("shown") + " Consumers:\n" +   //
                  indent + col12("alpha") + "\n" + //
                  indent + col12("zeta") + "\n");

    ASSERT_EQ(pmtmanagedfifo_set_producer(f, "maker"), 0);
    testing::internal::CaptureStderr();
    // A null FIFO shows every registered FIFO, and the prefix starts each line.
    EXPECT_EQ(pmtmanagedfifo_display("> ", nullptr), 0); // every registered FIFO: just this one
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "> " + col12("shown") + " Consumers:\n" +         //
                  "> " + indent + col12("alpha") + "\n" +       //
                  "> " + indent + col12("zeta") + "\n" +        //
                  "> " + col12("shown") + " Producers:\n" +     //
                  "> " + indent + col12("maker") + "\n");
}

TEST_F(ManagedFifo, ConcurrentCreationOfOneNameMakesOneFifo)
{
    std::vector<std::future<Pmtmanagedfifo *>> makers;
    // Eight threads race to create the same name; exactly one gets a FIFO. The messages from the
    // others are drained at the end.
    for (int i = 0; i < 8; i++)
        makers.push_back(std::async(std::launch::async, [] { return pmtmanagedfifo_create("contested"); }));
    int made_count = 0;
    for (auto &m : makers) {
        Pmtmanagedfifo *f = m.get();
        if (f) {
            made.push_back(f);
            made_count++;
        }
    }
    EXPECT_EQ(made_count, 1);
    take_queue();
}

// Two producers and two blocking consumers on bounded FIFOs, all at once:
// every consumer sees every item once, each producer's items in its order,
// then the end of data; every item is released exactly once.
TEST_F(ManagedFifo, ProducersAndConsumersInThreads)
{
    constexpr int kPerProducer = 200;
    Pmtmanagedfifo *f = create("busy");
    ASSERT_NE(f, nullptr);
    // c0 has bound 3 and c1 is unbounded; both consumers block on pop.
    ASSERT_NE(pmtmanagedfifo_set_consumer(f, "c0", 3, 1), nullptr);
    ASSERT_NE(pmtmanagedfifo_set_consumer(f, "c1", 0, 1), nullptr);
    ASSERT_EQ(pmtmanagedfifo_set_producer(f, "p0"), 0);
    ASSERT_EQ(pmtmanagedfifo_set_producer(f, "p1"), 0);
    for (int p = 0; p < 2; p++)
        for (int i = 0; i < kPerProducer; i++) payload(p * kPerProducer + i, p * 100000 + i);

    auto consume = [f](const char *name) {
        std::vector<int> seen;
        for (;;) {
            int value = 0;
            int rc = pop(f, name, &value);
            // End of data arrives only after both producers have called push_eof, so it also shows
            // that nothing came after it.
            if (rc == PMTMANAGEDFIFO_EOF) break;
            if (rc != 1) {
                ADD_FAILURE() << name << " popped " << rc;
                break;
            }
            seen.push_back(value);
        }
        return seen;
    };
    auto c0 = std::async(std::launch::async, consume, "c0");
    auto c1 = std::async(std::launch::async, consume, "c1");
    auto produce = [f](int p) {
        for (int i = 0; i < kPerProducer; i++)
            if (pmtmanagedfifo_push(f, &g_payloads[p * kPerProducer + i], copy_value, 0) != 0) return -1;
        return pmtmanagedfifo_push_eof(f, p == 0 ? "p0" : "p1");
    };
    auto p0 = std::async(std::launch::async, produce, 0);
    auto p1 = std::async(std::launch::async, produce, 1);
    EXPECT_EQ(p0.get(), 0);
    EXPECT_EQ(p1.get(), 0);

    for (auto *c : {&c0, &c1}) {
        std::vector<int> seen = c->get();
        ASSERT_EQ(seen.size(), 2u * kPerProducer);
        // The two producers' items may interleave, but each producer's values must rise by one:
        // producer 0 from 0, producer 1 from 100000.
        int next[2] = {0, 100000};
        for (int value : seen) {
            int p = value >= 100000;
            EXPECT_EQ(value, next[p]) << "producer " << p << " out of order";
            next[p] = value + 1;
        }
    }
    for (int i = 0; i < 2 * kPerProducer; i++) EXPECT_EQ(g_payloads[i].released, 1) << i;
}

} // namespace
