// Shared fixture of the animation and physics suites: a pool with nothing
// active, hand-built shape records, the simulation half of the frame tick,
// and the events it reported.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/atomic_word.h"
#include "scene/animation.h"
#include "scene/event.h"
#include "scene/physics.h"
#include "scene/shape.h"
#include "scene/view_state.h"

struct Reported {
    int32_t type;
    int32_t id;  // EVENT_ANIM_COMPLETE
    Shape* a;    // EVENT_COLLISION and the contact events: mover
    Shape* b;    // obstacle
};

class AnimWorld : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, anim_init());
        ASSERT_EQ(0, event_init());
        retire_all();
        drain();
        view_set_scale(1.0f, 1.0f, 1.0f);
        view_set_translation(0.0f, 0.0f, 0.0f);
        ASSERT_EQ(ANIM_POOL_SIZE, q_count(&anim_end));
    }

    void TearDown() override {
        retire_all();
        drain();
        EXPECT_EQ(ANIM_POOL_SIZE, q_count(&anim_end)) << "an animation record went missing";
        // The snapshot must not keep pointers to the records freed below.
        tick(0.0f);
        for (Shape* s : shapes_) free(s);
    }

    // Takes every active animation back to the pool, as if each was cancelled.
    static void retire_all() {
        while (QueueItem* item = q_get(&anim_start)) {
            auto* anim = reinterpret_cast<Animation*>(item);
            anim->early = 0;
            if (anim->target != nullptr) count_add(anim->target->anim_count, -1);
            q_post(&anim_end, item);
        }
    }

    static void drain() {
        while (Event* e = event_next()) event_discard(e);
    }

    // The simulation half of the frame tick without the timers.
    static void tick(float dt) {
        anim_snapshot();
        phys_clear_collided();
        phys_step_and_integrate(dt);
    }

    // The same tick as two plain passes: every step, then the integration.
    static void tick_in_two_passes(float dt) {
        anim_snapshot();
        phys_clear_collided();
        for (int32_t i = 0; i < anim_snap_count; ++i) anim_step(anim_snap[i].anim, dt);
        phys_integrate(dt);
    }

    Shape* shape(int32_t kind, float x, float y, float w, float h, float inv_mass) {
        auto* s = static_cast<Shape*>(calloc(1, sizeof(Shape)));
        s->kind = kind;
        s->pos[0] = x;
        s->pos[1] = y;
        s->width = w;
        s->height = h;
        s->inv_mass = inv_mass;
        shapes_.push_back(s);
        return s;
    }

    Shape* box(float x, float y, float w = 10.0f, float h = 10.0f) { return shape(SHAPE_KIND_RECT, x, y, w, h, 1.0f); }

    // Starts an animation with hand-set parameters; returns the record.
    static Animation* start(Shape* target, int32_t type, float duration, Vec3f a, Vec3f b = {}, Vec3f c = {},
                            Vec3f d = {}) {
        Animation* anim = anim_new(target, type, duration);
        anim->a = a;
        anim->b = b;
        anim->c = c;
        anim->d = d;
        EXPECT_EQ(0, anim_activate(anim));
        return anim;
    }

    // Keeps a shape among the animated ones without moving it.
    static Animation* hold(Shape* s) { return start(s, ANIM_FORCE, -1.0f, {0, 0, 0}); }

    static std::vector<Reported> events() {
        std::vector<Reported> out;
        while (Event* e = event_next()) {
            Reported r{e->type, 0, nullptr, nullptr};
            if (event_names_shapes(e->type)) {
                r.a = e->p[0].shape;
                r.b = e->p[1].shape;
            } else {
                r.id = e->p[0].i;
            }
            out.push_back(r);
            event_discard(e);
        }
        return out;
    }

    static bool is_active(const Animation* anim) {
        for (QueueItem* it = anim_start.head; it != nullptr; it = it->next)
            if (it == &anim->link) return true;
        return false;
    }

    std::vector<Shape*> shapes_;
};
