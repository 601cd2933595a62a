// Animation pool, the per-tick snapshot of active animations and the step.
// Creation on the script thread; snapshot, step and finish on the rendering thread.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/queue.h"
#include "scene/shape.h"

enum : int32_t {
    ANIM_MOVE = 1,
    ANIM_MOVE_TO = 2,
    ANIM_MOVE_CIRCLE = 3,
    ANIM_PENDULUM = 4,
    ANIM_GRAVITY = 6,
    ANIM_ROTATE = 7,
    ANIM_FORCE = 9,
    ANIM_ZOOM = 10,
    // Snapshot entries only: a move that is not its target's first velocity
    // step (see anim_snapshot).
    ANIM_MOVE_ADDED = 101,
};

constexpr int32_t ANIM_POOL_SIZE = 524288;

struct Vec3f {
    float x, y, z;
};

// Bits of Animation::early.
enum : uint32_t {
    ANIM_LIVE = 0x1u,              // activated and not yet retired
    ANIM_CANCEL_REQUESTED = 0x2u,  // the next step ends it
};

struct Animation {
    QueueItem link;
    int32_t id;
    uint32_t early;        // ANIM_* bits, changed with bits_set / st
    Shape* target;
    float duration;
    float elapsed;
    int32_t type;
    Vec3f a, b, c, d;
    uint32_t stop_mark;    // the target's anim_stops when made: a later stop ends it
    // 1 when the step takes back the target's velocity: the target's first
    // velocity step (move, move_to) in the snapshot, or a record not yet in one.
    int32_t leads;
};

struct AnimSnapEntry {
    Animation* anim;
    Shape* target;
    // For an endless animation whose step changes nothing in its record
    // (move, force, rotate, gravity, pendulum on a target), its type and its
    // constant parameters, so that the step need not read the record: the
    // type, or 0 when the step must go through the record.
    int32_t cached_type;
    Vec3f a;
};

extern Queue anim_start;
extern Queue anim_end;
extern AnimSnapEntry anim_snap[ANIM_POOL_SIZE];
extern int32_t anim_snap_count;
extern uint32_t anim_snap_changes;
// Bumped by every rebuild of anim_snap, so the physics knows when the set of
// animated shapes it derived from the snapshot is stale.
extern uint64_t anim_snap_generation;

// Fills the pool once; later calls return 0 and change nothing.
int anim_init();
bool anim_ready();
Animation* anim_new(Shape* target, int32_t type, float duration);
// Gives out the next id without a record, for a call refused at a point
// where it would have held one (the id is spent, as a taken record's is).
void anim_spend_id();
int anim_activate(Animation* anim);
void anim_abort(Animation* anim);
// Activates a filled record and returns its id; when the start queue refuses
// it, the record goes back to the pool and the call throws, with the short
// text the script functions give or the animation module's text with the
// queue's count.
enum AnimStartFullText : int32_t { START_FULL_SHORT = 0, START_FULL_WITH_COUNT = 1 };
int32_t anim_activate_or_throw(Animation* anim, AnimStartFullText text);
int32_t anim_new_move(Shape* target, int32_t type, float x, float y, float z, float duration);
int32_t anim_new_rotate(Shape* target, float x, float y, float z, float duration);
// Ends the record's hold on its target: the target's count drops when the
// tick's integration has finished with it (anim_release_targets).
void anim_finish(Animation* anim);
// Lowers the counts of the targets whose animations ended since the last
// call; the integration calls it last, anim_snapshot first. Rendering thread.
void anim_release_targets();
void anim_complete(Animation* anim);
void anim_snapshot();
void anim_step(Animation* anim, float dt);

// Script thread. Ends the running animation with this id at its next step,
// without a completion event; false when no such animation is running.
bool anim_cancel(int32_t id);
// Ends every animation made for the shape so far, the same way; animations
// made after the call run normally.
void anim_stop_target(Shape* target);

// value when it is finite, otherwise fallback: the guard that keeps infinite
// and undefined results out of shape fields and the camera.
inline float finite_or(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

// Asks for the cache lines of a shape's simulated fields (flags to pos) ahead
// of their use: the passes over scattered shape records are bound by memory
// latency, not arithmetic.
inline void anim_prefetch_shape(const Shape* s) {
    const char* p = reinterpret_cast<const char*>(s);
    __builtin_prefetch(p + offsetof(Shape, flags), 1);
    __builtin_prefetch(p + offsetof(Shape, vel), 1);
    __builtin_prefetch(p + offsetof(Shape, pos) + sizeof s->pos - 1, 1);
}
