// The draw order of a frame's shapes (see draw_order.h). Rendering thread.
#include "scene/draw_order.h"

#include <algorithm>

#include "core/atomic_word.h"
#include "scene/shape.h"

namespace {
// One key per listed shape: the layer (shifted so that negative ones come
// first), the screen placement, then the index in the copy, which keeps the
// sort stable and finds the shape again.
constexpr int INDEX_BITS = 31;
static_assert(SHAPE_LIST_CAPACITY <= (int64_t{1} << INDEX_BITS), "an index fits its bits");

uint64_t keys[SHAPE_LIST_CAPACITY];
Shape* ordered[SHAPE_LIST_CAPACITY];
uint32_t changes_seen = 0;
bool known = false;
bool reordered = false;
}  // namespace

uint64_t draw_order_key(const Shape* shape, int32_t index) {
    const auto layer = static_cast<uint32_t>(ld(shape->layer)) ^ 0x80000000u;
    const uint64_t screen = (ld(shape->flags) & SHAPE_SCREEN_SPACE) != 0 ? 1u : 0u;
    return (uint64_t{layer} << 32) | (screen << INDEX_BITS) | static_cast<uint32_t>(index);
}

Shape* const* draw_order_refresh(Shape* const* listed, int32_t count, bool listed_changed) {
    // A script that never set a layer pays not even a pass over the list.
    if (!shape_order_used()) return listed;
    const uint32_t changes = shape_order_changes();
    if (known && !listed_changed && changes == changes_seen) return reordered ? ordered : listed;
    known = true;
    changes_seen = changes;
    // Most scenes keep creation order: that is found without writing a key.
    bool in_order = true;
    uint64_t previous = 0;
    for (int32_t i = 0; i < count && in_order; ++i) {
        const uint64_t key = draw_order_key(listed[i], i);
        in_order = key >= previous;
        previous = key;
    }
    reordered = !in_order;
    if (!reordered) return listed;
    for (int32_t i = 0; i < count; ++i) keys[i] = draw_order_key(listed[i], i);
    // In place, without a buffer: nothing on the frame's path allocates.
    std::sort(keys, keys + count);
    constexpr uint64_t index_mask = (uint64_t{1} << INDEX_BITS) - 1u;
    for (int32_t i = 0; i < count; ++i) ordered[i] = listed[keys[i] & index_mask];
    return ordered;
}
