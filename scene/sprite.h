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
// Shows a shared image instead of an image of its own (taking a reference),
// tiled into one frame of the sprite's size, as a loaded file is.
void sprite_show_image(Sprite* sprite, SharedImage* image);
void sprite_set_tiling(Sprite* sprite, float fw, float fh, int32_t direction);
void sprite_set_frame(Sprite* sprite, uint32_t n);
void sprite_next_frame(Sprite* sprite);
void sprite_update_texcoords(Sprite* sprite);
