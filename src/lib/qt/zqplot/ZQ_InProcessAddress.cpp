#include "ZQ_InProcessAddress.h"

#include <algorithm>
#include <vector>

// The addresses vouched for on this thread, innermost last.
static thread_local std::vector<const void *> vouched_addresses;

ZQ_InProcessAddress::ZQ_InProcessAddress(const void *address) : address(address)
{
    if (address != nullptr) vouched_addresses.push_back(address);
}

ZQ_InProcessAddress::~ZQ_InProcessAddress()
{
    if (address == nullptr) return;
    auto it = std::find(vouched_addresses.rbegin(), vouched_addresses.rend(), address);
    if (it != vouched_addresses.rend()) vouched_addresses.erase(std::next(it).base());
}

char *ZQ_InProcessAddress::text() const
{
    return (char *)address;
}

bool ZQ_InProcessAddress::vouched(const char *value)
{
    if (value == nullptr) return false;
    return std::find(vouched_addresses.begin(), vouched_addresses.end(), (const void *)value) !=
           vouched_addresses.end();
}
