// String-keyed maps of pointers, kept in key order.
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "basekit.h"

namespace {

struct KeyOrder {
    int (*cmp)(const char *a, const char *b);
    // Lookups compare the caller's text as it is: making a std::string of a
    // long key would allocate, and a lookup that failed so would answer
    // "absent" for a key that is there.
    using is_transparent = void;
    static const char *text(const std::string &s) { return s.c_str(); }
    static const char *text(const char *s) { return s; }
    template <class A, class B> bool operator()(const A &a, const B &b) const
    {
        // strcmp compares as unsigned bytes, the same order std::string keeps.
        return cmp ? cmp(text(a), text(b)) < 0 : strcmp(text(a), text(b)) < 0;
    }
};

} // namespace

struct AssocArray {
    std::map<std::string, void *, KeyOrder> map;
    explicit AssocArray(int (*cmp)(const char *, const char *)) : map(KeyOrder{cmp}) {}
};

extern "C" {

AssocArray *assoc_new_cmp(int (*cmp)(const char *a, const char *b))
{
    return new (std::nothrow) AssocArray(cmp);
}

AssocArray *assoc_new(void)
{
    return assoc_new_cmp(nullptr);
}

void *assoc_get(const AssocArray *arr, const char *key)
{
    if (arr == nullptr || key == nullptr) return nullptr;
    auto it = arr->map.find(key);
    return it == arr->map.end() ? nullptr : it->second;
}

void *assoc_set(AssocArray *arr, const char *key, void *value)
{
    if (arr == nullptr || key == nullptr) return nullptr;
    try {
        auto result = arr->map.emplace(key, value);
        if (result.second) return nullptr;
        void *old = result.first->second;
        result.first->second = value;
        return old;
    } catch (const std::bad_alloc &) {
        log_message(1, "assoc_set: no memory for key '%s'.\n", key);
        return nullptr;
    }
}

void *assoc_remove(AssocArray *arr, const char *key)
{
    if (arr == nullptr || key == nullptr) return nullptr;
    auto it = arr->map.find(key);
    if (it == arr->map.end()) return nullptr;
    void *value = it->second;
    arr->map.erase(it);
    return value;
}

long assoc_count(const AssocArray *arr)
{
    return arr ? (long)arr->map.size() : 0;
}

ItemList *assoc_keys(const AssocArray *arr)
{
    if (arr == nullptr) return nullptr;
    ItemList *list = list_new((long)arr->map.size());
    if (list == nullptr) return nullptr;
    for (const auto &entry : arr->map) {
        if (list_push(list, const_cast<char *>(entry.first.c_str())) < 0) {
            list_free(list, nullptr);
            return nullptr;
        }
    }
    return list;
}

ItemList *assoc_values(const AssocArray *arr)
{
    if (arr == nullptr) return nullptr;
    ItemList *list = list_new((long)arr->map.size());
    if (list == nullptr) return nullptr;
    for (const auto &entry : arr->map) {
        if (list_push(list, entry.second) < 0) {
            list_free(list, nullptr);
            return nullptr;
        }
    }
    return list;
}

// free_value is not called on NULL values.
void assoc_free(AssocArray *arr, void (*free_value)(void *))
{
    if (arr == nullptr) return;
    if (free_value) {
        for (auto &entry : arr->map)
            if (entry.second) free_value(entry.second);
    }
    delete arr;
}

} // extern "C"
