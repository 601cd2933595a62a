// The script's collision queries (Kelvane.shapes_at, shapes_in, Shape#touching,
// Shape#overlaps?), the collision shape of a shape and the switch for contact
// events. Script thread only.
//
// A query is answered from the snapshot of the last tick (scene/query.h):
// when a tick has passed since the snapshot was built, the script asks the
// rendering thread for a fresh one and waits for it without the interpreter
// lock. Answers come back as record serials and go through the liveness map,
// so a shape the collector is about to free is never handed out.
#include <ruby.h>

#include <cstdint>

#include "binding/functions.h"
#include "binding/object_registry.h"
#include "binding/ruby_util.h"
#include "binding/without_lock.h"
#include "core/atomic_word.h"
#include "core/platform.h"
#include "render/mainthread.h"
#include "scene/collision_geom.h"
#include "scene/event.h"
#include "scene/physics.h"
#include "scene/query.h"
#include "scene/shape.h"

namespace {
uint64_t serials[SHAPE_LIST_CAPACITY];
uint32_t wait_cancelled = 0;
ID id_box, id_circle, id_rotated;

// A snapshot takes one tick, which a slow first frame (a software renderer
// compiling its shaders) can stretch to seconds; a renderer that answers in
// none of these is stuck, and the query raises rather than answer from an
// old scene.
constexpr uint32_t SNAPSHOT_WAIT_MS = 20000;

struct SnapshotWait {
    uint32_t ticket;
    uint32_t started_ms;
};

// Without the interpreter lock.
void wait_for_snapshot(const SnapshotWait* wait) {
    while (!query_answered(wait->ticket) && ld(wait_cancelled) == 0 && !mainthread_loop_ended() &&
           kv_system_clock_ms() - wait->started_ms < SNAPSHOT_WAIT_MS)
        kv_sleep_us(100);
}

void cancel_wait(void*) { st(wait_cancelled, 1u); }

// Holds no C++ object: rb_thread_check_ints may raise out of it.
void refresh_snapshot(const char* what) {
    kv_guard([what] {
        kv_require_started(what);
        return Qnil;
    });
    // Without ticks to come the last copy stands (a start that returned
    // before the window opened still has its first tick ahead).
    if (query_current() || mainthread_loop_ended()) return;
    SnapshotWait wait{query_request(), kv_system_clock_ms()};
    KvError unexpected;
    for (;;) {
        st(wait_cancelled, 0u);
        kv_without_lock(KvInterrupts::around, {cancel_wait, nullptr}, &unexpected, [&wait] { wait_for_snapshot(&wait); });
        if (query_answered(wait.ticket)) return;
        rb_thread_check_ints();
        // A window that went away leaves the last scene it had.
        if (mainthread_loop_ended()) return;
        if (kv_system_clock_ms() - wait.started_ms >= SNAPSHOT_WAIT_MS)
            rb_raise(kv_eRuntimeError, "kelvane: %s: the rendering thread gave no copy of the scene within %u seconds",
                     what, SNAPSHOT_WAIT_MS / 1000u);
    }
}

// The live, shown objects of the first n serials, in order. The serials are
// copied into the array first: a lookup may let another thread run a query.
VALUE objects_of(int32_t n, const Shape* skip = nullptr) {
    VALUE out = rb_ary_new_capa(n);
    for (int32_t i = 0; i < n; ++i) rb_ary_push(out, ULL2NUM(serials[i]));
    long kept = 0;
    for (long i = 0; i < n; ++i) {
        VALUE object = kv_registry_lookup_serial(NUM2ULL(RARRAY_AREF(out, i)));
        if (NIL_P(object)) continue;
        const Shape* record = kv_shape_of(object, true);
        // Hidden or removed since the tick.
        if (record == nullptr || record == skip || bits_test(record->flags, SHAPE_HIDDEN)) continue;
        RARRAY_ASET(out, kept++, object);
    }
    rb_ary_resize(out, kept);
    return out;
}

double coordinate(VALUE v) { return rb_num2dbl(v); }

VALUE shapes_at(VALUE, VALUE x, VALUE y) {
    const double px = coordinate(x), py = coordinate(y);
    refresh_snapshot("Kelvane.shapes_at");
    const int32_t n = query_at(px, py, serials, SHAPE_LIST_CAPACITY);
    return objects_of(n);
}

VALUE shapes_in(VALUE, VALUE x, VALUE y, VALUE w, VALUE h) {
    const double px = coordinate(x), py = coordinate(y), pw = coordinate(w), ph = coordinate(h);
    refresh_snapshot("Kelvane.shapes_in");
    const int32_t n = query_in(px, py, pw, ph, serials, SHAPE_LIST_CAPACITY);
    return objects_of(n);
}

VALUE shape_touching(VALUE self) {
    const Shape* shape = kv_shape_of(self);
    refresh_snapshot("Shape#touching");
    if (bits_test(shape->flags, SHAPE_HIDDEN)) return rb_ary_new();
    const int32_t n = query_touching(shape->serial, serials, SHAPE_LIST_CAPACITY);
    return n < 0 ? rb_ary_new() : objects_of(n, shape);
}

VALUE shape_overlaps(VALUE self, VALUE other) {
    const Shape* a = kv_shape_of(self);
    const Shape* b = kv_shape_of(other);
    refresh_snapshot("Shape#overlaps?");
    if (a == b || bits_test(a->flags, SHAPE_HIDDEN) || bits_test(b->flags, SHAPE_HIDDEN)) return Qfalse;
    return query_overlaps(a->serial, b->serial) == 1 ? Qtrue : Qfalse;
}

VALUE shape_set_collision_shape(VALUE self, VALUE value) {
    Shape* shape = kv_shape_for_write(self);
    const ID id = SYMBOL_P(value) ? SYM2ID(value) : 0;
    uint32_t chosen = COLLISION_BOX;
    if (id == id_circle) {
        chosen = COLLISION_CIRCLE;
    } else if (id == id_rotated) {
        chosen = COLLISION_ROTATED;
    } else if (id != id_box) {
        VALUE shown = rb_inspect(value);
        KvError err;
        kv_format_error(&err, KV_ERR_ARGUMENT, "kelvane", __LINE__,
                        "Invalid collision shape %s (must be :box, :circle or :rotated)", StringValueCStr(shown));
        kv_raise_error(err);
    }
    if (chosen != COLLISION_BOX) geom_note_collision_shape();
    st(shape->collision_shape, chosen);
    return value;
}

VALUE shape_collision_shape(VALUE self) {
    const Shape* shape = kv_shape_of(self);
    switch (ld(shape->collision_shape)) {
        case COLLISION_CIRCLE: return ID2SYM(id_circle);
        case COLLISION_ROTATED: return ID2SYM(id_rotated);
        default: return ID2SYM(id_box);
    }
}

VALUE set_contact_events(VALUE, VALUE on) {
    phys_set_contact_events(RTEST(on));
    return on;
}

VALUE contact_events(VALUE) { return phys_contact_events() ? Qtrue : Qfalse; }
}  // namespace

