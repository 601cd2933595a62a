// Frame tick pacing with an injected clock: clamp, render pacing without a
// catch-up burst, wrap-around and pause without a jump.
#include "core/frame_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(FrameClock, FirstTickTakesTheClampedStepAndRendersOneFrame) {
    FrameClock clock{};
    TickStep step = frame_clock_step(&clock, 123456u, false);
    EXPECT_EQ(TICK_MAX_DT, step.dt);
    EXPECT_TRUE(step.render);
    // The rest of the clamped step is not owed as frames: ticks that add no
    // time of their own render none.
    EXPECT_LE(clock.render_accum, FRAME_CARRY_MAX);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(frame_clock_step(&clock, 123456u, false).render) << i;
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

// A run of ticks: `count` ticks `ms` apart.
struct TickRun {
    uint32_t ms;
    int count;
};

struct PacingCase {
    const char* name;
    std::vector<TickRun> runs;
    int min_frames_per_second;  // over the last whole second of the run
};

void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.name; }

// Frame times (ms) of a tick sequence, from a clock that has run a while.
std::vector<uint32_t> frame_times(const std::vector<TickRun>& runs) {
    FrameClock clock{5000u, 0.0f};
    uint32_t now = 5000u;
    std::vector<uint32_t> frames;
    for (const TickRun& run : runs)
        for (int i = 0; i < run.count; ++i) {
            now += run.ms;
            if (frame_clock_step(&clock, now, false).render) frames.push_back(now);
        }
    return frames;
}

std::vector<TickRun> repeated(const std::vector<TickRun>& runs, int times) {
    std::vector<TickRun> all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), runs.begin(), runs.end());
    return all;
}

class FramePacing : public ::testing::TestWithParam<PacingCase> {};

// Whatever came before (slow frames, a stall, irregular ticks), N frame
// periods take at least N periods less the carry: no 60 periods' worth of
// time (less the carry) holds more than 60 frames, no quarter second more
// than 16 (15 periods and the ends of two). Regular ticks keep the rate.
TEST_P(FramePacing, NeverMoreThanOneFramePerPeriod) {
    const PacingCase& c = GetParam();
    std::vector<uint32_t> frames = frame_times(c.runs);
    ASSERT_FALSE(frames.empty());
    const auto second_less_carry = static_cast<uint32_t>(1000.0f - FRAME_CARRY_MAX * 1000.0f);
    for (size_t first = 0; first < frames.size(); ++first) {
        size_t in_second = 0, in_quarter = 0;
        for (size_t i = first; i < frames.size() && frames[i] - frames[first] < second_less_carry; ++i) {
            ++in_second;
            if (frames[i] - frames[first] < 250u) ++in_quarter;
        }
        ASSERT_LE(in_second, 60u) << "60 periods from " << frames[first];
        ASSERT_LE(in_quarter, 16u) << "a quarter second from " << frames[first];
    }
    const uint32_t end = frames.back();
    size_t last_second = 0;
    for (uint32_t t : frames) last_second += end - t < 1000u ? 1 : 0;
    EXPECT_GE(static_cast<int>(last_second), c.min_frames_per_second);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FramePacing,
    ::testing::Values(PacingCase{"one_ms_ticks", {{1, 3000}}, 60}, PacingCase{"two_ms_ticks", {{2, 1500}}, 60},
                      PacingCase{"three_ms_ticks", {{3, 1000}}, 59},
                      // A second of 40 ms frames, then an idle scene.
                      PacingCase{"after_slow_frames", {{1, 100}, {40, 25}, {1, 2000}}, 60},
                      // Frames slower than the clamp, then fast again.
                      PacingCase{"after_frames_beyond_the_clamp", {{100, 20}, {1, 2000}}, 60},
                      // One long stall.
                      PacingCase{"after_a_stall", {{1, 500}, {3000, 1}, {1, 2000}}, 60},
                      // Frames just over a period each, for seconds.
                      PacingCase{"after_frames_just_over_a_period", {{18, 300}, {1, 2000}}, 60},
                      // Ticks bunched: a 9 ms gap, then nine 1 ms ticks.
                      // Ticks bunched: a 9 ms gap, then nine 1 ms ticks.
                      PacingCase{"bunched_ticks", repeated({{9, 1}, {1, 9}}, 200), 55}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
