#include "ZQ_InProcessAddress.h"

#include <algorithm>
#include <vector>

#include "thread_slot.h"

// The addresses vouched for on this thread, innermost last. A slot, not a
// thread_local vector: noting the latter's destructor at the thread's first
// use allocates, and a failure there ends the process.
static basekit::ThreadSlot<std::vector<const void *>> vouched_slot;

ZQ_InProcessAddress::ZQ_InProcessAddress(const void *address) : address(address)
{
    if (address != nullptr) vouched_slot.take().push_back(address);
}

ZQ_InProcessAddress::~ZQ_InProcessAddress()
{
    std::vector<const void *> *vouched_addresses = vouched_slot.get();
    if (address == nullptr || vouched_addresses == nullptr) return;
    auto it = std::find(vouched_addresses->rbegin(), vouched_addresses->rend(), address);
    if (it != vouched_addresses->rend()) vouched_addresses->erase(std::next(it).base());
}

char *ZQ_InProcessAddress::text() const
{
    return (char *)address;
}

bool ZQ_InProcessAddress::vouched(const char *value)
{
    const std::vector<const void *> *vouched_addresses = vouched_slot.get();
    if (value == nullptr || vouched_addresses == nullptr) return false;
    return std::find(vouched_addresses->begin(), vouched_addresses->end(), (const void *)value) !=
           vouched_addresses->end();
}
