// The animation pool and the per-type step: ids and spent ids, creation
// results, one step of every type on hand-set records (with its integration),
// the worked examples over many ticks, cancellation, a lost completion event,
// the guards against infinite values, and a two-thread run with tagged ids.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <thread>

#include "anim_support.h"
#include "core/error.h"

namespace {

using Animations = AnimWorld;

// Stands for a refused or non-finite input in some places and for an unchecked component in an
// expected vector in others, so an expected result of NaN can't be stated through expect_vec.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A NaN in want leaves that component unchecked.
void expect_vec(const Vec3f& want, const float got[3], float tol, const char* what) {
    const float w[3] = {want.x, want.y, want.z};
    for (int i = 0; i < 3; ++i) {
        if (std::isnan(w[i])) continue;
        // A tolerance of 0 demands equality. A NaN in got fails here, because a comparison with
        // NaN never holds.
        EXPECT_NEAR(w[i], got[i], tol) << what << "[" << i << "]";
    }
}

std::string error_text(const KvError& e) { return e.text; }

// Ids are compared with the first one handed out. If that is 7, the accepted moves take 7 and 8,
// the two refusals use up 9 and 10, and the rotation at the end gets 11.
TEST_F(Animations, IdsRiseByOneAndARefusedMoveToSpendsOne) {
    Shape* s = box(0, 0);
    const int32_t first = anim_new_move(s, ANIM_MOVE, 1, 0, 0, 1);
    EXPECT_EQ(first + 1, anim_new_move(s, ANIM_MOVE, 1, 0, 0, 1));
    EXPECT_EQ(2, s->anim_count);
    // Counted after the two accepted moves, so the later comparison covers nothing but the records
    // taken for the refused ones.
    const int32_t free_before = q_count(&anim_end);

    // A negative duration is legal for ANIM_MOVE, where it means endless, but a move to a point
    // has to arrive at some time. NaN is tried separately because it is neither below nor above 0,
    // so a plain sign test would let it through.
    for (float bad : {-1.0f, kNaN}) {
        try {
            anim_new_move(s, ANIM_MOVE_TO, 5, 5, 0, bad);
            ADD_FAILURE() << "a refused duration was accepted";
        } catch (const KvError& e) {
            EXPECT_EQ(KV_ERR_ARGUMENT, e.cls);
            const std::string want = std::isnan(bad) ? "nan" : "-1";
            EXPECT_NE(std::string::npos, error_text(e).find("Invalid duration value: " + want)) << e.text;
            // Just the ten characters of the prefix are compared; what follows the bracket is left
            // open.
            EXPECT_EQ(0, strncmp(e.text, "animation(", 10)) << e.text;
        }
    }
    EXPECT_EQ(free_before, q_count(&anim_end)) << "the refused records went back to the pool";
    EXPECT_EQ(2, s->anim_count);
    // Two ids were spent by the refusals.
    EXPECT_EQ(first + 4, anim_new_rotate(s, 0, 0, 90, 1));
}

// anim_new already takes a record from the pool and counts it on the target, before anything is
// activated. A caller that gives up between anim_new and anim_activate therefore has to undo both,
// which is what anim_abort is checked for.
TEST_F(Animations, AbortGivesTheRecordAndTheCountBack) {
    Shape* s = box(0, 0);
    const int32_t free_before = q_count(&anim_end);
    Animation* anim = anim_new(s, ANIM_MOVE_CIRCLE, 1);
    EXPECT_EQ(1, s->anim_count);
    EXPECT_EQ(0.0f, anim->elapsed);
    anim_abort(anim);
    EXPECT_EQ(0, s->anim_count);
    EXPECT_EQ(free_before, q_count(&anim_end));
    EXPECT_EQ(0, q_count(&anim_start));
}

struct CreateCase {
    const char* name;
    int32_t type;
    float x, y, z, duration;
    // Expected content of the record's a right after creation, before any tick.
    Vec3f want;
};

// With a positive duration the distance or angle is divided by it: 100 over 2 s is stored as 50,
// 90 degrees over 2 s as 45. With 0 or -1 there is nothing sensible to divide by and the value is
// stored as given. A move_to stores the destination itself, since its speed depends on where the
// shape is at each step.
TEST_F(Animations, CreationStoresRatesForPositiveDurationsOnly) {
    const CreateCase cases[] = {
        {"move over 2 s", ANIM_MOVE, 100, 0, 0, 2, {50, 0, 0}},
        {"move at once", ANIM_MOVE, 10, 0, 0, 0, {10, 0, 0}},
        {"endless move", ANIM_MOVE, 10, 0, 0, -1, {10, 0, 0}},
        {"move with z", ANIM_MOVE, 1, 2, 3, 1, {1, 2, 3}},
        {"move_to keeps the target", ANIM_MOVE_TO, 100, 50, 0, 4, {100, 50, 0}},
        {"rotate over 2 s", ANIM_ROTATE, 0, 0, 90, 2, {0, 0, 45}},
        {"rotate at once", ANIM_ROTATE, 0, 0, 90, 0, {0, 0, 90}},
    };
    Shape* s = box(0, 0);
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The creating functions return an id, not the record, so the record is found by looking
        // at the head of the pool before the call. This relies on the pool handing out its head
        // and on no other thread taking records meanwhile.
        QueueItem* next = anim_end.head;
        const int32_t id = c.type == ANIM_ROTATE ? anim_new_rotate(s, c.x, c.y, c.z, c.duration)
                                                 : anim_new_move(s, c.type, c.x, c.y, c.z, c.duration);
        // The cast holds as long as the queue link is the first member of Animation; the fixture's
        // retire_all depends on the same layout.
        auto* anim = reinterpret_cast<Animation*>(next);
        EXPECT_EQ(id, anim->id);
        EXPECT_EQ(c.type, anim->type);
        EXPECT_EQ(s, anim->target);
        EXPECT_TRUE(is_active(anim));
        float got[3] = {anim->a.x, anim->a.y, anim->a.z};
        expect_vec(c.want, got, 0.0f, "a");
    }
}

