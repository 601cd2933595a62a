// Animation pool, creation and bookkeeping, the per-tick snapshot of active
// animations and the per-type step.
// anim_init, anim_new*, anim_activate and anim_abort run on the script thread;
// anim_snapshot, anim_step, anim_finish and anim_complete on the rendering thread.
#include "scene/animation.h"

#include <assert.h>

#include <cmath>
#include <cstddef>

#include "core/atomic_word.h"
#include "core/error.h"
#include "scene/anim_actions.h"
#include "scene/event.h"
#include "scene/view_state.h"

using namespace anim_actions;

Queue anim_start;
Queue anim_end;
AnimSnapEntry anim_snap[ANIM_POOL_SIZE];
int32_t anim_snap_count = 0;
uint32_t anim_snap_changes = 0;
uint64_t anim_snap_generation = 0;

namespace {
Animation anim_pool[ANIM_POOL_SIZE];
static_assert(offsetof(Animation, link) == 0, "the pool's free list links records by their start");
int32_t anim_next_id = 0;  // script thread only
int32_t anim_initialised = 0;
// Set by a cancel or a stop: the next snapshot is rebuilt, so that no cached
// endless step runs past an early end.
int32_t early_end_pending = 0;

// Activated records by id, script thread only. An id's slot keeps it until
// an id ID_SLOTS later is activated; an id older than that (an animation that
// outlived so many newer ones) is looked for by a walk of the pool.
constexpr uint32_t ID_SLOTS = 1u << 19;
static_assert(ID_SLOTS >= static_cast<uint32_t>(ANIM_POOL_SIZE));
struct IdSlot {
    int32_t id;
    Animation* record;
};
IdSlot records_by_id[ID_SLOTS];

bool wants_early_end(const Animation* anim) {
    if ((ld(anim->early) & ANIM_CANCEL_REQUESTED) != 0) return true;
    return anim->target != nullptr && ld(anim->target->anim_stops) != anim->stop_mark;
}

// Targets of animations that ended this tick. Their counts drop only once
// the tick's physics is done with them: a record whose count is 0 may be
// freed at any moment (by the collector, for a record never drawn), yet the
// integration of the same tick still moves it with its last force.
struct PendingRelease {
    Shape* shape;
    bool cancelled;  // ended by SHAPE_CANCEL_ANIMS: the flag goes with the last count
};
PendingRelease pending[ANIM_POOL_SIZE];
int32_t pending_count = 0;

void defer_release(Shape* shape, bool cancelled) {
    if (pending_count == ANIM_POOL_SIZE) anim_release_targets();
    pending[pending_count++] = PendingRelease{shape, cancelled};
}

// The tick steps the snapshot in order; while the calls follow it, the step
// prefetches the records a few entries ahead. Only a hint: a caller stepping
// in another order just gets no prefetching for the rest of the tick.
constexpr int32_t PREFETCH_AHEAD = 16;
int32_t step_cursor = 0;

void prefetch_ahead(const Animation* anim) {
    if (step_cursor >= anim_snap_count || anim_snap[step_cursor].anim != anim) {
        step_cursor = anim_snap_count;
        return;
    }
    const int32_t ahead = step_cursor + PREFETCH_AHEAD;
    ++step_cursor;
    if (ahead >= anim_snap_count) return;
    const char* record = reinterpret_cast<const char*>(anim_snap[ahead].anim);
    __builtin_prefetch(record, 1);
    __builtin_prefetch(record + sizeof(Animation) - 1, 1);
    if (anim_snap[ahead].target != nullptr) anim_prefetch_shape(anim_snap[ahead].target);
}

Animation* as_anim(QueueItem* item) { return reinterpret_cast<Animation*>(item); }

// Whether an active record's step can run from a copy of its type and `a`:
// it never ends by itself and its step writes nothing into the record.
// An early end asked for since the last forced copy makes it 0, so that the
// step goes through the record and ends it; only a forced copy can meet one.
int32_t cached_type_of(const Animation* anim, bool early_ends) {
    if (anim->target == nullptr || !(anim->duration < 0.0f)) return 0;
    if (early_ends && wants_early_end(anim)) return 0;
    switch (anim->type) {
        case ANIM_MOVE:
        case ANIM_PENDULUM:
        case ANIM_GRAVITY:
        case ANIM_ROTATE:
        case ANIM_FORCE: return anim->type;
        default: return 0;
    }
}

// Both queues are as large as the pool, so handing a record back can never be
// refused; a refusal means the pool bookkeeping is broken.
void return_to_pool(Animation* panim) {
    if (q_post(&anim_end, &panim->link) != 0)
        __assert_fail("(0 == (q_post(&anim_end, ((QueueItem*)panim))))", __FILE__, __LINE__, __func__);
}

void set_camera(const float scale[3], const float translation[3]) {
    float cur[3];
    view_get_scale(cur);
    view_set_scale(finite_or(scale[0], cur[0]), finite_or(scale[1], cur[1]), finite_or(scale[2], cur[2]));
    view_get_translation(cur);
    view_set_translation(finite_or(translation[0], cur[0]), finite_or(translation[1], cur[1]),
                         finite_or(translation[2], cur[2]));
}

void step_move_to(const Animation* anim, Shape* s, float dt, bool once) {
    float a[3];
    vec(anim->a, a);
    if (once) {
        for (int c = 0; c < 3; ++c) set_pos(s, c, a[c]);
        return;
    }
    if (!(dt > 0.0f)) return;
    const float k = 1.0f / (anim->duration - anim->elapsed);
    const float im = ld(s->inv_mass);
    const bool lead = anim->leads != 0;
    for (int c = 0; c < 3; ++c) {
        const float e = a[c] - ld(s->pos[c]);
        const float w = lead ? e * k - ld(s->vel[c]) : e * k;
        if (im == 0.0f) {
            add_vel(s, c, w);
        } else {
            const float p = w / dt;
            add_force(s, c, p / im);
        }
    }
}

void step_circle(Animation* anim, Shape* s, float dt) {
    const float theta = anim->a.x;
    const float period = anim->a.y;
    const float radius = anim->a.z;
    const float bx = anim->b.x;
    const float by = anim->b.y;
    set_pos(s, 0, static_cast<float>(bx + std::cos(static_cast<double>(theta)) * radius));
    set_pos(s, 1, static_cast<float>(by + std::sin(static_cast<double>(theta)) * radius));
    set_pos(s, 2, 0.0f);
    const float next = static_cast<float>(theta + (FULL_TURN / period) * dt);
    anim->a.x = finite_or(next, theta);
    const float nx = static_cast<float>(bx + std::cos(static_cast<double>(anim->a.x)) * radius);
    const float ny = static_cast<float>(by + std::sin(static_cast<double>(anim->a.x)) * radius);
    add_force(s, 0, nx - ld(s->pos[0]));
    add_force(s, 1, ny - ld(s->pos[1]));
}

void step_zoom(const Animation* anim) {
    float a[3], b[3], c[3], d[3];
    vec(anim->a, a);
    vec(anim->b, b);
    vec(anim->c, c);
    vec(anim->d, d);
    if (!(anim->duration > 0.0f)) {
        set_camera(b, d);
        return;
    }
    // elapsed is not yet advanced: the first step shows the start values.
    const float t = anim->elapsed / anim->duration;
    float scale[3], translation[3];
    for (int i = 0; i < 3; ++i) {
        scale[i] = t * b[i] + (1.0f - t) * a[i];
        const float diff = d[i] - c[i];
        translation[i] = diff * t + c[i];
    }
    set_camera(scale, translation);
}

// Ends a record on the rendering thread. It must not be read after the post:
// the script thread may take it again at once.
void retire(Animation* anim) {
    q_remove(&anim_start, &anim->link);
    st(anim->early, 0u);
    return_to_pool(anim);
}
}  // namespace

