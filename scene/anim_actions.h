// The per-type actions of the animation step on a target shape, shared by
// the step (animation.cpp) and the tick's one-pass loop (physics.cpp), so
// that both compute every value with the same code. Rendering thread only.
#pragma once
#include "core/atomic_word.h"
#include "scene/animation.h"

namespace anim_actions {

// Shape fields and the camera only ever receive finite values: a step whose
// arithmetic overflowed (a huge vector, a tiny duration or period, a velocity
// change aimed at a zero mass) leaves the field as it was. The force is the
// exception: only this thread ever touches it, every tick's integration
// clears it, and that integration keeps a non-finite result out of the
// velocity and the position.
inline void add_force(Shape* s, int c, float delta) { s->force[c] += delta; }

inline void add_vel(Shape* s, int c, float delta) {
    float v = ld(s->vel[c]);
    float nv = v + delta;
    st(s->vel[c], finite_or(nv, v));
}

inline void set_pos(Shape* s, int c, float value) {
    float p = ld(s->pos[c]);
    st(s->pos[c], finite_or(value, p));
}

inline void vec(const Vec3f& v, float out[3]) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

// The velocity types aim at a velocity or an acceleration whatever the mass:
// their force is divided by inv_mass so that the integration's multiplication
// undoes it. A shape without mass (inv_mass 0: meshes, lines, sprites) would
// get an infinite force times zero, so it receives the velocity change itself.

// lead: the step takes back the shape's velocity (its first move this tick,
// see anim_snapshot); a move that does not lead adds its own to it.
inline __attribute__((always_inline)) void step_move(const Vec3f& av, Shape* s, float dt, bool once, bool lead) {
    float a[3];
    vec(av, a);
    if (once) {
        for (int c = 0; c < 3; ++c) set_pos(s, c, ld(s->pos[c]) + a[c]);
        return;
    }
    // No time passes: there is no velocity change to spread over it.
    if (!(dt > 0.0f)) return;
    const float im = ld(s->inv_mass);
    if (im == 0.0f) {
        for (int c = 0; c < 3; ++c) add_vel(s, c, lead ? a[c] - ld(s->vel[c]) : a[c]);
        return;
    }
    // The common case, every tick of every move: kept free of calls.
    const float px = (lead ? a[0] - ld(s->vel[0]) : a[0]) / dt;
    const float py = (lead ? a[1] - ld(s->vel[1]) : a[1]) / dt;
    const float pz = (lead ? a[2] - ld(s->vel[2]) : a[2]) / dt;
    add_force(s, 0, px / im);
    add_force(s, 1, py / im);
    add_force(s, 2, pz / im);
}

inline void step_pendulum(const Vec3f& anchor, Shape* s, float dt) {
    const float dx = anchor.x - ld(s->pos[0]);
    const float dy = anchor.y - ld(s->pos[1]);
    const float im = ld(s->inv_mass);
    if (im == 0.0f) {
        add_vel(s, 0, dx * dt);
        add_vel(s, 1, dy * dt);
        return;
    }
    const float m = 1.0f / im;
    add_force(s, 0, dx * m);
    add_force(s, 1, dy * m);
}

inline void step_gravity(const Vec3f& av, Shape* s, float dt) {
    float a[3];
    vec(av, a);
    const float im = ld(s->inv_mass);
    if (im == 0.0f) {
        for (int c = 0; c < 3; ++c) add_vel(s, c, a[c] * dt);
        return;
    }
    const float m = 1.0f / im;
    for (int c = 0; c < 3; ++c) add_force(s, c, m * a[c]);
}

inline void step_rotate(const Vec3f& av, Shape* s, float dt, bool once) {
    float a[3];
    vec(av, a);
    for (int c = 0; c < 3; ++c) {
        const float r = ld(s->rot[c]);
        const float nr = once ? r + a[c] : r + dt * a[c];
        st(s->rot[c], finite_or(nr, r));
    }
}

inline void step_force(const Vec3f& a, Shape* s) {
    add_force(s, 0, a.x);
    add_force(s, 1, a.y);
    add_force(s, 2, a.z);
}

// The step of an endless animation from its snapshot entry: no clipping, no
// elapsed time, no end; a cancellation goes through the record.
inline __attribute__((always_inline)) bool step_cached(const AnimSnapEntry& e, float dt) {
    Shape* s = e.target;
    if (bits_test(s->flags, SHAPE_CANCEL_ANIMS)) return false;
    switch (e.cached_type) {
        case ANIM_MOVE: step_move(e.a, s, dt, false, true); return true;
        case ANIM_MOVE_ADDED: step_move(e.a, s, dt, false, false); return true;
        case ANIM_PENDULUM: step_pendulum(e.a, s, dt); return true;
        case ANIM_GRAVITY: step_gravity(e.a, s, dt); return true;
        case ANIM_ROTATE: step_rotate(e.a, s, dt, false); return true;
        case ANIM_FORCE: step_force(e.a, s); return true;
        default: return false;
    }
}

}  // namespace anim_actions
