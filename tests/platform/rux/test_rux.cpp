// The ring-buffer client against the test server: every record field makes
// the round trip, failures of every kind are reported as failures, and a
// slow server costs at most the timeout.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <unistd.h>

#include "basekit.h"
#include "rux.h"
#include "rux_wire.h"
#include "ruxtestserver.h"
#include "sysdep.h"

using ruxtest::RuxTestServer;

namespace {

// Returns the text of log queue 0 and then clears the queue, so the next check sees only new
// messages; a null text becomes an empty string.
std::string takeLog()
{
    char *t = log_queue_text(0);
    std::string s = t ? t : "";
    free(t);
    log_clear_queue(0);
    return s;
}

// Each test gets its own server on a free loopback port; TearDown closes any handle opened by
// open(), sets the client timeout back to 0 so a timeout from one test does not carry into the
// next, and stops the server.
class RuxTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        log_clear_queue(0);
        ASSERT_GT(server.start(), 0);
    }
    void TearDown() override
    {
        if (handle >= 0) ring_close(handle);
        ring_set_timeout(0);
        server.stop();
    }
    void scenario(const std::string &text)
    {
        std::string err;
        ASSERT_EQ(server.setScenario(text, &err), 0) << err;
    }
    void open()
    {
        handle = ring_open(server.name().c_str(), "r");
        ASSERT_GE(handle, 0) << takeLog();
    }
    RuxTestServer server;
    int handle = -1;
};

TEST_F(RuxTest, SummaryFieldsMakeTheRoundTrip)
{
    // Distinct values in every field, null markers, a rate beyond any
    // decimal prefix, and texts longer than their fields.
    std::string longdir(200, 'd');
    // Values sit at the edges of their types: -1 markers, INT32 max and min, a float rate near the
    // float limit and an infinite one, a 206-character directory and a 40-character user that must
    // come back cut.
    scenario("ringSize 123456789\nmaxPackets -1\nmaxSources 70000\nnumClients 3\nnumSources 12\n"
             "started 1700000000.25\naux1 -2.5\npid 31337\naddress 10.1.2.3\nport 16510\nopens -1\n"
             "closes 9\nrejections 2147483647\nerrors -2147483648\nhostDirectory host:/" + longdir + "\n"
             "cpu 0.1234\ninPacketRate 2.5e6\noutPacketRate 3e38\ninByteRate inf\noutByteRate 0\n"
             "inStashRate 1.5\noutStashRate 2.5\nmaxLag 0.75\naux2 -0.5\naux3 -2\nreaping 255\n"
             "stalled 7\nuser " + std::string(40, 'u') + "\nversion v1.2 (test)\n"
             "initialized 2024-02-29 23:59:59.5\naux4 -4\naux5 1234567\n");
    open();
    RingStatus *s = nullptr;
    ASSERT_EQ(ring_status(handle, &s), 0) << takeLog();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ringSize, 123456789);
    EXPECT_EQ(s->maxPackets, -1);
    EXPECT_EQ(s->maxSources, 70000);
    EXPECT_EQ(s->numClients, 3);
    EXPECT_EQ(s->numSources, 12);
    EXPECT_EQ(s->started, 1700000000.25);
    EXPECT_EQ(s->aux1, -2.5);
    EXPECT_EQ(s->pid, 31337);
    // The address is kept in network byte order, so byte 0 is the first number of the dotted quad
    // (10) and byte 3 the last (3) on any host.
    const unsigned char *a = (const unsigned char *)&s->address;
    EXPECT_EQ(a[0], 10);
    EXPECT_EQ(a[3], 3);
    EXPECT_EQ(s->port, 16510);
    EXPECT_EQ(s->opens, -1);
    EXPECT_EQ(s->closes, 9);
    EXPECT_EQ(s->rejections, 2147483647);
    // 2147483648 does not fit in int, so the minimum is written as a long long literal and cast to
    // the field's type.
    EXPECT_EQ(s->errors, (int32_t)-2147483648LL);
    EXPECT_EQ(strlen(s->hostDirectory), sizeof(s->hostDirectory) - 1);
    EXPECT_EQ(std::string(s->hostDirectory, 6), "host:/");
    EXPECT_FLOAT_EQ(s->cpu, 0.1234f);
    EXPECT_FLOAT_EQ(s->inPacketRate, 2.5e6f);
    EXPECT_FLOAT_EQ(s->outPacketRate, 3e38f);
    EXPECT_TRUE(isinf(s->inByteRate));
    EXPECT_EQ(s->outByteRate, 0.0f);
    EXPECT_FLOAT_EQ(s->inStashRate, 1.5f);
    EXPECT_FLOAT_EQ(s->outStashRate, 2.5f);
    EXPECT_FLOAT_EQ(s->maxLag, 0.75f);
    EXPECT_FLOAT_EQ(s->aux2, -0.5f);
    EXPECT_EQ(s->aux3, -2);
    EXPECT_EQ(s->reaping, 255);
    EXPECT_EQ(s->stalled, 7);
    // Forty characters were sent and 23 arrive, cut to fit the field with its terminator.
    EXPECT_EQ(std::string(s->user), std::string(23, 'u'));
    EXPECT_STREQ(s->version, "v1.2 (test)");
    // The scenario gives this time as text; the client's value must equal what time_parse makes of
    // the same text.
    EXPECT_DOUBLE_EQ(s->initialized, time_parse("2024-02-29 23:59:59.5"));
    EXPECT_EQ(s->aux4, -4);
    EXPECT_EQ(s->aux5, 1234567);
}

