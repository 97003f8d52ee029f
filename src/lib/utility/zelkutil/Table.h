// Table: a growable array with a fixed out-of-range value and an optional
// free procedure applied to every element when the table is destroyed.
#ifndef ZELKUTIL_TABLE_H
#define ZELKUTIL_TABLE_H

#include <algorithm>
#include <cstring>
#include <functional>
#include <type_traits>
#include <vector>

namespace zelk_detail {
// The "not found" value of both containers starts all-zero: NULL for
// pointers, 0 for numbers, a zero-filled record for record types.
template <class T>
inline T zero_value()
{
    if constexpr (std::is_trivially_copyable<T>::value) {
        T v;
        std::memset(static_cast<void *>(&v), 0, sizeof(T));
        return v;
    } else {
        return T();
    }
}

// Element types whose out-of-range value is one all-zero record shared by
// every table of that type (a header that defines such a record specialises
// this before any table of it). Large records nested in tables of records
// would otherwise carry a copy of the zero record in each table, often
// larger than the elements themselves.
template <class T>
struct shares_null : std::false_type {
};

// Holder of a table's out-of-range value: its own copy, or the shared one.
template <class T, bool Shared = shares_null<T>::value>
struct TableNull {
    T null;

    TableNull() : null(zero_value<T>()) {}
    explicit TableNull(T nullValue) : null(std::move(nullValue)) {}
};

template <class T>
struct TableNull<T, true> {
    static const T null;
};

// Defined once for the program. Static storage is all-zero bytes before
// this runs, so even a read during start-up sees the zero record.
template <class T>
const T TableNull<T, true>::null = zero_value<T>();
}  // namespace zelk_detail

// The out-of-range value is the member null (from the base; shared by all
// tables of the type for the types of zelk_detail::shares_null, which
// cannot be given another one).
template <class T>
class Table : public std::vector<T>, public zelk_detail::TableNull<T> {
  public:
    using zelk_detail::TableNull<T>::null;
    std::function<void(void *)> freeElement;

    Table() {}
    explicit Table(T nullValue) : zelk_detail::TableNull<T>(std::move(nullValue))
    {
        static_assert(!zelk_detail::shares_null<T>::value, "this type has a shared null value");
    }
    explicit Table(std::function<void(void *)> freeProc) : freeElement(std::move(freeProc)) {}
    Table(T nullValue, std::function<void(void *)> freeProc)
        : zelk_detail::TableNull<T>(std::move(nullValue)), freeElement(std::move(freeProc))
    {
        static_assert(!zelk_detail::shares_null<T>::value, "this type has a shared null value");
    }
    Table(const Table &o) = default;
    Table &operator=(const Table &o) = default;

    ~Table()
    {
        if (freeElement) {
            for (auto &e : *this) freeElement(as_pointer(e));
        }
    }

    long max() const { return (long)this->size(); }

    long push(T value)
    {
        this->push_back(value);
        return (long)this->size() - 1;
    }

    T get(long i) const
    {
        if (i < 0 || i >= (long)this->size()) return null;
        return (*this)[i];
    }

    // Stores value at index i, growing the table with null values when i is
    // past the end. Returns i, or -1 for a negative index.
    long set(long i, T value)
    {
        if (i < 0) return -1;
        if (i >= (long)this->size()) this->resize(i + 1, null);
        (*this)[i] = value;
        return i;
    }

    // Sets the size to n, filling new places with null. Returns the size.
    long set(long n)
    {
        if (n < 0) n = 0;
        this->resize(n, null);
        return (long)this->size();
    }

    long unshift(T value)
    {
        this->insert(this->begin(), value);
        return (long)this->size();
    }

    long ins(long i, T value)
    {
        if (i < 0) i = 0;
        if (i > (long)this->size()) i = (long)this->size();
        this->insert(this->begin() + i, value);
        return i;
    }

    long cat(const Table<T> &other)
    {
        this->insert(this->end(), other.begin(), other.end());
        return (long)this->size();
    }

    T pop()
    {
        if (this->empty()) return null;
        T v = this->back();
        this->pop_back();
        return v;
    }

    T shift()
    {
        if (this->empty()) return null;
        T v = this->front();
        this->erase(this->begin());
        return v;
    }

    T del(long i)
    {
        if (i < 0 || i >= (long)this->size()) return null;
        T v = (*this)[i];
        this->erase(this->begin() + i);
        return v;
    }

    void sort(int (*cmp)(T, T, void *), void *data)
    {
        std::stable_sort(this->begin(), this->end(),
                         [&](const T &a, const T &b) { return cmp(a, b, data) < 0; });
    }

    void sortb(bool (*less)(T, T, void *), void *data)
    {
        std::stable_sort(this->begin(), this->end(),
                         [&](const T &a, const T &b) { return less(a, b, data); });
    }

    void sortb(bool (*less)(T, T))
    {
        std::stable_sort(this->begin(), this->end(),
                         [&](const T &a, const T &b) { return less(a, b); });
    }

    // Calls proc on every element in index order; stops at the first
    // negative result and returns it, else returns 0.
    int apply(int (*proc)(T, void *), void *data)
    {
        for (auto &e : *this) {
            int r = proc(e, data);
            if (r < 0) return r;
        }
        return 0;
    }

    Table<long> search(T value) const
    {
        Table<long> r;
        for (long i = 0; i < (long)this->size(); i++)
            if ((*this)[i] == value) r.push(i);
        return r;
    }

    Table<long> search(T value, int (*cmp)(T, T, void *), void *data) const
    {
        Table<long> r;
        for (long i = 0; i < (long)this->size(); i++)
            if (cmp((*this)[i], value, data) == 0) r.push(i);
        return r;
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
