// Extension entry: defines the Kelvane module and the Shape and Sprite
// classes, and calls each binding file's init function from one list (the
// files register their own functions, methods and constants; lib/kelvane.rb
// adds the plain Ruby); starts the engine; pause and resume.
// Also the ends of the process: the script's end stops the rendering loop
// before the interpreter exits, a closed window ends the script normally and
// a lost one ends it with status 1; a process made by fork leaves the engine
// of its parent alone.
// Script thread only.
#include <ruby.h>
#include <ruby/vm.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "audio/audio.h"
#include "binding/functions.h"
#include "binding/image_object.h"
#include "binding/object_registry.h"
#include "binding/ruby_util.h"
#include "binding/without_lock.h"
#include "core/alloc.h"
#include "core/atomic_word.h"
#include "core/log.h"
#include "core/platform.h"
#include "render/mainthread.h"
#include "scene/animation.h"
#include "scene/event.h"
#include "scene/shape.h"
#include "scene/sprite.h"
#include "scene/timer.h"
#include "scene/view_state.h"

VALUE kv_module = Qnil;
VALUE kv_shape_class = Qnil;
VALUE kv_sprite_class = Qnil;

namespace {
// The display probe runs on a thread of its own (see probe_display); only
// the probe thread moves it from PROBE_RUNNING to PROBE_DONE, only script
// threads (under the interpreter lock) start one.
enum : int32_t { PROBE_NONE = 0, PROBE_RUNNING = 1, PROBE_DONE = 2 };

// Everything this module owns; the engine's own life is the rendering
// thread's phase (render/mainthread.h). Script thread only, under the
// interpreter lock, except the probe's fields. start waits for the window
// with the lock released, so a second script thread may call start
// meanwhile, and a start interrupted there (Thread#raise, a signal) never
// returns: the window is asked for once, by `window_requested`, the end hook
// once, by `end_hook_installed` (before the wait), and the window watcher
// once, by `started`. A start that failed stays failed: the rendering
// thread's phase says so to every later call.
struct BindingState {
    bool subsystems_initialised = false;
    bool start_attempted = false;
    bool window_requested = false;
    bool end_hook_installed = false;
    bool started = false;
    // Set once the interpreter runs its end hooks: a display lost from then
    // on is no news to a script that has ended, and no exception may land in
    // the at_exit handlers still to come.
    bool interpreter_ending = false;

