// Contact events: one begin when a pair starts touching, one end when it
// stops, is hidden or removed, whatever the speed of the mover meanwhile; and
// today's collision stream while they are off.
#include <vector>

#include "anim_support.h"
#include "scene/collision_geom.h"
#include "scene/test_hooks.h"

namespace {

class Contacts : public AnimWorld {
protected:
    void TearDown() override {
        // The tracked pairs let go of their records at the next tick.
        phys_set_contact_events(false);
        tick(0.0f);
        geom_set_collision_shapes_used(false);
        AnimWorld::TearDown();
    }

    struct Seen {
        int32_t type;
        Shape* a;
        Shape* b;
    };

    std::vector<Seen> run_ticks(int n, float dt) {
        std::vector<Seen> out;
        for (int i = 0; i < n; ++i) {
            tick(dt);
            for (const Reported& r : events()) out.push_back(Seen{r.type, r.a, r.b});
        }
        return out;
    }

    // A box moving right at `speed` over a held obstacle it starts touching.
    void mover_and_floor(float speed, Shape*& mover, Shape*& floor) {
        floor = box(0, 0, 100, 10);
        mover = box(5, 5, 10, 10);
        bits_set(floor->flags, SHAPE_COLLIDE);
        bits_set(mover->flags, SHAPE_COLLIDE);
        hold(floor);
        mover->vel[0] = speed;
        start(mover, ANIM_MOVE, -1.0f, {speed, 0, 0});
    }
};

TEST_F(Contacts, ALastingContactBeginsOnceAndEndsWhenThePairParts) {
    phys_set_contact_events(true);
    Shape *mover = nullptr, *floor = nullptr;
    mover_and_floor(100.0f, mover, floor);
    // 1.2 s at 100 units/s carries the box from x = 5 past the floor's end.
    const std::vector<Seen> seen = run_ticks(120, 0.01f);
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(EVENT_CONTACT_BEGIN, seen[0].type);
    EXPECT_EQ(EVENT_CONTACT_END, seen[1].type);
    for (const Seen& s : seen) {
        EXPECT_EQ(mover, s.a);
        EXPECT_EQ(floor, s.b);
    }
    EXPECT_EQ(0, phys_contact_count());
    EXPECT_EQ(0, mover->event_refs);
    EXPECT_EQ(0, floor->event_refs);
}

TEST_F(Contacts, WithoutThemEveryTickOfContactPostsACollision) {
    Shape *mover = nullptr, *floor = nullptr;
    mover_and_floor(100.0f, mover, floor);
    const std::vector<Seen> seen = run_ticks(40, 0.01f);
    EXPECT_EQ(40u, seen.size());
    for (const Seen& s : seen) EXPECT_EQ(EVENT_COLLISION, s.type);
}

TEST_F(Contacts, ASlowOrStoppedMoverStaysInContactUntilItIsMovedAway) {
    phys_set_contact_events(true);
    Shape *mover = nullptr, *floor = nullptr;
    mover_and_floor(10.0f, mover, floor);
    std::vector<Seen> seen = run_ticks(5, 0.01f);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(EVENT_CONTACT_BEGIN, seen[0].type);
    // Too slow to be tested from now on, still on the floor: no end.
    retire_all();
    hold(mover);
    hold(floor);
    st(mover->vel[0], 0.0f);
    EXPECT_TRUE(run_ticks(20, 0.01f).empty());
    EXPECT_EQ(1, phys_contact_count());
    EXPECT_GT(mover->event_refs, 0) << "a tracked pair keeps its records";
    st(mover->pos[1], 50.0f);
    seen = run_ticks(1, 0.01f);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(EVENT_CONTACT_END, seen[0].type);
}

TEST_F(Contacts, HidingOrRemovingEitherShapeEndsTheContact) {
    phys_set_contact_events(true);
    for (const uint32_t flag : {SHAPE_HIDDEN, SHAPE_RELEASED}) {
        for (int which = 0; which < 2; ++which) {
            Shape *mover = nullptr, *floor = nullptr;
            mover_and_floor(50.0f, mover, floor);
            std::vector<Seen> seen = run_ticks(3, 0.01f);
            ASSERT_EQ(1u, seen.size()) << flag << " " << which;
            EXPECT_EQ(EVENT_CONTACT_BEGIN, seen[0].type);
            bits_set((which == 0 ? mover : floor)->flags, flag);
            seen = run_ticks(3, 0.01f);
            ASSERT_EQ(1u, seen.size()) << flag << " " << which;
            EXPECT_EQ(EVENT_CONTACT_END, seen[0].type);
            EXPECT_EQ(mover, seen[0].a);
            // A hidden shape starts no new contact either.
            EXPECT_EQ(0, phys_contact_count());
            retire_all();
            tick(0.0f);
        }
    }
}

TEST_F(Contacts, ACoinPickedUpByItsCircleNotByItsCorner) {
    phys_set_contact_events(true);
    geom_set_collision_shapes_used(true);
    Shape* coin = box(20, 20, 10, 10);
    coin->collision_shape = COLLISION_CIRCLE;
    bits_set(coin->flags, SHAPE_COLLIDE);
    hold(coin);
    // The player moves diagonally towards the coin's corner: its box reaches
    // the coin's box well before it reaches the coin's circle.
    Shape* player = box(0, 0, 10, 10);
    bits_set(player->flags, SHAPE_COLLIDE);
    player->vel[0] = player->vel[1] = 10.0f;
    start(player, ANIM_MOVE, -1.0f, {10, 10, 0});
    int begin_tick = -1;
    for (int t = 0; t < 200 && begin_tick < 0; ++t) {
        tick(0.01f);
        for (const Reported& r : events())
            if (r.type == EVENT_CONTACT_BEGIN) begin_tick = t;
    }
    ASSERT_GE(begin_tick, 0);
    // The boxes touch once the player's corner is at (20, 20), at x = 10; the
    // circle (centre 25, 25, radius 5) once the corner is 5 from the centre,
    // at x = 25 - 5 / sqrt(2) - 10 = 11.46.
    const float x = player->pos[0];
    EXPECT_GT(x, 11.4f);
    EXPECT_LT(x, 11.6f);
}

}  // namespace