TEST_F(RuxTest, SourcesAndClientsMakeTheRoundTrip)
{
    // The second source gives only a 100-character name to test cutting; thread 4000000000 and
    // bytes 4294967295 need the full unsigned 32-bit range.
    scenario("when 1700000100\n"
             "sources &Tbl{\n&Arr{\nname AK_ANM/BHZ\nnewest 1700000099.5\noldest 1699913600\nbytes 4294967295\n"
             "packets 1536\n}\n&Arr{\nname " + std::string(100, 'n') + "\n}\n}\n"
             "clients &Tbl{\n&Arr{\nstarted 1699999000\npktid -7\nlag 0.5\nselect AK_.*\nreject .*LOG\n"
             "thread 4000000000\naddress 192.168.7.9\nwho operator\nhostName far.example\ncpu 12.34\n"
             "pktRate 99.5\nkbRate 1024\ncommand /opt/rt/bin/orb2db -v :6510 db\npid 77\nperm r\n}\n}\n");
    open();
    double when = 0;
    RingSource *src = nullptr;
    int n = -1;
    ASSERT_EQ(ring_sources(handle, &when, &src, &n), 0) << takeLog();
    ASSERT_EQ(n, 2);
    EXPECT_EQ(when, 1700000100.0);
    EXPECT_STREQ(src[0].name, "AK_ANM/BHZ");
    EXPECT_EQ(src[0].newest, 1700000099.5);
    EXPECT_EQ(src[0].oldest, 1699913600.0);
    EXPECT_EQ(src[0].bytes, 4294967295u);
    EXPECT_EQ(src[0].packets, 1536u);
    EXPECT_EQ(std::string(src[1].name), std::string(sizeof(src[1].name) - 1, 'n'));

    RingClient *cl = nullptr;
    ASSERT_EQ(ring_clients(handle, &when, &cl, &n), 0) << takeLog();
    ASSERT_EQ(n, 1);
    EXPECT_EQ(cl[0].started, 1699999000.0);
    EXPECT_EQ(cl[0].pktid, -7);
    EXPECT_FLOAT_EQ(cl[0].lag, 0.5f);
    EXPECT_STREQ(cl[0].select, "AK_.*");
    EXPECT_STREQ(cl[0].reject, ".*LOG");
    EXPECT_EQ(cl[0].thread, 4000000000u);
    EXPECT_EQ(cl[0].address, ruxtest::dottedAddress("192.168.7.9"));
    EXPECT_STREQ(cl[0].who, "operator");
    EXPECT_STREQ(cl[0].hostName, "far.example");
    EXPECT_FLOAT_EQ(cl[0].cpu, 12.34f);
    EXPECT_FLOAT_EQ(cl[0].pktRate, 99.5f);
    EXPECT_FLOAT_EQ(cl[0].kbRate, 1024.0f);
    EXPECT_STREQ(cl[0].command, "/opt/rt/bin/orb2db -v :6510 db");
    EXPECT_EQ(cl[0].pid, 77);
    EXPECT_STREQ(cl[0].perm, "r");
}