// One step of one animation on a hand-set shape, then the integration.
struct StepCase {
    // Also the suffix of the generated test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    float inv_mass;
    Vec3f pos, vel;
    int32_t type;
    // elapsed is the time already run before the step, which lets a row begin in the middle of an
    // animation.
    float duration, elapsed;
    Vec3f a, b;
    float dt;
    // Seen between the step and the integration, the one moment at which the force is still there
    // to read.
    Vec3f force;  // after the step
    Vec3f vel_after, pos_after, rot_after;
    // True where this step must finish the animation, report its id and give the record back.
    bool ends;
    // Shared by all the vector checks of the row except the cleared force; 0 asks for exact
    // values.
    float tol;
};

// Found by gtest through the argument's type; without it a failing row would be printed as raw
// bytes.
void PrintTo(const StepCase& row, std::ostream* os) { *os << row.name; }

// AnimWorld is already a gtest Test, so the parameter comes in through WithParamInterface.
// TestWithParam would bring in a second Test base.
class StepTable : public AnimWorld, public ::testing::WithParamInterface<StepCase> {};

// Does the work of the fixture's tick by hand, split after the step so that the force can be
// examined before the integration uses it up.
TEST_P(StepTable, OneStepThenTheIntegration) {
    const StepCase& c = GetParam();
    Shape* s = shape(SHAPE_KIND_RECT, c.pos.x, c.pos.y, 10, 10, c.inv_mass);
    s->pos[2] = c.pos.z;
    s->vel[0] = c.vel.x;
    s->vel[1] = c.vel.y;
    s->vel[2] = c.vel.z;
    Animation* anim = start(s, c.type, c.duration, c.a, c.b);
    anim->elapsed = c.elapsed;
    // Copied before the step, since an animation that ends there has its record back in the pool
    // when the event is examined.
    const int32_t id = anim->id;

    anim_snapshot();
    phys_clear_collided();
    anim_step(anim, c.dt);
    expect_vec(c.force, s->force, c.tol, "force after the step");
    phys_integrate(c.dt);
    expect_vec(c.vel_after, s->vel, c.tol, "vel");
    expect_vec(c.pos_after, s->pos, c.tol, "pos");
    expect_vec(c.rot_after, s->rot, c.tol, "rot");
    expect_vec({0, 0, 0}, s->force, 0.0f, "force after the integration");
    // Applies to every row, whatever its expected vectors leave unchecked.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::isfinite(s->pos[i]) && std::isfinite(s->vel[i]) && std::isfinite(s->force[i]));
    }

    std::vector<Reported> got = events();
    if (c.ends) {
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(EVENT_ANIM_COMPLETE, got[0].type);
        EXPECT_EQ(id, got[0].id);
        EXPECT_FALSE(is_active(anim));
        // The count is read after the integration on purpose: it is not given back by the step
        // that ends the animation.
        EXPECT_EQ(0, s->anim_count);
    } else {
        EXPECT_TRUE(got.empty());
        EXPECT_TRUE(is_active(anim));
        EXPECT_EQ(1, s->anim_count);
    }
}

constexpr float T = 1e-3f;
// Close to the largest float, about 3.4e38, so doubling it or dividing it by a small dt gives
// infinity.
const float kHuge = 3e38f;

