// The timer heap on an injected clock: one table of scripted adds and ticks
// with the ids each tick fires, plus the firing of a timer whose event finds
// no free record and a clock that has run for many hours.
#include "scene/timer.h"

#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "core/frame_clock.h"
#include "scene/event.h"
#include "scene/test_hooks.h"

namespace {

// Empties the event queue so that one test's leftovers can't be read as another's firings. It
// stops when event_next returns null.
void drain_events() {
    while (Event* e = event_next()) event_discard(e);
}

// The ids of the timer events posted since the last call, oldest first.
std::vector<int32_t> fired_ids() {
    // Reading removes the events from the queue, so each call sees just what was posted after the
    // call before it. An event of another type fails the test, but its first value is still
    // listed, which keeps the loop draining.
    std::vector<int32_t> ids;
    while (Event* e = event_next()) {
        EXPECT_EQ(EVENT_TIMER, e->type);
        ids.push_back(e->p[0].i);
        event_release(e);
    }
    return ids;
}

// Marks a clock that a step doesn't check. The scripted clocks start at zero and move forward, so
// a negative value can't be a real expectation.
constexpr double kAnyClock = -1.0;

// One scripted action with its expected outcome. The builders below fill the first four fields by
// position, so reordering them would change what the builders mean; repeat and id share a type,
// and swapping those two would still compile.
struct Step {
    enum Kind { ADD, ADD_MANY, TICK, FRAME_TICKS } kind;
    float interval = 0;       // ADD, ADD_MANY
    // 0 and 1 both mean a single firing, n above 1 means n firings, and a negative value repeats
    // without end.
    int32_t repeat = 0;       // ADD, ADD_MANY
    // An expected id of 0 means the add must be refused.
    int32_t id = 0;           // ADD: expected id; ADD_MANY: the first of consecutive ids
    int32_t count = 1;        // ADD_MANY: timers; FRAME_TICKS: ticks
    float dt = 0;             // TICK: the dt given to timer_tick
    uint32_t ms = 0;          // FRAME_TICKS: milliseconds between ticks
    bool paused = false;      // FRAME_TICKS
    std::vector<int32_t> fired{};  // TICK, FRAME_TICKS: ids fired, in order
    int32_t live = -1;        // expected live timers afterwards (-1: not checked)
    double clock = kAnyClock; // expected timer clock afterwards
};

Step add(float interval, int32_t repeat, int32_t id) { return {Step::ADD, interval, repeat, id}; }
Step add_many(int32_t n, float interval, int32_t repeat, int32_t first_id) {
    Step s{Step::ADD_MANY, interval, repeat, first_id};
    s.count = n;
    return s;
}
Step tick(float dt, std::vector<int32_t> fired, int32_t live = -1, double clock = kAnyClock) {
    Step s{Step::TICK};
    s.dt = dt;
    s.fired = std::move(fired);
    s.live = live;
    s.clock = clock;
    return s;
}
// Ticks the way the frame tick drives timers: the millisecond clock through
// the frame pacing, and no timer tick at all while paused.
Step frame_ticks(int32_t n, uint32_t ms, bool paused, std::vector<int32_t> fired, double clock = kAnyClock) {
    Step s{Step::FRAME_TICKS};
    s.count = n;
    s.ms = ms;
    s.paused = paused;
    s.fired = std::move(fired);
    s.clock = clock;
    return s;
}
// times(3, 7) gives {7, 7, 7}; cat joins such runs in the order they are passed.
std::vector<int32_t> times(int n, int32_t id) { return std::vector<int32_t>(static_cast<size_t>(n), id); }
std::vector<int32_t> cat(std::initializer_list<std::vector<int32_t>> parts) {
    std::vector<int32_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct TimerCase {
    // Also becomes the test's name, so it must be unique and hold just letters, digits and
    // underscores.
    const char* name;
    uint32_t first_id;
    std::vector<Step> steps;
};

std::ostream& operator<<(std::ostream& os, const TimerCase& c) { return os << c.name; }

// Ticks that must land exactly on a due time use binary fractions, so the sums are exact: 0.125 +
// 0.125 equals 0.25. A repeating 0.25 timer first ticked at 1.0 fires once and is next due at
// 1.25. The shared limit is 128 firings a tick: 1 + 100 + 27 uses it up, leaving timer 1 with 100
// - 28 = 72 for the next tick. With 64 timers live an add returns 0 and uses up no id, so the next
// success gets 65. Equal due times fire in heap order, such as 1, 3, 2, not in order of adding.
const TimerCase kTimerCases[] = {
    {"ids_count_up_from_one_and_are_not_reused", 1,
     {add(1.0f, 0, 1), add(1.0f, 0, 2), tick(1.0f, {1, 2}, 0), add(1.0f, 0, 3)}},
    {"count_n_fires_n_times_then_ends", 1,
     {add(1.0f, 3, 1), tick(0.5f, {}), tick(0.5f, {1}, 1), tick(1.0f, {1}), tick(0.75f, {}),
      tick(0.25f, {1}, 0), tick(5.0f, {})}},
    {"count_zero_fires_once", 1, {add(0.5f, 0, 1), tick(0.5f, {1}, 0), tick(0.5f, {}), tick(0.5f, {})}},
    {"count_one_fires_once", 1, {add(0.5f, 1, 1), tick(0.5f, {1}, 0), tick(0.5f, {})}},
    {"negative_count_fires_for_ever", 1,
     {add(0.5f, -1, 1), tick(0.5f, {1}), tick(0.5f, {1}), tick(0.5f, {1}), tick(0.25f, {}), tick(0.25f, {1}, 1)}},
    {"due_time_equal_to_the_clock_fires", 1, {add(0.25f, 0, 1), tick(0.125f, {}), tick(0.125f, {1}, 0, 0.25)}},
    {"late_firing_is_not_caught_up", 1,
     {add(0.25f, -1, 1), tick(1.0f, {1}), tick(0.125f, {}), tick(0.125f, {1})}},
    {"interval_zero_negative_count_fires_128_times_per_tick", 1,
     {add(0.0f, -1, 1), tick(0.01f, times(128, 1), 1), tick(0.01f, times(128, 1), 1)}},
    {"negative_interval_behaves_like_zero", 1, {add(-1.0f, 2, 1), tick(0.01f, {1, 1}, 0)}},
    {"firings_per_tick_are_shared_by_all_due_timers", 1,
     {add(0.0f, 100, 1), add(0.0f, 100, 2), tick(0.01f, cat({{1}, times(100, 2), times(27, 1)}), 1),
      tick(0.01f, times(72, 1), 0)}},
    {"equal_due_times_fire_in_the_same_tick", 1,
     {add(1.0f, 0, 1), add(1.0f, 0, 2), add(1.0f, 0, 3), tick(0.5f, {}), tick(0.5f, {1, 3, 2}, 0)}},
    {"a_shorter_timer_added_later_fires_first", 1,
     {add(2.0f, 0, 1), add(3.0f, 0, 2), add(1.5f, 0, 3), add(1.0f, 0, 4), tick(1.0f, {4}), tick(0.5f, {3}),
      tick(0.5f, {1}), tick(1.0f, {2}, 0)}},
    {"sixty_four_live_timers_then_the_next_id_after_one_ends", 1,
     {add_many(63, 100.0f, 0, 1), add(1.0f, 0, 64), add(1.0f, 0, 0), add(0.5f, 0, 0), tick(1.0f, {64}, 63),
      add(1.0f, 0, 65), add(1.0f, 0, 0), tick(1.0f, {65}, 63)}},
    {"ids_wrap_past_the_largest_32_bit_integer_to_one", INT32_MAX - 1,
     {add(1.0f, 0, INT32_MAX - 1), add(1.0f, 0, INT32_MAX), add(1.0f, 0, 1), add(1.0f, 0, 2),
      tick(1.0f, {INT32_MAX - 1, 2, 1, INT32_MAX}, 0)}},
    {"clock_stands_still_while_no_timer_lives", 1,
     {tick(5.0f, {}, 0, 0.0), add(1.0f, 0, 1), tick(0.5f, {}, 1, 0.5), tick(0.5f, {1}, 0, 1.0), tick(3.0f, {}, 0, 1.0),
      add(0.5f, 0, 2), tick(0.5f, {2}, 0, 1.5)}},
    {"clock_stands_still_while_paused", 1,
     {add(0.5f, 0, 1), frame_ticks(8, 50, false, {}), frame_ticks(100, 50, true, {}),
      frame_ticks(4, 50, false, {1})}},
};

class TimerHeap : public ::testing::TestWithParam<TimerCase> {
protected:
    void SetUp() override {
        ASSERT_EQ(0, event_init());
        drain_events();
    }
    // Timers and the queue outlive a test, so both are cleared here, even after a failed
    // assertion.
    void TearDown() override {
        timer_reset();
        drain_events();
    }
};

TEST_P(TimerHeap, FiresTheScriptedIds) {
    const TimerCase& c = GetParam();
    timer_reset(c.first_id);
    // Kept across the whole script, so successive FRAME_TICKS steps continue one timeline. now_ms
    // starts at the same 1000.
    FrameClock frame_clock{1000u, 0.0f};
    uint32_t now_ms = 1000u;
    int index = 0;
    for (const Step& s : c.steps) {
        SCOPED_TRACE(::testing::Message() << "step " << index++);
        switch (s.kind) {
            case Step::ADD: EXPECT_EQ(s.id, timer_add(s.interval, s.repeat)); break;
            case Step::ADD_MANY:
                // Stops at the first wrong id, since the ids after it would be wrong too.
                for (int32_t i = 0; i < s.count; ++i) ASSERT_EQ(s.id + i, timer_add(s.interval, s.repeat));
                break;
            case Step::TICK:
                timer_tick(s.dt);
                EXPECT_EQ(s.fired, fired_ids());
                break;
            case Step::FRAME_TICKS:
                for (int32_t i = 0; i < s.count; ++i) {
                    now_ms += s.ms;
                    TickStep step = frame_clock_step(&frame_clock, now_ms, s.paused);
                    // While paused, now_ms and the frame clock are still stepped; just the timer
                    // tick is skipped. In the paused case 8 x 50 ms leaves the 0.5 s timer short
                    // by 0.1 s, and 100 paused ticks must not make that up.
                    if (!step.paused) timer_tick(step.dt);
                }
                EXPECT_EQ(s.fired, fired_ids());
                break;
        }
        if (s.live >= 0) {
            EXPECT_EQ(s.live, timer_live_count());
        }
        if (s.clock != kAnyClock) {
            EXPECT_NEAR(s.clock, timer_clock_now(), 1e-6);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Timers, TimerHeap, ::testing::ValuesIn(kTimerCases),
                         [](const ::testing::TestParamInfo<TimerCase>& row) { return std::string(row.param.name); });

// Posting EVENT_POOL_SIZE other events takes up the whole pool, so neither firing can be queued.
// Both must still use up the repeat count of 2, leaving no live timer.
TEST(TimerEvents, AFiringThatFindsNoFreeRecordStillCounts) {
    ASSERT_EQ(0, event_init());
    drain_events();
    timer_reset();
    for (int i = 0; i < EVENT_POOL_SIZE; ++i) ASSERT_EQ(0, event_post_values(EVENT_ANIM_COMPLETE, i));
    ASSERT_EQ(1, timer_add(1.0f, 2));
    timer_tick(1.0f);
    timer_tick(1.0f);
    EXPECT_EQ(0, timer_live_count());
    drain_events();
    // A full free list after draining shows that the failed firings lost no record. The further
    // tick then shows that they weren't kept back for later.
    EXPECT_EQ(EVENT_POOL_SIZE, q_count(&event_free));
    timer_tick(1.0f);
    EXPECT_EQ(nullptr, event_next());
    timer_reset();
}

// Millisecond steps on a clock that has run for many hours: a float sum
// would have stopped moving, and the timer would never fire again.
TEST(TimerEvents, KeepsTimeAfterManyHoursOfTicks) {
    ASSERT_EQ(0, event_init());
    drain_events();
    // At 40000 neighbouring floats are about 0.0039 apart, so adding 0.001 to a float would round
    // back to the same value.
    timer_reset(1, 40000.0);
    ASSERT_EQ(1, timer_add(0.5f, -1));
    for (int i = 0; i < 5000; ++i) timer_tick(0.001f);
    EXPECT_NEAR(40005.0, timer_clock_now(), 0.001);
    size_t n = fired_ids().size();
    // 5000 ticks of 1 ms cover 5 s, or ten intervals of 0.5 s. Each firing may come a tick late
    // and push back the next, so the tenth can fall just past the end.
    EXPECT_GE(n, 9u);
    EXPECT_LE(n, 10u);
    timer_reset();
}

}  // namespace
