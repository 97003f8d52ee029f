#ifndef ZQ_DRAWINGSHORT_H
#define ZQ_DRAWINGSHORT_H

#include <errno.h>

#include <atomic>
#include <new>

// Drawings that memory cut short: an item's turn lost, a painter that could
// not become active, a layer whose renderer found no memory, a cell whose
// text the script's callback had no memory to give. A paint for the screen
// goes on without them and draws them at its next paint; a print or an
// image made for a script takes the count before and after its render and
// is refused when it moved, rather than handing back a page with holes.
// Header-only, so that the paint guard serves programs without the plot
// library too; one counter per process all the same (vague linkage). The
// counters are seen from outside every module that includes this, also
// one built with its symbols hidden (a Python module): there, a counter of
// its own would take the module's notes where no print reads them, and a
// table's cell its callback had no memory for would be printed empty.
#define ZQ_COUNTER_SHARED __attribute__((visibility("default")))

inline ZQ_COUNTER_SHARED std::atomic<unsigned long> &ZQ_drawings_short_counter() noexcept
{
    static std::atomic<unsigned long> count{0};
    return count;
}

inline void ZQ_note_drawing_short() noexcept
{
    ZQ_drawings_short_counter().fetch_add(1, std::memory_order_relaxed);
}

inline unsigned long ZQ_drawings_short() noexcept
{
    return ZQ_drawings_short_counter().load(std::memory_order_relaxed);
}

// Allocations seen to fail, whoever made them and whether or not anyone
// noticed: every operator new that found no memory (the new handler below
// counts it before the throw) and the shortages Qt swallows with no more
// than a warning (ZQ_QtWarningOfShortage). A print takes the count before and
// after its page, together with the drawings cut short: Qt's image and PDF
// writers leave out an image or a font they could not compress and go on.
inline ZQ_COUNTER_SHARED std::atomic<unsigned long> &ZQ_allocations_failed_counter() noexcept
{
    static std::atomic<unsigned long> count{0};
    return count;
}

// The failure counted is the one that left ENOMEM in errno, if any: it is
// not counted a second time at the next read (ZQ_take_errno_shortage).
inline void ZQ_note_allocation_failed() noexcept
{
    ZQ_allocations_failed_counter().fetch_add(1, std::memory_order_relaxed);
    if (errno == ENOMEM) errno = 0;
}

// A failed allocation that the code which asked for it takes quietly
// leaves nothing but ENOMEM in errno: Qt's text layout, finding no memory
// for a line's glyphs, lays the line out as nothing and says nothing. So
// ENOMEM left on this thread is counted as an allocation that failed, and
// errno cleared, at every read of the count below: a page drawn on this
// thread between two reads is refused when a line of its text came out
// empty. (The script's code, run from inside a drawing, leaves errno as
// it found it: ZQScriptCall.)
inline void ZQ_take_errno_shortage() noexcept
{
    if (errno == ENOMEM) ZQ_note_allocation_failed();
}

// Both counts together: moved when anything was cut short for want of
// memory since it was last read (ENOMEM left on the reading thread taken
// into them first).
inline unsigned long ZQ_memory_shortages() noexcept
{
    ZQ_take_errno_shortage();
    return ZQ_drawings_short() + ZQ_allocations_failed_counter().load(std::memory_order_relaxed);
}

// The new handler that counts: what the handler installed before it would
// do (free memory of its own and let the allocation try again, or throw),
// by default the throw. Installed once per process (ZQ_count_failed_news).
inline ZQ_COUNTER_SHARED std::new_handler &ZQ_new_handler_before() noexcept
{
    static std::new_handler before = nullptr;
    return before;
}

inline ZQ_COUNTER_SHARED void ZQ_counting_new_handler()
{
    ZQ_note_allocation_failed();
    if (std::new_handler before = ZQ_new_handler_before()) {
        before();
        return;
    }
    throw std::bad_alloc();
}

inline ZQ_COUNTER_SHARED void ZQ_count_failed_news() noexcept
{
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    std::new_handler before = std::get_new_handler();
    if (before == ZQ_counting_new_handler) return;
    ZQ_new_handler_before() = before;
    std::set_new_handler(ZQ_counting_new_handler);
}

#endif