// A move's force is mass times missing velocity over dt: with inv_mass 0.25, 4 * 10 / 0.1 = 400,
// which the integration turns back into 400 * 0.25 * 0.1 = 10. A move_to divides the way left by
// the time left: 200 / 1, then 180 / 0.9, again 200, so the second step adds no force. The clipped
// rotation has 0.1 s left and turns 90 * 0.1 = 9 degrees, not 27. In overflowing_integration the
// added velocity 3e38 * 100 * 0.06 exceeds a float, so velocity and position are both expected to
// stay.
INSTANTIATE_TEST_SUITE_P(
    Steps, StepTable,
    ::testing::Values(
        // move([100, 0], 2) at 0.02 s ticks: 50 / 0.02 in force, then velocity 50 and 1 unit.
        StepCase{"move_first_step", 1, {0, 0, 0}, {0, 0, 0}, ANIM_MOVE, 2, 0, {50, 0, 0}, {}, 0.02f,
                 {2500, 0, 0}, {50, 0, 0}, {1, 0, 0}, {}, false, T},
        StepCase{"move_at_speed_adds_nothing", 1, {1, 0, 0}, {50, 0, 0}, ANIM_MOVE, 2, 0.02f, {50, 0, 0}, {}, 0.02f,
                 {0, 0, 0}, {50, 0, 0}, {2, 0, 0}, {}, false, T},
        StepCase{"move_heavy_shape_same_velocity", 0.25f, {0, 0, 0}, {0, 0, 0}, ANIM_MOVE, 1, 0, {10, 0, 0}, {},
                 0.1f, {400, 0, 0}, {10, 0, 0}, {1, 0, 0}, {}, false, T},
        StepCase{"move_zero_duration_jumps", 1, {5, 5, 0}, {0, 0, 0}, ANIM_MOVE, 0, 0, {10, 0, 0}, {}, 0.02f,
                 {0, 0, 0}, {0, 0, 0}, {15, 5, 0}, {}, true, 0},
        StepCase{"move_nan_duration_acts_as_zero", 1, {5, 5, 0}, {0, 0, 0}, ANIM_MOVE, kNaN, 0, {10, 0, 0}, {},
                 0.02f, {0, 0, 0}, {0, 0, 0}, {15, 5, 0}, {}, true, 0},
        StepCase{"move_to_aims_at_200", 1, {0, 0, 0}, {0, 0, 0}, ANIM_MOVE_TO, 1, 0, {200, 0, 0}, {}, 0.1f,
                 {2000, 0, 0}, {200, 0, 0}, {20, 0, 0}, {}, false, T},
        StepCase{"move_to_reaims_at_200", 1, {20, 0, 0}, {200, 0, 0}, ANIM_MOVE_TO, 1, 0.1f, {200, 0, 0}, {}, 0.1f,
                 {0, 0, 0}, {200, 0, 0}, {40, 0, 0}, {}, false, 1e-2f},
        StepCase{"move_to_zero_duration_jumps", 1, {3, 4, 0}, {0, 0, 0}, ANIM_MOVE_TO, 0, 0, {200, 50, 0}, {},
                 0.02f, {0, 0, 0}, {0, 0, 0}, {200, 50, 0}, {}, true, 0},
        StepCase{"pendulum_pulls_towards_the_anchor", 1, {0, 0, 0}, {0, 0, 0}, ANIM_PENDULUM, -1, 0, {100, 0, 0},
                 {}, 0.02f, {100, 0, 0}, {2, 0, 0}, {0.04f, 0, 0}, {}, false, T},
        StepCase{"pendulum_scales_with_mass", 0.5f, {0, 100, 7}, {0, 0, 0}, ANIM_PENDULUM, -1, 0, {0, 0, 0},
                 {}, 0.02f, {0, -200, 0}, {0, -2, 0}, {0, 99.96f, 7}, {}, false, T},
        StepCase{"gravity_is_an_acceleration", 0.5f, {0, 0, 0}, {0, 0, 0}, ANIM_GRAVITY, -1, 0, {0, -10, 0}, {},
                 0.1f, {0, -20, 0}, {0, -1, 0}, {0, -0.1f, 0}, {}, false, T},
        StepCase{"force_is_divided_by_mass", 0.5f, {0, 0, 0}, {0, 0, 0}, ANIM_FORCE, -1, 0, {10, 0, 0}, {}, 0.1f,
                 {10, 0, 0}, {0.5f, 0, 0}, {0.05f, 0, 0}, {}, false, 1e-6f},
        StepCase{"rotate_at_once", 1, {0, 0, 0}, {0, 0, 0}, ANIM_ROTATE, 0, 0, {0, 0, 90}, {}, 0.02f, {0, 0, 0},
                 {0, 0, 0}, {0, 0, 0}, {0, 0, 90}, true, 0},
        StepCase{"rotate_by_rate", 1, {0, 0, 0}, {0, 0, 0}, ANIM_ROTATE, 1, 0, {0, 0, 90}, {}, 0.02f, {0, 0, 0},
                 {0, 0, 0}, {0, 0, 0}, {0, 0, 1.8f}, false, T},
        StepCase{"last_step_is_clipped", 1, {0, 0, 0}, {0, 0, 0}, ANIM_ROTATE, 1, 0.9f, {0, 0, 90}, {}, 0.3f,
                 {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 9}, true, T},
        StepCase{"tick_without_time_move", 1, {0, 0, 0}, {0, 0, 0}, ANIM_MOVE, 1, 0, {100, 0, 0}, {}, 0, {0, 0, 0},
                 {0, 0, 0}, {0, 0, 0}, {}, false, 0},
        StepCase{"tick_without_time_move_to", 1, {0, 0, 0}, {3, 0, 0}, ANIM_MOVE_TO, 1, 0, {100, 0, 0}, {}, 0,
                 {0, 0, 0}, {3, 0, 0}, {0, 0, 0}, {}, false, 0},
        // Shapes without mass reach the velocity the animation aims at.
        StepCase{"massless_move", 0, {0, 0, 0}, {0, 0, 0}, ANIM_MOVE, 1, 0, {100, 0, 0}, {}, 0.02f, {0, 0, 0},
                 {100, 0, 0}, {2, 0, 0}, {}, false, T},
        StepCase{"massless_move_to", 0, {0, 0, 0}, {0, 0, 0}, ANIM_MOVE_TO, 1, 0, {200, 0, 0}, {}, 0.1f,
                 {0, 0, 0}, {200, 0, 0}, {20, 0, 0}, {}, false, T},
        StepCase{"massless_pendulum", 0, {0, 0, 0}, {0, 0, 0}, ANIM_PENDULUM, -1, 0, {100, 0, 0}, {}, 0.02f,
                 {0, 0, 0}, {2, 0, 0}, {0.04f, 0, 0}, {}, false, T},
        StepCase{"massless_gravity", 0, {0, 0, 0}, {0, 0, 0}, ANIM_GRAVITY, -1, 0, {0, -10, 0}, {}, 0.1f,
                 {0, 0, 0}, {0, -1, 0}, {0, -0.1f, 0}, {}, false, T},
        StepCase{"massless_force_moves_nothing", 0, {0, 0, 0}, {0, 0, 0}, ANIM_FORCE, -1, 0, {10, 0, 0}, {}, 0.1f,
                 {10, 0, 0}, {0, 0, 0}, {0, 0, 0}, {}, false, 0},
        // Overflowing arithmetic leaves the fields finite and unchanged; only
        // the force, cleared by every integration, may overflow in between.
        StepCase{"overflowing_move", 1, {0, 0, 0}, {0, 0, 0}, ANIM_MOVE, 1, 0, {kHuge, 0, 0}, {}, 0.001f,
                 {kNaN, 0, 0}, {0, 0, 0}, {0, 0, 0}, {}, false, 0},
        StepCase{"overflowing_integration", 100, {kHuge, 0, 0}, {kHuge, 0, 0}, ANIM_FORCE, -1, 0, {kHuge, 0, 0}, {},
                 0.06f, {kHuge, 0, 0}, {kHuge, 0, 0}, {kHuge, 0, 0}, {}, false, 1e33f},
        StepCase{"jump_by_nan_keeps_that_coordinate", 1, {5, 5, 0}, {0, 0, 0}, ANIM_MOVE, 0, 0, {kNaN, 1, 0}, {},
                 0.02f, {0, 0, 0}, {0, 0, 0}, {5, 6, 0}, {}, true, 0}),
    [](const ::testing::TestParamInfo<StepCase>& row) { return std::string(row.param.name); });

