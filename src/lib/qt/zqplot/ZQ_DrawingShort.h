#ifndef ZQ_DRAWINGSHORT_H
#define ZQ_DRAWINGSHORT_H

#include <atomic>

// Drawings that memory cut short: an item's turn lost, a painter that could
// not become active, a layer whose renderer found no memory, a cell whose
// text the script's callback had no memory to give. A paint for the screen
// goes on without them and draws them at its next paint; a print or an
// image made for a script takes the count before and after its render and
// is refused when it moved, rather than handing back a page with holes.
// Header-only, so that the paint guard serves programs without the plot
// library too; one counter per process all the same (vague linkage).
inline std::atomic<unsigned long> &ZQ_drawings_short_counter() noexcept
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

#endif
