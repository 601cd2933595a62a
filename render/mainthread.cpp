// Rendering thread: creates the window through GLUT, runs the main loop for
// the rest of the process and drives the frame tick from the idle callback.
// Also owns the two orderly ends of the loop: the script's end (the binding
// asks the loop to return before the interpreter exits, so the toolkit's own
// exit-time teardown never races a running loop) and a window close (the loop
// returns and the script thread is told, so the script ends normally).
#include "render/mainthread.h"

#include <GL/freeglut.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/atomic_word.h"
#include "core/platform.h"
#include "render/gfx.h"
#include "render/view_commands.h"
#include "scene/input_state.h"
#include "scene/sim.h"
#include "scene/view_state.h"

int32_t paused = 0;
int32_t thread_ready = 0;

namespace {
FrameClock frame_clock;
int32_t thread_started = 0;
int32_t stop_requested = 0;
int32_t loop_left = 0;
int32_t window_closed = 0;
int32_t start_failed = 0;
KvError start_error;

pthread_mutex_t close_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t close_cond = PTHREAD_COND_INITIALIZER;
uint32_t close_wakeups = 0;

// The engine clock and the frame rate the script reads (Kelvane.time,
// frame_count, fps): written here, read by the script thread.
double engine_time = 0.0;
uint64_t frames_made = 0;
double frames_per_second = 0.0;
uint32_t rate_window_start_ms = 0;
uint32_t rate_window_frames = 0;

// Frames made over the last whole second; a second without frames (paused)
// reads as 0.
void count_frame_rate(uint32_t now_ms, bool made_frame) {
    if (made_frame) ++rate_window_frames;
    uint32_t elapsed = now_ms - rate_window_start_ms;
    if (elapsed < 1000u) return;
    st(frames_per_second, rate_window_frames * 1000.0 / elapsed);
    rate_window_start_ms = now_ms;
    rate_window_frames = 0;
}

char glut_program_name[] = "kelvane";

void notify_close_waiters() {
    pthread_mutex_lock(&close_lock);
    close_wakeups++;
    pthread_cond_broadcast(&close_cond);
    pthread_mutex_unlock(&close_lock);
}

void fail_start(KvError* err) {
    start_error = *err;
    st_release(start_failed, 1);
    notify_close_waiters();
}

// A fatal toolkit error on this thread must not end the process: record it
// for the script thread and end only this thread.
void on_glut_error(const char* fmt, va_list ap) {
    KvError err;
    char detail[400];
    (void)vsnprintf(detail, sizeof detail, fmt, ap);  // a long detail is cut
    kv_format_error(&err, KV_ERR_RUNTIME, "mainthread", __LINE__, "window system error: %s", detail);
    fail_start(&err);
    pthread_exit(nullptr);
}

void on_glut_warning(const char*, va_list) {}

// The window's real size, for window_size and for the scaled scene, whose
// viewport follows the window.
void on_reshape(int width, int height) {
    input_set_window_size(width, height);
    if (input_scale_to_window()) gfx_apply_view();
}
}  // namespace

bool mainthread_probe_display(KvError* err) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        const char* name = XDisplayName(nullptr);
        kv_format_error(err, KV_ERR_RUNTIME, "mainthread", __LINE__,
                        "cannot open the X display '%s': no window can be created (is DISPLAY set and the X server running?)",
                        name != nullptr ? name : "");
        return false;
    }
    XCloseDisplay(display);
    return true;
}

int gfx_init() {
    view_set_translation(0.0f, 0.0f, 0.0f);
    view_set_scale(1.0f, 1.0f, 1.0f);
    st(view.first_frame_done, 0);
    view_defaults();
    int rc = gfx_commands_init();
    if (rc != 0) return rc;

    int argc = 1;
    char* argv[] = {glut_program_name, nullptr};
    glutInitErrorFunc(on_glut_error);
    glutInitWarningFunc(on_glut_warning);
    glutInit(&argc, argv);
    // No depth buffer: nothing ever enables the depth test (shapes paint in
    // list order), and the software rasteriser fills about a quarter slower
    // with one attached even when no fragment reads it.
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGB);
    glutInitWindowPosition(static_cast<int>(ld(view.x)), static_cast<int>(ld(view.y)));
    glutInitWindowSize(static_cast<int>(ld(view.width)), static_cast<int>(ld(view.height)));
    glutCreateWindow(view.title);
    input_set_window_size(static_cast<int32_t>(ld(view.width)), static_cast<int32_t>(ld(view.height)));
    return 0;
}