    int32_t probe = PROBE_NONE;
    bool probe_ok = false;  // written by the probe thread before PROBE_DONE
    KvError probe_error{};
    bool probe_hooks_installed = false;
    // A copy made by fork while a probe ran has no probe thread, and the X
    // library's locks may be held by the one it lost: that process never
    // starts.
    bool forked_mid_probe = false;
};
BindingState bs;
static_assert(std::is_trivially_destructible_v<BindingState>);

void* ruby_calloc_hook(size_t count, size_t size) { return ruby_xcalloc(count == 0 ? 1 : count, size == 0 ? 1 : size); }

void wait_ten_ms() {
    timeval tv{0, 10000};
    rb_thread_wait_for(tv);
}

VALUE take_pending_interrupts(VALUE) {
    rb_thread_check_ints();
    return Qnil;
}

// Another process made by fork has no rendering thread to stop. The window
// watcher may have raised its exit (window closed or lost) just as the script
// ended: that exit is taken here, before the rendering thread is stopped, and
// passed on once it is, rather than landing in the middle of a later at_exit
// handler of the script's.
void at_interpreter_end(VALUE) {
    bs.interpreter_ending = true;
    int pending = 0;
    (void)rb_protect(take_pending_interrupts, Qnil, &pending);
    mainthread_stop_at_exit(2000);
    if (pending != 0) rb_jump_tag(pending);
}

// A start from a finalizer at the interpreter's end comes after the end
// hooks have run, so at_interpreter_end never stops its rendering thread,
// and the process's exit handlers (the GL driver's teardown among them)
// would run while that thread is still making the window. The VM's own end
// comes after the finalizers and before those handlers.
void at_vm_end(ruby_vm_t*) {
    if (!bs.interpreter_ending) mainthread_stop_at_exit(2000);
}

void wake_window_watcher(void*) { mainthread_wake_waiters(); }

// A user closing the window ends the script like `exit`: ensure blocks and
// at_exit handlers run and the status is 0.
VALUE watch_window(void*) {
    for (;;) {
        int state = LOOP_RUNNING;
        KvError unexpected;
        kv_without_lock(KvInterrupts::around, {wake_window_watcher, nullptr}, &unexpected,
                        [&state] { state = mainthread_wait_closed(); });
        if (state == LOOP_CLOSED) {
            if (bs.interpreter_ending) return Qnil;
            VALUE status = INT2FIX(0);
            VALUE exit_exception = rb_class_new_instance(1, &status, rb_eSystemExit);
            rb_funcall(rb_thread_main(), rb_intern("raise"), 1, exit_exception);
            return Qnil;
        }
        if (state == LOOP_LOST) {
            // The script ends as by `exit 1`, ensure blocks and at_exit
            // handlers included, with one line saying why.
            KvError err;
            if (bs.interpreter_ending || !mainthread_window_lost(&err)) return Qnil;
            VALUE message = rb_str_new_cstr(err.text);
            rb_io_puts(1, &message, rb_stderr);
            VALUE args[2] = {INT2FIX(1), message};
            VALUE exit_exception = rb_class_new_instance(2, args, rb_eSystemExit);
            // Writing the line may have let the script end meanwhile; from
            // here to the raise the interpreter lock is held.
            if (bs.interpreter_ending) return Qnil;
            rb_funcall(rb_thread_main(), rb_intern("raise"), 1, exit_exception);
            return Qnil;
        }
        if (state == LOOP_ENDED) return Qnil;
    }
}

// Once per process, from the first start that sees the window, or from the
// first engine call after a start that was interrupted while it waited.
void finish_start() {
    if (bs.started) return;
    bs.started = true;
    rb_thread_create(watch_window, nullptr);
    kv_install_interrupt_trap();
}

void request_window(VALUE title_string, uint32_t w, uint32_t h);

// The display probe runs on a thread of its own while the script thread
// waits with the interpreter's sleep: a server that accepts the connection
// but does not answer (stopped, hung) then delays start without freezing the
// interpreter, and Timeout, Thread#kill and Ctrl-C still reach it. A probe
// left behind by an interrupted start is waited for by the next one, and
// starts on several threads wait for the same probe.
void* run_probe(void*) {
    bs.probe_ok = mainthread_probe_display(&bs.probe_error);
    st_release(bs.probe, static_cast<int32_t>(PROBE_DONE));
    return nullptr;
}

// A probe still waiting for a stalled server when the process ends: the X
// library's exit-time destructors would free the locks it holds, so the
// process ends without them (the interpreter has flushed its streams).
void end_with_probe_running(int status, void*) {
    if (ld_acquire(bs.probe) != PROBE_RUNNING) return;
    (void)fflush(nullptr);
    _exit(status);
}

void note_fork_mid_probe() {
    if (ld_acquire(bs.probe) == PROBE_RUNNING) bs.forked_mid_probe = true;
}

bool probe_display(KvError* err) {
    if (bs.forked_mid_probe)
        KV_THROW(KV_ERR_RUNTIME, "kelvane",
                 "Kelvane.start: this process was made by fork while another thread was starting the engine; it cannot open a window of its own");
    if (!bs.probe_hooks_installed) {
        bs.probe_hooks_installed = true;
        pthread_atfork(nullptr, nullptr, note_fork_mid_probe);
        (void)on_exit(end_with_probe_running, nullptr);
    }
    // A display that answered once stays found; after a failure a later start
    // probes again (the server may have come up meanwhile).
    const int32_t state = ld_acquire(bs.probe);
    if (state == PROBE_DONE && bs.probe_ok) return true;
    if (state != PROBE_RUNNING) {
        st_release(bs.probe, static_cast<int32_t>(PROBE_RUNNING));
        if (kv_thread_start(run_probe, nullptr) != 0) run_probe(nullptr);
    }
    while (ld_acquire(bs.probe) == PROBE_RUNNING) {
        timeval tv{0, 2000};
        rb_thread_wait_for(tv);
    }
    if (!bs.probe_ok) *err = bs.probe_error;
    return bs.probe_ok;
}

uint32_t window_extent(VALUE v) { return static_cast<uint32_t>(rb_num2ulong(v)); }

VALUE start_engine(VALUE title, VALUE width, VALUE height) {
    VALUE title_string = rb_check_string_type(title);
    if (NIL_P(title_string)) KV_THROW(KV_ERR_ARGUMENT, "kelvane", "Invalid name parameter");
    uint32_t w = window_extent(width);
    if (w == 0) KV_THROW(KV_ERR_ARGUMENT, "kelvane", "Invalid zero width or height for start");
    uint32_t h = window_extent(height);
    if (h == 0) KV_THROW(KV_ERR_ARGUMENT, "kelvane", "Invalid zero width or height for start");
    // The window system keeps sizes in 16 bits; a larger (or negative, which
    // wraps to a huge unsigned) size would end the process from the toolkit.
    if (w > 65535u || h > 65535u)
        KV_THROW(KV_ERR_ARGUMENT, "kelvane", "Invalid width or height for start: %u x %u (at most 65535)", w, h);
    // Its colour buffer (4 bytes a pixel) must stay below 2 GiB: beyond that
    // the software rasteriser's sizes overflow and the first frame crashed
    // the process (32767 x 32767 did).
    constexpr uint64_t max_pixels = (uint64_t{1} << 29) - 1;
    if (uint64_t{w} * h > max_pixels)
        KV_THROW(KV_ERR_ARGUMENT, "kelvane", "Invalid width or height for start: %u x %u (at most %llu pixels)", w, h,
                 static_cast<unsigned long long>(max_pixels));
    if (mainthread_in_other_process())
        KV_THROW(KV_ERR_RUNTIME, "kelvane",
                 "Kelvane.start: the engine was started by process %d; a process made by fork cannot open a window of its own",
                 mainthread_owner_pid());
    if (bs.started) return INT2FIX(1);

    if (!bs.window_requested) {
        bs.start_attempted = true;
        KvError display_error;
        if (!probe_display(&display_error)) throw display_error;
        // Another thread's start may have asked for the window meanwhile.
        if (!bs.window_requested) {
            request_window(title_string, w, h);
            bs.window_requested = true;
        }
    }
    // Before the wait: a start interrupted there (Timeout, Thread#kill) has a
    // rendering thread all the same, which the script's end must stop.
    if (!bs.end_hook_installed) {
        bs.end_hook_installed = true;
        rb_set_end_proc(at_interpreter_end, Qnil);
        ruby_vm_at_exit(at_vm_end);
    }
    int rc = mainthread_start(wait_ten_ms);
    if (rc != 0) KV_THROW(KV_ERR_RUNTIME, "kelvane", "Failed to start the 'mainthread' (0x%08x)", rc);
    KvError thread_error;
    if (mainthread_failed(&thread_error)) throw thread_error;
    finish_start();
    return INT2FIX(1);
}

void request_window(VALUE title_string, uint32_t w, uint32_t h) {
    const char* title_text = RSTRING_PTR(title_string);
    long title_len = RSTRING_LEN(title_string);
    KV_LOG("kelvane", "Initializing appliction: %s\n", title_text);
    if (!bs.subsystems_initialised) {
        timer_init();
        int rc = anim_init();
        if (rc != 0) KV_THROW(KV_ERR_RUNTIME, "kelvane", "Failed to initialize animation subsystem (0x%08x)", rc);
        rc = event_init();
        if (rc != 0) KV_THROW(KV_ERR_RUNTIME, "kelvane", "Failed to initialize events subsystem (0x%08x)", rc);
        rc = shapes_init();
        if (rc != 0) KV_THROW(KV_ERR_RUNTIME, "kelvane", "Failed to initialize shapes subsystem (0x%08x)", rc);
        bs.subsystems_initialised = true;
    }
    view_set_window(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h), title_text, static_cast<uint64_t>(title_len));
}
}  // namespace

