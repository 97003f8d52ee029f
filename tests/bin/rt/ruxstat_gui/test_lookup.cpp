// The host-name lookup with a resolver that keeps addresses waiting: each
// address is queued and resolved once however often it is listed, the
// answers match a fresh resolution of every address, and nothing waits for
// a resolver that does not answer.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSet>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "basekit.h"
#include "dnsinquisitor.h"
#include "ruxstatclientsmodel.h"
#include "ruxstatconfig.h"
#include "ruxstatter.h"
#include "rux.h"
#include "ruxtestserver.h"
#include "support_resolver.h"
#include "support_ruxstat.h"

using ruxstattest::FakeResolver;
using ruxstattest::waitFor;

namespace {

uint32_t address(int a, int b, int c, int d)
{
    uint32_t v;
    unsigned char *p = (unsigned char *)&v;
    p[0] = (unsigned char)a;
    p[1] = (unsigned char)b;
    p[2] = (unsigned char)c;
    p[3] = (unsigned char)d;
    return v;
}

QString expected(uint32_t a)
{
    char buf[64];
    return QString::fromLatin1(FakeResolver::expectedName(a, buf, sizeof buf));
}

class LookupTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ruxstattest::ensureEnvironment();
        system.reset(new ruxstattest::SystemResolverScope);
        FakeResolver::resetCounts();
        FakeResolver::use(true);
        FakeResolver::hold(true);
    }
    void TearDown() override
    {
        // Whatever a test left waiting ends, and resolves, before the tests'
        // hosts file is back.
        FakeResolver::hold(false);
        FakeResolver::holdOnly({});
        EXPECT_TRUE(waitFor([] { return FakeResolver::waiting() == 0; }, 30000));
        FakeResolver::use(false);
        system.reset();
    }
    std::unique_ptr<ruxstattest::SystemResolverScope> system;
};

// Refreshes of a server whose clients' addresses do not resolve while the
// lookup waits: each address waits once (before, every refresh queued every
// client's address again, and each copy was resolved again).
TEST_F(LookupTest, AnAddressWaitsOnceHoweverOftenItIsListed)
{
    RuxstatConfig cfg;
    RsCnf = &cfg;
    ruxtest::RuxTestServer server;
    ASSERT_GT(server.start(), 0);
    // 30 addresses, each listed by two clients, and clients on the server's
    // own host (never looked up).
    std::string text = "clients &Tbl{\n";
    std::vector<uint32_t> addresses;
    for (int i = 0; i < 30; i++) {
        addresses.push_back(address(192, 0, 2, 20 + i));
        for (int k = 0; k < 2; k++) text += "&Arr{\naddress 192.0.2." + std::to_string(20 + i) + "\n}\n";
        text += "&Arr{\naddress 127.0.0.1\n}\n";
    }
    text += "}\n";
    std::string err;
    ASSERT_EQ(server.setScenario(text, &err), 0) << err;

    {
        Ruxstatter poller;
        RuxstatClientsModel clients;
        clients.setRuxstatter(&poller);
        poller.changeRux(QString::fromStdString(server.name()));
        ASSERT_TRUE(waitFor([] { return FakeResolver::waiting() >= 1; }));
        for (int i = 0; i < 40; i++) {
            poller.refresh();
            ASSERT_EQ(poller.dns()->pendingCount(), 30) << "after refresh " << i + 1;
        }
        ASSERT_EQ(clients.rowCount(), 90);

        FakeResolver::hold(false);
        ASSERT_TRUE(waitFor([&] { return poller.dns()->pendingCount() == 0; }, 30000));
        poller.refresh();
        QMap<QString, int> shown;
        for (int r = 0; r < clients.rowCount(); r++) shown[clients.data(clients.index(r, 4)).toString()]++;
        QMap<QString, int> want;
        for (uint32_t a : addresses) want[expected(a)] += 2;
        want["testhost"] = 30;
        EXPECT_EQ(shown, want);
    }
    for (uint32_t a : addresses) EXPECT_EQ(FakeResolver::nameCalls(a), 1) << expected(a).toStdString();
    server.stop();
    RsCnf = nullptr;
}

