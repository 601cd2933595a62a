// Integration and collisions: semi-implicit Euler on the animated shapes only,
// each shape once per tick, and a table of collision scenes checked tick by
// tick (contacts, order of the pair, marks, unchanged velocities).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "anim_support.h"

namespace {

class Physics : public AnimWorld {
protected:
    // A colliding box at the origin, moving along x at vx, that overlaps a
    // colliding held box 5 units on: they touch in the first tick.
    std::pair<Shape*, Shape*> mover_and_wall(float vx) {
        Shape* mover = box(0, 0);
        Shape* wall = box(5, 0);
        bits_set(mover->flags, SHAPE_COLLIDE);
        bits_set(wall->flags, SHAPE_COLLIDE);
        mover->vel[0] = vx;
        start(mover, ANIM_MOVE, -1, {vx, 0, 0});
        hold(wall);
        return {mover, wall};
    }
};

TEST_F(Physics, ForceBecomesVelocityAndMovesTheShapeInTheSameTick) {
    Shape* s = shape(SHAPE_KIND_RECT, 0, 0, 10, 10, 0.5f);
    hold(s);
    anim_snapshot();
    phys_clear_collided();
    s->force[0] = 10.0f;
    phys_integrate(0.1f);
    EXPECT_FLOAT_EQ(0.5f, s->vel[0]);
    EXPECT_FLOAT_EQ(0.05f, s->pos[0]);
    EXPECT_EQ(0.0f, s->force[0]);
}

TEST_F(Physics, ShapesWithoutAnAnimationDoNotMoveWhateverTheirVelocity) {
    Shape* idle = box(0, 0);
    idle->vel[0] = 100.0f;
    idle->force[0] = 50.0f;
    start(nullptr, ANIM_ZOOM, -1, {1, 1, 1}, {1, 1, 0});
    for (int i = 0; i < 5; ++i) tick(0.05f);
    EXPECT_EQ(0.0f, idle->pos[0]);
    EXPECT_EQ(100.0f, idle->vel[0]);
}

TEST_F(Physics, AShapeWithSeveralAnimationsIsIntegratedOnce) {
    Shape* s = box(0, 0);
    start(s, ANIM_FORCE, -1, {5, 0, 0});
    start(s, ANIM_ROTATE, -1, {0, 0, 10});
    start(s, ANIM_FORCE, -1, {5, 0, 0});
    tick(0.1f);
    EXPECT_FLOAT_EQ(1.0f, s->vel[0]) << "the two forces add up once";
    EXPECT_FLOAT_EQ(0.1f, s->pos[0]) << "the position advances once";
}

TEST_F(Physics, RotatingWhileMovingAdvancesAsFarAsMovingAlone) {
    Shape* moved = box(0, 0);
    Shape* moved_and_turned = box(0, 0);
    anim_new_move(moved, ANIM_MOVE, 100, 20, 0, 1);
    anim_new_move(moved_and_turned, ANIM_MOVE, 100, 20, 0, 1);
    anim_new_rotate(moved_and_turned, 0, 0, 360, 1);
    for (int i = 0; i < 20; ++i) tick(0.06f);
    EXPECT_EQ(moved->pos[0], moved_and_turned->pos[0]);
    EXPECT_EQ(moved->pos[1], moved_and_turned->pos[1]);
    EXPECT_NEAR(360.0f, moved_and_turned->rot[2], 1e-3f);
    events();
}

TEST_F(Physics, AContactWithAnEmptyEventPoolStillMarksBothShapes) {
    auto [mover, wall] = mover_and_wall(10.0f);
    std::vector<Event*> taken;
    while (Event* e = event_alloc()) taken.push_back(e);
    tick(0.05f);
    EXPECT_TRUE(bits_test(mover->flags, SHAPE_COLLIDED));
    EXPECT_TRUE(bits_test(wall->flags, SHAPE_COLLIDED));
    EXPECT_EQ(0, mover->event_refs);
    for (Event* e : taken) event_release(e);
    EXPECT_TRUE(events().empty());
}

TEST_F(Physics, TheCollisionEventHoldsBothRecordsUntilItIsRead) {
    auto [mover, wall] = mover_and_wall(10.0f);
    tick(0.05f);
    EXPECT_EQ(1, mover->event_refs);
    EXPECT_EQ(1, wall->event_refs);
    events();
    EXPECT_EQ(0, mover->event_refs);
    EXPECT_EQ(0, wall->event_refs);
}

// A collision scene: bodies, then per tick the expected contacts as
// (mover, obstacle) indices in the order of their events.
enum Motion { STILL, HELD, MOVING };

struct Body {
    int32_t kind;
    float x, y, w, h;
    float vx;
    bool collide;
    Motion motion;  // MOVING: an endless move at vx, which the body already has
};

using Contact = std::pair<int, int>;

struct Scene {
    const char* name;
    std::vector<Body> bodies;
    std::vector<std::vector<Contact>> ticks;
};

void PrintTo(const Scene& row, std::ostream* os) { *os << row.name; }

class CollisionScenes : public AnimWorld, public ::testing::WithParamInterface<Scene> {};

TEST_P(CollisionScenes, ContactsTickByTick) {
    const Scene& scene = GetParam();
    std::vector<Shape*> s;
    for (const Body& b : scene.bodies) {
        Shape* shp = shape(b.kind, b.x, b.y, b.w, b.h, 1.0f);
        if (b.collide) bits_set(shp->flags, SHAPE_COLLIDE);
        shp->vel[0] = b.vx;
        if (b.motion == HELD) hold(shp);
        if (b.motion == MOVING) start(shp, ANIM_MOVE, -1, {b.vx, 0, 0});
        s.push_back(shp);
    }
    for (size_t t = 0; t < scene.ticks.size(); ++t) {
        SCOPED_TRACE("tick " + std::to_string(t + 1));
        tick(0.05f);
        std::vector<Contact> got;
        for (const Reported& r : events()) {
            ASSERT_EQ(EVENT_COLLISION, r.type);
            int a = -1, b = -1;
            for (size_t i = 0; i < s.size(); ++i) {
                if (s[i] == r.a) a = static_cast<int>(i);
                if (s[i] == r.b) b = static_cast<int>(i);
            }
            got.emplace_back(a, b);
        }
        EXPECT_EQ(scene.ticks[t], got);
        for (size_t i = 0; i < s.size(); ++i) {
            bool touched = false;
            for (const Contact& c : scene.ticks[t]) touched |= c.first == static_cast<int>(i) || c.second == static_cast<int>(i);
            if (scene.bodies[i].motion != STILL) {
                EXPECT_EQ(touched, bits_test(s[i]->flags, SHAPE_COLLIDED)) << "mark of body " << i;
            }
            // Contacts push nothing: every body keeps the velocity it moves with.
            EXPECT_EQ(scene.bodies[i].vx, s[i]->vel[0]) << "velocity of body " << i;
            EXPECT_EQ(0.0f, s[i]->force[0]);
        }
    }
}

constexpr int32_t RECT = SHAPE_KIND_RECT;
const std::vector<Contact> none;
const std::vector<Contact> ab{{0, 1}};

INSTANTIATE_TEST_SUITE_P(
    Scenes, CollisionScenes,
    ::testing::Values(
        // 100 units per second, 5 units per tick: the candidate touches the
        // wall's left edge at tick 2 and leaves past its right edge at tick 7.
        Scene{"touching_edges_count_every_overlapping_tick",
              {{RECT, 0, 0, 10, 10, 100, true, MOVING}, {RECT, 20, 0, 10, 10, 0, true, HELD}},
              {none, ab, ab, ab, ab, ab, none}},
        Scene{"obstacle_without_animation_is_never_hit",
              {{RECT, 0, 0, 10, 10, 100, true, MOVING}, {RECT, 20, 0, 10, 10, 0, true, STILL}},
              {none, none, none, none, none, none, none}},
        Scene{"no_collide_flags_no_contact",
              {{RECT, 0, 0, 10, 10, 100, false, MOVING}, {RECT, 20, 0, 10, 10, 0, false, HELD}},
              {none, none, none, none}},
        Scene{"mover_without_flag",
              {{RECT, 0, 0, 10, 10, 100, false, MOVING}, {RECT, 20, 0, 10, 10, 0, true, HELD}},
              {none, none, none, none}},
        Scene{"obstacle_without_flag",
              {{RECT, 0, 0, 10, 10, 100, true, MOVING}, {RECT, 20, 0, 10, 10, 0, false, HELD}},
              {none, none, none, none}},
        // Whichever test finds the contact first marks both; the other's test
        // is skipped, so one event per tick at most.
        Scene{"boxes_moving_into_each_other_report_once_per_tick",
              {{RECT, 0, 0, 10, 10, 100, true, MOVING}, {RECT, 30, 0, 10, 10, -100, true, MOVING}},
              {none, {{1, 0}}, ab, ab, none}},
        Scene{"a_mover_meets_each_box_in_order",
              {{RECT, 0, 0, 10, 10, 100, true, MOVING}, {RECT, 8, 0, 10, 10, 0, true, HELD},
               {RECT, 12, 0, 10, 10, 0, true, HELD}},
              {{{0, 1}, {0, 2}}}},
        Scene{"too_slow_to_be_tested",
              {{RECT, 0, 0, 10, 10, 0.03f, true, MOVING}, {RECT, 5, 0, 10, 10, 0, true, HELD}},
              {none, none, none}},
        Scene{"just_fast_enough",
              {{RECT, 0, 0, 10, 10, 0.032f, true, MOVING}, {RECT, 5, 0, 10, 10, 0, true, HELD}},
              {ab, ab, ab}},
        Scene{"a_line_is_never_tested",
              {{SHAPE_KIND_LINE, 0, 0, 10, 10, 100, true, MOVING}, {RECT, 5, 0, 10, 10, 0, true, HELD}},
              {none, none}},
        Scene{"a_custom_shape_is_no_obstacle",
              {{RECT, 0, 0, 10, 10, 100, true, MOVING}, {SHAPE_KIND_CUSTOM, 5, 0, 10, 10, 0, true, HELD}},
              {none, none}},
        Scene{"a_circle_is_no_obstacle",
              {{RECT, 0, 0, 10, 10, 100, true, MOVING}, {SHAPE_KIND_CIRCLE, 5, 0, 10, 10, 0, true, HELD}},
              {none, none}},
        // Box 6 x 8 centred 10 units away: half its diagonal (5) plus the
        // circle's radius (5) reaches it exactly; flags play no part. The
        // circle is tested where it stood before the tick, then moves away.
        Scene{"circle_reaches_the_box_through_its_half_diagonal",
              {{SHAPE_KIND_CIRCLE, 0, 0, 5, 5, -1, false, MOVING}, {RECT, 7, -4, 6, 8, 0, false, HELD}},
              {ab, none, none}},
        Scene{"circle_just_out_of_reach",
              {{SHAPE_KIND_CIRCLE, -0.01f, 0, 5, 5, -1, false, MOVING}, {RECT, 7, -4, 6, 8, 0, false, HELD}},
              {none, none}}),
    [](const ::testing::TestParamInfo<Scene>& row) { return std::string(row.param.name); });

TEST_F(Physics, AShapeStartingToMoveIsTestedFromTheNextTickOn) {
    Shape* mover = box(0, 0);
    Shape* wall = shape(SHAPE_KIND_RECT, 5, 0, 30, 10, 1.0f);
    bits_set(mover->flags, SHAPE_COLLIDE);
    bits_set(wall->flags, SHAPE_COLLIDE);
    anim_new_move(mover, ANIM_MOVE, 100, 0, 0, -1);
    hold(wall);
    tick(0.05f);
    EXPECT_TRUE(events().empty()) << "at rest before this tick: not tested";
    tick(0.05f);
    std::vector<Reported> got = events();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(mover, got[0].a);
    EXPECT_EQ(wall, got[0].b);
}

TEST_F(Physics, LaterShapesMeetEarlierOnesAtTheirNewPosition) {
    // The wall is integrated first and leaves the mover's path in that tick.
    Shape* wall = box(20, 0);
    Shape* mover = box(0, 0);
    bits_set(mover->flags, SHAPE_COLLIDE);
    bits_set(wall->flags, SHAPE_COLLIDE);
    wall->vel[1] = 400.0f;  // 20 units up per tick
    start(wall, ANIM_MOVE, -1, {0, 400, 0});
    mover->vel[0] = 200.0f;  // candidate reaches x 10..20
    start(mover, ANIM_MOVE, -1, {200, 0, 0});
    tick(0.05f);
    EXPECT_TRUE(events().empty());
}

TEST_F(Physics, MarksAreClearedAtTheStartOfTheNextTick) {
    auto [mover, wall] = mover_and_wall(-100.0f);
    tick(0.05f);
    EXPECT_TRUE(bits_test(wall->flags, SHAPE_COLLIDED));
    anim_snapshot();
    phys_clear_collided();
    EXPECT_FALSE(bits_test(wall->flags, SHAPE_COLLIDED));
    EXPECT_FALSE(bits_test(mover->flags, SHAPE_COLLIDED));
    events();
}

}  // namespace
