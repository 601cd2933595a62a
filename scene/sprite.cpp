// Sprites: a textured quad showing one frame of its image at a time. Loading
// an image, tiling it into frames and selecting a frame all run on the script
// thread; the renderer reads the image (through the hand-over of
// scene/handover.h) and the texture coordinates while it draws.
#include "scene/sprite.h"

#include <cmath>
#include <cstdlib>

#include "core/atomic_word.h"
#include "core/error.h"
#include "core/log.h"
#include "core/platform.h"

void sprite_init_rect(Sprite* sprite, float x, float y, float w, float h) { shape_init_rect(&sprite->shape, x, y, w, h); }

void shape_attach_surface(Shape* shape, Surface* surface) { handover_mark_image(shape, surface); }

void sprite_check_bounds(const Sprite* sprite, const char* what) {
    float w = sprite->shape.width;
    float h = sprite->shape.height;
    // NaN compares unequal to everything, so it is caught explicitly.
    if (w == 0.0f || h == 0.0f || std::isnan(w) || std::isnan(h))
        KV_THROW(KV_ERR_RUNTIME, "sprite", "%s: underlying shape had invalid bounds <%.4f, %.4f>", what,
                 static_cast<double>(w), static_cast<double>(h));
}

void sprite_load_surface(Sprite* sprite, const char* path) {
    sprite_check_bounds(sprite, "sprite_load_surface");
    // The new image is read into a surface of its own: the renderer may be
    // uploading the current one meanwhile, and a load that fails must leave
    // the sprite's image as it was.
    Surface loaded{};
    uint32_t n = 0;
    try {
        n = sfc_load(&loaded, path);
    } catch (...) {
        free(loaded.pixels);
        throw;
    }
    sprite_take_surface(sprite, &loaded, n, path);
}

void sprite_take_surface(Sprite* sprite, Surface* taken, uint32_t n, const char* path) {
    float w = sprite->shape.width;
    float h = sprite->shape.height;
    Surface loaded = *taken;
    taken->pixels = nullptr;
    if (n == 0) {
        free(loaded.pixels);
        return;
    }
    KV_LOG("sprite", "sprite_load_surface: loaded %s (%u bytes)\n", path, n);

    // The swap and the texture flags change together under the renderer's
    // upload lock, so an upload sees either the old image or the new one;
    // the old block is freed only once no upload can be reading it.
    handover_image_swap_begin();
    uint8_t* old_pixels = sprite->image.pixels;
    sprite->image.pixels = loaded.pixels;
    sprite->image.width = loaded.width;
    sprite->image.height = loaded.height;
    sprite->image.bpp = loaded.bpp;
    sprite->image.lock_flags = 0;
    shape_attach_surface(&sprite->shape, &sprite->image);
    SharedImage* old_shared = sprite->shape.shared_image;
    st_release(sprite->shape.shared_image, static_cast<SharedImage*>(nullptr));
    handover_image_swap_end();
    free(old_pixels);
    if (old_shared != nullptr) image_unref(old_shared);

    sprite_set_tiling(sprite, w, h, TILE_HORIZONTAL);
}

void sprite_show_image(Sprite* sprite, SharedImage* image) {
    sprite_check_bounds(sprite, "sprite_show_image");
    image_ref_shown(image);
    // Under the upload lock, like a load: an upload in progress finishes with
    // the sprite's own image or finds none. The sprite's own image is given
    // up (its texture name stays with the record), and the shared pointer is
    // published last, after the dirty mark is gone, so a renderer that sees
    // it never uploads into the shared texture.
    handover_image_swap_begin();
    uint8_t* old_pixels = sprite->image.pixels;
    SharedImage* old_shared = sprite->shape.shared_image;
    sprite->image.pixels = nullptr;
    sprite->image.width = image->surface.width;
    sprite->image.height = image->surface.height;
    sprite->image.bpp = image->surface.bpp;
    sprite->image.lock_flags = 0;
    st(sprite->shape.surface, static_cast<Surface*>(nullptr));
    bits_clear(sprite->shape.flags, SHAPE_TEXTURE_DIRTY | SHAPE_NEEDS_TEXTURE_NAME);
    st_release(sprite->shape.shared_image, image);
    handover_image_swap_end();
    free(old_pixels);
    if (old_shared != nullptr) image_unref(old_shared);

    sprite_set_tiling(sprite, sprite->shape.width, sprite->shape.height, TILE_HORIZONTAL);
}

