// Kelvane.read_event and Kelvane.set_timer: the script's side of the event
// queue and of the timers. Script thread only.
#include <cmath>
#include <cstdint>

#include "binding/functions.h"
#include "binding/object_registry.h"
#include "binding/ruby_util.h"
#include "core/atomic_word.h"
#include "render/mainthread.h"
#include "scene/event.h"
#include "scene/query.h"
#include "scene/shape.h"
#include "scene/timer.h"

namespace {
[[noreturn]] void raise_invalid_array(int line) {
    KvError err;
    kv_format_error(&err, KV_ERR_TYPE, "event", line, "Invalid object 'nil or not an array' to read_event");
    kv_raise_error(err);
}

[[noreturn]] void raise_nan_interval(int line) {
    KvError err;
    kv_format_error(&err, KV_ERR_ARGUMENT, "event", line, "Invalid interval NaN for set_timer");
    kv_raise_error(err);
}

struct CollisionLookup {
    const Event* event;
    VALUE a, b;
};

// The objects of a collision's two records. The lookup calls into the
// interpreter, where an exception from another thread or a signal trap may
// be raised; it runs under rb_protect so that the event still goes back to
// the pool (a lost record is never found again, and it keeps both shape
// records allocated).
VALUE lookup_collision(VALUE arg) {
    auto* lookup = reinterpret_cast<CollisionLookup*>(arg);
    lookup->a = kv_registry_lookup(lookup->event->p[0].shape);
    lookup->b = NIL_P(lookup->a) ? Qnil : kv_registry_lookup(lookup->event->p[1].shape);
    return Qnil;
}

VALUE kv_read_event(VALUE, VALUE array) {
    if (!RB_TYPE_P(array, T_ARRAY)) raise_invalid_array(__LINE__);
    // Cleared before an event is taken, so a frozen array raises without
    // losing one.
    rb_ary_clear(array);
    // A process made by fork has no window: no event is ever its own.
    if (!events_ready() || mainthread_in_other_process()) return Qfalse;
    for (;;) {
        Event* event = event_next();
        if (event == nullptr) return Qfalse;
        if (event_names_shapes(event->type)) {
            // The records stay allocated while the event holds their
            // references; their objects may already be unreachable, and
            // such an event is dropped, never delivered.
            CollisionLookup lookup{event, Qnil, Qnil};
            const int32_t type = event->type;
            // A shape removed since the collision takes part in no more; the
            // end of a contact is still told, as long as both objects live.
            const bool removed = type != EVENT_CONTACT_END &&
                                 (bits_test(event->p[0].shape->flags, SHAPE_RELEASED) ||
                                  bits_test(event->p[1].shape->flags, SHAPE_RELEASED));
            if (removed) {
                event_discard(event);
                continue;
            }
            int state = 0;
            rb_protect(lookup_collision, reinterpret_cast<VALUE>(&lookup), &state);
            event_discard(event);
            if (state != 0) rb_jump_tag(state);
            if (NIL_P(lookup.a) || NIL_P(lookup.b)) continue;
            VALUE items[3] = {INT2FIX(type), lookup.a, lookup.b};
            rb_ary_cat(array, items, 3);
            query_invalidate();
            return Qtrue;
        }
        // Copied out and returned to the pool first: nothing below can
        // leave the record behind.
        const int32_t type = event->type;
        const int32_t p0 = event->p[0].i, p1 = event->p[1].i, p2 = event->p[2].i, p3 = event->p[3].i;
        event_release(event);
        // Queries after an event see at least the tick that posted it.
        query_invalidate();
        VALUE items[5] = {INT2FIX(type), INT2FIX(p0), INT2FIX(p1), INT2FIX(p2), INT2FIX(p3)};
        switch (type) {
            case EVENT_KEYBOARD:
            case EVENT_KEY_RELEASE:
            case EVENT_TEXT_INPUT:
            case EVENT_KEYBOARD_LETTER: rb_ary_cat(array, items, 5); return Qtrue;
            case EVENT_MOUSE_BUTTON_UP:
            case EVENT_MOUSE_BUTTON_DOWN:
            case EVENT_MOUSE_ACTIVE:
            case EVENT_MOUSE_PASSIVE: rb_ary_cat(array, items, 4); return Qtrue;
            case EVENT_GAMEPAD_DOWN:
            case EVENT_GAMEPAD_UP: rb_ary_cat(array, items, 3); return Qtrue;
            case EVENT_GAMEPAD_ADDED:
            case EVENT_GAMEPAD_REMOVED:
            case EVENT_ANIM_COMPLETE:
            case EVENT_TIMER:
            case EVENT_SOUND_END: rb_ary_cat(array, items, 2); return Qtrue;
            default: break;  // no other type is ever posted
        }
    }
}

VALUE kv_set_timer(VALUE, VALUE interval, VALUE count) {
    // count first: with both arguments bad, its error is the one raised.
    int32_t repeat = NUM2INT(count);
    double seconds = rb_num2dbl(interval);
    // A NaN due time compares false both ways: the timer would fire at every
    // firing slot of every tick and starve the others.
    if (std::isnan(seconds)) raise_nan_interval(__LINE__);
    return INT2FIX(timer_add(static_cast<float>(seconds), repeat));
}
}  // namespace

void kv_init_events(VALUE module) {
    rb_define_module_function(module, "read_event", RUBY_METHOD_FUNC(kv_read_event), 1);
    rb_define_module_function(module, "set_timer", RUBY_METHOD_FUNC(kv_set_timer), 2);
    static const KvConstant constants[] = {
        {"EVENT_KEYBOARD", EVENT_KEYBOARD},
        {"EVENT_KEYBOARD_LETTER", EVENT_KEYBOARD_LETTER},
        {"EVENT_MOUSE_BUTTON_UP", EVENT_MOUSE_BUTTON_UP},
        {"EVENT_MOUSE_BUTTON_DOWN", EVENT_MOUSE_BUTTON_DOWN},
        {"EVENT_MOUSE_ACTIVE", EVENT_MOUSE_ACTIVE},
        {"EVENT_MOUSE_PASSIVE", EVENT_MOUSE_PASSIVE},
        {"EVENT_ANIM_COMPLETE", EVENT_ANIM_COMPLETE},
        {"EVENT_COLLISION", EVENT_COLLISION},
        {"EVENT_APPLICATION", EVENT_APPLICATION},
        {"EVENT_TIMER", EVENT_TIMER},
    };
    kv_define_constants(module, constants);
}
