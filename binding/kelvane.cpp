// Extension entry: defines the Kelvane module, the Shape and Sprite classes,
// every script function and constant; starts the engine; pause and resume.
// Also the ends of the process: the script's end stops the rendering loop
// before the interpreter exits, a closed window ends the script normally and
// a lost one ends it with status 1; a process made by fork leaves the engine
// of its parent alone.
// Script thread only.
#include <ruby.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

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
int32_t app_started = 0;
bool subsystems_initialised = false;
// Script thread only (under the interpreter lock). start waits for the window
// with the lock released, so a second script thread may call start meanwhile,
// and a start interrupted there (Thread#raise, a signal) never returns: the
// window is asked for once, by `window_requested`, the end hook once, by
// `end_hook_installed` (before the wait), and the window watcher once, by
// `start_finished`.
bool window_requested = false;
bool start_attempted = false;
bool start_finished = false;
bool start_broken = false;
KvError start_broken_error;

void* ruby_calloc_hook(size_t count, size_t size) { return ruby_xcalloc(count == 0 ? 1 : count, size == 0 ? 1 : size); }

void wait_ten_ms() {
    timeval tv{0, 10000};
    rb_thread_wait_for(tv);
}

bool end_hook_installed = false;
// Set once the interpreter runs its end hooks: a display lost from then on is
// no news to a script that has ended, and no exception may land in the
// at_exit handlers still to come.
bool interpreter_ending = false;

// Another process made by fork has no rendering thread to stop.
void at_interpreter_end(VALUE) {
    interpreter_ending = true;
    mainthread_stop_at_exit(2000);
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
            VALUE status = INT2FIX(0);
            VALUE exit_exception = rb_class_new_instance(1, &status, rb_eSystemExit);
            rb_funcall(rb_thread_main(), rb_intern("raise"), 1, exit_exception);
            return Qnil;
        }
        if (state == LOOP_LOST) {
            // The script ends as by `exit 1`, ensure blocks and at_exit
            // handlers included, with one line saying why.
            KvError err;
            if (interpreter_ending || !mainthread_window_lost(&err)) return Qnil;
            VALUE message = rb_str_new_cstr(err.text);
            rb_io_puts(1, &message, rb_stderr);
            VALUE args[2] = {INT2FIX(1), message};
            VALUE exit_exception = rb_class_new_instance(2, args, rb_eSystemExit);
            rb_funcall(rb_thread_main(), rb_intern("raise"), 1, exit_exception);
            return Qnil;
        }
        if (state == LOOP_ENDED) return Qnil;
    }
}

// Once per process, from the first start that sees the window, or from the
// first engine call after a start that was interrupted while it waited.
void finish_start() {
    if (start_finished) return;
    start_finished = true;
    st_release(app_started, 1);
    rb_thread_create(watch_window, nullptr);
    kv_install_interrupt_trap();
}

void request_window(VALUE title_string, uint32_t w, uint32_t h);

// The display probe runs on a thread of its own while the script thread
// waits with the interpreter's sleep: a server that accepts the connection
// but does not answer (stopped, hung) then delays start without freezing the
// interpreter, and Timeout, Thread#kill and Ctrl-C still reach it. A probe
// left behind by an interrupted start is waited for by the next one, and
// starts on several threads wait for the same probe. Only the probe thread
// moves the state from 1 to 2; only script threads (under the interpreter
// lock) start a probe.
int32_t probe_state = 0;  // 0 none, 1 running, 2 done
bool probe_ok = false;
KvError probe_error;

void* run_probe(void*) {
    probe_ok = mainthread_probe_display(&probe_error);
    st_release(probe_state, 2);
    return nullptr;
}

// A probe still waiting for a stalled server when the process ends: the X
// library's exit-time destructors would free the locks it holds, so the
// process ends without them (the interpreter has flushed its streams).
void end_with_probe_running(int status, void*) {
    if (ld_acquire(probe_state) != 1) return;
    (void)fflush(nullptr);
    _exit(status);
}