// 100 units in 2 s is a velocity of 50, and 2 s are a hundred ticks of 0.02 s, so none of the
// first 99 may report completion.
TEST_F(Animations, TimedMoveKeepsItsVelocityAndEndsWithItsId) {
    Shape* s = box(0, 0);
    const int32_t id = anim_new_move(s, ANIM_MOVE, 100, 0, 0, 2);
    for (int i = 0; i < 99; ++i) {
        tick(0.02f);
        ASSERT_NEAR(50.0f, s->vel[0], 1e-3f) << "tick " << i;
        ASSERT_TRUE(events().empty()) << "ended early at tick " << i;
    }
    // The hundredth tick takes the last 0.02 s (or what the rounding of
    // elapsed left of it).
    tick(0.02f);
    // Adding 0.02 a hundred times in floats may stop just short of 2, in which case one more tick
    // is needed. If the animation has already ended, this tick changes nothing.
    tick(0.02f);
    std::vector<Reported> got = events();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(EVENT_ANIM_COMPLETE, got[0].type);
    EXPECT_EQ(id, got[0].id);
    // One extra tick carries the shape 50 * 0.02 = 1 unit further, hence the tolerance of slightly
    // more than 1.
    EXPECT_NEAR(100.0f, s->pos[0], 1.01f);
    EXPECT_EQ(0, s->anim_count);
    // Without an animation the shape no longer moves, whatever its velocity.
    const float x = s->pos[0];
    // The velocity outlives the animation, but the integration moves shapes that were animated in
    // this tick's snapshot, and this one no longer is.
    tick(0.02f);
    EXPECT_EQ(x, s->pos[0]);
    EXPECT_NEAR(50.0f, s->vel[0], 1e-3f);
}

// Two ticks of 0.06 s at 100 units per second give 12 units, not the 10 asked for. The overshoot
// is expected behaviour here; clipping the integration to the animation's remaining time would
// break this test.
TEST_F(Animations, LastTickLongerThanTheTimeLeftCarriesTheShapeOneTickFurther) {
    Shape* s = box(0, 0);
    anim_new_move(s, ANIM_MOVE, 10, 0, 0, 0.1f);  // 100 units per second
    tick(0.06f);
    EXPECT_NEAR(6.0f, s->pos[0], 1e-4f);
    tick(0.06f);  // the step uses 0.04 s, the integration the whole tick
    EXPECT_NEAR(12.0f, s->pos[0], 1e-4f);
    EXPECT_EQ(1u, events().size());
}

TEST_F(Animations, ZeroDurationMoveJumpsAtTheNextTickAndCompletes) {
    Shape* s = box(3, 0);
    const int32_t id = anim_new_move(s, ANIM_MOVE, 10, 0, 0, 0);
    // A tick of no length is enough, because the jump is written to the position directly and not
    // through force and velocity: 3 + 10 = 13, exactly.
    tick(0.0f);
    EXPECT_EQ(13.0f, s->pos[0]);
    std::vector<Reported> got = events();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(id, got[0].id);
}

