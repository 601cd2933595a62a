// How the batched renderer classifies a shape: whether the batches can draw it
// at all, its clip coordinates, where they lie against the view volume, its
// colours, whether its quads are convex on screen, and whether it is a square
// of whole pixels that may be drawn as one point (straight from the cache and
// its new place when it has only moved). Rendering thread only.
#pragma once
#include <cstdint>

#include "render/batch_cache.h"
#include "render/batch_shape.h"

namespace batching {

// Clip coordinates of the shape being classified (4 floats per vertex),
// written by transform.
extern float* scratch;

// Whether the batches can draw the shape exactly as the per-shape path.
BatchClass mergeable(const Shape* s, bool rotated);

// Clip coordinates of every vertex into scratch, exactly as the vertex stage
// computes them (batch_transform.h). False when memory ran out.
bool transform(Work& w);
// From the clip coordinates transform() wrote (side 0: not such a square).
PixelSquare pixel_square(const Work& w);

// What a shape's cache slot and this frame's reading say about how it is
// drawn, before a batch is chosen for it.
struct Verdict {
    bool known;     // the cache vouches for everything it holds
    Reach reach;
    uint8_t convex;  // CONVEX_*
};

// Where the shape's vertices lie, whether its quads are convex, its colours,
// and whether it is a pixel square (w.square); the clip coordinates decide the
// batch, so a shape the cache cannot vouch for is transformed first. False
// when memory ran out.
bool classify(Work& w, BatchClass cls, const SlotCache& c, Verdict& v);

}  // namespace batching