int anim_init() {
    // The pool is filled once per process; a second call keeps it as it is.
    if (anim_ready()) return 0;
    int rc = q_init(&anim_start, ANIM_POOL_SIZE);
    if (rc != 0) return rc;
    // The free list touches a record only when it is first handed out: a
    // small script does not pay for the whole pool.
    rc = q_init_pool(&anim_end, anim_pool, ANIM_POOL_SIZE, sizeof(Animation));
    if (rc != 0) return rc;
    anim_snap_count = 0;
    anim_snap_changes = 0;
    st_release(anim_initialised, 1);
    return 0;
}

bool anim_ready() { return ld_acquire(anim_initialised) != 0; }

Animation* anim_new(Shape* target, int32_t type, float duration) {
    QueueItem* item = q_get(&anim_end);
    if (item == nullptr) KV_THROW(KV_ERR_RUNTIME, "animation", "No free animation objects in end queue");
    Animation* anim = as_anim(item);
    anim->id = anim_next_id;
    // Ids are never handed out twice within 2^32 animations; the counter wraps
    // instead of overflowing.
    anim_next_id = static_cast<int32_t>(static_cast<uint32_t>(anim_next_id) + 1u);
    anim->target = target;
    if (target != nullptr) count_add(target->anim_count, 1);
    anim->duration = duration;
    anim->elapsed = 0.0f;
    anim->type = type;
    st(anim->early, 0u);
    anim->stop_mark = target != nullptr ? ld(target->anim_stops) : 0u;
    anim->leads = 1;
    return anim;
}

