/*
 * Adds each unpaused tick's clamped time to an accumulator that releases at most one frame per
 * tick.
 */
#include "core/frame_clock.h"

TickStep frame_clock_step(FrameClock* clock, uint32_t now, bool paused) {
    TickStep step{};
    uint32_t elapsed = now - clock->last_tick_ms;  // unsigned: correct across a wrap
    step.clock_moved = elapsed != 0;
    float dt = static_cast<float>(elapsed) * 0.001f;
    // Advanced even when paused, so resuming does not charge the pause as one long step.
    clock->last_tick_ms = now;
    if (paused) {
        step.paused = true;
        return step;
    }
    if (dt > TICK_MAX_DT) dt = TICK_MAX_DT;
    step.dt = dt;
    clock->render_accum += dt;
    if (clock->render_accum >= FRAME_INTERVAL) {
        clock->render_accum -= FRAME_INTERVAL;
        // A 0.05 s step from zero leaves about 0.033 s, cut here to 0.004.
        if (clock->render_accum > FRAME_CARRY_MAX) clock->render_accum = FRAME_CARRY_MAX;
        step.render = true;
    }
    return step;
}
