// Per-thread objects that a thread makes at its first use and that go when
// the thread ends, without C++ thread_local destructors: the C library
// notes such a destructor at a thread's first use of the object, which
// allocates, and ends the process when that allocation fails. A key's
// destructor is noted once per process and costs no allocation per thread,
// so a thread's first use under a failed allocation is a std::bad_alloc that
// the caller can refuse, not the end of the process.
//
// Slots are meant to be static objects (namespace scope or function-local)
// and never destroyed: a thread may still use one while the process ends.
#ifndef BASEKIT_THREAD_SLOT_H
#define BASEKIT_THREAD_SLOT_H

#include <pthread.h>

#include <new>

namespace basekit {

// A pointer per thread; the thread's object is deleted when the thread ends.
template <class T>
class ThreadPointer {
public:
    ThreadPointer() { ok_ = pthread_key_create(&key_, &destroy) == 0; }
    ThreadPointer(const ThreadPointer &) = delete;
    ThreadPointer &operator=(const ThreadPointer &) = delete;

    T *get() const { return ok_ ? static_cast<T *>(pthread_getspecific(key_)) : nullptr; }
    // Hands the thread's object over (null for none); false, with nothing
    // changed and the object still the caller's, when it cannot be kept.
    bool set(T *object) { return ok_ && pthread_setspecific(key_, object) == 0; }

private:
    static void destroy(void *object) { delete static_cast<T *>(object); }
    pthread_key_t key_;
    bool ok_ = false;
};

// An object per thread, made by its default constructor at the thread's
// first take().
template <class T>
class ThreadSlot {
public:
    // Null before the thread's first take().
    T *get() const { return pointer_.get(); }
    // Throws std::bad_alloc when the object cannot be made or kept.
    T &take()
    {
        T *object = pointer_.get();
        if (object != nullptr) return *object;
        object = new T();
        if (!pointer_.set(object)) {
            delete object;
            throw std::bad_alloc();
        }
        return *object;
    }

private:
    ThreadPointer<T> pointer_;
};

}  // namespace basekit

#endif
