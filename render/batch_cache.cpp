// The per-entry cache of the batched renderer (see batch_cache.h). Rendering
// thread only.
#include "render/batch_cache.h"

#include <cstdlib>
#include <cstring>

namespace batching {

// Grows the slot array by doubling into a zeroed block and copying old entries over; growth moves
// it, so pointers into it do not survive.
SlotCache* slots;

namespace {
uint32_t slot_capacity;
}  // namespace

bool reserve_slots(uint32_t count) {
    if (count <= slot_capacity) return true;
    // From empty, a count of 3000 gives 4096.
    uint32_t capacity = slot_capacity < 1024 ? 1024 : slot_capacity;
    while (capacity < count) capacity *= 2;
    // realloc would not promise SlotCache's 64-byte alignment.
    auto* bigger = static_cast<SlotCache*>(aligned_alloc(alignof(SlotCache), sizeof(SlotCache) * capacity));
    // The old array and its capacity stay intact.
    if (bigger == nullptr) return false;
    // A zeroed slot's null shape matches no real one in cache_matches.
    memset(static_cast<void*>(bigger), 0, sizeof(SlotCache) * capacity);
    if (slots != nullptr) memcpy(static_cast<void*>(bigger), slots, sizeof(SlotCache) * slot_capacity);
    free(slots);
    slots = bigger;
    slot_capacity = capacity;
    return true;
}

}  // namespace batching
