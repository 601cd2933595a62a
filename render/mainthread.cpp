// Rendering thread: creates the window through GLUT, runs the main loop for
// the rest of the process and drives the frame tick from the idle callback.
// Also owns the two orderly ends of the loop: the script's end (the binding
// asks the loop to return before the interpreter exits, so the toolkit's own
// exit-time teardown never races a running loop) and a window close (the loop
// returns and the script thread is told, so the script ends normally).
// And the unorderly ones: a lost display parks this thread and tells the
// script thread; a process copied by fork, or one whose loop never left (a
// start that never finished, a stalled server), ends without the toolkit's
// exit-time teardown, which would race this thread or write into the X
// connection of another process. Each of these paths is one move of the
// engine's life phase (core/life_phase.h), the one word both threads read.
#include "render/mainthread.h"

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "core/atomic_word.h"
#include "core/life_phase.h"
#include "core/platform.h"
#include "render/gfx.h"
#include "render/screenshot.h"
#include "render/view_commands.h"
#include "scene/input_state.h"
#include "scene/query.h"
#include "scene/sim.h"
#include "scene/view_state.h"

namespace {
// Everything this module owns. The phase word is the engine's life (see
// core/life_phase.h); the fields beside it are the facts the phases carry.
struct MainthreadState {
    uint32_t phase = LIFE_NONE;
    // Written before the move to LIFE_FAILED / LIFE_START_LOST (start_error)
    // or to a lost phase (lost_error), read after it.
    KvError start_error{};
    KvError lost_error{};

    // Script thread writes, every thread reads.
    int32_t paused = 0;
    // Nonzero: frames go on being drawn while paused; the simulation still
    // stands still.
    int32_t draw_while_paused = 0;

    // The process that started the rendering thread; its copies made by fork
    // have no such thread and share its X connection.
    pid_t owner_pid = 0;
    int32_t x_connection_fd = -1;
    unsigned long window_xid = 0;  // the window's X id, once it exists (rendering thread)
    pthread_t render_thread{};
    int32_t render_thread_known = 0;
    XIOErrorHandler previous_io_error_handler = nullptr;
    char program_name[8] = "kelvane";

    // A raw pthread pair rather than a KvMutex: KvMutex has no condition
    // variable to wait on. A child made by fork makes the pair anew
    // (on_fork_child) instead of having it registered.
    pthread_mutex_t close_lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t close_cond = PTHREAD_COND_INITIALIZER;
    uint32_t close_wakeups = 0;

    // Rendering thread: the tick's clock, and the pacing of frames drawn
    // while paused (the simulation's clock stands still then, so they keep a
    // clock of their own at the same rate).
    FrameClock frame_clock{};
    float paused_frame_accum = 0.0f;

    // The engine clock and the frame rate the script reads (Kelvane.time,
    // frame_count, fps): written here, read by the script thread.
    double engine_time = 0.0;
    uint64_t frames_made = 0;
    double frames_per_second = 0.0;
    uint32_t rate_window_start_ms = 0;
    uint32_t rate_window_frames = 0;

