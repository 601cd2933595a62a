// Timers: a 64-entry min-heap on the engine's own timer clock.
// timer_add on the script thread, timer_tick on the rendering thread.
#pragma once
#include <cstdint>

constexpr int32_t TIMER_MAX = 64;
constexpr int32_t TIMER_FIRINGS_PER_TICK = 128;

struct Timer {
    int32_t id;
    float interval;
    float due;
    int32_t repeat;
};

// The timer lock is statically initialised, so timers can be added before
// the engine starts; they wait on the timer clock, which only the rendering
// thread's ticks advance.
int32_t timer_add(float interval, int32_t repeat);
// Registers the timer lock to be held across a fork. Before the first timer.
void timer_init();
void timer_tick(float dt);
// Script thread: ends the live timer with this id at once (its record is free
// for the next timer_add). False when no live timer has the id.
bool timer_cancel(int32_t id);

// Observers for tests and benchmarks (both take the timer lock; the reset is
// in scene/test_hooks.h).
int32_t timer_live_count();
double timer_clock_now();
