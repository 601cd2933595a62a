// The per-entry cache of the batched renderer: what each snapshot slot's shape
// wrote into the vertex store last frame, so that a shape whose placement,
// arrays and view are unchanged and which lands at the same place in the store
// keeps the vertices it wrote there. Rendering thread only.
#pragma once
#include <cstdint>

#include "render/batch_shape.h"

namespace batching {

// What a snapshot slot's shape wrote into the store last frame. One cache
// line: a still scene reads one of these per shape and frame.
struct alignas(64) SlotCache {
    const Shape* shape;
    uint32_t serial;     // low half of the record's serial (addresses are reused)
    uint32_t frame;      // low half of the batched frame that wrote or kept the vertices
    uint32_t stamp;      // the shape's geometry_changes
    uint32_t epoch;      // the view it was transformed under
    float pos[3];
    float rot[3];
    uint32_t vertex_count;
    uint32_t first;      // where its vertices start in the store
    uint32_t count;
    uint8_t prim;
    uint8_t textured : 1;
    uint8_t as_triangles : 1;  // quads written as triangles
    uint8_t opaque : 1;        // every colour it wrote has alpha 255
    uint8_t uniform : 1;       // and all of them are the same colour
    uint8_t reach : 2;
    uint8_t convex : 2;        // CONVEX_*: whether every quad is clearly convex on screen
    uint8_t side;              // pixel_square side under the view it was transformed under
    uint8_t as_point : 1;      // written as one point of that size
    uint8_t white : 1;         // every colour it wrote is opaque white
};
static_assert(sizeof(SlotCache) == 64, "one slot, one cache line");

// One per snapshot slot; grown on demand, never shrunk.
extern SlotCache* slots;
// Room for `count` slots (new ones zeroed); false when memory ran out.
bool reserve_slots(uint32_t count);

// Whether the slot vouches for everything it holds about the shape.
inline bool cache_matches(const SlotCache& c, const Work& w) {
    const Shape* s = w.shape;
    return c.shape == s && c.serial == static_cast<uint32_t>(s->serial) && c.stamp == w.stamp && c.epoch == frame.epoch &&
           c.prim == w.prim &&
           c.vertex_count == w.n && c.textured == static_cast<uint8_t>(w.textured) && same_three(c.pos, w.pos) &&
           same_three(c.rot, w.rot);
}

// Colours and, for an unrotated shape under the same view, the shape of its
// quads on screen outlast a move.
inline bool same_arrays(const SlotCache& c, const Work& w) {
    return c.shape == w.shape && c.serial == static_cast<uint32_t>(w.shape->serial) && c.stamp == w.stamp &&
           c.epoch == frame.epoch && c.vertex_count == w.n && same_three(c.rot, w.rot);
}

}  // namespace batching