// A copy made by fork while a probe ran has no probe thread, and the X
// library's locks may be held by the one it lost: that process never starts.
bool forked_mid_probe = false;
void note_fork_mid_probe() {
    if (ld_acquire(probe_state) == 1) forked_mid_probe = true;
}

bool probe_display(KvError* err) {
    if (forked_mid_probe)
        KV_THROW(KV_ERR_RUNTIME, "kelvane",
                 "Kelvane.start: this process was made by fork while another thread was starting the engine; it cannot open a window of its own");
    static bool fork_hook_installed = false;
    if (!fork_hook_installed) {
        fork_hook_installed = true;
        pthread_atfork(nullptr, nullptr, note_fork_mid_probe);
        (void)on_exit(end_with_probe_running, nullptr);
    }
    // A display that answered once stays found; after a failure a later start
    // probes again (the server may have come up meanwhile).
    const int32_t state = ld_acquire(probe_state);
    if (state == 2 && probe_ok) return true;
    if (state != 1) {
        st_release(probe_state, 1);
        if (kv_thread_start(run_probe, nullptr) != 0) run_probe(nullptr);
    }
    while (ld_acquire(probe_state) == 1) {
        timeval tv{0, 2000};
        rb_thread_wait_for(tv);
    }
    if (!probe_ok) *err = probe_error;
    return probe_ok;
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
    if (ld(app_started) != 0) return INT2FIX(1);
    if (start_broken) throw start_broken_error;

    if (!window_requested) {
        start_attempted = true;
        KvError display_error;
        if (!probe_display(&display_error)) throw display_error;
        // Another thread's start may have asked for the window meanwhile.
        if (!window_requested) {
            request_window(title_string, w, h);
            window_requested = true;
        }
    }
    // Before the wait: a start interrupted there (Timeout, Thread#kill) has a
    // rendering thread all the same, which the script's end must stop.
    if (!end_hook_installed) {
        end_hook_installed = true;
        rb_set_end_proc(at_interpreter_end, Qnil);
    }
    int rc = mainthread_start(wait_ten_ms);
    if (rc != 0) KV_THROW(KV_ERR_RUNTIME, "kelvane", "Failed to start the 'mainthread' (0x%08x)", rc);
    KvError thread_error;
    if (mainthread_failed(&thread_error)) {
        start_broken = true;
        start_broken_error = thread_error;
        throw thread_error;
    }
    finish_start();
    return INT2FIX(1);
}

void request_window(VALUE title_string, uint32_t w, uint32_t h) {
    const char* title_text = RSTRING_PTR(title_string);
    long title_len = RSTRING_LEN(title_string);
    KV_LOG("kelvane", "Initializing appliction: %s\n", title_text);
    if (!subsystems_initialised) {
        timer_init();
        int rc = anim_init();
        if (rc != 0) KV_THROW(KV_ERR_RUNTIME, "kelvane", "Failed to initialize animation subsystem (0x%08x)", rc);
        rc = event_init();
        if (rc != 0) KV_THROW(KV_ERR_RUNTIME, "kelvane", "Failed to initialize events subsystem (0x%08x)", rc);
        rc = shapes_init();
        if (rc != 0) KV_THROW(KV_ERR_RUNTIME, "kelvane", "Failed to initialize shapes subsystem (0x%08x)", rc);
        subsystems_initialised = true;
    }
    view_set_window(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h), title_text, static_cast<uint64_t>(title_len));
}

