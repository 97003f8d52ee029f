// Read-only shared mappings of table files that survive the file being cut
// short by another process.
//
// Touching a page of a shared mapping that lies wholly beyond the end of its
// file raises SIGBUS. Every table mapping is registered here; the handler
// recognises a fault inside a registered mapping, puts anonymous zero pages
// over the rest of that mapping (from the faulting page on) and returns, so
// the interrupted read goes on and sees zeros. Zeros are never a valid row
// (no newline where one belongs), and the mapping is marked damaged so that
// the next look at the file maps it afresh. A fault anywhere else goes to
// the handler that was there before, or to the default action.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "tabdb_internal.h"

namespace tabdb {

namespace {

struct Region {
    std::atomic<int> used{0};
    std::atomic<uintptr_t> begin{0}, end{0};
    std::atomic<int> damaged{0};
};

constexpr int kRegions = 16384;
Region g_regions[kRegions];
std::atomic<int> g_high{0}; // regions in use are below this index
uintptr_t g_page = 4096;
struct sigaction g_previous;
std::once_flag g_install_once;
bool g_installed = false;

void on_sigbus(int sig, siginfo_t *si, void *context)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(si->si_addr);
    const int high = g_high.load(std::memory_order_acquire);
    for (int i = 0; i < high; i++) {
        Region &r = g_regions[i];
        const uintptr_t b = r.begin.load(std::memory_order_acquire), e = r.end.load(std::memory_order_acquire);
        if (!b || a < b || a >= e) continue;
        const uintptr_t page = a & ~(g_page - 1);
        int saved = errno;
        void *p = mmap(reinterpret_cast<void *>(page), e - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        errno = saved;
        if (p != MAP_FAILED) {
            r.damaged.store(1, std::memory_order_release);
            return;
        }
        break;
    }
    // Not ours: what would have happened without us.
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction) {
            g_previous.sa_sigaction(sig, si, context);
            return;
        }
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(sig);
        return;
    }
    // The default action: restore it; the faulting access repeats and ends
    // the process as it would have.
    signal(SIGBUS, SIG_DFL);
}

void install()
{
    long ps = sysconf(_SC_PAGESIZE);
    if (ps > 0) g_page = static_cast<uintptr_t>(ps);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_sigbus;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    g_installed = sigaction(SIGBUS, &sa, &g_previous) == 0;
}

} // namespace

int map_guard_add(const void *base, size_t length)
{
    std::call_once(g_install_once, install);
    if (!g_installed) return -1;
    for (int i = 0; i < kRegions; i++) {
        int expected = 0;
        Region &r = g_regions[i];
        if (!r.used.compare_exchange_strong(expected, 1)) continue;
        r.damaged.store(0);
        r.end.store(reinterpret_cast<uintptr_t>(base) + length, std::memory_order_release);
        r.begin.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
        int high = g_high.load();
        while (high < i + 1 && !g_high.compare_exchange_weak(high, i + 1)) {
        }
        return i;
    }
    return -1;
}

void map_guard_remove(int slot)
{
    if (slot < 0 || slot >= kRegions) return;
    Region &r = g_regions[slot];
    r.begin.store(0, std::memory_order_release);
    r.end.store(0, std::memory_order_release);
    r.damaged.store(0);
    r.used.store(0, std::memory_order_release);
}

bool map_guard_damaged(int slot)
{
    return slot >= 0 && slot < kRegions && g_regions[slot].damaged.load(std::memory_order_acquire) != 0;
}

} // namespace tabdb
