// Ending things early: animations cancelled by id or stopped for their shape
// (no completion event, the cached endless steps included, later animations
// untouched), timers cancelled out of the heap, and the held-input record
// with its paired modifier keys and the scene fitted to a window.
#include <gtest/gtest.h>

#include <vector>

#include "anim_support.h"
#include "scene/input_state.h"
#include "scene/test_hooks.h"
#include "scene/timer.h"

namespace {

using EarlyEnds = AnimWorld;

// Cancelling works in two steps: anim_cancel marks the animation and returns true, and the next
// tick takes it off the shape. That is why each cancel is followed by a tick before anim_count is
// read.
TEST_F(EarlyEnds, CancelledAnimationsEndAtTheNextStepWithoutCompletion) {
    // Both animations move the same shape, so anim_count going from 2 to 1 to 0 shows that each
    // cancel ends just the one named by its id.
    Shape* s = box(0, 0);
    // Endless (stepped from the snapshot's copy) and timed.
    const int32_t endless = anim_new_move(s, ANIM_MOVE, 100, 0, 0, -1);
    const int32_t timed = anim_new_move(s, ANIM_MOVE, 0, 50, 0, 10);
    tick(0.1f);
    EXPECT_GT(s->pos[0], 0.0f);
    EXPECT_TRUE(anim_cancel(endless));
    tick(0.1f);
    EXPECT_EQ(1, s->anim_count);
    EXPECT_TRUE(anim_cancel(timed));
    tick(0.1f);
    EXPECT_EQ(0, s->anim_count);
    EXPECT_TRUE(events().empty()) << "a cancelled animation posted its completion";
    // The records must also go back to the pool: anim_end holds the free ones, so a full count
    // means that neither cancelled animation leaked its record.
    EXPECT_EQ(ANIM_POOL_SIZE, q_count(&anim_end));
    // Ended, or never made: nothing to cancel.
    EXPECT_FALSE(anim_cancel(endless));
    EXPECT_FALSE(anim_cancel(timed));
    EXPECT_FALSE(anim_cancel(timed + 1000));
    // A further tick must leave x alone, which would fail if the endless move were still being
    // stepped from a stale copy.
    const float x = s->pos[0];
    tick(0.1f);
    EXPECT_EQ(x, s->pos[0]);
}

TEST_F(EarlyEnds, StopEndsTheShapesAnimationsSoFarOnly) {
    Shape* a = box(0, 0);
    Shape* b = box(100, 0);
    anim_new_move(a, ANIM_MOVE, 10, 0, 0, -1);
    anim_new_rotate(a, 0, 0, 90, 5);
    const int32_t other = anim_new_move(b, ANIM_MOVE, 10, 0, 0, -1);
    tick(0.1f);
    anim_stop_target(a);
    // Made after the stop but before the tick that carries it out. The stop must cover only what
    // existed when it was called, or this animation would be lost too.
    const int32_t after = anim_new_move(a, ANIM_MOVE, 0, 20, 0, 1);
    tick(0.1f);
    EXPECT_EQ(1, a->anim_count) << "only the animation made after the stop is left";
    EXPECT_EQ(1, b->anim_count);
    // 0.1 + 1.0 s is past the 1 s duration, so this animation completes normally and its event is
    // the only one; the stopped move and rotation post none.
    tick(1.0f);
    std::vector<Reported> ended = events();
    ASSERT_EQ(1u, ended.size());
    EXPECT_EQ(after, ended[0].id);
    EXPECT_TRUE(anim_cancel(other));
    tick(0.1f);
    EXPECT_EQ(0, b->anim_count);
}

// The zoom has no target shape, as it acts on the camera, so it can be ended only through its id.
TEST_F(EarlyEnds, ACancelledZoomLeavesTheCameraWhereItGotTo) {
    Animation* zoom = start(nullptr, ANIM_ZOOM, 1.0f, {1, 1, 1}, {3, 3, 0}, {0, 0, 0}, {10, 10, 0});
    const int32_t id = zoom->id;
    // Six ticks make 0.6 s of a 1 s zoom from 1 to 3. The checks ask only for a scale strictly
    // between, since either end value would mean the cancel had snapped the camera back or jumped
    // it to the finish.
    for (int i = 0; i < 6; ++i) tick(0.1f);
    EXPECT_TRUE(anim_cancel(id));
    tick(0.1f);
    float scale[3];
    view_get_scale(scale);
    EXPECT_GT(scale[0], 1.0f);
    EXPECT_LT(scale[0], 3.0f);
    EXPECT_TRUE(events().empty());
}

// Timers and the event queue are global, so each test starts with both emptied and leaves no
// timers behind for the next.
class TimerCancel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, event_init());
        while (Event* e = event_next()) event_discard(e);
        timer_reset();
    }
    void TearDown() override { timer_reset(); }

    // Drains the queue and returns the timer ids in the order their events were posted. The id is
    // read before the event is released.
    static std::vector<int32_t> fired() {
        std::vector<int32_t> ids;
        while (Event* e = event_next()) {
            ids.push_back(e->p[0].i);
            event_release(e);
        }
        return ids;
    }
};

