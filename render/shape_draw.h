// The pieces of one shape's drawing that the per-shape path (frame.cpp) and
// the batched path (batch.cpp) share, so that texture names, image uploads
// and labels happen the same way in both. Rendering thread only.
#pragma once
#include <cstdint>

struct Shape;

// Generates the shape's texture name at its first draw after it received an
// image; returns the name the shape draws with (0 for none).
uint32_t gfx_shape_texture(Shape* shape, uint32_t flags);
// Uploads the shape's image into the currently bound texture and clears
// SHAPE_TEXTURE_DIRTY.
void gfx_upload_surface(Shape* shape);
// Filtering and wrap of the currently bound texture (`texture`) for a
// sprite's sampling bits (sprite_sampling); 0 leaves the texture as it is.
void gfx_set_sampling(uint32_t texture, uint32_t sampling);
// White bitmap text at the shape's position plus its label offset, through
// the camera's matrices.
void gfx_draw_label(const Shape* shape, const char* label);
// The per-shape path for a listed shape that is neither released nor hidden
// (`flags` as read by the caller): its own arrays, one glDrawArrays under a
// pushed matrix, then its label.
void gfx_draw_visible_shape(Shape* shape, uint32_t flags);

// The batched path over a frame's shapes, in order, reaping released ones.
// Expects the camera's matrices current and leaves them so.
void gfx_draw_batched(Shape* const* shapes, int32_t count);
