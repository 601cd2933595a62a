// Sprites: a textured quad showing one frame of its image at a time. Loading
// an image, tiling it into frames and selecting a frame all run on the script
// thread; the renderer reads the image (through the hand-over of
// scene/handover.h) and the texture coordinates while it draws.
#include "scene/sprite.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/atomic_word.h"
#include "core/error.h"
#include "core/log.h"
#include "core/platform.h"

void sprite_init_rect(Sprite* sprite, float x, float y, float w, float h) { shape_init_rect(&sprite->shape, x, y, w, h); }

namespace {
// The record, its arrays and label, and its own image's pixels (a shared
// image belongs to every sprite that shows it and is not counted).
uint64_t sprite_bytes(const Shape* shape) {
    uint64_t bytes = shape_common_bytes(shape, sizeof(Sprite));
    const Surface& image = reinterpret_cast<const Sprite*>(shape)->image;
    if (image.pixels != nullptr)
        bytes += static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height) * image.bpp;
    return bytes;
}

// The shape's part, then the frames, the look and the image: a shared image
// is shown by the copy too, an image of its own is copied.
void sprite_copy(Shape* dst, const Shape* src) {
    shape_copy_common(dst, src);
    const auto* from = reinterpret_cast<const Sprite*>(src);
    auto* to = reinterpret_cast<Sprite*>(dst);
    to->frame = from->frame;
    to->frame_count = from->frame_count;
    to->frame_u = from->frame_u;
    to->frame_v = from->frame_v;
    to->frame_w = from->frame_w;
    to->frame_h = from->frame_h;
    to->tile_dx = from->tile_dx;
    to->tile_dy = from->tile_dy;
    to->look = from->look;
    SharedImage* shared = ld(src->shared_image);
    if (shared != nullptr) {
        // The copy shows the same shared image, with a reference of its own.
        image_ref_shown(shared);
        to->image.width = from->image.width;
        to->image.height = from->image.height;
        to->image.bpp = from->image.bpp;
        st_release(dst->shared_image, shared);
        return;
    }
    if (from->image.pixels == nullptr) return;
    const size_t bytes = static_cast<size_t>(from->image.width) * static_cast<size_t>(from->image.height) * from->image.bpp;
    auto* pixels = static_cast<uint8_t*>(malloc(bytes == 0 ? 1 : bytes));
    if (pixels == nullptr) KV_THROW(KV_ERR_NO_MEMORY, "shape", "out of memory copying a sprite's image");
    memcpy(pixels, from->image.pixels, bytes);
    // The record owns the block from here on (freed with it).
    to->image = from->image;
    to->image.pixels = pixels;
    to->image.lock_flags = 0;
    shape_attach_surface(dst, &to->image);
}

// The pixel blocks of a sprite's own image come from malloc and belong to
// the record.
void sprite_free_parts(Shape* shape) { free(reinterpret_cast<Sprite*>(shape)->image.pixels); }
}  // namespace

const ShapeOps sprite_shape_ops = {sprite_bytes, sprite_copy, sprite_free_parts, true};

void shape_attach_surface(Shape* shape, Surface* surface) { handover_mark_image(shape, surface); }

namespace {
// One frame of the image's size, from its corner.
void show_whole_image(Sprite* sprite) {
    sprite_set_tiling(sprite, sprite->image.width, sprite->image.height, TILE_HORIZONTAL);
    sprite_set_frame(sprite, 0);
}
}  // namespace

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
    st(sprite->look.image_filter, image_default_filter());
    shape_attach_surface(&sprite->shape, &sprite->image);
    SharedImage* old_shared = sprite->shape.shared_image;
    st_release(sprite->shape.shared_image, static_cast<SharedImage*>(nullptr));
    handover_image_swap_end();
    free(old_pixels);
    if (old_shared != nullptr) image_unref(old_shared);

    if (sprite->look.stretch != 0)
        show_whole_image(sprite);
    else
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

    if (sprite->look.stretch != 0)
        show_whole_image(sprite);
    else
        sprite_set_tiling(sprite, sprite->shape.width, sprite->shape.height, TILE_HORIZONTAL);
}

void sprite_set_tiling(Sprite* sprite, float fw, float fh, int32_t direction) {
    sprite->frame_w = fw;
    sprite->frame_h = fh;
    sprite->look.has_region = 0;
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
    sprite->look.has_region = 0;
    double f = static_cast<float>(sprite->frame);
    double iw = sprite->image.width, ih = sprite->image.height;
    double fw = sprite->frame_w, fh = sprite->frame_h;
    double dx = sprite->tile_dx, dy = sprite->tile_dy;
    sprite->frame_u = static_cast<float>(dx * std::fmod(f * fw, iw) + std::floor(f * fh / ih) * (1.0 - dx) * fw);
    sprite->frame_v = static_cast<float>(dy * std::fmod(f * fh, ih) + std::floor(f * fw / iw) * (1.0 - dy) * fh);
    sprite_update_texcoords(sprite);
}

void sprite_next_frame(Sprite* sprite) { sprite_set_frame(sprite, sprite->frame + 1); }