TEST_F(Animations, CircleStartsOnTheRimAndTurns629RadiansPerPeriod) {
    Shape* s = box(50, 50);
    // a holds the current angle, the period and the radius; b is the centre. A duration of 4 s
    // with a period of 2 s makes two turns.
    Animation* anim = start(s, ANIM_MOVE_CIRCLE, 4, {0, 2, 10}, {0, 0, 99});
    const float dt = 0.03f;
    tick(dt);
    // Placed at angle 0 before the integration moved it towards the next point.
    const float theta = static_cast<float>(0.0 + (6.29 / 2.0) * dt);
    EXPECT_FLOAT_EQ(theta, anim->a.x);
    EXPECT_FLOAT_EQ(3.145f * dt, anim->a.x);
    // The force aims from the rim point at angle 0, (10, 0), to the point at the new angle. With
    // theta = 3.145 * 0.03 = 0.09435 that is about (-0.044, 0.942). At unit mass the integration
    // applies dt twice, once for velocity and once for position, so the shape moves by force * dt
    // * dt.
    const float fx = static_cast<float>(std::cos(static_cast<double>(theta)) * 10.0) - 10.0f;
    const float fy = static_cast<float>(std::sin(static_cast<double>(theta)) * 10.0);
    EXPECT_NEAR(10.0f + fx * dt * dt, s->pos[0], 1e-5f);
    EXPECT_NEAR(fy * dt * dt, s->pos[1], 1e-5f);
    EXPECT_EQ(0.0f, s->pos[2]) << "the circle keeps z at 0, whatever the centre's z";

    // The tick above counts as the first. The limit of 1000 turns an animation that never ends
    // into a failure instead of a hang.
    int ticks = 1;
    while (is_active(anim) && ticks < 1000) {
        tick(dt);
        ++ticks;
    }
    EXPECT_EQ(134, ticks) << "4 s in 0.03 s ticks, the last one clipped";
    // The angle is not wrapped: 6.29 / 2 * 4 = 12.58. Without clipping the last tick, 134 * 0.03 =
    // 4.02 s would give about 12.64, well outside the tolerance.
    EXPECT_NEAR(12.58f, anim->a.x, 2e-3f);
    EXPECT_EQ(1u, events().size());
}

TEST_F(Animations, RotateTurnsExactly90OverOneSecond) {
    // With 0.3 s the turn is made of 27 + 27 + 27 degrees and a clipped 9. The other steps include
    // one that a float holds exactly, 0.0625, and ones it must round, so the total may not depend
    // on how elapsed adds up.
    for (float dt : {0.3f, 0.02f, 0.0625f, 0.06666667f}) {
        SCOPED_TRACE(dt);
        Shape* s = box(0, 0);
        anim_new_rotate(s, 0, 0, 90, 1);
        for (int i = 0; i < 200 && s->anim_count > 0; ++i) tick(dt);
        EXPECT_EQ(0, s->anim_count);
        EXPECT_NEAR(90.0f, s->rot[2], 1e-4f);
        EXPECT_EQ(0.0f, s->rot[0]);
        // Empties the queue so that completions don't pile up from one step size to the next.
        events();
    }
}

TEST_F(Animations, NegativeDurationRunsForeverWithoutAnEvent) {
    Shape* s = box(0, 0);
    Animation* anim = start(s, ANIM_ROTATE, -1, {0, 0, 1});
    for (int i = 0; i < 2000; ++i) tick(0.06666667f);
    EXPECT_TRUE(is_active(anim));
    // An endless animation does not count its time, so a long run can't wear out the precision of
    // elapsed.
    EXPECT_EQ(0.0f, anim->elapsed);
    EXPECT_TRUE(events().empty());
    // One degree per second over about 133 s; the tolerance leaves room for the rounding of 2000
    // additions.
    EXPECT_NEAR(2000 * 0.06666667f, s->rot[2], 0.05f);
}

TEST_F(Animations, ZoomStartsExactlyAtItsStartAndEndsExactlyOnItsTargets) {
    view_set_scale(1, 1, 1);
    // a and b are the scale at the start and at the end, c and d the translation. A zoom moves the
    // camera, so it has no target shape.
    Animation* zoom = start(nullptr, ANIM_ZOOM, 1, {1, 1, 1}, {2, 2, 0}, {0, 0, 0}, {10, 20, 0});
    float scale[3], trans[3];
    tick(0.1f);
    view_get_scale(scale);
    view_get_translation(trans);
    expect_vec({1, 1, 1}, scale, 0.0f, "first scale");
    expect_vec({0, 0, 0}, trans, 0.0f, "first translation");
    // A step shows the state for the time elapsed before it: the first tick drew t = 0, and the
    // sixth draws t = 0.5. Halfway, the z scale on its way from 1 to 0 is 0.5.
    for (int i = 0; i < 5; ++i) tick(0.1f);
    view_get_scale(scale);
    view_get_translation(trans);
    expect_vec({1.5f, 1.5f, 0.5f}, scale, 1e-5f, "scale at t = 0.5");
    expect_vec({5, 10, 0}, trans, 1e-5f, "translation at t = 0.5");
    while (is_active(zoom)) tick(0.1f);
    view_get_scale(scale);
    view_get_translation(trans);
    // Compared without tolerance, since the last step must land on the targets themselves and not
    // on an interpolation that rounding could leave beside them.
    expect_vec({2, 2, 0}, scale, 0.0f, "final scale");
    expect_vec({10, 20, 0}, trans, 0.0f, "final translation");
    EXPECT_EQ(1u, events().size());
}

TEST_F(Animations, ZeroAndNegativeZoomsPutTheCameraOnTheTargets) {
    start(nullptr, ANIM_ZOOM, 0, {1, 1, 1}, {3, 3, 0}, {0, 0, 0}, {7, 8, 0});
    tick(0.0f);
    float scale[3], trans[3];
    view_get_scale(scale);
    view_get_translation(trans);
    expect_vec({3, 3, 0}, scale, 0.0f, "scale");
    expect_vec({7, 8, 0}, trans, 0.0f, "translation");
    EXPECT_EQ(1u, events().size());

    // A negative duration keeps putting the camera on the end values at each tick and doesn't end,
    // where the zero one above did it once and reported.
    Animation* hold_zoom = start(nullptr, ANIM_ZOOM, -1, {1, 1, 1}, {4, 4, 0}, {0, 0, 0}, {1, 1, 0});
    for (int i = 0; i < 3; ++i) {
        view_set_scale(9, 9, 9);  // the script moves the camera; the zoom puts it back
        tick(0.05f);
        view_get_scale(scale);
        expect_vec({4, 4, 0}, scale, 0.0f, "held scale");
    }
    EXPECT_TRUE(is_active(hold_zoom));
}