TEST_F(TimerCancel, TheOthersKeepTheirOrderAndTheSlotIsFreeAtOnce) {
    // Due at 0.1 .. 0.6; cancelling from the middle, the top and the end.
    std::vector<int32_t> ids;
    // The second argument is the number of firings, 1 here and -1 below for endless.
    for (int i = 1; i <= 6; ++i) ids.push_back(timer_add(0.1f * static_cast<float>(i), 1));
    EXPECT_TRUE(timer_cancel(ids[2]));
    EXPECT_TRUE(timer_cancel(ids[0]));
    EXPECT_TRUE(timer_cancel(ids[5]));
    EXPECT_FALSE(timer_cancel(ids[2]));
    EXPECT_FALSE(timer_cancel(999));
    // Unlike an animation, a cancelled timer is gone at once: the count drops without a tick.
    EXPECT_EQ(3, timer_live_count());
    // 0.8 s in all, well past the last due time, so rounding in the summed 0.1 steps cannot hold a
    // timer back.
    for (int i = 0; i < 8; ++i) timer_tick(0.1f);
    EXPECT_EQ((std::vector<int32_t>{ids[1], ids[3], ids[4]}), fired());

    while (timer_live_count() < TIMER_MAX) ASSERT_NE(0, timer_add(5.0f, -1));
    EXPECT_EQ(0, timer_add(5.0f, -1));
    // Counts on ids being handed out in sequence: ids[4] + 1 is ids[5], so + 10 names one of the
    // endless timers just added.
    EXPECT_TRUE(timer_cancel(ids[4] + 10));
    EXPECT_NE(0, timer_add(5.0f, -1)) << "the cancelled timer's place is free";
}

// Each side of a paired key is recorded separately, and the key counts as down until both are
// released. The record is global, hence the release before the first press.
TEST(InputState, PairedKeysStayDownWhileEitherIsHeldAndFocusLossLetsGoOfTheKeys) {
    input_release_all();
    input_special_pressed(KEY_SHIFT, INPUT_SIDE_LEFT);
    input_special_pressed(KEY_SHIFT, INPUT_SIDE_RIGHT);
    input_special_released(KEY_SHIFT, INPUT_SIDE_LEFT);
    EXPECT_TRUE(input_special_down(KEY_SHIFT));
    input_special_released(KEY_SHIFT, INPUT_SIDE_RIGHT);
    EXPECT_FALSE(input_special_down(KEY_SHIFT));

    input_char_pressed(233);
    input_special_pressed(KEY_LEFT, INPUT_SIDE_NONE);
    input_special_pressed(KEY_F12, INPUT_SIDE_NONE);
    input_mouse_button(2, true);
    input_set_modifiers(MOD_CONTROL);
    EXPECT_TRUE(input_char_down(233));
    EXPECT_FALSE(input_char_down(232));
    EXPECT_TRUE(input_special_down(KEY_F12));
    EXPECT_FALSE(input_special_down(KEY_F11));
    EXPECT_TRUE(input_mouse_down(2));
    input_release_all();
    EXPECT_FALSE(input_char_down(233));
    EXPECT_FALSE(input_special_down(KEY_LEFT));
    EXPECT_FALSE(input_special_down(KEY_F12));
    EXPECT_TRUE(input_mouse_down(2)) << "a button's release comes to the window that saw its press";
    EXPECT_EQ(0, input_modifiers());
    // input_release_all leaves mouse buttons down, so the test has to release this one itself or
    // later tests would find it held.
    input_mouse_button(2, false);
    EXPECT_FALSE(input_mouse_down(2));
    // Not special keys: character codes and unknown values.
    EXPECT_EQ(-1, input_special_slot(97));
    // The special key codes are not consecutive: one past KEY_F1 is no key and has no slot.
    EXPECT_EQ(-1, input_special_slot(KEY_F1 + 1));
}

TEST(InputState, TheSceneFitsTheWindowWithItsAspectKept) {
    struct Case {
        float sw, sh, ww, wh;
        SceneFit want;
    };
    // The scale is the smaller of the two window-to-scene ratios, and each offset is half of what
    // is left over: 200x100 in 400x400 gives min(2, 4) = 2 and (400 - 2 * 100) / 2 = 100 above and
    // below. A window of size zero falls back to scale 1 without offsets.
    const Case cases[] = {
        {200, 100, 400, 400, {2.0f, 0.0f, 100.0f}},    // bars above and below
        {200, 100, 800, 200, {2.0f, 200.0f, 0.0f}},    // bars left and right
        {320, 240, 320, 240, {1.0f, 0.0f, 0.0f}},      // the start size
        {320, 240, 160, 120, {0.5f, 0.0f, 0.0f}},      // smaller than the scene
        {320, 240, 0, 0, {1.0f, 0.0f, 0.0f}},          // no window size yet
    };
    for (const Case& c : cases) {
        SceneFit got = input_scene_fit(c.sw, c.sh, c.ww, c.wh);
        EXPECT_FLOAT_EQ(c.want.scale, got.scale) << c.ww << "x" << c.wh;
        EXPECT_FLOAT_EQ(c.want.offset_x, got.offset_x) << c.ww << "x" << c.wh;
        EXPECT_FLOAT_EQ(c.want.offset_y, got.offset_y) << c.ww << "x" << c.wh;
    }
}

}  // namespace
