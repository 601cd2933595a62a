// The rendering thread: window creation, the GLUT main loop, the frame tick,
// and the orderly ends of the loop (script end, window close).
#pragma once
#include <cstdint>

#include "core/error.h"
#include "core/frame_clock.h"

// The scene's pause (Kelvane.pause / resume), and whether frames go on being
// drawn while paused (Kelvane.draw_while_paused=; the simulation still stands
// still). Set by the script thread, read by the tick.
void mainthread_set_paused(bool on);
bool mainthread_paused();
void mainthread_set_draw_while_paused(bool on);
bool mainthread_draw_while_paused();

// Script thread: checks that a display can be opened; fills err when not.
bool mainthread_probe_display(KvError* err);

// Script thread: starts the rendering thread. wait_step is called between
// polls of the ready flag (the binding sleeps with the interpreter's sleep).
int mainthread_start(void (*wait_step)());
// Set when the rendering thread failed to start (message in err).
bool mainthread_failed(KvError* err);

void* mainthread_run(void* arg);
int gfx_init();
void frame_tick();

// Asks the rendering thread to leave its main loop and waits up to timeout_ms
// for it. Safe to call from the script thread at exit, started or not.
void mainthread_stop(uint32_t timeout_ms);
// The same from the interpreter's end hook; a loop that does not leave in
// time (a stalled server) means the process ends without the toolkit's
// exit-time teardown.
void mainthread_stop_at_exit(uint32_t timeout_ms);

// True in a process copied by fork from the one that started the rendering
// thread: it has no rendering thread, and the window is not its own.
bool mainthread_in_other_process();
int mainthread_owner_pid();
// True once the rendering thread has its window and runs its loop.
bool mainthread_ready();
// True once the loop has ended, or the thread failed to start or is gone:
// no more ticks will run.
bool mainthread_loop_ended();
// The same, while the loop has not been left (window closed, stop): frames
// can still be drawn.
bool mainthread_drawing();
// Set when the display was lost after the window opened (message in err).
bool mainthread_window_lost(KvError* err);

// Blocks until the loop ended or a waiter was woken. Returns LOOP_CLOSED when
// the user closed the window, LOOP_ENDED when the loop ended otherwise (stop,
// failed start), LOOP_LOST when the display was lost under the open window
// and LOOP_RUNNING after a plain wake-up. Called without the interpreter lock.
enum : int { LOOP_RUNNING = 0, LOOP_CLOSED = 1, LOOP_ENDED = 2, LOOP_LOST = 3 };
int mainthread_wait_closed();
void mainthread_wake_waiters();


// The engine clock in seconds (the sum of the ticks' steps; it stands still
// while paused), the frames the tick has made (a frame of an unchanged empty
// scene counts although it is not presented again) and the frames made over
// the last whole second. Read from the script thread.
double mainthread_engine_time();
uint64_t mainthread_frames_made();
double mainthread_fps();
// Seconds this thread spent on the last frame made: its ticks since the frame
// before (sleeps left out), the drawing and the swap. 0.0 before the first.
double mainthread_frame_time();
