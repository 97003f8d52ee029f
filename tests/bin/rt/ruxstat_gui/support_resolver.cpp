/*
 * Replaces the system getaddrinfo and getnameinfo with versions that, once FakeResolver::use(true)
 * is set, answer IPv4 lookups themselves and otherwise pass through to the next definition found
 * by dlsym. Name lookups fail with EAI_AGAIN. Reverse lookups produce a made-up name or
 * EAI_NONAME, chosen by the address's last byte. Either kind can be held back, globally or per
 * address, and is counted, so a test can watch calls that are still in flight. SystemResolverScope
 * clears SYSDEP_HOSTS_ENV for its lifetime and restores it afterwards.
 */
#include "support_resolver.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

#include "sysdep.h"

namespace {

std::atomic<bool> g_use{false};
std::atomic<bool> g_held{false};
std::atomic<int> g_waiting{0};
std::atomic<long> g_hostCalls{0};
std::mutex g_countsLock;
// Never freed: a call may still be in a hold when the program ends.
std::map<uint32_t, long> *g_nameCalls = new std::map<uint32_t, long>;

// Up to eight addresses held on their own; an unused slot holds 0 and
// g_heldOne says whether any is in use (0.0.0.0 is never looked up).
std::atomic<bool> g_heldOne{false};
std::atomic<uint32_t> g_heldAddresses[8];

bool heldOnItsOwn(uint32_t address)
{
    if (!g_heldOne.load()) return false;
    for (auto &a : g_heldAddresses)
        if (a.load() == address) return true;
    return false;
}

// Polls rather than waiting on a condition: a call can still be here when
// the program ends, and nothing it waits on may be destroyed under it.
void waitWhileHeld(const uint32_t *address = nullptr)
{
    g_waiting++;
    // The 60-second limit lets a hold that is never released still end, with the call then going
    // on as if released.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((g_held.load() || (address && heldOnItsOwn(*address))) && std::chrono::steady_clock::now() < until)
        usleep(2000);
    g_waiting--;
}

} // namespace

extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                           struct addrinfo **res)
{
    using Real = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    static Real real = (Real)dlsym(RTLD_NEXT, "getaddrinfo");
    struct in_addr numeric;
    // Numeric IPv4 text, where inet_pton succeeds, goes to the real resolver, so only host names
    // are refused.
    if (g_use.load() && node != nullptr && inet_pton(AF_INET, node, &numeric) != 1) {
        g_hostCalls++;
        waitWhileHeld();
        return EAI_AGAIN;
    }
    return real(node, service, hints, res);
}

extern "C" int getnameinfo(const struct sockaddr *sa, socklen_t salen, char *host, socklen_t hostlen, char *serv,
                           socklen_t servlen, int flags)
{
    using Real = int (*)(const struct sockaddr *, socklen_t, char *, socklen_t, char *, socklen_t, int);
    static Real real = (Real)dlsym(RTLD_NEXT, "getnameinfo");
    // Non-IPv4 addresses, or a sockaddr too short to be one, go to the real resolver uncounted.
    if (!g_use.load() || sa == nullptr || sa->sa_family != AF_INET || salen < (socklen_t)sizeof(sockaddr_in))
        return real(sa, salen, host, hostlen, serv, servlen, flags);
    uint32_t address = ((const struct sockaddr_in *)sa)->sin_addr.s_addr;
    {
        std::lock_guard<std::mutex> g(g_countsLock);
        (*g_nameCalls)[address]++;
    }
    waitWhileHeld(&address);
    const unsigned char *b = (const unsigned char *)&address;
    if (b[3] % 2 != 0) return EAI_NONAME;
    if (host != nullptr && hostlen > 0) snprintf(host, hostlen, "host-%d-%d-%d-%d.test", b[0], b[1], b[2], b[3]);
    return 0;
}

namespace ruxstattest {

void FakeResolver::use(bool on) { g_use = on; }
void FakeResolver::hold(bool on) { g_held = on; }
void FakeResolver::holdOnly(std::vector<uint32_t> addresses)
{
    // Clearing the flag first makes heldOnItsOwn skip the slots while they are rewritten;
    // addresses past the eighth are dropped.
    g_heldOne = false;
    for (size_t i = 0; i < 8; i++) g_heldAddresses[i] = i < addresses.size() ? addresses[i] : 0;
    g_heldOne = !addresses.empty();
}

int FakeResolver::waiting() { return g_waiting.load(); }

long FakeResolver::nameCalls(uint32_t address)
{
    std::lock_guard<std::mutex> g(g_countsLock);
    auto it = g_nameCalls->find(address);
    return it == g_nameCalls->end() ? 0 : it->second;
}

long FakeResolver::hostCalls() { return g_hostCalls.load(); }

void FakeResolver::resetCounts()
{
    g_hostCalls = 0;
    std::lock_guard<std::mutex> g(g_countsLock);
    g_nameCalls->clear();
}

const char *FakeResolver::expectedName(uint32_t address, char *buf, int size)
{
    const unsigned char *b = (const unsigned char *)&address;
    // Follows getnameinfo's odd/even rule, giving the dotted address where no name is produced.
    snprintf(buf, size, b[3] % 2 ? "%d.%d.%d.%d" : "host-%d-%d-%d-%d.test", b[0], b[1], b[2], b[3]);
    return buf;
}

SystemResolverScope::SystemResolverScope()
{
    const char *hosts = getenv(SYSDEP_HOSTS_ENV);
    // Copied because the string from getenv need not survive unsetenv.
    m_saved = hosts ? strdup(hosts) : nullptr;
    unsetenv(SYSDEP_HOSTS_ENV);
}

SystemResolverScope::~SystemResolverScope()
{
    // A variable that was unset before stays unset.
    if (m_saved) setenv(SYSDEP_HOSTS_ENV, m_saved, 1);
    free(m_saved);
}

} // namespace ruxstattest
