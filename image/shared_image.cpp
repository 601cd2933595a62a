// Shared images: loading into a reference-counted record and the hand-over of
// the last reference to the renderer, which owns the texture. Script thread
// (load, references, the collector's free function); rendering thread
// (references of sprites it frees, image_release_retired).
#include "image/shared_image.h"

#include <atomic>
#include <cstdlib>

#include "core/atomic_word.h"
#include "core/error.h"

namespace {
// Linked through next_retired: image_unref pushes here, and image_release_retired empties the
// whole list.
SharedImage* retired_head = nullptr;
int64_t live_images = 0;
uint32_t default_filter = IMAGE_FILTER_LINEAR;


void free_image(SharedImage* image) {
    free(image->surface.pixels);
    free(image);
    count_add(live_images, int64_t{-1});
}
}  // namespace

// Owns the loaded pixels on every path: they are freed here when the load gave nothing, otherwise
// image_adopt moves or frees them.
SharedImage* image_from_loaded(Surface* loaded, uint32_t bytes, const char* path) {
    if (bytes == 0 || loaded->pixels == nullptr) {
        free(loaded->pixels);
        loaded->pixels = nullptr;
        KV_THROW(KV_ERR_RUNTIME, "image", "image_load: %s holds no pixels", path);
    }
    return image_adopt(loaded);
}

SharedImage* image_adopt(Surface* surface) {
    auto* image = static_cast<SharedImage*>(calloc(1, sizeof(SharedImage)));
    if (image == nullptr) {
        free(surface->pixels);
        surface->pixels = nullptr;
        KV_THROW(KV_ERR_NO_MEMORY, "image", "out of memory");
    }
    image->surface = *surface;
    // The struct copy brings the source's lock flags along; the record must start unlocked.
    image->surface.lock_flags = 0;
    // The pixels now have one owner, so a later free through the caller's surface does nothing.
    surface->pixels = nullptr;
    image->refs = 1;
    image->filter = default_filter;
    count_add(live_images, int64_t{1});
    return image;
}

void image_ref(SharedImage* image) { count_add(image->refs, 1); }

void image_ref_shown(SharedImage* image) {
    // Nothing here resets this mark, so an image once shown is retired even if its last reference
    // is the script's.
    st(image->shown, 1);
    count_add(image->refs, 1);
}

void image_unref(SharedImage* image) {
    // count_add gives the new count: 2 drops to 1 and returns, 1 drops to 0 and goes on.
    if (count_add(image->refs, -1) != 0) return;
    if (ld(image->shown) == 0) {
        free_image(image);
        return;
    }
    list_push(retired_head, image, image->next_retired);
}

int32_t image_release_retired(ImageReleaseHook release) {
    if (ld(retired_head) == nullptr) return 0;
    // Detaches the list in one step; images retired during the loop wait for the next call.
    SharedImage* image = list_take_all(retired_head);
    int32_t released = 0;
    while (image != nullptr) {
        // Read first, because free_image destroys the record that holds the link.
        SharedImage* next = image->next_retired;
        if (release != nullptr) release(image);
        free_image(image);
        image = next;
        ++released;
    }
    return released;
}

// Affects later image_adopt calls only; existing records keep the filter they copied.
void image_set_default_filter(uint32_t filter) { default_filter = filter; }
uint32_t image_default_filter() { return default_filter; }

int64_t image_live_count() { return ld(live_images); }