TEST_F(RuxTest, ListsOfNoneAndTenThousandAndCountsThatChange)
{
    // The scenario gives the sources count request by request; the loop expects 0, 10000 and 3,
    // and then 0 again on a fourth request.
    scenario("source_counts 0 10000 3\nclient_count 1000\n");
    open();
    double when;
    RingSource *src;
    int n;
    const int expect[] = {0, 10000, 3, 0};
    for (int want : expect) {
        // A non-null marker, so an empty list passes the check below only if ring_sources sets the
        // pointer to null itself.
        src = (RingSource *)1;
        ASSERT_EQ(ring_sources(handle, &when, &src, &n), 0) << takeLog();
        EXPECT_EQ(n, want);
        if (want == 0) {
            EXPECT_EQ(src, nullptr);
        }
    }
    RingClient *cl;
    ASSERT_EQ(ring_clients(handle, &when, &cl, &n), 0);
    ASSERT_EQ(n, 1000);
    // Generated clients carry their index in the command, so index 999 proves all 1000 records
    // arrived in order.
    EXPECT_STREQ(cl[999].command, "/usr/bin/genclient -n 999");
    // Counts are kept per request kind; opening the handle sends no status request, hence 0.
    EXPECT_EQ(server.requests(RUX_WIRE_SOURCES), 4);
    EXPECT_EQ(server.requests(RUX_WIRE_CLIENTS), 1);
    EXPECT_EQ(server.requests(RUX_WIRE_STATUS), 0);
}

// Unless the scenario gives them, the test server's summary counts the
// lists that follow it and names the port it listens on, as a real
// server's summary does (it said 0, 0 and 6510 beside the lists it sent).
TEST_F(RuxTest, TheTestServersSummaryCountsItsListsAndNamesItsPort)
{
    // Each case gives a scenario, the summary counts expected in three rounds and the port
    // expected, where -1 means the server's own port.
    struct {
        std::string scenario;
        int sources[3], clients[3], port;
    } cases[] = {
        {"source_count 50\nclient_count 5\n", {50, 50, 50}, {5, 5, 5}, -1},
        {"source_counts 2 0 7\nclients &Tbl{\n&Arr{\nperm r\n}\n}\n", {2, 0, 7}, {1, 1, 1}, -1},
        {"numSources 3\nnumClients 4\nport 6510\nsource_count 50\n", {3, 3, 3}, {4, 4, 4}, 6510},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.scenario);
        scenario(c.scenario);
        server.resetCounters();
        // The handle from the first case stays open, so later scenarios must take effect on an
        // existing connection at its next request.
        if (handle < 0) open();
        for (int round = 0; round < 3; round++) {
            RingStatus *s;
            ASSERT_EQ(ring_status(handle, &s), 0) << takeLog();
            // Copied before the list requests, so the comparisons below do not depend on *s
            // staying valid across those calls.
            const int numSources = s->numSources, numClients = s->numClients, port = s->port;
            double when;
            RingSource *src;
            RingClient *cl;
            int ns, nc;
            ASSERT_EQ(ring_sources(handle, &when, &src, &ns), 0) << takeLog();
            ASSERT_EQ(ring_clients(handle, &when, &cl, &nc), 0) << takeLog();
            EXPECT_EQ(numSources, c.sources[round]);
            EXPECT_EQ(numClients, c.clients[round]);
            // The third case sets numSources and numClients while sending 50 sources, so summary
            // and list lengths are compared only when the scenario leaves the counts to the
            // server.
            if (c.port < 0) {
                EXPECT_EQ(numSources, ns);
                EXPECT_EQ(numClients, nc);
            }
            EXPECT_EQ(port, c.port < 0 ? server.port() : c.port);
        }
    }
}

