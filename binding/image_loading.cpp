// Loading a sprite's image file without holding the interpreter lock. The
// file is read and decoded by a native thread of its own while the script
// thread waits with the lock released, so other Ruby threads keep running.
// An interrupt (Thread#raise and #kill, Timeout, a signal) wakes the waiting
// thread, which handles it with the lock back: when the handler raises, the
// load is cancelled and abandoned to its thread, which frees it; when it
// does not (a trap that only counts), the wait goes on and the decode is not
// started again, so frequent signals cannot keep a large load from ending.
// Script thread, and the loading thread (which never calls the interpreter).
#include "binding/image_loading.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "binding/ruby_util.h"
#include "binding/without_lock.h"
#include "core/atomic_word.h"
#include "core/error.h"
#include "core/log.h"
#include "image/surface.h"
#include "scene/sprite.h"

namespace {
struct LoadJob {
    std::string path;
    std::string log_lines;  // the loader's, passed on by the script thread
    Surface surface{};
    uint32_t bytes = 0;
    uint32_t cancel = 0;  // raised for an abandoned load, read by the loaders
    bool failed = false;
    KvError error{};
    // The standard pair rather than a KvMutex: the waiting thread sleeps on a
    // condition variable, which KvMutex does not offer. A job lives for one
    // load, so it is not registered for fork either.
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;       // under lock: the loading thread has finished
    bool wake = false;       // under lock: the waiting thread is asked back
    bool abandoned = false;  // under lock: the loading thread frees the job
    bool waited = false;     // script thread only: the wait ended normally
};

void free_job(LoadJob* job) {
    free(job->surface.pixels);
    delete job;
}

void run_load(LoadJob* job) {
    log_hold_lines(&job->log_lines);
    try {
        job->bytes = sfc_load_cancellable(&job->surface, job->path.c_str(), &job->cancel);
    } catch (const KvError& e) {
        job->failed = true;
        job->error = e;
    } catch (const std::bad_alloc&) {
        job->failed = true;
        kv_format_error(&job->error, KV_ERR_NO_MEMORY, "kelvane", __LINE__, "out of memory");
    }
    log_hold_lines(nullptr);
    bool abandoned;
    {
        std::lock_guard<std::mutex> hold(job->lock);
        job->done = true;
        abandoned = job->abandoned;
        job->changed.notify_all();
    }
    if (abandoned) free_job(job);
}

// Without the interpreter lock: until the load is done or an interrupt asks
// the thread back.
void wait_without_lock(LoadJob* job) {
    std::unique_lock<std::mutex> hold(job->lock);
    job->changed.wait(hold, [&] { return job->done || job->wake; });
    job->wake = false;
}

void wake_waiter(void* data) {
    auto* job = static_cast<LoadJob*>(data);
    std::lock_guard<std::mutex> hold(job->lock);
    job->wake = true;
    job->changed.notify_all();
}

bool is_done(LoadJob* job) {
    std::lock_guard<std::mutex> hold(job->lock);
    return job->done;
}

// Holds no C++ object: rb_thread_check_ints may raise out of it. A load that
// ended while an interrupt kept the wait from starting is taken as it is.
VALUE wait_for_load(VALUE data) {
    auto* job = reinterpret_cast<LoadJob*>(data);
    KvError unexpected;
    for (;;) {
        kv_without_lock(KvInterrupts::before_only, {wake_waiter, job}, &unexpected, [job] { wait_without_lock(job); });
        if (is_done(job)) break;
        rb_thread_check_ints();
    }
    job->waited = true;
    return Qnil;
}

// Runs however the wait ended. After an exception the job is no longer
// wanted: freed here when its thread has finished, else left to that thread
// with its cancel word raised.
VALUE settle_load(VALUE data) {
    auto* job = reinterpret_cast<LoadJob*>(data);
    if (job->waited) return Qnil;
    bool finished;
    {
        std::lock_guard<std::mutex> hold(job->lock);
        finished = job->done;
        if (!finished) {
            job->abandoned = true;
            st(job->cancel, 1u);
        }
    }
    if (finished) free_job(job);
    return Qnil;
}

LoadJob* start_load(VALUE path) {
    auto* job = new LoadJob;
    job->path.assign(RSTRING_PTR(path), static_cast<size_t>(RSTRING_LEN(path)));
    try {
        std::thread(run_load, job).detach();
    } catch (const std::system_error& e) {
        delete job;
        KV_THROW(KV_ERR_RUNTIME, "kelvane", "could not start a thread to load %s: %s", RSTRING_PTR(path), e.what());
    }
    return job;
}

VALUE finish_load(LoadJob* job, Surface* out, uint32_t* bytes) {
    log_release_lines(job->log_lines);
    if (job->failed) {
        KvError error = job->error;
        free_job(job);
        throw error;
    }
    *out = job->surface;
    *bytes = job->bytes;
    job->surface.pixels = nullptr;
    delete job;
    return Qnil;
}
}  // namespace

uint32_t kv_load_surface(VALUE path, Surface* out) {
    VALUE started = kv_guard([&] { return reinterpret_cast<VALUE>(start_load(path)); });
    auto* job = reinterpret_cast<LoadJob*>(started);
    rb_ensure(wait_for_load, reinterpret_cast<VALUE>(job), settle_load, reinterpret_cast<VALUE>(job));
    uint32_t bytes = 0;
    kv_guard([&] { return finish_load(job, out, &bytes); });
    return bytes;
}

void kv_sprite_load_image(Sprite* sprite, VALUE path) {
    // A frozen copy: another thread may change the string while the load
    // runs, and the log line must name the file that was read.
    VALUE name = rb_str_new_frozen(path);
    kv_guard([&] {
        sprite_check_bounds(sprite, "sprite_load_surface");
        return Qnil;
    });
    Surface loaded{};
    uint32_t bytes = kv_load_surface(name, &loaded);
    kv_guard([&] {
        sprite_take_surface(sprite, &loaded, bytes, RSTRING_PTR(name));
        return Qtrue;
    });
    RB_GC_GUARD(name);
}
