// What the script thread and the rendering thread hand each other through a
// shape record's texture fields, and the only functions through which they do.
// The record layout stays as it is (scene/shape.h); this header owns the rules.
//
//   field / bit                 written by        read by           through
//   Shape::surface              script            renderer (lock)   handover_image_swap_begin/end,
//                                                                   handover_upload_begin/end
//   SHAPE_TEXTURE_DIRTY         set: script       renderer          handover_mark_image (set, lock held),
//                               clear: renderer                     handover_upload_begin (clear, lock held),
//                                                                   handover_upload_pending (read)
//   SHAPE_NEEDS_TEXTURE_NAME    set: script       renderer          handover_mark_image (set),
//                               clear: renderer                     handover_set_texture_name (clear)
//   Shape::texture              renderer          both              handover_set_texture_name
//                                                                   (script only reads it, to ask for a name)
//   Shape::shared_image         script            renderer          published with release inside the swap
//
// Why: only the renderer holds the GL context, so only it makes, fills and
// deletes texture names; only the script thread changes which image a shape
// shows. The image swap and the upload both run under one lock, so an upload
// sees the old image or the new one, never half of each, and the old block is
// freed only after the swap (when no upload can read it). The dirty bit is
// cleared before the upload reads the image: a swap that lands after it marks
// the shape again and the next frame uploads.
//
// A released record is freed on the rendering thread; the GL names it holds go
// with it through the release callback the renderer installs at its first
// frame (absent in unit tests, which have no GL).
#pragma once
#include <cstdint>

#include "core/platform.h"

struct Shape;
struct Surface;

// The lock of the table above. Held only inside the begin/end pairs below
// (and by tests that play the renderer's part).
extern KvMutex texture_upload_lock;

// Script thread: brackets a change of the image a shape shows (its surface,
// its shared image, the marks below). Nothing inside may throw.
void handover_image_swap_begin();
void handover_image_swap_end();
// Script thread, inside a swap: the shape shows `surface` from now on; the
// renderer uploads it at its next draw, after giving it a texture name if it
// has none.
void handover_mark_image(Shape* shape, Surface* surface);

// Rendering thread: whether the shape's image waits for an upload.
bool handover_upload_pending(const Shape* shape);
// Rendering thread: takes the lock, clears SHAPE_TEXTURE_DIRTY and returns the
// image to upload (null for none); handover_upload_end releases the lock.
const Surface* handover_upload_begin(Shape* shape);
void handover_upload_end();
// Rendering thread: the GL texture name the shape draws with; clears
// SHAPE_NEEDS_TEXTURE_NAME.
void handover_set_texture_name(Shape* shape, uint32_t name);

// Rendering thread: the GL resources of a record it frees are released by
// `hook` (installed at the first frame; null: none).
using ShapeFreeHook = void (*)(Shape* shape);
void shape_set_free_hook(ShapeFreeHook hook);
// Called by shape_free.
void handover_release_gl(Shape* shape);
