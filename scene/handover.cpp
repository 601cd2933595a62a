// The texture hand-over between the script thread and the rendering thread
// (see handover.h for who writes what and why). Both threads call in here.
#include "scene/handover.h"

#include <pthread.h>

#include "core/atomic_word.h"
#include "scene/shape.h"

KvMutex texture_upload_lock = {PTHREAD_MUTEX_INITIALIZER};

namespace {
ShapeFreeHook free_hook = nullptr;
}  // namespace

void handover_image_swap_begin() { kv_mutex_lock(&texture_upload_lock); }

void handover_image_swap_end() { kv_mutex_unlock(&texture_upload_lock); }

void handover_mark_image(Shape* shape, Surface* surface) {
    st(shape->surface, surface);
    uint32_t bits = SHAPE_TEXTURE_DIRTY;
    if (ld(shape->texture) == 0) bits |= SHAPE_NEEDS_TEXTURE_NAME;
    bits_set(shape->flags, bits);
}

bool handover_upload_pending(const Shape* shape) { return bits_test(shape->flags, SHAPE_TEXTURE_DIRTY); }

const Surface* handover_upload_begin(Shape* shape) {
    kv_mutex_lock(&texture_upload_lock);
    // Cleared before the image is read: a swap that lands after this upload
    // marks the shape dirty again and is uploaded by the next frame.
    bits_clear(shape->flags, SHAPE_TEXTURE_DIRTY);
    return ld(shape->surface);
}

void handover_upload_end() { kv_mutex_unlock(&texture_upload_lock); }

void handover_set_texture_name(Shape* shape, uint32_t name) {
    st(shape->texture, name);
    bits_clear(shape->flags, SHAPE_NEEDS_TEXTURE_NAME);
}

void shape_set_free_hook(ShapeFreeHook hook) { st(free_hook, hook); }

void handover_release_gl(Shape* shape) {
    ShapeFreeHook hook = ld(free_hook);
    if (hook != nullptr) hook(shape);
}
