// Sprites: a shape record followed by its own image and frame data.
// Script thread; the renderer reads the image and texture coordinates.
#pragma once
#include <cstdint>

#include "image/shared_image.h"
#include "image/surface.h"
#include "scene/shape.h"

enum : int32_t { TILE_HORIZONTAL = 0, TILE_VERTICAL = 1 };

struct Sprite {
    Shape shape;
    Surface image;
    uint32_t frame;
    uint32_t frame_count;
    float frame_u, frame_v;
    float frame_w, frame_h;
    float tile_dx, tile_dy;
};

void sprite_init_rect(Sprite* sprite, float x, float y, float w, float h);
void sprite_load_surface(Sprite* sprite, const char* path);
// The two halves of sprite_load_surface around the file's decoding, for a
// caller that decodes elsewhere (with the interpreter lock released):
// the bounds check that comes before any file is touched (its message
// naming `what`, the operation), and the hand-over
// of a surface loaded from path (sfc_load's byte count in bytes), which takes
// its pixels or frees them.
void sprite_check_bounds(const Sprite* sprite, const char* what);
void sprite_take_surface(Sprite* sprite, Surface* loaded, uint32_t bytes, const char* path);
// Shows a shared image instead of an image of its own (taking a reference),
// tiled into one frame of the sprite's size, as a loaded file is.
void sprite_show_image(Sprite* sprite, SharedImage* image);
void sprite_set_tiling(Sprite* sprite, float fw, float fh, int32_t direction);
void sprite_set_frame(Sprite* sprite, uint32_t n);
void sprite_next_frame(Sprite* sprite);
void sprite_update_texcoords(Sprite* sprite);