void define_constants() {
    struct Constant {
        const char* name;
        int value;
    };
    static const Constant module_constants[] = {
        {"KEY_LEFT", KEY_LEFT},
        {"KEY_RIGHT", KEY_RIGHT},
        {"KEY_UP", KEY_UP},
        {"KEY_DOWN", KEY_DOWN},
        {"EVENT_KEYBOARD", EVENT_KEYBOARD},
        {"EVENT_KEYBOARD_LETTER", EVENT_KEYBOARD_LETTER},
        {"EVENT_MOUSE_BUTTON_UP", EVENT_MOUSE_BUTTON_UP},
        {"EVENT_MOUSE_BUTTON_DOWN", EVENT_MOUSE_BUTTON_DOWN},
        {"EVENT_MOUSE_ACTIVE", EVENT_MOUSE_ACTIVE},
        {"EVENT_MOUSE_PASSIVE", EVENT_MOUSE_PASSIVE},
        {"EVENT_ANIM_COMPLETE", EVENT_ANIM_COMPLETE},
        {"EVENT_COLLISION", EVENT_COLLISION},
        {"EVENT_APPLICATION", EVENT_APPLICATION},
        {"EVENT_TIMER", EVENT_TIMER},
        {"ZERO", 0},
        {"ONE", 1},
        {"DST_COLOR", 774},
        {"ONE_MINUS_DST_COLOR", 775},
        {"SRC_ALPHA", 770},
        {"ONE_MINUS_SRC_ALPHA", 771},
        {"DST_ALPHA", 772},
        {"ONE_MINUS_DST_ALPHA", 773},
        {"SRC_ALPHA_SATURATE", 776},
        {"SHAPE_FORMAT_POINTS", 0},
        {"SHAPE_FORMAT_LINES", 1},
        {"SHAPE_FORMAT_QUADS", 2},
        {"SHAPE_FORMAT_TRIANGLES", 3},
        {"SHAPE_FORMAT_TRIANGLE_FAN", 4},
        {"SHAPE_FORMAT_TRIANGLE_STRIP", 5},
        {"POLY_MODE_LINE", 0},
        {"POLY_MODE_FILL", 1},
    };
    for (const Constant& c : module_constants) rb_define_const(kv_module, c.name, INT2FIX(c.value));
    rb_define_const(kv_sprite_class, "TILE_HORIZONTAL", INT2FIX(TILE_HORIZONTAL));
    rb_define_const(kv_sprite_class, "TILE_VERTICAL", INT2FIX(TILE_VERTICAL));
}
}  // namespace

void kv_raise_error(const KvError& err) {
    VALUE cls = rb_eRuntimeError;
    switch (err.cls) {
        case KV_ERR_ARGUMENT: cls = rb_eArgError; break;
        case KV_ERR_TYPE: cls = rb_eTypeError; break;
        case KV_ERR_INDEX: cls = rb_eIndexError; break;
        case KV_ERR_NO_MEMORY: cls = rb_eNoMemError; break;
        default: break;
    }
    // Copy out of the caller's frame before the longjmp.
    char text[KV_ERROR_TEXT];
    memcpy(text, err.text, sizeof text);
    text[sizeof text - 1] = '\0';
    rb_raise(cls, "%s", text);
}

