// Frame tick pacing with an injected clock: clamp, render pacing, wrap-around
// and pause without a jump.
#include "core/frame_clock.h"

#include <gtest/gtest.h>

namespace {

TEST(FrameClock, FirstTickTakesTheClampedStepAndRenders) {
    FrameClock clock{};
    TickStep step = frame_clock_step(&clock, 123456u, false);
    EXPECT_EQ(TICK_MAX_DT, step.dt);
    EXPECT_TRUE(step.render);
    EXPECT_FLOAT_EQ(TICK_MAX_DT - FRAME_INTERVAL, clock.render_accum);
    // The surplus of about 0.05 s is worked off one frame per tick, by ticks
    // that add no time of their own.
    int extra_frames = 0;
    while (frame_clock_step(&clock, 123456u, false).render) ++extra_frames;
    EXPECT_GE(extra_frames, 2);
    EXPECT_LE(extra_frames, 3);
    EXPECT_LT(clock.render_accum, FRAME_INTERVAL);
}

TEST(FrameClock, TicksTwoMillisecondsApartRenderOnTheNinth) {
    FrameClock clock{1000u, 0.0f};
    uint32_t now = 1000u;
    for (int tick = 1; tick <= 8; ++tick) {
        now += 2;
        TickStep step = frame_clock_step(&clock, now, false);
        EXPECT_FLOAT_EQ(0.002f, step.dt);
        EXPECT_FALSE(step.render) << "tick " << tick;
    }
    now += 2;
    EXPECT_TRUE(frame_clock_step(&clock, now, false).render);
    EXPECT_NEAR(0.0013f, clock.render_accum, 0.0001f);
}

struct GapCase {
    const char* name;
    uint32_t last;
    uint32_t now;
    float dt;
};

class FrameClockGap : public ::testing::TestWithParam<GapCase> {};

TEST_P(FrameClockGap, ElapsedTimeBecomesTheStep) {
    const GapCase& c = GetParam();
    FrameClock clock{c.last, 0.0f};
    TickStep step = frame_clock_step(&clock, c.now, false);
    EXPECT_EQ(c.dt, step.dt);
    EXPECT_EQ(c.now, clock.last_tick_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameClockGap,
    ::testing::Values(GapCase{"same_millisecond", 500u, 500u, 0.0f}, GapCase{"one_millisecond", 500u, 501u, 0.001f},
                      GapCase{"five_second_gap", 1000u, 6000u, 0.06666667f},
                      GapCase{"clock_wraps", 0xFFFFFFFEu, 3u, 5 * 0.001f},
                      GapCase{"just_under_clamp", 0u, 66u, 66 * 0.001f}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(FrameClock, PausedTicksStoreTheClockSoResumeDoesNotJump) {
    FrameClock clock{1000u, 0.0f};
    TickStep paused = frame_clock_step(&clock, 1010u, true);
    EXPECT_TRUE(paused.paused);
    EXPECT_FALSE(paused.render);
    frame_clock_step(&clock, 9000u, true);  // eight seconds paused
    EXPECT_EQ(0.0f, clock.render_accum);
    TickStep resumed = frame_clock_step(&clock, 9003u, false);
    EXPECT_FALSE(resumed.paused);
    EXPECT_FLOAT_EQ(0.003f, resumed.dt);
}

}  // namespace
