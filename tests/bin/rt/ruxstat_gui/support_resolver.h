// A stand-in for the system resolver, built into the test programs: their
// own getaddrinfo and getnameinfo come first for every library the program
// loads, and pass every call through to the C library's until a test asks
// for made-up answers. The name lookups of the ring client and of the
// host-name lookup then answer from here and, while held, wait as they do
// when a name server does not answer.
#ifndef SUPPORT_RESOLVER_H
#define SUPPORT_RESOLVER_H

#include <stdint.h>

#include <vector>

namespace ruxstattest {

struct FakeResolver {
    // Made-up answers: a host name (not a dotted quad) never resolves
    // (EAI_AGAIN, as when the name server is silent); an address whose last
    // byte is even gets "host-A-B-C-D.test", an odd one no name.
    static void use(bool on);
    // While held, every made-up answer waits (for 60 s at most) first.
    static void hold(bool on);
    // While held, the made-up answers for these addresses (network byte
    // order, eight at most) wait, whether or not all are held; an empty
    // list ends it.
    static void holdOnly(std::vector<uint32_t> addresses);
    // Calls waiting in a hold now.
    static int waiting();
    // getnameinfo calls made for an address (network byte order) since
    // the last resetCounts.
    static long nameCalls(uint32_t address);
    // getaddrinfo calls for a host name since the last resetCounts.
    static long hostCalls();
    static void resetCounts();
    // The name the lookup should end with for an address: the made-up
    // host name, or the dotted quad where there is none.
    static const char *expectedName(uint32_t address, char *buf, int size);
};

// Uses the system resolver (the stand-in above) instead of the tests'
// hosts file for as long as it lives; made and dropped while no lookup
// thread runs, since the lookups read the environment.
class SystemResolverScope {
  public:
    SystemResolverScope();
    ~SystemResolverScope();

  private:
    char *m_saved;
};

} // namespace ruxstattest

#endif