void kv_require_started(const char* what) {
    if (mainthread_in_other_process())
        KV_THROW(KV_ERR_RUNTIME, "kelvane",
                 "%s: the engine runs in process %d; a process made by fork has no window to draw in", what,
                 mainthread_owner_pid());
    KvError err;
    if (mainthread_window_lost(&err)) throw err;
    if (ld(app_started) != 0) return;
    // A start that failed (no display) leaves the engine as before start.
    const bool probe_failed = ld_acquire(probe_state) == 2 && !probe_ok;
    if (start_attempted && !probe_failed) {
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

VALUE kv_start(int argc, VALUE* argv, VALUE) {
    VALUE title, width, height;
    rb_scan_args(argc, argv, "30", &title, &width, &height);
    return kv_guard([&] { return start_engine(title, width, height); });
}

VALUE kv_pause(VALUE) {
    st(paused, 1);
    audio_set_scene_paused(true);
    return Qnil;
}

VALUE kv_resume(VALUE) {
    st(paused, 0);
    audio_set_scene_paused(false);
    return Qnil;
}

extern "C" __attribute__((visibility("default"))) void Init_kelvane() {
    kv_set_calloc_hook(ruby_calloc_hook);
    kv_registry_init();

    kv_module = rb_define_module("Kelvane");
    VALUE m = kv_module;
    rb_define_module_function(m, "start", RUBY_METHOD_FUNC(kv_start), -1);
    rb_define_module_function(m, "pause", RUBY_METHOD_FUNC(kv_pause), 0);
    rb_define_module_function(m, "resume", RUBY_METHOD_FUNC(kv_resume), 0);
    rb_define_module_function(m, "read_event", RUBY_METHOD_FUNC(kv_read_event), 1);
    rb_define_module_function(m, "gravity=", RUBY_METHOD_FUNC(kv_set_gravity), 1);
    rb_define_module_function(m, "define_plane", RUBY_METHOD_FUNC(kv_define_plane), -1);
    rb_define_module_function(m, "zoom", RUBY_METHOD_FUNC(kv_zoom), 4);
    rb_define_module_function(m, "orthographic", RUBY_METHOD_FUNC(kv_orthographic), -1);
    rb_define_module_function(m, "perspective", RUBY_METHOD_FUNC(kv_perspective), -1);
    rb_define_module_function(m, "translate", RUBY_METHOD_FUNC(kv_translate), 3);
    rb_define_module_function(m, "poly_mode=", RUBY_METHOD_FUNC(kv_set_poly_mode), 1);
    rb_define_module_function(m, "clear_color", RUBY_METHOD_FUNC(kv_clear_color), 4);
    rb_define_module_function(m, "full_screen", RUBY_METHOD_FUNC(kv_full_screen), 0);
    rb_define_module_function(m, "full_screen?", RUBY_METHOD_FUNC(kv_is_full_screen), 0);
    rb_define_module_function(m, "lighting", RUBY_METHOD_FUNC(kv_lighting), 0);
    rb_define_module_function(m, "lighting=", RUBY_METHOD_FUNC(kv_set_lighting), 1);
    rb_define_module_function(m, "set_timer", RUBY_METHOD_FUNC(kv_set_timer), 2);

    kv_shape_class = rb_define_class("Shape", rb_cObject);
    VALUE s = kv_shape_class;
    rb_define_alloc_func(s, kv_shape_alloc);
    rb_define_singleton_method(s, "custom", RUBY_METHOD_FUNC(kv_shape_custom), 4);
    rb_define_singleton_method(s, "rect", RUBY_METHOD_FUNC(kv_shape_rect), -1);
    rb_define_singleton_method(s, "square", RUBY_METHOD_FUNC(kv_shape_rect), -1);
    rb_define_singleton_method(s, "circle", RUBY_METHOD_FUNC(kv_shape_circle), -1);
    rb_define_singleton_method(s, "line", RUBY_METHOD_FUNC(kv_shape_line), -1);
    rb_define_singleton_method(s, "line_strip", RUBY_METHOD_FUNC(kv_shape_line_strip), -1);
    rb_define_method(s, "pos_x", RUBY_METHOD_FUNC(kv_shape_pos_x), 0);
    rb_define_method(s, "pos_y", RUBY_METHOD_FUNC(kv_shape_pos_y), 0);
    rb_define_method(s, "pos_z", RUBY_METHOD_FUNC(kv_shape_pos_z), 0);
    rb_define_method(s, "pos_x=", RUBY_METHOD_FUNC(kv_shape_set_pos_x), 1);
    rb_define_method(s, "pos_y=", RUBY_METHOD_FUNC(kv_shape_set_pos_y), 1);
    rb_define_method(s, "pos_z=", RUBY_METHOD_FUNC(kv_shape_set_pos_z), 1);
    rb_define_method(s, "vel_x", RUBY_METHOD_FUNC(kv_shape_vel_x), 0);
    rb_define_method(s, "vel_y", RUBY_METHOD_FUNC(kv_shape_vel_y), 0);
    rb_define_method(s, "vel_z", RUBY_METHOD_FUNC(kv_shape_vel_z), 0);
    rb_define_method(s, "vel_x=", RUBY_METHOD_FUNC(kv_shape_set_vel_x), 1);
    rb_define_method(s, "vel_y=", RUBY_METHOD_FUNC(kv_shape_set_vel_y), 1);
    rb_define_method(s, "vel_z=", RUBY_METHOD_FUNC(kv_shape_set_vel_z), 1);
    rb_define_method(s, "pos=", RUBY_METHOD_FUNC(kv_shape_set_pos), 1);
    rb_define_method(s, "vel=", RUBY_METHOD_FUNC(kv_shape_set_vel), 1);
    rb_define_method(s, "clear_vel!", RUBY_METHOD_FUNC(kv_shape_clear_vel), 0);
    rb_define_method(s, "vertex", RUBY_METHOD_FUNC(kv_shape_vertex), 4);
    rb_define_method(s, "vertex_xyz", RUBY_METHOD_FUNC(kv_shape_vertex_xyz), 2);
    rb_define_method(s, "normal", RUBY_METHOD_FUNC(kv_shape_normal), 4);
    rb_define_method(s, "color_i", RUBY_METHOD_FUNC(kv_shape_color_i), -1);
    rb_define_method(s, "color", RUBY_METHOD_FUNC(kv_shape_color), -1);
    rb_define_method(s, "show", RUBY_METHOD_FUNC(kv_shape_show), 0);
    rb_define_method(s, "hide", RUBY_METHOD_FUNC(kv_shape_hide), 0);
    rb_define_method(s, "collide=", RUBY_METHOD_FUNC(kv_shape_set_collide), 1);
    rb_define_method(s, "set_label", RUBY_METHOD_FUNC(kv_shape_set_label), 3);
    rb_define_method(s, "src_blend=", RUBY_METHOD_FUNC(kv_shape_set_src_blend), 1);
    rb_define_method(s, "dst_blend=", RUBY_METHOD_FUNC(kv_shape_set_dst_blend), 1);
    rb_define_method(s, "move", RUBY_METHOD_FUNC(kv_shape_move), -1);
    rb_define_method(s, "move_to", RUBY_METHOD_FUNC(kv_shape_move_to), -1);
    rb_define_method(s, "move_circle", RUBY_METHOD_FUNC(kv_shape_move_circle), -1);
    rb_define_method(s, "rotate", RUBY_METHOD_FUNC(kv_shape_rotate), -1);
    rb_define_method(s, "pendulum", RUBY_METHOD_FUNC(kv_shape_pendulum), 7);
    rb_define_method(s, "gravity", RUBY_METHOD_FUNC(kv_shape_gravity), -1);
    rb_define_method(s, "simulate", RUBY_METHOD_FUNC(kv_shape_simulate), 2);
    rb_define_method(s, "apply_force", RUBY_METHOD_FUNC(kv_shape_apply_force), 4);

    kv_sprite_class = rb_define_class("Sprite", kv_shape_class);
    VALUE sp = kv_sprite_class;
    rb_define_alloc_func(sp, kv_sprite_alloc);
    rb_define_singleton_method(sp, "create", RUBY_METHOD_FUNC(kv_sprite_create), -1);
    rb_define_method(sp, "load", RUBY_METHOD_FUNC(kv_sprite_load), 1);
    rb_define_method(sp, "set_tiling", RUBY_METHOD_FUNC(kv_sprite_set_tiling), -1);
    rb_define_method(sp, "next_frame", RUBY_METHOD_FUNC(kv_sprite_next_frame), 0);
    rb_define_method(sp, "set_frame", RUBY_METHOD_FUNC(kv_sprite_set_frame), 1);
    rb_define_method(sp, "frame=", RUBY_METHOD_FUNC(kv_sprite_set_frame), 1);
    kv_init_sprite_look(sp);

    // Copies made by dup and clone (see shape_objects.cpp).
    rb_define_method(kv_shape_class, "initialize_copy", RUBY_METHOD_FUNC(kv_shape_initialize_copy), 1);

    define_constants();
    kv_init_sound(kv_module);
    kv_init_gamepads(kv_module);
    kv_init_text(kv_module, kv_shape_class);
    kv_init_image(kv_module);
    kv_init_game_functions();
    kv_init_collisions(kv_module, kv_shape_class);
    kv_init_draw_functions(kv_module, kv_shape_class);
}