    // Seconds the last frame kept this thread busy: the ticks since the frame
    // before (without their sleeps), the drawing and the swap.
    double last_frame_time = 0.0;
    double busy_since_frame = 0.0;
};
MainthreadState ms;
static_assert(std::is_trivially_destructible_v<MainthreadState>);

LifePhase phase_now() { return life_phase(ms.phase); }

double monotonic_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Frames made over the last whole second; a second without frames (paused)
// reads as 0. The pacing makes at most one frame a period, but a second's
// edges may catch the ends of 61 periods: the reading stays at most 60.
void count_frame_rate(uint32_t now_ms, bool made_frame) {
    if (made_frame) ++ms.rate_window_frames;
    uint32_t elapsed = now_ms - ms.rate_window_start_ms;
    if (elapsed < 1000u) return;
    double rate = ms.rate_window_frames * 1000.0 / elapsed;
    st(ms.frames_per_second, rate < 60.0 ? rate : 60.0);
    ms.rate_window_start_ms = now_ms;
    ms.rate_window_frames = 0;
}

void notify_close_waiters() {
    pthread_mutex_lock(&ms.close_lock);
    ms.close_wakeups++;
    pthread_cond_broadcast(&ms.close_cond);
    pthread_mutex_unlock(&ms.close_lock);
}

// The one place the phase moves. Every move of the rendering thread wakes
// the window watcher, which waits for the loop's end.
bool move_life(LifeMove move) {
    const bool moved = life_move(ms.phase, move);
    switch (move) {
        case LIFE_READY:
        case LIFE_FAIL:
        case LIFE_PARK:
        case LIFE_LEAVE: notify_close_waiters(); break;
        case LIFE_LAUNCH:
        case LIFE_UNLAUNCH:
        case LIFE_STOP:
        case LIFE_FORK:
        case LIFE_MOVES: break;
    }
    return moved;
}

// Ends the process with its status, skipping every exit handler registered
// before this one: the toolkit's and the GL driver's teardown among them.
// The interpreter has flushed its own streams by then; C streams are flushed here.
void end_without_toolkit(int status, void*) {
    (void)fflush(nullptr);
    _exit(status);
}

// Registered once the window exists, so it runs before the toolkit's and the
// driver's exit handlers. A normal end finds the loop left (the binding's end
// hook asked for it) and lets them run; otherwise the loop is asked to leave,
// and a loop that does not (a server that stopped answering) or a parked
// thread means the process ends without them.
void at_process_exit(int status, void*) {
    if (getpid() != ms.owner_pid) end_without_toolkit(status, nullptr);
    switch (phase_now()) {
        case LIFE_CLOSED:
        case LIFE_STOPPED: return;
        case LIFE_STARTING:
        case LIFE_RUNNING:
            mainthread_stop(2000);
            if (life_loop_left(phase_now())) return;
            break;
        // A stop asked before that is still not done gave up waiting; a
        // parked thread or one that never made its window will not leave.
        case LIFE_CANCELLED:
        case LIFE_STOPPING:
        case LIFE_FAILED:
        case LIFE_START_LOST:
        case LIFE_LOST:
        case LIFE_NONE:
        case LIFE_FORKED:
        case LIFE_PHASES: break;
    }
    end_without_toolkit(status, nullptr);
}

// The end of this thread when the window system fails under it: the script
// thread is told the window is lost, and a start still waiting for the
// window fails with err. Xlib's IO error handler must never return (Xlib
// would exit the process), and unwinding through the toolkit's frames is
// not safe either: the thread sleeps until the process ends, holding
// whatever the toolkit held, which nothing touches again.
[[noreturn]] void park_render_thread(KvError* err) {
    (void)on_exit(end_without_toolkit, nullptr);
    // Both: start gives up waiting after a while, so a script may already
    // run when a slow window's creation fails; it must hear of it too. The
    // phase says which of the two applies.
    ms.lost_error = *err;
    ms.start_error = *err;
    (void)move_life(LIFE_PARK);
    for (;;) pause();
}

// A fatal toolkit error on this thread must not end the process: record it
// for the script thread and end only this thread.
void on_glut_error(const char* fmt, va_list ap) {
    KvError err;
    char detail[400];
    (void)vsnprintf(detail, sizeof detail, fmt, ap);  // a long detail is cut
    kv_format_error(&err, KV_ERR_RUNTIME, "mainthread", __LINE__, "window system error: %s", detail);
    park_render_thread(&err);
}

// The X server went away or the connection broke (server killed, client
// killed by another client). Xlib calls this on the thread that noticed.
int on_display_lost(Display* display) {
    if (ld_acquire(ms.render_thread_known) == 0 || !pthread_equal(pthread_self(), ms.render_thread))
        return ms.previous_io_error_handler != nullptr ? ms.previous_io_error_handler(display) : 0;
    KvError err;
    const char* name = DisplayString(display);
    kv_format_error(&err, KV_ERR_RUNTIME, "mainthread", __LINE__, "lost the connection to the X display '%s'",
                    name != nullptr ? name : "");
    park_render_thread(&err);
}

// A failed X request. Xlib's default answer ends the process from this
// thread; here a request that failed while the window was being made fails
// the start, one that names our window after it exists means another client
// destroyed it (the window is lost), and any other is dropped: the request
// had no effect and the loop goes on.
int on_x_error(Display*, XErrorEvent* event) {
    if (ld_acquire(ms.render_thread_known) == 0 || !pthread_equal(pthread_self(), ms.render_thread)) return 0;
    KvError err;
    const LifePhase phase = phase_now();
    if (phase == LIFE_STARTING || phase == LIFE_CANCELLED) {
        kv_format_error(&err, KV_ERR_RUNTIME, "mainthread", __LINE__,
                        "window system error: X error %d on request %d while opening the window",
                        static_cast<int>(event->error_code), static_cast<int>(event->request_code));
        park_render_thread(&err);
    }
    if ((event->error_code == BadWindow || event->error_code == BadDrawable) && ms.window_xid != 0 &&
        event->resourceid == ms.window_xid) {
        kv_format_error(&err, KV_ERR_RUNTIME, "mainthread", __LINE__, "the window was destroyed by another X client");
        park_render_thread(&err);
    }
    return 0;
}

// A child made by fork: the locks the parent held for the fork are freed,
// the close waiters' lock starts afresh, the shared X connection is replaced
// by /dev/null (a daemon must not keep the parent's window alive, and nothing
// here may write into the parent's stream), and the child's end skips the
// toolkit's teardown of a window that is not its own.
void on_fork_prepare() { kv_fork_prepare(); }
void on_fork_parent() { kv_fork_release(); }
void on_fork_child() {
    (void)move_life(LIFE_FORK);
    kv_fork_release();
    pthread_mutex_init(&ms.close_lock, nullptr);
    pthread_cond_init(&ms.close_cond, nullptr);
    int fd = ld(ms.x_connection_fd);
    if (fd >= 0) {
        int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null_fd >= 0) {
            (void)dup3(null_fd, fd, O_CLOEXEC);
            close(null_fd);
        }
    }
    (void)on_exit(end_without_toolkit, nullptr);
}