void* mainthread_run(void*) {
    int rc = gfx_init();
    if (rc != 0) {
        KvError err;
        kv_format_error(&err, KV_ERR_RUNTIME, "mainthread", __LINE__, "Failed to initialize graphics subsystem (0x%08x)", rc);
        fail_start(&err);
        return nullptr;
    }
    glutDisplayFunc(gfx_render_frame);
    glutReshapeFunc(on_reshape);
    glutIdleFunc(frame_tick);
    glutKeyboardFunc(gfx_on_keyboard);
    glutSpecialFunc(gfx_on_special_key);
    glutMouseFunc(gfx_on_mouse);
    glutMotionFunc(gfx_on_motion);
    glutPassiveMotionFunc(gfx_on_passive_motion);
    glutKeyboardUpFunc(gfx_on_keyboard_up);
    glutSpecialUpFunc(gfx_on_special_key_up);
    glutEntryFunc(gfx_on_entry);
    gfx_input_init();
    // A window close returns from the loop instead of exiting the process
    // from this thread, so the script can end the normal way.
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_GLUTMAINLOOP_RETURNS);
    rate_window_start_ms = kv_system_clock_ms();
    st_release(thread_ready, 1);

    glutMainLoop();

    if (ld_acquire(stop_requested) == 0) st_release(window_closed, 1);
    st_release(loop_left, 1);
    notify_close_waiters();
    return nullptr;
}

void frame_tick() {
    if (ld_acquire(stop_requested) != 0) {
        glutLeaveMainLoop();
        return;
    }
    const uint32_t now_ms = kv_system_clock_ms();
    TickStep step = frame_clock_step(&frame_clock, now_ms, ld(paused) != 0);
    bool made_frame = false;
    if (!step.paused) {
        sim_step(step.dt);
        st(engine_time, engine_time + static_cast<double>(step.dt));
        if (step.render) {
            made_frame = true;
            st(frames_made, frames_made + 1);
            gfx_render_tick_frame();
        }
    }
    count_frame_rate(now_ms, made_frame);
    // Most ticks see the same millisecond as the one before; yielding the CPU
    // then keeps an idle scene from spinning a whole core.
    if (!step.clock_moved) {
        kv_sleep_us(1000);
    }
}

int mainthread_start(void (*wait_step)()) {
    // One rendering thread per process: a later call (a second script
    // thread starting meanwhile, or a start interrupted while it waited)
    // only waits for the thread there is.
    if (ld_acquire(thread_started) == 0) {
        st_release(thread_ready, 0);
        int rc = kv_thread_start(mainthread_run, nullptr);
        if (rc != 0) return 0x100 | rc;
        st_release(thread_started, 1);
    }
    for (int i = 0; i < 20; ++i) {
        if (ld_acquire(thread_ready) != 0 || ld_acquire(start_failed) != 0) break;
        wait_step();
    }
    return 0;
}

bool mainthread_failed(KvError* err) {
    if (ld_acquire(start_failed) == 0) return false;
    *err = start_error;
    return true;
}

void mainthread_stop(uint32_t timeout_ms) {
    if (ld_acquire(thread_started) == 0) return;
    st_release(stop_requested, 1);
    uint32_t begin = kv_system_clock_ms();
    while (ld_acquire(loop_left) == 0 && ld_acquire(start_failed) == 0) {
        if (kv_system_clock_ms() - begin >= timeout_ms) break;
        kv_sleep_ms(1);
    }
}

int mainthread_wait_closed() {
    pthread_mutex_lock(&close_lock);
    uint32_t seen = close_wakeups;
    while (close_wakeups == seen && ld_acquire(loop_left) == 0 && ld_acquire(start_failed) == 0)
        pthread_cond_wait(&close_cond, &close_lock);
    pthread_mutex_unlock(&close_lock);
    if (ld_acquire(window_closed) != 0) return LOOP_CLOSED;
    if (ld_acquire(loop_left) != 0 || ld_acquire(start_failed) != 0) return LOOP_ENDED;
    return LOOP_RUNNING;
}

void mainthread_wake_waiters() { notify_close_waiters(); }


double mainthread_engine_time() { return ld(engine_time); }
uint64_t mainthread_frames_made() { return ld(frames_made); }
double mainthread_fps() { return ld(frames_per_second); }
