// Text shaping that found no memory, counted.
//
// Qt lays out every text through the shaping library below it, which takes
// a failed allocation quietly: a buffer or a font it could not make is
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
struct hb_face_t;
struct hb_feature_t;
typedef int hb_bool_t;

using allocation_successful_fn = hb_bool_t (*)(hb_buffer_t *);
using shape_full_fn = hb_bool_t (*)(hb_font_t *, hb_buffer_t *, const hb_feature_t *, unsigned int,
                                    const char *const *);
using font_create_fn = hb_font_t *(*)(hb_face_t *);
using font_get_empty_fn = hb_font_t *(*)();
using table_fn = void *(*)(hb_face_t *, unsigned int, void *);
using destroy_fn = void (*)(void *);
using face_create_fn = hb_face_t *(*)(table_fn, void *, destroy_fn);
using face_get_empty_fn = hb_face_t *(*)();

struct Shaping {
    allocation_successful_fn allocation_successful = nullptr;
    shape_full_fn shape_full = nullptr;
    font_create_fn font_create = nullptr;
    font_get_empty_fn font_get_empty = nullptr;
    face_create_fn face_create = nullptr;
    face_get_empty_fn face_get_empty = nullptr;

    // Looked up as the library loads, when no shortage can be in the way
    // (a lookup may allocate).
    Shaping()
    {
        allocation_successful = (allocation_successful_fn)dlsym(RTLD_NEXT, "hb_buffer_allocation_successful");
        shape_full = (shape_full_fn)dlsym(RTLD_NEXT, "hb_shape_full");
        font_create = (font_create_fn)dlsym(RTLD_NEXT, "hb_font_create");
        font_get_empty = (font_get_empty_fn)dlsym(RTLD_NEXT, "hb_font_get_empty");
        face_create = (face_create_fn)dlsym(RTLD_NEXT, "hb_face_create_for_tables");
        face_get_empty = (face_get_empty_fn)dlsym(RTLD_NEXT, "hb_face_get_empty");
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

// A font or a face the shaping library had no memory for is its empty
// one, whose every glyph is none.
__attribute__((visibility("default"))) hb_font_t *hb_font_create(hb_face_t *face)
{
    if (shaping.font_create == nullptr) return nullptr;
    hb_font_t *font = shaping.font_create(face);
    if (shaping.font_get_empty != nullptr && font == shaping.font_get_empty()) ZQ_note_allocation_failed();
    return font;
}

__attribute__((visibility("default"))) hb_face_t *hb_face_create_for_tables(table_fn tables, void *data,
                                                                            destroy_fn destroy)
{
    if (shaping.face_create == nullptr) return nullptr;
    hb_face_t *face = shaping.face_create(tables, data, destroy);
    if (shaping.face_get_empty != nullptr && face == shaping.face_get_empty()) ZQ_note_allocation_failed();
    return face;
}

}  // extern "C"