void on_glut_warning(const char*, va_list) {}

// The window's real size, for window_size and for the scaled scene, whose
// viewport follows the window.
void on_reshape(int width, int height) {
    input_set_window_size(width, height);
    if (input_scale_to_window()) gfx_apply_view();
}
}  // namespace

// Through XCB, not Xlib: Xlib answers a server that goes away during the
// probe by ending the process from its default handler, past every at_exit
// block of the script, and the window's own handler is not installed yet.
// XCB reports it. One round trip proves the server answers, not only accepts.
bool mainthread_probe_display(KvError* err) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    bool answered = xcb_connection_has_error(connection) == 0;
    if (answered) {
        xcb_get_input_focus_reply_t* reply =
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
        answered = reply != nullptr;
        free(reply);
    }
    xcb_disconnect(connection);
    if (!answered) {
        const char* name = XDisplayName(nullptr);
        kv_format_error(err, KV_ERR_RUNTIME, "mainthread", __LINE__,
                        "cannot open the X display '%s': no window can be created (is DISPLAY set and the X server running?)",
                        name != nullptr ? name : "");
        return false;
    }
    return true;
}

int gfx_init() {
    view_set_translation(0.0f, 0.0f, 0.0f);
    view_set_scale(1.0f, 1.0f, 1.0f);
    gfx_forget_first_frame();
    view_defaults();
    int rc = gfx_commands_init();
    if (rc != 0) return rc;

    int argc = 1;
    char* argv[] = {ms.program_name, nullptr};
    ms.previous_io_error_handler = XSetIOErrorHandler(on_display_lost);
    (void)XSetErrorHandler(on_x_error);
    glutInitErrorFunc(on_glut_error);
    glutInitWarningFunc(on_glut_warning);
    glutInit(&argc, argv);
    // After the toolkit's own exit handler, so this one runs first: a server
    // that stalls while the window is being made must not leave the
    // toolkit's teardown waiting on this thread's connection.
    (void)on_exit(at_process_exit, nullptr);
    // No depth buffer: nothing ever enables the depth test (shapes paint in
    // list order), and the software rasteriser fills about a quarter slower
    // with one attached even when no fragment reads it.
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGB);
    glutInitWindowPosition(static_cast<int>(ld(view.x)), static_cast<int>(ld(view.y)));
    glutInitWindowSize(static_cast<int>(ld(view.width)), static_cast<int>(ld(view.height)));
    glutCreateWindow(view.title);
    input_set_window_size(static_cast<int32_t>(ld(view.width)), static_cast<int32_t>(ld(view.height)));
    Display* display = glXGetCurrentDisplay();
    if (display != nullptr) st(ms.x_connection_fd, ConnectionNumber(display));
    ms.window_xid = glXGetCurrentDrawable();
    (void)on_exit(at_process_exit, nullptr);
    return 0;
}

