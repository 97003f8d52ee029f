// Text shaping that found no memory, counted.
//
// Qt lays out every text through the shaping library below it, which takes
// a failed allocation quietly: a buffer it could not make or grow is
// handed back as an inert empty one, and Qt, seeing the buffer unusable or
// the shaping refused, lays the text out as nothing and throws nothing. A
// print would then be done with a label, a cell or an axis's numbers
// missing, or measured as if it had no width. Qt asks the shaping library
// itself whether a buffer was had and whether the shaping succeeded, so
// the answers pass through here first: a "no" is counted as an allocation
// that failed (ZQ_DrawingShort.h), and the print that was being made is
// refused rather than handed back with holes. A paint for the screen draws
// the text again at its next paint.
//
// These definitions stand before the shaping library's own in the order
// the dynamic linker looks up Qt's calls (this library needs Qt, which
// needs the shaping library), in a program linked with this library and
// in a module that loads it; each passes the call on to the shaping
// library's definition, found once as the library is loaded.

#include <dlfcn.h>

#include "ZQ_DrawingShort.h"

namespace {

// The shaping library's own types, used through pointers only.
struct hb_buffer_t;
struct hb_font_t;
struct hb_feature_t;
typedef int hb_bool_t;

using allocation_successful_fn = hb_bool_t (*)(hb_buffer_t *);
using shape_full_fn = hb_bool_t (*)(hb_font_t *, hb_buffer_t *, const hb_feature_t *, unsigned int,
                                    const char *const *);

struct Shaping {
    allocation_successful_fn allocation_successful = nullptr;
    shape_full_fn shape_full = nullptr;

    // Looked up as the library loads, when no shortage can be in the way
    // (a lookup may allocate).
    Shaping()
    {
        allocation_successful = (allocation_successful_fn)dlsym(RTLD_NEXT, "hb_buffer_allocation_successful");
        shape_full = (shape_full_fn)dlsym(RTLD_NEXT, "hb_shape_full");
    }
};

const Shaping shaping;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) hb_bool_t hb_buffer_allocation_successful(hb_buffer_t *buffer)
{
    if (shaping.allocation_successful == nullptr) return 1;
    const hb_bool_t had = shaping.allocation_successful(buffer);
    if (!had) ZQ_note_allocation_failed();
    return had;
}

// A shaping that ran out of memory part way leaves its buffer marked
// unsuccessful even where it reports the shaping done.
__attribute__((visibility("default"))) hb_bool_t hb_shape_full(hb_font_t *font, hb_buffer_t *buffer,
                                                               const hb_feature_t *features, unsigned int count,
                                                               const char *const *shapers)
{
    if (shaping.shape_full == nullptr) return 0;
    const hb_bool_t shaped = shaping.shape_full(font, buffer, features, count, shapers);
    if (!shaped || (shaping.allocation_successful != nullptr && !shaping.allocation_successful(buffer)))
        ZQ_note_allocation_failed();
    return shaped;
}

}  // extern "C"
