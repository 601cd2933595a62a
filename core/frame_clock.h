// Pacing of the frame tick: turns the wrapping millisecond clock into a
// clamped time step and decides when a frame is due. Rendering thread.
#pragma once
#include <cstdint>

constexpr float TICK_MAX_DT = 0.06666667f;        // nearest float to 1/15
constexpr float FRAME_INTERVAL = 0.016666668f;    // nearest float to 1/60
// The most of a frame's lateness carried over to the next frame. Ticks come
// about a millisecond apart, so a frame is rarely more than a tick late and
// the carry keeps the rate at 60 a second; a frame owed for longer (a slow
// frame, a stalled tick, start-up) is dropped instead of being caught up in
// a burst of frames.
constexpr float FRAME_CARRY_MAX = 0.004f;

struct FrameClock {
    uint32_t last_tick_ms;
    float render_accum;
};

struct TickStep {
    bool paused;         // nothing advances this tick
    bool clock_moved;    // the clock read differs from the previous tick
    float dt;            // clamped step in seconds
    bool render;         // a frame is due this tick
};

// Reads clock value `now`, computes the clamped step and accounts it against
// the render pacing: at most one frame per FRAME_INTERVAL of steps, whatever
// the steps before were.
TickStep frame_clock_step(FrameClock* clock, uint32_t now, bool paused);
