// Loading a sprite's image file with the interpreter lock released: the file
// is read and decoded on the calling thread with the lock given up, an
// unblock function raises a cancel word the readers and decoders look at,
// and the decoded surface is handed to the sprite once the lock is back.
// A file on a slow mount or a large decode thus never freezes the other
// threads, Timeout or Ctrl-C. Script thread only (the decode runs on it,
// without the lock).
#include "binding/image_loading.h"

#include <ruby/thread.h>

#include <cstdlib>
#include <new>
#include <string>

#include "binding/ruby_util.h"
#include "core/atomic_word.h"
#include "core/error.h"
#include "image/surface.h"
#include "scene/sprite.h"

namespace {
struct LoadJob {
    const char* path;
    Surface surface;
    uint32_t bytes;
    uint32_t cancel;  // set by the unblock function, read by the loader
    bool ran;
    bool failed;
    KvError error;
};

// Runs without the interpreter lock: nothing here may raise into it.
void* load_without_lock(void* data) {
    auto* job = static_cast<LoadJob*>(data);
    job->ran = true;
    try {
        job->bytes = sfc_load_cancellable(&job->surface, job->path, &job->cancel);
    } catch (const KvError& e) {
        job->failed = true;
        job->error = e;
    } catch (const std::bad_alloc&) {
        job->failed = true;
        kv_format_error(&job->error, KV_ERR_NO_MEMORY, "kelvane", __LINE__, "out of memory");
    }
    return nullptr;
}

void stop_load(void* data) { st(static_cast<LoadJob*>(data)->cancel, 1u); }

// One attempt; false when an interrupt stopped it (or came before it began).
bool load_once(Sprite* sprite, VALUE path) {
    sprite_check_bounds(sprite);
    // Another thread may change the string while the lock is released.
    std::string name(RSTRING_PTR(path), static_cast<size_t>(RSTRING_LEN(path)));
    LoadJob job{};
    job.path = name.c_str();
    // RB_NOGVL_INTR_FAIL: pending interrupts are not raised inside the call
    // (that would jump over this frame); they are raised by the caller.
    rb_nogvl(load_without_lock, &job, stop_load, &job, RB_NOGVL_INTR_FAIL);
    if (!job.ran) return false;
    if (job.failed) {
        free(job.surface.pixels);
        if (ld(job.cancel) != 0) return false;
        throw job.error;
    }
    sprite_take_surface(sprite, &job.surface, job.bytes, job.path);
    return true;
}
}  // namespace

void kv_sprite_load_image(Sprite* sprite, VALUE path) {
    for (;;) {
        VALUE done = kv_guard([&] { return load_once(sprite, path) ? Qtrue : Qfalse; });
        if (RTEST(done)) return;
        // Raises what interrupted the load; an interrupt that raises nothing
        // (a signal trap that returns) lets the load start again.
        rb_thread_check_ints();
    }
}