TEST_F(Animations, ZoomWithNonFiniteTargetsLeavesTheCameraFinite) {
    const float inf = std::numeric_limits<float>::infinity();
    view_set_scale(2, 2, 1);
    start(nullptr, ANIM_ZOOM, 1, {2, 2, 1}, {inf, inf, 0}, {0, 0, 0}, {kNaN, 5, 0});
    // 1.2 s of ticks for a zoom of 1 s, so both the interpolated steps and the final placement
    // meet the infinite and NaN targets.
    for (int i = 0; i < 20; ++i) tick(0.06f);
    float scale[3], trans[3];
    view_get_scale(scale);
    view_get_translation(trans);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(scale[i]) && std::isfinite(trans[i])) << i;
    // Each component is guarded by itself: the NaN in x must not keep y from reaching its target.
    EXPECT_EQ(5.0f, trans[1]);
}

TEST_F(Animations, CircleWithoutPeriodStaysPutInsteadOfGoingUndefined) {
    Shape* s = box(0, 0);
    // The period is 0, and dividing by it would make the angle infinite or NaN. The angle has to
    // stay 0 instead, which leaves the shape at centre plus radius: (5 + 10, 5).
    Animation* anim = start(s, ANIM_MOVE_CIRCLE, -1, {0, 0, 10}, {5, 5, 0});
    for (int i = 0; i < 5; ++i) tick(0.05f);
    EXPECT_EQ(0.0f, anim->a.x);
    EXPECT_TRUE(std::isfinite(s->pos[0]) && std::isfinite(s->pos[1]));
    EXPECT_NEAR(15.0f, s->pos[0], 1e-4f);
    EXPECT_NEAR(5.0f, s->pos[1], 1e-4f);
}

TEST_F(Animations, MasslessShapesFollowMoveAndMoveTo) {
    Shape* sprite = shape(SHAPE_KIND_RECT, 0, 0, 32, 32, 0.0f);
    anim_new_move(sprite, ANIM_MOVE, 100, 0, 0, 1);
    for (int i = 0; i < 70 && sprite->anim_count > 0; ++i) tick(0.016f);
    // 1 s takes 63 ticks of 0.016 s, the last only partly needed, and 63 * 1.6 = 100.8. The
    // tolerance allows about one tick's travel.
    EXPECT_NEAR(100.0f, sprite->pos[0], 1.7f);

    Shape* line = shape(SHAPE_KIND_LINE, 0, 0, 0, 0, 0.0f);
    anim_new_move(line, ANIM_MOVE_TO, -40, 30, 0, 0.5f);
    for (int i = 0; i < 70 && line->anim_count > 0; ++i) tick(0.016f);
    EXPECT_NEAR(-40.0f, line->pos[0], 1.0f);
    EXPECT_NEAR(30.0f, line->pos[1], 1.0f);
    events();
}

TEST_F(Animations, CancelledAnimationsEndAtTheirNextStepsWithoutEvents) {
    Shape* s = box(0, 0);
    Shape* other = box(50, 0);
    Animation* first = start(s, ANIM_MOVE, -1, {10, 0, 0});
    Animation* second = start(s, ANIM_ROTATE, 5, {0, 0, 10});
    Animation* untouched = start(other, ANIM_ROTATE, -1, {0, 0, 10});
    tick(0.02f);
    const float rot = s->rot[2];
    const float x = s->pos[0];
    // One flag on the shape cancels all its animations, so it must stay set until each of them has
    // met it in a step of its own; clearing it at the first would let the second run on.
    bits_set(s->flags, SHAPE_CANCEL_ANIMS);

    // The parts of tick are called one by one to look at the records, the count and the flag
    // between the steps and the integration.
    anim_snapshot();
    phys_clear_collided();
    anim_step(first, 0.02f);
    EXPECT_FALSE(is_active(first));
    anim_step(second, 0.02f);
    EXPECT_FALSE(is_active(second));
    EXPECT_EQ(rot, s->rot[2]) << "a cancelled step carries out no action";
    // The tick's integration still moves the shape, so until it is done the
    // record stays counted and cannot be freed.
    EXPECT_EQ(2, s->anim_count);
    EXPECT_TRUE(bits_test(s->flags, SHAPE_CANCEL_ANIMS));
    anim_step(untouched, 0.02f);
    phys_integrate(0.02f);
    EXPECT_NEAR(x + 0.2f, s->pos[0], 1e-4f) << "moved on with its velocity in the last tick";
    EXPECT_EQ(0, s->anim_count);
    EXPECT_FALSE(bits_test(s->flags, SHAPE_CANCEL_ANIMS)) << "cleared with the last count";

    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(is_active(untouched));
    EXPECT_EQ(1, other->anim_count);
    // Both cancelled records are back in the pool; the one missing belongs to the animation of the
    // other shape.
    EXPECT_EQ(ANIM_POOL_SIZE - 1, q_count(&anim_end));
}