int anim_activate(Animation* anim) {
    st(anim->early, static_cast<uint32_t>(ANIM_LIVE));
    int rc = q_post(&anim_start, &anim->link);
    if (rc != 0) {
        st(anim->early, 0u);
        return rc;
    }
    records_by_id[static_cast<uint32_t>(anim->id) & (ID_SLOTS - 1u)] = IdSlot{anim->id, anim};
    return 0;
}

void anim_spend_id() { anim_next_id = static_cast<int32_t>(static_cast<uint32_t>(anim_next_id) + 1u); }

bool anim_cancel(int32_t id) {
    // Ids count up from 0; one not handed out yet names nothing.
    const uint32_t issued = static_cast<uint32_t>(anim_next_id);
    const uint32_t wanted = static_cast<uint32_t>(id);
    if (wanted >= issued) return false;
    const IdSlot& slot = records_by_id[wanted & (ID_SLOTS - 1u)];
    Animation* found = nullptr;
    if (slot.id == id && slot.record != nullptr && slot.record->id == id) {
        found = slot.record;
    } else if (issued - wanted > ID_SLOTS) {
        for (Animation& record : anim_pool) {
            if (record.id == id && (ld(record.early) & ANIM_LIVE) != 0) {
                found = &record;
                break;
            }
        }
    }
    // Records are reused only on this thread, so a record seen live with the
    // id stays this animation until the bit is set; one retired meanwhile
    // loses the bit when it is made again.
    if (found == nullptr || (ld(found->early) & ANIM_LIVE) == 0) return false;
    // Already on its way out (cancelled before, its shape stopped, removed or
    // collected): the step that ends it has not run yet, but it is cancelled.
    if (wants_early_end(found)) return false;
    if (found->target != nullptr && bits_test(found->target->flags, SHAPE_CANCEL_ANIMS)) return false;
    bits_set(found->early, ANIM_CANCEL_REQUESTED);
    st_release(early_end_pending, 1);
    return true;
}

void anim_stop_target(Shape* target) {
    st(target->anim_stops, ld(target->anim_stops) + 1u);
    st_release(early_end_pending, 1);
}

void anim_abort(Animation* anim) {
    if (anim->target != nullptr) count_add(anim->target->anim_count, -1);
    return_to_pool(anim);
}

int32_t anim_activate_or_throw(Animation* anim, AnimStartFullText text) {
    const int32_t id = anim->id;
    if (anim_activate(anim) == 0) return id;
    anim_abort(anim);
    if (text == START_FULL_SHORT) KV_THROW(KV_ERR_RUNTIME, "kelvane", "Animation start queue is full");
    KV_THROW(KV_ERR_RUNTIME, "animation", "Animation start queue is full (%d items)", q_count(&anim_start));
}

int32_t anim_new_move(Shape* target, int32_t type, float x, float y, float z, float duration) {
    Animation* anim = anim_new(target, type, duration);
    if (type == ANIM_MOVE) {
        if (duration > 0.0f) {
            anim->a = {x / duration, y / duration, z / duration};
        } else {
            anim->a = {x, y, z};
        }
    } else {
        if (duration < 0.0f || std::isnan(duration)) {
            anim_abort(anim);
            KV_THROW(KV_ERR_ARGUMENT, "animation", "Invalid duration value: %2.f", static_cast<double>(duration));
        }
        anim->a = {x, y, z};
    }
    return anim_activate_or_throw(anim, START_FULL_WITH_COUNT);
}

int32_t anim_new_rotate(Shape* target, float x, float y, float z, float duration) {
    Animation* anim = anim_new(target, ANIM_ROTATE, duration);
    if (duration > 0.0f) {
        anim->a = {x / duration, y / duration, z / duration};
    } else {
        anim->a = {x, y, z};
    }
    return anim_activate_or_throw(anim, START_FULL_WITH_COUNT);
}

