// Array: a hash map with a fixed "not found" value and optional free
// procedures applied to keys and values when the map is destroyed.
#ifndef ZELKUTIL_ARRAY_H
#define ZELKUTIL_ARRAY_H

#include <functional>
#include <type_traits>
#include <unordered_map>

#include "Table.h"

template <class K, class V>
class Array : public std::unordered_map<K, V> {
  public:
    std::function<void(void *)> freeElementV;
    std::function<void(void *)> freeElementK;
    V null;

    Array() : null(zelk_detail::zero_value<V>()) { this->max_load_factor(1.0); }
    explicit Array(V nullValue) : null(nullValue) { this->max_load_factor(1.0); }
    Array(std::function<void(void *)> freeV, std::function<void(void *)> freeK)
        : freeElementV(std::move(freeV)), freeElementK(std::move(freeK)),
          null(zelk_detail::zero_value<V>())
    {
        this->max_load_factor(1.0);
    }
    Array(V nullValue, std::function<void(void *)> freeV, std::function<void(void *)> freeK)
        : freeElementV(std::move(freeV)), freeElementK(std::move(freeK)), null(nullValue)
    {
        this->max_load_factor(1.0);
    }
    Array(const Array &o) = default;
    Array &operator=(const Array &o) = default;

    ~Array()
    {
        if (freeElementV || freeElementK) {
            for (auto &kv : *this) {
                if (freeElementV) freeElementV(as_pointer(kv.second));
                if (freeElementK) freeElementK(as_pointer(const_cast<K &>(kv.first)));
            }
        }
    }

    // Returns the replaced value (the caller owns it) or null for a new key.
    V set(K key, V value)
    {
        auto it = this->find(key);
        if (it != this->end()) {
            V old = it->second;
            it->second = value;
            return old;
        }
        this->emplace(std::move(key), value);
        return null;
    }

    V get(K key) const
    {
        auto it = this->find(key);
        return it == this->end() ? null : it->second;
    }

    bool contains(K key) const { return this->find(key) != this->end(); }

    long cnt() const { return (long)this->size(); }

    // Removes key and returns its value (not freed: the caller owns it), or
    // null when the key is absent.
    V del(K key)
    {
        auto it = this->find(key);
        if (it == this->end()) return null;
        V v = it->second;
        this->erase(it);
        return v;
    }

    int apply(int (*proc)(K, V, void *), void *data)
    {
        for (auto &kv : *this) {
            int r = proc(kv.first, kv.second, data);
            if (r < 0) return r;
        }
        return 0;
    }

    Table<K> keys() const
    {
        Table<K> t;
        for (auto &kv : *this) t.push(kv.first);
        return t;
    }

    Table<V> vals() const
    {
        Table<V> t;
        for (auto &kv : *this) t.push(kv.second);
        return t;
    }

  private:
    template <class U>
    static void *as_pointer(U &e)
    {
        if constexpr (std::is_pointer<U>::value)
            return (void *)e;
        else
            return (void *)&e;
    }
};

#endif
