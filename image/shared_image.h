// Shared images: one loaded surface that any number of sprites show, held
// once in memory and uploaded once into one texture. Loaded, referenced and
// unreferenced on the script thread (also from the collector's free
// functions); the renderer creates the texture, drops the references of the
// sprites it frees and releases retired images.
#pragma once
#include <cstdint>

#include "image/surface.h"

// Texture filtering of an image: smooth, or each pixel a crisp square.
enum : uint32_t { IMAGE_FILTER_LINEAR = 1u, IMAGE_FILTER_NEAREST = 2u };

struct SharedImage {
    Surface surface;            // immutable once loaded
    uint32_t filter;            // IMAGE_FILTER_*; script writes, renderer reads (ld)
    int32_t refs;               // the script object plus every sprite showing it (count_add)
    int32_t shown;              // 1 once a sprite took a reference (the renderer may know it)
    uint32_t texture;           // GL name; written by the renderer only, 0 until its first draw
    SharedImage* next_retired;  // link of the retired stack
};

// A new image holding one reference from a file a caller read itself
// (sfc_load's surface and byte count): takes the pixels or frees them;
// throws KvError when the file held none.
SharedImage* image_from_loaded(Surface* loaded, uint32_t bytes, const char* path);

// A new image holding one reference that takes over the surface's pixels.
// Throws KvError when memory runs out (the pixels are then freed).
SharedImage* image_adopt(Surface* surface);

void image_ref(SharedImage* image);
// Drops a reference. The last one frees at once an image no sprite ever
// showed; any other is retired for the renderer, which may still be drawing
// it, to release at its next frame. Allocates nothing (safe in a free function).
void image_unref(SharedImage* image);
// Marks a reference taken by a sprite.
void image_ref_shown(SharedImage* image);

// Renderer: pops every retired image, lets `release` drop its GL texture,
// then frees it. Returns how many were released.
using ImageReleaseHook = void (*)(SharedImage* image);
int32_t image_release_retired(ImageReleaseHook release);

// The filter of images and sprite images loaded from now on (script thread).
void image_set_default_filter(uint32_t filter);
uint32_t image_default_filter();

// Live image records (loaded and not yet freed), for tests and the benchmark.
int64_t image_live_count();