void sprite_set_tiling(Sprite* sprite, float fw, float fh, int32_t direction) {
    sprite->frame_w = fw;
    sprite->frame_h = fh;
    double area = static_cast<double>(sprite->image.width) * static_cast<double>(sprite->image.height);
    double frame_area = static_cast<double>(fw) * static_cast<double>(fh);
    double count = area / frame_area;
    // The quotient may be anything (no image, a frame of no area, negative
    // or tiny frame sizes); it is brought into the counter's range before
    // the conversion, at least one frame. NaN fails the second test.
    if (frame_area == 0.0 || !(count >= 1.0))
        sprite->frame_count = 1;
    else if (count >= 4294967295.0)
        sprite->frame_count = 4294967295u;
    else
        sprite->frame_count = static_cast<uint32_t>(count);
    sprite->frame = 0;
    if (direction == TILE_HORIZONTAL) {
        sprite->tile_dx = 1.0f;
        sprite->tile_dy = 0.0f;
    } else if (direction == TILE_VERTICAL) {
        sprite->tile_dx = 0.0f;
        sprite->tile_dy = 1.0f;
    }
    sprite_update_texcoords(sprite);
}

void sprite_set_frame(Sprite* sprite, uint32_t n) {
    // No frames yet (neither an image nor a tiling): nothing to select.
    if (sprite->frame_count == 0) return;
    sprite->frame = n % sprite->frame_count;
    double f = static_cast<float>(sprite->frame);
    double iw = sprite->image.width, ih = sprite->image.height;
    double fw = sprite->frame_w, fh = sprite->frame_h;
    double dx = sprite->tile_dx, dy = sprite->tile_dy;
    sprite->frame_u = static_cast<float>(dx * std::fmod(f * fw, iw) + std::floor(f * fh / ih) * (1.0 - dx) * fw);
    sprite->frame_v = static_cast<float>(dy * std::fmod(f * fh, ih) + std::floor(f * fw / iw) * (1.0 - dy) * fh);
    sprite_update_texcoords(sprite);
}

void sprite_next_frame(Sprite* sprite) { sprite_set_frame(sprite, sprite->frame + 1); }

void sprite_update_texcoords(Sprite* sprite) {
    Shape* shape = &sprite->shape;
    if (shape->texcoords == nullptr || shape->vertex_count < 4) return;
    float su = 1.0f / sprite->image.width;
    float sv = 1.0f / sprite->image.height;
    // Where the frame borders another frame, its coordinates stop at the
    // centre of its own edge texel: linear filtering then blends texels of
    // this frame only, at any scale. Along the image's own border the
    // texture is clamped, which keeps the opposite border out.
    const float u = sprite->frame_u, v = sprite->frame_v;
    const float fw = sprite->frame_w, fh = sprite->frame_h;
    const float iw = static_cast<float>(sprite->image.width), ih = static_cast<float>(sprite->image.height);
    const float half_u = fw > 1.0f ? 0.5f : fw * 0.5f;
    const float half_v = fh > 1.0f ? 0.5f : fh * 0.5f;
    float s0 = (u > 0.0f ? u + half_u : u) * su;
    float s1 = (u + fw < iw ? u + fw - half_u : u + fw) * su;
    // Surface rows run top first and texture row 0 is the first one stored,
    // so the frame's first row (t0) belongs on the quad's upper edge: y grows
    // upwards in both projections.
    float t0 = (v > 0.0f ? v + half_v : v) * sv;
    float t1 = (v + fh < ih ? v + fh - half_v : v + fh) * sv;
    shape_set_texcoord(shape, 0, s0, t1);
    shape_set_texcoord(shape, 1, s1, t1);
    shape_set_texcoord(shape, 2, s1, t0);
    shape_set_texcoord(shape, 3, s0, t0);
}