void* mainthread_run(void*) {
    ms.render_thread = pthread_self();
    st_release(ms.render_thread_known, 1);
    int rc = gfx_init();
    if (rc != 0) {
        KvError err;
        kv_format_error(&err, KV_ERR_RUNTIME, "mainthread", __LINE__, "Failed to initialize graphics subsystem (0x%08x)", rc);
        ms.start_error = err;
        (void)move_life(LIFE_FAIL);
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
    ms.rate_window_start_ms = kv_system_clock_ms();
    (void)move_life(LIFE_READY);

    glutMainLoop();

    // A window close, or a stop that the tick saw.
    (void)move_life(LIFE_LEAVE);
    return nullptr;
}

namespace {
bool paused_frame_due(float elapsed_s) {
    ms.paused_frame_accum += elapsed_s > TICK_MAX_DT ? TICK_MAX_DT : elapsed_s;
    if (ms.paused_frame_accum < FRAME_INTERVAL) return false;
    ms.paused_frame_accum -= FRAME_INTERVAL;
    return true;
}
}  // namespace

void frame_tick() {
    if (phase_now() == LIFE_STOPPING) {
        glutLeaveMainLoop();
        return;
    }
    const double tick_began = monotonic_seconds();
    gfx_input_idle();
    const uint32_t now_ms = kv_system_clock_ms();
    const uint32_t paused_from_ms = ms.frame_clock.last_tick_ms;
    TickStep step = frame_clock_step(&ms.frame_clock, now_ms, ld(ms.paused) != 0);
    bool made_frame = false;
    bool frames_coming = true;
    if (!step.paused) {
        sim_step(step.dt);
        st(ms.engine_time, ms.engine_time + static_cast<double>(step.dt));
        if (step.render) {
            made_frame = true;
            st(ms.frames_made, ms.frames_made + 1);
            frames_coming = gfx_render_tick_frame();
        }
    } else if (ld(ms.draw_while_paused) != 0) {
        // The draw walk frees released shapes itself.
        if (paused_frame_due(static_cast<float>(now_ms - paused_from_ms) * 0.001f)) {
            made_frame = true;
            st(ms.frames_made, ms.frames_made + 1);
            frames_coming = gfx_render_tick_frame();
        }
    } else {
        gfx_reap_released();
        frames_coming = false;
    }
    query_round(made_frame || step.paused);
    ms.busy_since_frame += monotonic_seconds() - tick_began;
    if (made_frame) {
        st(ms.last_frame_time, ms.busy_since_frame);
        ms.busy_since_frame = 0.0;
    }
    // A screenshot waits for the next frame; with none coming (paused, or a
    // still empty scene) it gets one of its own, not presented.
    if (!frames_coming && gfx_screenshot_waiting()) gfx_render_unpresented();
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
    if (move_life(LIFE_LAUNCH)) {
        if (ms.owner_pid == 0) pthread_atfork(on_fork_prepare, on_fork_parent, on_fork_child);
        ms.owner_pid = getpid();
        int rc = kv_thread_start(mainthread_run, nullptr);
        if (rc != 0) {
            (void)move_life(LIFE_UNLAUNCH);
            return 0x100 | rc;
        }
    }
    for (int i = 0; i < 20; ++i) {
        const LifePhase phase = phase_now();
        if (phase != LIFE_STARTING && phase != LIFE_CANCELLED) break;
        wait_step();
    }
    return 0;
}

bool mainthread_failed(KvError* err) {
    if (!life_start_failed(phase_now())) return false;
    *err = ms.start_error;
    return true;
}

void mainthread_stop(uint32_t timeout_ms) {
    if (phase_now() == LIFE_NONE || mainthread_in_other_process()) return;
    (void)move_life(LIFE_STOP);
    uint32_t begin = kv_system_clock_ms();
    // A stop that gives up leaves the phase asking: the exit handler does not
    // wait a second time.
    while (!life_ticks_over(phase_now())) {
        if (kv_system_clock_ms() - begin >= timeout_ms) break;
        kv_sleep_ms(1);
    }
}

void mainthread_stop_at_exit(uint32_t timeout_ms) {
    if (phase_now() == LIFE_NONE || mainthread_in_other_process()) return;
    mainthread_stop(timeout_ms);
    // Registered now, it is the first exit handler to run: the process ends
    // without the toolkit's and the driver's teardown.
    if (!life_loop_left(phase_now())) (void)on_exit(end_without_toolkit, nullptr);
}

// Read on every event read: a plain load, where a getpid() each would cost
// more than the read itself.
bool mainthread_in_other_process() { return ld(ms.phase) == LIFE_FORKED; }

int mainthread_owner_pid() { return static_cast<int>(ms.owner_pid); }

bool mainthread_window_lost(KvError* err) {
    if (!life_lost(phase_now())) return false;
    *err = ms.lost_error;
    return true;
}

bool mainthread_ready() { return life_window_made(phase_now()); }

bool mainthread_loop_ended() { return life_ticks_over(phase_now()); }

bool mainthread_drawing() {
    const LifePhase phase = phase_now();
    return phase == LIFE_RUNNING || phase == LIFE_STOPPING;
}

int mainthread_wait_closed() {
    pthread_mutex_lock(&ms.close_lock);
    uint32_t seen = ms.close_wakeups;
    while (ms.close_wakeups == seen && !life_ticks_over(phase_now()))
        pthread_cond_wait(&ms.close_cond, &ms.close_lock);
    pthread_mutex_unlock(&ms.close_lock);
    switch (phase_now()) {
        case LIFE_START_LOST:
        case LIFE_LOST: return LOOP_LOST;
        case LIFE_CLOSED: return LOOP_CLOSED;
        case LIFE_STOPPED:
        case LIFE_FAILED: return LOOP_ENDED;
        case LIFE_NONE:
        case LIFE_STARTING:
        case LIFE_CANCELLED:
        case LIFE_RUNNING:
        case LIFE_STOPPING:
        case LIFE_FORKED:
        case LIFE_PHASES: break;
    }
    return LOOP_RUNNING;
}

void mainthread_wake_waiters() { notify_close_waiters(); }

void mainthread_set_paused(bool on) { st(ms.paused, on ? 1 : 0); }
bool mainthread_paused() { return ld(ms.paused) != 0; }
void mainthread_set_draw_while_paused(bool on) { st(ms.draw_while_paused, on ? 1 : 0); }
bool mainthread_draw_while_paused() { return ld(ms.draw_while_paused) != 0; }

double mainthread_engine_time() { return ld(ms.engine_time); }
uint64_t mainthread_frames_made() { return ld(ms.frames_made); }
double mainthread_fps() { return ld(ms.frames_per_second); }
double mainthread_frame_time() { return ld(ms.last_frame_time); }