TEST_F(Animations, AnEndedAnimationHoldsItsTargetUntilTheIntegrationIsDone) {
    Shape* s = box(0, 0);
    // The rotation doesn't touch the velocity, so the whole movement of 100 * 0.05 = 5 units comes
    // from the integration, after the animation has ended.
    s->vel[0] = 100.0f;
    start(s, ANIM_ROTATE, 0, {0, 0, 45});
    anim_snapshot();
    phys_clear_collided();
    // Duration 0 ends the animation in this step, yet the count must still be 1: it is what tells
    // others that the shape is in use while the integration still writes to it.
    anim_step(anim_snap[0].anim, 0.05f);
    EXPECT_EQ(1, s->anim_count);
    phys_integrate(0.05f);
    EXPECT_EQ(0, s->anim_count);
    EXPECT_FLOAT_EQ(5.0f, s->pos[0]);
    events();
}

TEST_F(Animations, EmptyEventPoolLosesTheReportButNotTheRecord) {
    // Every free event is held here, so the completing step finds none to report with.
    std::vector<Event*> taken;
    while (Event* e = event_alloc()) taken.push_back(e);
    Shape* s = box(0, 0);
    Animation* anim = start(s, ANIM_MOVE, 0, {1, 0, 0});
    tick(0.02f);
    EXPECT_FALSE(is_active(anim));
    EXPECT_EQ(ANIM_POOL_SIZE, q_count(&anim_end));
    EXPECT_EQ(0, s->anim_count);
    for (Event* e : taken) event_release(e);
    // The report is gone for good; it isn't kept back and delivered once events are free again.
    EXPECT_TRUE(events().empty());
}

TEST_F(Animations, SnapshotListsTheActiveAnimationsInPostingOrder) {
    Shape* s = box(0, 0);
    Animation* a = start(s, ANIM_ROTATE, -1, {0, 0, 1});
    // A zoom has no shape, so its snapshot entry carries a null target that users of the snapshot
    // must expect.
    Animation* zoom = start(nullptr, ANIM_ZOOM, -1, {1, 1, 1}, {1, 1, 0});
    Animation* b = start(s, ANIM_MOVE, 0, {1, 0, 0});
    anim_snapshot();
    ASSERT_EQ(3, anim_snap_count);
    EXPECT_EQ(a, anim_snap[0].anim);
    EXPECT_EQ(zoom, anim_snap[1].anim);
    EXPECT_EQ(nullptr, anim_snap[1].target);
    EXPECT_EQ(b, anim_snap[2].anim);
    EXPECT_EQ(s, anim_snap[2].target);
    // The generation tells whether the copy was renewed: it must stay the same for an unchanged
    // queue and differ once an animation has left it.
    const uint64_t generation = anim_snap_generation;
    anim_snapshot();
    EXPECT_EQ(generation, anim_snap_generation) << "an unchanged queue is not copied again";
    // The loop goes over the snapshot, not the queue, so it is not disturbed when b is taken out
    // of the queue during its step.
    for (int32_t i = 0; i < anim_snap_count; ++i) anim_step(anim_snap[i].anim, 0.01f);  // b ends
    anim_snapshot();
    EXPECT_EQ(2, anim_snap_count);
    EXPECT_NE(generation, anim_snap_generation);
    events();
}

// The script thread creates animations on a set of shapes while the
// rendering thread ticks; every id completes exactly once and every record
// and count comes back. Under the thread sanitizer this checks the sharing.
TEST_F(Animations, TwoThreadsEveryIdCompletesOnce) {
    constexpr int kShapes = 64;
    constexpr int kAnimations = 20000;
    // Limit on animations created but not yet collected; at the limit the creating loop collects
    // and yields until some have completed.
    constexpr int kInFlight = 400;
    Shape* targets[kShapes];
    for (Shape*& t : targets) t = box(0, 0);

    std::atomic<bool> stop{false};
    std::thread renderer([&] {
        while (!stop.load()) tick(0.001f);
    });

    // Touched by this thread alone, as is in_flight, so they need no lock. The other thread does
    // nothing but tick.
    std::set<int32_t> created, completed;
    int in_flight = 0;
    auto collect = [&] {
        while (Event* e = event_next()) {
            if (e->type == EVENT_ANIM_COMPLETE) {
                // insert reports false for an id already in the set, which is how a second
                // completion shows.
                EXPECT_TRUE(completed.insert(e->p[0].i).second) << "id " << e->p[0].i << " completed twice";
                --in_flight;
            }
            event_discard(e);
        }
    };
    for (int n = 0; n < kAnimations; ++n) {
        while (in_flight >= kInFlight) {
            collect();
            std::this_thread::yield();
        }
        Shape* t = targets[n % kShapes];
        // Gives 0, 2, 4 and 6 ms against ticks of 1 ms, mixing animations that end in their first
        // step with ones that live for several.
        const float duration = static_cast<float>(n % 4) * 0.002f;  // 0: one step
        int32_t id = (n % 3 == 0) ? anim_new_rotate(t, 0, 0, 1, duration)
                                  : anim_new_move(t, (n % 2) ? ANIM_MOVE : ANIM_MOVE_TO, 1, 1, 0, duration);
        // The animation may have completed before its id is noted here. That does no harm, because
        // its event waits in the queue until this thread collects, after both the id and the
        // counter are up to date.
        created.insert(id);
        ++in_flight;
        collect();
    }
    // The bounded number of spins lets a lost completion fail the checks below instead of waiting
    // forever.
    for (int spins = 0; in_flight > 0 && spins < 2000000; ++spins) {
        collect();
        std::this_thread::yield();
    }
    stop.store(true);
    // Counts and queues are read after the join, when no tick can still be changing them.
    renderer.join();
    collect();

    EXPECT_EQ(created, completed);
    EXPECT_EQ(0, in_flight);
    for (Shape* t : targets) EXPECT_EQ(0, ld(t->anim_count));
    EXPECT_EQ(0, q_count(&anim_start));
}

}  // namespace

