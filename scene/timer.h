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
void timer_init();
bool timers_ready();
int32_t timer_add(float interval, int32_t repeat);
void timer_tick(float dt);
// Script thread: ends the live timer with this id at once (its record is free
// for the next timer_add). False when no live timer has the id.
bool timer_cancel(int32_t id);

// Observers and a reset for tests and benchmarks (all take the timer lock).
int32_t timer_live_count();
double timer_clock_now();
// Drops every timer and sets the clock and the next id.
void timer_reset(uint32_t next_id = 1, double clock = 0.0);
