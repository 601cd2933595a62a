// The order a frame draws the listed shapes in: ascending layer; within a
// layer the scene's shapes, then the screen-fixed ones (SHAPE_SCREEN_SPACE);
// creation order within each. The order is worked out again only when the
// renderer's copy of the list changed or a layer or a screen placement did
// (shape_order_changes), so a still scene pays nothing per frame, and a
// scene whose shapes all keep their place in creation order is drawn from
// the copy itself. Every drawing path walks the order this returns.
// Rendering thread only.
#pragma once
#include <cstdint>

struct Shape;

// A shape's place in the order: shapes with higher keys are drawn later (on
// top). `index` is its place in creation order among the listed shapes.
uint64_t draw_order_key(const Shape* shape, int32_t index);

// `listed`: the renderer's copy of the shape list, `count` entries, in
// creation order; `listed_changed`: the copy was refreshed since the last
// call. Returns the `count` shapes in drawing order: `listed` itself or an
// array of this module's, valid until the next call.
Shape* const* draw_order_refresh(Shape* const* listed, int32_t count, bool listed_changed);
