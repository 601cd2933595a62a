// Sprites: a shape record followed by its own image and frame data.
// Script thread; the renderer reads the image and texture coordinates.
#pragma once
#include <cstdint>

#include "image/shared_image.h"
#include "image/surface.h"
#include "scene/shape.h"

enum : int32_t { TILE_HORIZONTAL = 0, TILE_VERTICAL = 1 };

enum : uint32_t { SPRITE_FLIP_X = 1u, SPRITE_FLIP_Y = 2u };

// How a sprite draws its frame, beyond which frame it is. Written on the
// script thread; `filter` and `sampling` are read by the renderer.
struct SpriteLook {
    uint32_t filter;        // IMAGE_FILTER_* chosen for this sprite; 0: its image's
    uint32_t image_filter;  // the filter of its own image (fixed when loaded)
    uint32_t sampling;      // SAMPLE_* bits of the rectangle shown (see sprite_sampling)
    uint32_t flips;         // SPRITE_FLIP_* bits
    uint32_t stretch;       // 1: every image is shown whole, scaled to the sprite
    uint32_t has_region;    // 1: region_* is shown instead of the current frame
    float region_x, region_y, region_w, region_h;
};

struct Sprite {
    Shape shape;
    Surface image;
    uint32_t frame;
    uint32_t frame_count;
    float frame_u, frame_v;
    float frame_w, frame_h;
    float tile_dx, tile_dy;
    SpriteLook look;
};

// What a renderer needs to sample a sprite's texture as the script asked:
// SAMPLE_SPRITE for every sprite (other shapes give 0 and keep their
// texture's own settings), SAMPLE_NEAREST for nearest filtering, and
// SAMPLE_REPEAT when the rectangle shown reaches past the image (the image
// repeats there); otherwise the image's edges are clamped.
enum : uint32_t { SAMPLE_SPRITE = 1u, SAMPLE_NEAREST = 2u, SAMPLE_REPEAT = 4u };
// Any thread; reads the words above with ld().
uint32_t sprite_sampling(const Shape* shape);

// The sprite's entry in the shape operations (scene/shape.h).
extern const ShapeOps sprite_shape_ops;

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
// IMAGE_FILTER_LINEAR or IMAGE_FILTER_NEAREST, or 0 to follow the image.
void sprite_set_filter(Sprite* sprite, uint32_t filter);
// The filter the sprite draws with now.
uint32_t sprite_filter(const Sprite* sprite);
void sprite_set_flips(Sprite* sprite, uint32_t flips);
// Shows the rectangle (x, y, w, h) of the image, in image pixels from its
// upper-left corner; w and h must be positive. Frame selection and tiling
// go back to the grid.
void sprite_set_region(Sprite* sprite, float x, float y, float w, float h);
// With on, the sprite shows its whole image (now and after every load)
// scaled to its size, as one frame.
void sprite_set_stretch(Sprite* sprite, bool on);
// After a shared image's filter changed: every listed sprite that shows it
// and follows its filter recomputes its texture coordinates.
void sprites_refresh_image(const SharedImage* image);