// Any number of endless moves on one shape add up their speeds and stay
// finite, on a massive box, a massive circle and a massless shape, through
// the one-pass tick and through the two-pass tick; a move_to among them
// adds its own aim as well.
struct StackCase {
    const char* name;
    int32_t kind;
    float inv_mass;
    bool two_passes;
};

// Built like StepTable: the fixture's world plus one row as parameter.
class StackedMoves : public AnimWorld, public ::testing::WithParamInterface<StackCase> {};

// Stacking needs care because a single move corrects the velocity towards its own speed. If n
// moves each did so from the same velocity v, the next one would be sum - (n - 1) * v: with three
// moves the error would double at every tick and soon overflow. Hence the growing n and the 120
// ticks.
TEST_P(StackedMoves, SumTheirSpeedsAndStayFinite) {
    const StackCase& row = GetParam();
    for (int n = 1; n <= 8; ++n) {
        // The moves are endless, so those of the previous round must be taken back by hand.
        retire_all();
        Shape* s = shape(row.kind, 0, 0, 10, 10, row.inv_mass);
        float expected[3] = {0, 0, 0};
        for (int i = 0; i < n; ++i) {
            // The speeds differ per move and axis: two moves expect 10 + 20 = 30 in x, -6 in y and
            // 0.5 in z.
            const Vec3f a = {10.0f * static_cast<float>(i + 1), -3.0f, 0.5f * static_cast<float>(i)};
            start(s, ANIM_MOVE, -1.0f, a);
            expected[0] += a.x;
            expected[1] += a.y;
            expected[2] += a.z;
        }
        for (int t = 0; t < 120; ++t) row.two_passes ? tick_in_two_passes(0.016f) : tick(0.016f);
        for (int c = 0; c < 3; ++c) {
            ASSERT_TRUE(std::isfinite(s->vel[c])) << n << " moves, axis " << c;
            EXPECT_NEAR(expected[c], s->vel[c], 1e-2f * (1.0f + std::fabs(expected[c]))) << n << " moves, axis " << c;
        }
        // 120 ticks of 0.016 s are 1.92 s, so two moves should carry the shape 30 * 1.92 = 57.6
        // units in x.
        EXPECT_NEAR(expected[0] * 120 * 0.016f, s->pos[0], 0.05f * (1.0f + std::fabs(expected[0]))) << n << " moves";
    }
    retire_all();
}

INSTANTIATE_TEST_SUITE_P(
    Animations, StackedMoves,
    ::testing::Values(StackCase{"massive_box", SHAPE_KIND_RECT, 1.0f, false},
                      StackCase{"heavy_box", SHAPE_KIND_RECT, 0.25f, false},
                      StackCase{"massive_circle", SHAPE_KIND_CIRCLE, 1.0f, false},
                      StackCase{"massless_sprite", SHAPE_KIND_RECT, 0.0f, false},
                      StackCase{"massless_line", SHAPE_KIND_LINE, 0.0f, false},
                      StackCase{"massive_box_two_passes", SHAPE_KIND_RECT, 1.0f, true},
                      StackCase{"massless_two_passes", SHAPE_KIND_RECT, 0.0f, true}),
    [](const ::testing::TestParamInfo<StackCase>& row) { return std::string(row.param.name); });

// The move_to re-aims from the current position, so the 5 units per second of the other move in x
// must not push it off its destination.
TEST_F(Animations, AMoveToBesideAMoveStaysFiniteAndArrives) {
    Shape* s = box(0, 0);
    start(s, ANIM_MOVE, -1.0f, {0, 20, 0});
    start(s, ANIM_MOVE, -1.0f, {5, 0, 0});
    anim_new_move(s, ANIM_MOVE_TO, 100, 0, 0, 1.0f);
    // Endless moves report nothing, so the first event is the move_to's. Asking for the events
    // also removes them. 50 ticks of 0.02 s make up its whole second.
    for (int i = 0; i < 50 && events().empty(); ++i) {
        tick(0.02f);
        ASSERT_TRUE(std::isfinite(s->vel[0]) && std::isfinite(s->vel[1])) << "tick " << i;
        // Stops a shape that runs away long before its values stop being finite.
        ASSERT_LT(std::fabs(s->pos[0]), 200.0f) << "tick " << i;
    }
    EXPECT_NEAR(100.0f, s->pos[0], 8.0f);
    // Once the move_to has ended, the two moves alone remain, summed.
    for (int i = 0; i < 5; ++i) tick(0.02f);
    // The share the move_to had in the velocity, near 100 at its start, must be gone without a
    // trace, leaving 5 and 20.
    EXPECT_NEAR(5.0f, s->vel[0], 1e-3f);
    EXPECT_NEAR(20.0f, s->vel[1], 1e-3f);
    retire_all();
}