uint32_t sprite_filter(const Sprite* sprite) {
    uint32_t filter = ld(sprite->look.filter);
    if (filter == 0) {
        const SharedImage* shared = ld_acquire(sprite->shape.shared_image);
        filter = shared != nullptr ? ld(shared->filter) : ld(sprite->look.image_filter);
    }
    return filter == IMAGE_FILTER_NEAREST ? IMAGE_FILTER_NEAREST : IMAGE_FILTER_LINEAR;
}

uint32_t sprite_sampling(const Shape* shape) {
    if (shape->is_sprite != 1) return 0;
    const auto* sprite = reinterpret_cast<const Sprite*>(shape);
    uint32_t bits = SAMPLE_SPRITE | (ld(sprite->look.sampling) & SAMPLE_REPEAT);
    if (sprite_filter(sprite) == IMAGE_FILTER_NEAREST) bits |= SAMPLE_NEAREST;
    return bits;
}

void sprite_set_filter(Sprite* sprite, uint32_t filter) {
    st(sprite->look.filter, filter);
    sprite_update_texcoords(sprite);
}

void sprite_set_flips(Sprite* sprite, uint32_t flips) {
    sprite->look.flips = flips & (SPRITE_FLIP_X | SPRITE_FLIP_Y);
    sprite_update_texcoords(sprite);
}

void sprite_set_region(Sprite* sprite, float x, float y, float w, float h) {
    if (!(w > 0.0f) || !(h > 0.0f) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h))
        KV_THROW(KV_ERR_ARGUMENT, "sprite", "region needs a finite position and a positive width and height, got [%g, %g, %g, %g]",
                 static_cast<double>(x), static_cast<double>(y), static_cast<double>(w), static_cast<double>(h));
    sprite->look.region_x = x;
    sprite->look.region_y = y;
    sprite->look.region_w = w;
    sprite->look.region_h = h;
    sprite->look.has_region = 1;
    sprite_update_texcoords(sprite);
}

void sprite_set_stretch(Sprite* sprite, bool on) {
    sprite->look.stretch = on ? 1u : 0u;
    if (on && sprite->image.width > 0.0f && sprite->image.height > 0.0f) show_whole_image(sprite);
}

void sprite_update_texcoords(Sprite* sprite) {
    Shape* shape = &sprite->shape;
    if (shape->texcoords == nullptr || shape->vertex_count < 4) return;
    const bool region = sprite->look.has_region != 0;
    const float u = region ? sprite->look.region_x : sprite->frame_u;
    const float v = region ? sprite->look.region_y : sprite->frame_v;
    const float fw = region ? sprite->look.region_w : sprite->frame_w;
    const float fh = region ? sprite->look.region_h : sprite->frame_h;
    const float iw = sprite->image.width, ih = sprite->image.height;
    float su = 1.0f / iw;
    float sv = 1.0f / ih;
    // A rectangle that reaches past the image shows it repeated there; one
    // inside the image shows only its own pixels, its edges clamped.
    const bool inside = u >= 0.0f && v >= 0.0f && u + fw <= iw && v + fh <= ih;
    st(sprite->look.sampling, inside ? 0u : SAMPLE_REPEAT);
    float s0 = u * su, s1 = (u + fw) * su;
    float t0 = v * sv, t1 = (v + fh) * sv;
    if (inside && sprite_filter(sprite) == IMAGE_FILTER_LINEAR) {
        // Where the frame borders another frame, its coordinates stop at the
        // centre of its own edge texel: linear filtering then blends texels
        // of this frame only, at any scale. Along the image's own border the
        // clamp keeps the opposite border out. Nearest filtering reads only
        // texels inside the rectangle and needs no inset.
        const float half_u = fw > 1.0f ? 0.5f : fw * 0.5f;
        const float half_v = fh > 1.0f ? 0.5f : fh * 0.5f;
        if (u > 0.0f) s0 = (u + half_u) * su;
        if (u + fw < iw) s1 = (u + fw - half_u) * su;
        if (v > 0.0f) t0 = (v + half_v) * sv;
        if (v + fh < ih) t1 = (v + fh - half_v) * sv;
    }
    if ((sprite->look.flips & SPRITE_FLIP_X) != 0) std::swap(s0, s1);
    if ((sprite->look.flips & SPRITE_FLIP_Y) != 0) std::swap(t0, t1);
    // Surface rows run top first and texture row 0 is the first one stored,
    // so the frame's first row (t0) belongs on the quad's upper edge: y grows
    // upwards in both projections.
    shape_set_texcoord(shape, 0, s0, t1);
    shape_set_texcoord(shape, 1, s1, t1);
    shape_set_texcoord(shape, 2, s1, t0);
    shape_set_texcoord(shape, 3, s0, t0);
}

void sprites_refresh_image(const SharedImage* image) {
    // Listed records stay alive while the list's lock is held (the renderer
    // unlists a record before it frees it).
    kv_mutex_lock(&shape_list.lock);
    for (QueueItem* it = shape_list.head; it != nullptr; it = it->next) {
        auto* shape = reinterpret_cast<Shape*>(it);
        if (shape->is_sprite != 1 || ld(shape->shared_image) != image) continue;
        auto* sprite = reinterpret_cast<Sprite*>(shape);
        if (ld(sprite->look.filter) == 0) sprite_update_texcoords(sprite);
    }
    kv_mutex_unlock(&shape_list.lock);
}