// Runs the built program against a port already held by a server in this process; the scenario
// file is left empty and the test expects only the listen failure.
TEST(RuxTestServerProgram, SaysWhyItCannotListen)
{
    RuxTestServer taken;
    int port = taken.start();
    ASSERT_GT(port, 0);
    char file[] = "/tmp/ruxtestserver_scenarioXXXXXX";
    int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    // stderr is merged into the pipe so the error message is part of the output read back.
    std::string cmd = std::string(QV_BUILD_DIR) + "/tests/ruxtestserver -p " + std::to_string(port) + " " + file +
                      " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    int status = pclose(p);
    unlink(file);
    EXPECT_NE(status, 0);
    // The whole output is compared, so nothing but the one error line may be printed.
    EXPECT_EQ(out, "ruxtestserver: cannot listen on 127.0.0.1:" + std::to_string(port) + " (Address already in use)\n");
}

TEST_F(RuxTest, TextsArriveTerminatedWhateverTheServerSends)
{
    // The test expects each status text and the source name to come back one byte short of its
    // field, which holds only if the client writes each terminator itself.
    scenario("raw_texts yes\nsources &Tbl{\n&Arr{\nname ABC\n}\n}\nclients &Tbl{\n&Arr{\nperm rw\n}\n}\n");
    open();
    RingStatus *s;
    ASSERT_EQ(ring_status(handle, &s), 0);
    EXPECT_EQ(strlen(s->hostDirectory), sizeof(s->hostDirectory) - 1);
    EXPECT_EQ(strlen(s->user), sizeof(s->user) - 1);
    EXPECT_EQ(strlen(s->version), sizeof(s->version) - 1);
    double when;
    RingSource *src;
    int n;
    ASSERT_EQ(ring_sources(handle, &when, &src, &n), 0);
    EXPECT_EQ(strlen(src[0].name), sizeof(src[0].name) - 1);
    RingClient *cl;
    ASSERT_EQ(ring_clients(handle, &when, &cl, &n), 0);
    for (const char *t : {cl[0].select, cl[0].reject, cl[0].who, cl[0].hostName, cl[0].command})
        EXPECT_LT(strlen(t), 128u);
    EXPECT_STREQ(cl[0].perm, "rwx");
}

TEST_F(RuxTest, InjectedFailuresFailAndTheHandleRecovers)
{
    struct Case {
        const char *mode;
        const char *message;
    } cases[] = {
        {"error", "injected failure"},   {"close", "closed the connection"},
        {"short", "closed the connection"}, {"badsize", "sent records of"},
        {"garbage", "unexpected reply"},
    };
    open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        server.resetCounters();
        // The test expects the first sources request to succeed with 4 records and the second to
        // fail in the mode under test.
        scenario(std::string("fail_mode ") + c.mode + "\nfail_sources 2\nsource_count 4\n");
        double when = -1;
        RingSource *src = nullptr;
        int n = -1;
        ASSERT_EQ(ring_sources(handle, &when, &src, &n), 0) << takeLog();
        EXPECT_EQ(n, 4);
        src = nullptr;
        n = -1;
        // On failure the outputs must keep the values set just above, so a caller never reads a
        // partial list.
        EXPECT_EQ(ring_sources(handle, &when, &src, &n), -1);
        EXPECT_EQ(src, nullptr); // outputs untouched on failure
        EXPECT_EQ(n, -1);
        std::string log = takeLog();
        EXPECT_NE(log.find("ring_sources: "), std::string::npos) << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        // The same handle works again (reconnecting where the stream broke).
        EXPECT_EQ(ring_sources(handle, &when, &src, &n), 0) << takeLog();
        EXPECT_EQ(n, 4);
        // Three requests per case since resetCounters: the good one, the failed one (failed
        // requests count too) and the one after recovery.
        EXPECT_EQ(server.requests(RUX_WIRE_SOURCES), 3);
    }
}

TEST_F(RuxTest, SlowServerTimesOutAndLateRepliesAreNotTakenForNewOnes)
{
    // The status reply is held 3 s against a 0.25 s timeout, so the call must fail after about the
    // timeout and well before the reply.
    scenario("delay_status 3\nport 1111\n");
    open();
    ring_set_timeout(0.25);
    RingStatus *s = nullptr;
    double t0 = time_now();
    EXPECT_EQ(ring_status(handle, &s), -1);
    double took = time_now() - t0;
    EXPECT_GE(took, 0.2);
    EXPECT_LT(took, 1.5);
    EXPECT_NE(takeLog().find("ring_status: timed out"), std::string::npos);

    scenario("port 2222\n");
    // The delayed reply carrying port 1111 may still arrive; getting 2222 shows the client did not
    // take it as the answer to this request.
    ASSERT_EQ(ring_status(handle, &s), 0) << takeLog();
    EXPECT_EQ(s->port, 2222); // the answer to the new request, not the late one
}

