// Pacing of the frame tick: turns the wrapping millisecond clock into a
// clamped time step and decides when a frame is due. Rendering thread.
#pragma once
#include <cstdint>

constexpr float TICK_MAX_DT = 0.06666667f;        // nearest float to 1/15
constexpr float FRAME_INTERVAL = 0.016666668f;    // nearest float to 1/60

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

// Steps 1-3 and 8 of the tick: read clock value `now`, compute dt, clamp it,
// and account it against the render pacing.
TickStep frame_clock_step(FrameClock* clock, uint32_t now, bool paused);