// Random lists of addresses, some listed again while they wait, the
// resolver held and let go at random: the queue never holds an address
// twice, every address is resolved once, and the names at the end are
// those a fresh resolution of each address gives.
TEST_F(LookupTest, RandomListsAgainstAFreshResolution)
{
    std::mt19937 rng(60);
    DNSInquisitor dns;
    dns.setHost("serverhost:/rings");
    std::vector<uint32_t> pool;
    for (int i = 0; i < 24; i++) pool.push_back(address(198, 51, 100, 100 + i));
    pool.push_back(address(127, 0, 0, 1));
    QSet<uint32_t> seen;
    QSet<uint32_t> named; // addresses whose lookup already gave a made-up name
    for (int step = 0; step < 300; step++) {
        if (rng() % 8 == 0) FakeResolver::hold(rng() % 2 == 0);
        int n = 1 + (int)(rng() % 12);
        for (int i = 0; i < n; i++) {
            uint32_t a = pool[rng() % pool.size()];
            QString got = dns.lookup(a);
            if (a == address(127, 0, 0, 1)) {
                ASSERT_EQ(got, "serverhost");
                continue;
            }
            seen.insert(a);
            // The dotted quad while waiting, then the name for good.
            const unsigned char *b = (const unsigned char *)&a;
            QString dotted = QString("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
            ASSERT_TRUE(got == dotted || got == expected(a)) << got.toStdString();
            if (got != dotted) named.insert(a);
            ASSERT_FALSE(named.contains(a) && got == dotted) << "a resolved name was lost: " << got.toStdString();
        }
        ASSERT_LE(dns.pendingCount(), seen.size() - named.size()) << "step " << step;
        for (uint32_t a : seen) ASSERT_LE(FakeResolver::nameCalls(a), 1) << expected(a).toStdString();
    }
    FakeResolver::hold(false);
    ASSERT_TRUE(waitFor([&] { return dns.pendingCount() == 0; }, 30000));
    for (uint32_t a : pool) {
        if (a == address(127, 0, 0, 1)) continue;
        if (seen.contains(a)) {
            EXPECT_EQ(dns.lookup(a), expected(a));
            EXPECT_EQ(FakeResolver::nameCalls(a), 1) << expected(a).toStdString();
        } else {
            EXPECT_EQ(FakeResolver::nameCalls(a), 0);
        }
    }
}

// Addresses whose lookup never returns, queued first, hold back only
// themselves: every other address gets its name, within seconds, however
// many hang (before, lookups ran one at a time, and the first that hung
// stopped all others; then four at a time, and four that hung did).
TEST_F(LookupTest, AnAddressThatNeverAnswersHoldsBackOnlyItself)
{
    FakeResolver::hold(false);
    for (int hung : {1, 4, 8}) {
        SCOPED_TRACE(hung);
        FakeResolver::resetCounts();
        std::vector<uint32_t> held, others;
        for (int i = 0; i < hung; i++) held.push_back(address(192, 0, 2, 1 + i + 10 * hung));
        for (int i = 0; i < 48; i++) others.push_back(address(198, 18, hung, 1 + i));
        FakeResolver::holdOnly(held);
        DNSInquisitor dns;
        for (uint32_t a : held) dns.lookup(a);
        ASSERT_TRUE(waitFor([&] { return FakeResolver::waiting() == hung; }));
        for (uint32_t a : others) dns.lookup(a);
        // An address without a name reads as its dotted quad while it still
        // waits too: the queue must also be down to the hung ones.
        ASSERT_TRUE(waitFor(
            [&] {
                if (dns.pendingCount() != hung) return false;
                for (uint32_t a : others)
                    if (dns.lookup(a) != expected(a)) return false;
                return true;
            },
            10000))
            << dns.pendingCount() << " waiting";
        EXPECT_EQ(dns.pendingCount(), hung);
        EXPECT_EQ(FakeResolver::waiting(), hung);
        for (uint32_t a : others) EXPECT_EQ(FakeResolver::nameCalls(a), 1) << expected(a).toStdString();
        for (uint32_t a : held) EXPECT_EQ(FakeResolver::nameCalls(a), 1) << expected(a).toStdString();
        // The hung lookups end before the next round counts again.
        FakeResolver::holdOnly({});
        ASSERT_TRUE(waitFor([] { return FakeResolver::waiting() == 0; }));
    }
}

// An open cancelled before it starts looks no name up: each would leave a
// thread behind while the name server does not answer.
TEST_F(LookupTest, ACancelledOpenLooksNoNameUp)
{
    ring_interrupt();
    for (int i = 0; i < 20; i++) EXPECT_LT(ring_open("ring.example.test:16000", "r"), 0);
    ring_resume();
    EXPECT_EQ(FakeResolver::hostCalls(), 0);
    EXPECT_EQ(FakeResolver::waiting(), 0);
}

// An object whose lookup is waiting for a resolver that does not answer
// goes at once; the answer that comes later finds nothing freed.
TEST_F(LookupTest, GoesAtOnceWhileAResolutionWaits)
{
    for (int round = 0; round < 3; round++) {
        auto dns = std::make_unique<DNSInquisitor>();
        dns->lookup(address(203, 0, 113, 10 + round));
        ASSERT_TRUE(waitFor([round] { return FakeResolver::waiting() == round + 1; }));
        QElapsedTimer t;
        t.start();
        dns.reset();
        // A hang check only: the resolver would hold it for 60 s.
        EXPECT_LT(t.elapsed(), 10000);
    }
    FakeResolver::hold(false);
    ASSERT_TRUE(waitFor([] { return FakeResolver::waiting() == 0; }));
}

} // namespace