// An interrupt ends a wait under way at once and fails every later request
// until the matching resume; then requests work again.
TEST_F(RuxTest, InterruptEndsWaitsUntilResumed)
{
    // The reply is held 30 s and the timeout is 20 s, so only the interrupt can end the wait
    // before the 10 s bound checked below.
    scenario("delay_status 30\nport 1111\n");
    open();
    ring_set_timeout(20);
    RingStatus *s = nullptr;
    int rc = 0;
    double t0 = time_now();
    std::thread waiter([&] { rc = ring_status(handle, &s); });
    while (server.requests(RUX_WIRE_STATUS) == 0 && time_now() - t0 < 10) usleep(1000);
    ring_interrupt();
    waiter.join();
    EXPECT_EQ(rc, -1);
    EXPECT_LT(time_now() - t0, 10.0) << "the wait ran on to the time-out";
    EXPECT_NE(takeLog().find("ring_status: interrupted waiting for"), std::string::npos);

    scenario("port 2222\n");
    // The interrupted state outlives the call it ended and fails this request too, until
    // ring_resume.
    EXPECT_EQ(ring_status(handle, &s), -1); // still interrupted
    takeLog();
    ring_resume();
    ASSERT_EQ(ring_status(handle, &s), 0) << takeLog();
    EXPECT_EQ(s->port, 2222);
}

TEST(RuxOpen, NamesAndRefusals)
{
    RuxTestServer server;
    int port = server.start();
    ASSERT_GT(port, 0);
    std::string p = std::to_string(port);
    // A bare ":port", a dotted quad and localhost all name the loopback server.
    for (std::string name : {":" + p, "127.0.0.1:" + p, "localhost:" + p}) {
        int h = ring_open(name.c_str(), "r");
        EXPECT_GE(h, 0) << name;
        EXPECT_EQ(ring_close(h), 0);
    }
    log_clear_queue(0);
    // Refused names: empty, no port, port 0, port 65536 beyond 16 bits, trailing junk after the
    // port and a negative port; each must log a ring_open message.
    for (const char *bad : {"", ":", ":0", ":65536", ":12x", "127.0.0.1:-5"}) {
        EXPECT_EQ(ring_open(bad, "r"), -1) << bad;
        EXPECT_NE(takeLog().find("ring_open: "), std::string::npos) << bad;
    }
    // Only mode "r" is accepted, and unknown handles (12345, -1) fail rather than being used.
    EXPECT_EQ(ring_open((":" + p).c_str(), "w"), -1);
    EXPECT_EQ(ring_close(12345), -1);
    RingStatus *s;
    EXPECT_EQ(ring_status(-1, &s), -1);
    log_clear_queue(0);

    // A port nobody listens on fails at once, not after the timeout.
    server.stop();
    // With the server stopped the connection is refused at once, so the open must fail in under a
    // second rather than waiting out a timeout.
    double t0 = time_now();
    EXPECT_EQ(ring_open((":" + p).c_str(), "r"), -1);
    EXPECT_LT(time_now() - t0, 1.0);
    EXPECT_NE(takeLog().find("cannot connect"), std::string::npos);
}

TEST(RuxSize, EncodingCoversBytesToOverflow)
{
    EXPECT_EQ(ring_size_bytes(0), 0.0);
    EXPECT_EQ(ring_size_bytes(ring_size_encode(1073741824.0)), 1073741824.0);
    EXPECT_EQ(ring_size_bytes(ring_size_encode(12345)), 12345.0);
    // Values with no exact code must decode to at least the request and less than 2e-7 above it,
    // up to 5e30 bytes.
    for (double b : {999.0, 1e9, 123456789012.0, 1e27, 5e30}) {
        double back = ring_size_bytes(ring_size_encode(b));
        EXPECT_GE(back, b);
        EXPECT_LT(back, b * 1.0000002);
    }
    // The all-ones code decodes to 16777215 × 2^255, the largest size the test checks.
    EXPECT_EQ(ring_size_bytes((int)0xffffffffu), ldexp(16777215.0, 255));
}

} // namespace