void kv_require_started(const char* what) {
    if (mainthread_in_other_process())
        KV_THROW(KV_ERR_RUNTIME, "kelvane",
                 "%s: the engine runs in process %d; a process made by fork has no window to draw in", what,
                 mainthread_owner_pid());
    KvError err;
    if (mainthread_window_lost(&err)) throw err;
    if (bs.started) return;
    // A start that failed (no display) leaves the engine as before start.
    const bool probe_failed = ld_acquire(bs.probe) == PROBE_DONE && !bs.probe_ok;
    if (bs.start_attempted && !probe_failed) {
        if (mainthread_failed(&err)) throw err;
        if (mainthread_ready()) {
            finish_start();
            return;
        }
        KV_THROW(KV_ERR_RUNTIME, "kelvane",
                 "%s needs a started engine: Kelvane.start was interrupted before the window opened; call Kelvane.start again",
                 what);
    }
    KV_THROW(KV_ERR_RUNTIME, "kelvane", "%s needs a started engine: call Kelvane.start first", what);
}

namespace {
VALUE kv_start(int argc, VALUE* argv, VALUE) {
    VALUE title, width, height;
    rb_scan_args(argc, argv, "30", &title, &width, &height);
    return kv_guard([&] { return start_engine(title, width, height); });
}

VALUE kv_pause(VALUE) {
    mainthread_set_paused(true);
    audio_set_scene_paused(true);
    return Qnil;
}

VALUE kv_resume(VALUE) {
    mainthread_set_paused(false);
    audio_set_scene_paused(false);
    return Qnil;
}

void init_lifecycle(VALUE module) {
    rb_define_module_function(module, "start", RUBY_METHOD_FUNC(kv_start), -1);
    rb_define_module_function(module, "pause", RUBY_METHOD_FUNC(kv_pause), 0);
    rb_define_module_function(module, "resume", RUBY_METHOD_FUNC(kv_resume), 0);
}
}  // namespace

// The one list of registrations: each binding file registers its own
// functions, classes, methods and constants (see functions.h).
extern "C" __attribute__((visibility("default"))) void Init_kelvane() {
    kv_set_calloc_hook(ruby_calloc_hook);
    kv_registry_init();

    kv_module = rb_define_module("Kelvane");
    kv_shape_class = rb_define_class("Shape", rb_cObject);
    kv_sprite_class = rb_define_class("Sprite", kv_shape_class);

    static void (*const inits[])(VALUE module) = {
        kv_init_errors,
        kv_init_shape_objects,
        kv_init_shape_factories,
        kv_init_shape_methods,
        kv_init_sprites,
        kv_init_animations,
        init_lifecycle,
        kv_init_view,
        kv_init_events,
        kv_init_game_functions,
        kv_init_collisions,
        kv_init_draw_functions,
        kv_init_sound,
        kv_init_gamepads,
        kv_init_text,
        kv_init_image,
    };
    for (auto init : inits) init(kv_module);
}