void kv_init_collisions(VALUE module) {
    VALUE shape_class = kv_shape_class;
    id_box = rb_intern("box");
    id_circle = rb_intern("circle");
    id_rotated = rb_intern("rotated");
    rb_define_module_function(module, "shapes_at", RUBY_METHOD_FUNC(shapes_at), 2);
    rb_define_module_function(module, "shapes_in", RUBY_METHOD_FUNC(shapes_in), 4);
    rb_define_module_function(module, "contact_events=", RUBY_METHOD_FUNC(set_contact_events), 1);
    rb_define_module_function(module, "contact_events?", RUBY_METHOD_FUNC(contact_events), 0);
    rb_define_method(shape_class, "touching", RUBY_METHOD_FUNC(shape_touching), 0);
    rb_define_method(shape_class, "overlaps?", RUBY_METHOD_FUNC(shape_overlaps), 1);
    rb_define_method(shape_class, "collision_shape=", RUBY_METHOD_FUNC(shape_set_collision_shape), 1);
    rb_define_method(shape_class, "collision_shape", RUBY_METHOD_FUNC(shape_collision_shape), 0);
    static const KvConstant constants[] = {
        {"EVENT_CONTACT_BEGIN", EVENT_CONTACT_BEGIN},
        {"EVENT_CONTACT_END", EVENT_CONTACT_END},
    };
    kv_define_constants(module, constants);
}