namespace {
void finish(Animation* anim, bool cancelled, bool ended_early = false) {
    // A zoom ended early stays where it got to.
    if (anim->type == ANIM_ZOOM && !ended_early) {
        float b[3], d[3];
        vec(anim->b, b);
        vec(anim->d, d);
        set_camera(b, d);
    }
    if (anim->target != nullptr) defer_release(anim->target, cancelled);
}
}  // namespace

void anim_finish(Animation* anim) { finish(anim, false); }

void anim_release_targets() {
    for (int32_t i = 0; i < pending_count; ++i) {
        Shape* s = pending[i].shape;
        const bool cancelled = pending[i].cancelled;
        // Nothing may touch the record once its count is 0, so the flag is
        // cleared just before the last count goes.
        if (cancelled && ld(s->anim_count) == 1) bits_clear(s->flags, SHAPE_CANCEL_ANIMS);
        count_add(s->anim_count, -1);
    }
    pending_count = 0;
}

void anim_complete(Animation* anim) {
    // An empty event pool loses the report only; the animation still ends.
    event_post_values(EVENT_ANIM_COMPLETE, anim->id);
}

void anim_snapshot() {
    step_cursor = 0;
    // Normally done by the integration; a tick that had none lets go here.
    anim_release_targets();
    // A cancel or a stop forces the copy (a saved count unlike the queue's).
    // One asked for after the exchange sets the flag again for the next tick.
    const bool early_ends = ld(early_end_pending) != 0 && swap_word(early_end_pending, 0) != 0;
    if (early_ends) anim_snap_changes = ~q_changes(&anim_start);
    // Several moves (and move_to) on one shape add up their speeds: only the
    // first of them in the snapshot takes back the shape's velocity, the
    // others add theirs to it. (Each taking it back would give
    // N * a + (1 - N) * v, which diverges from three moves on.) Chosen here,
    // when the set of animations changes, so the steps pay nothing for it.
    const uint64_t mark = anim_snap_generation + 1;
    int32_t n = q_snapshot(&anim_start, &anim_snap_changes, [early_ends, mark](int32_t i, QueueItem* item) {
        Animation* anim = as_anim(item);
        int32_t cached = cached_type_of(anim, early_ends);
        Shape* s = anim->target;
        const bool once = !(anim->duration > 0.0f || anim->duration < 0.0f);
        if (s != nullptr && (anim->type == ANIM_MOVE || anim->type == ANIM_MOVE_TO) && !once) {
            anim->leads = s->velocity_mark != mark ? 1 : 0;
            s->velocity_mark = mark;
            if (anim->leads == 0 && cached == ANIM_MOVE) cached = ANIM_MOVE_ADDED;
        }
        anim_snap[i] = AnimSnapEntry{anim, s, cached, anim->a};
    });
    if (n < 0) return;
    anim_snap_count = n;
    ++anim_snap_generation;
}

namespace {
void step_record(Animation* anim, float dt) {
    Shape* s = anim->target;
    if (s != nullptr && bits_test(s->flags, SHAPE_CANCEL_ANIMS)) {
        finish(anim, true);
        retire(anim);
        return;
    }
    if (wants_early_end(anim)) {
        finish(anim, false, true);
        retire(anim);
        return;
    }

    const float duration = anim->duration;
    const float elapsed = anim->elapsed;
    float step = dt;
    if (duration > 0.0f && dt + elapsed > duration) step = duration - elapsed;
    // A duration of 0, or one that is not a number, runs for exactly one step.
    const bool once = !(duration > 0.0f || duration < 0.0f);

    if (anim->type == ANIM_ZOOM) {
        step_zoom(anim);
    } else if (s != nullptr) {
        switch (anim->type) {
            case ANIM_MOVE: step_move(anim->a, s, step, once, anim->leads != 0); break;
            case ANIM_MOVE_TO: step_move_to(anim, s, step, once); break;
            case ANIM_MOVE_CIRCLE: step_circle(anim, s, step); break;
            case ANIM_PENDULUM: step_pendulum(anim->a, s, step); break;
            case ANIM_GRAVITY: step_gravity(anim->a, s, step); break;
            case ANIM_ROTATE: step_rotate(anim->a, s, step, once); break;
            case ANIM_FORCE: step_force(anim->a, s); break;
            default: break;
        }
    }

    bool ends = once;
    if (duration > 0.0f) {
        const float now = elapsed + step;
        anim->elapsed = now;
        ends = now >= duration;
    }
    if (!ends) return;
    anim_complete(anim);
    anim_finish(anim);
    retire(anim);
}

}  // namespace

void anim_step(Animation* anim, float dt) {
    prefetch_ahead(anim);
    step_record(anim, dt);
}
