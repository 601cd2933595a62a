// The script's animation methods on Shape (inherited by Sprite) and
// Kelvane.zoom: argument conversion in a fixed order, then an animation
// record taken from the pool, filled and handed to the rendering thread.
// Script thread only.
//
// Once a record is taken, a failing conversion must give it back before the
// exception leaves: such conversions run under rb_protect and the record goes
// back through anim_abort before the interpreter's exception is re-raised.
#include <cmath>

#include "binding/functions.h"
#include "binding/ruby_util.h"
#include "core/atomic_word.h"
#include "render/view_state.h"
#include "scene/animation.h"
#include "scene/shape.h"

namespace {

[[noreturn]] void raise_argument_error(int line, const char* text) {
    KvError err;
    kv_format_error(&err, KV_ERR_ARGUMENT, "kelvane", line, "%s", text);
    kv_raise_error(err);
}

void require_started(const char* what) {
    kv_guard([&] {
        kv_require_started(what);
        return Qnil;
    });
}

// The array behind a vector argument (the interpreter's implicit conversion),
// or nil when it does not convert or holds fewer than two elements.
VALUE vector_or_nil(VALUE value) {
    VALUE ary = rb_check_array_type(value);
    if (NIL_P(ary) || RARRAY_LEN(ary) < 2) return Qnil;
    return ary;
}

float element(VALUE ary, long index) { return kv_num2flt(rb_ary_entry(ary, index)); }

// z is the third element when there is one, else 0.
float element_z(VALUE ary) { return RARRAY_LEN(ary) > 2 ? element(ary, 2) : 0.0f; }

// Runs fill(args), conversions that may raise the interpreter's errors, for a
// record already taken. On an exception the record goes back to the pool and
// the exception continues.
template <class Args>
void fill_or_abort(Animation* anim, VALUE (*fill)(VALUE), Args* args) {
    int state = 0;
    rb_protect(fill, reinterpret_cast<VALUE>(args), &state);
    if (state != 0) {
        anim_abort(anim);
        rb_jump_tag(state);
    }
}

// Posts a record filled by one of the methods, with the short queue message.
VALUE activate(Animation* anim) {
    const int32_t id = anim->id;
    if (anim_activate(anim) != 0) {
        anim_abort(anim);
        KV_THROW(KV_ERR_RUNTIME, "kelvane", "Animation start queue is full");
    }
    return INT2NUM(id);
}

VALUE move_common(int argc, VALUE* argv, VALUE self, int32_t type) {
    VALUE vector, duration_value;
    rb_scan_args(argc, argv, "20", &vector, &duration_value);
    Shape* shape = kv_shape_for_write(self);
    const bool to = type == ANIM_MOVE_TO;
    require_started(to ? "Shape#move_to" : "Shape#move");
    VALUE ary = vector_or_nil(vector);
    if (NIL_P(ary)) {
        raise_argument_error(__LINE__, to ? "First parameter to Shape.move_to must be an array of length 2 or more"
                                          : "First parameter to Shape.move must be an array of length 2 or more");
    }
    const float z = element_z(ary);
    const float duration = kv_num2flt(duration_value);
    const float y = element(ary, 1);
    const float x = element(ary, 0);
    return kv_guard([&] { return INT2NUM(anim_new_move(shape, type, x, y, z, duration)); });
}

struct CircleArgs {
    Animation* anim;
    VALUE centre, radius, angle, period;
    bool centre_ok;
};

VALUE fill_circle(VALUE arg) {
    auto* args = reinterpret_cast<CircleArgs*>(arg);
    VALUE ary = vector_or_nil(args->centre);
    if (NIL_P(ary)) return Qnil;
    args->centre_ok = true;
    Animation* anim = args->anim;
    anim->a.x = kv_num2flt(args->angle);
    anim->a.y = kv_num2flt(args->period);
    anim->a.z = kv_num2flt(args->radius);
    anim->b.x = element(ary, 0);
    anim->b.y = element(ary, 1);
    anim->b.z = element_z(ary);
    return Qnil;
}

struct PendulumArgs {
    Animation* anim;
    VALUE x, y, p3, p5, p6;
};

VALUE fill_pendulum(VALUE arg) {
    auto* args = reinterpret_cast<PendulumArgs*>(arg);
    Animation* anim = args->anim;
    anim->a.x = kv_num2flt(args->x);
    anim->a.y = kv_num2flt(args->y);
    anim->b.x = kv_num2flt(args->p3);
    anim->b.y = kv_num2flt(args->p5);
    anim->b.z = kv_num2flt(args->p6);
    return Qnil;
}

// gravity and apply_force: a = (x, y, z), converted in this order.
struct VectorArgs {
    Animation* anim;
    VALUE x, y, z;
};

VALUE fill_vector(VALUE arg) {
    auto* args = reinterpret_cast<VectorArgs*>(arg);
    Animation* anim = args->anim;
    anim->a.x = kv_num2flt(args->x);
    anim->a.y = kv_num2flt(args->y);
    anim->a.z = kv_num2flt(args->z);
    return Qnil;
}

struct ZoomArgs {
    Animation* anim;
    VALUE x, y, scale;
};

VALUE fill_zoom(VALUE arg) {
    auto* args = reinterpret_cast<ZoomArgs*>(arg);
    Animation* anim = args->anim;
    float now[3];
    view_get_translation(now);
    anim->c = {now[0], now[1], now[2]};
    const float x = kv_num2flt(args->x);
    const float y = kv_num2flt(args->y);
    anim->d = {x, y, 0.0f};
    view_get_scale(now);
    anim->a = {now[0], now[1], now[2]};
    const float s = kv_num2flt(args->scale);
    // The target's z is 0, not 1.
    anim->b = {s, s, 0.0f};
    return Qnil;
}

// Takes a record for a vector-parameter type and fills it under protection.
VALUE new_vector_animation(Shape* shape, int32_t type, float duration, VALUE x, VALUE y, VALUE z) {
    return kv_guard([&] {
        Animation* anim = anim_new(shape, type, duration);
        VectorArgs args{anim, x, y, z};
        fill_or_abort(anim, fill_vector, &args);
        return activate(anim);
    });
}
}  // namespace

VALUE kv_shape_move(int argc, VALUE* argv, VALUE self) { return move_common(argc, argv, self, ANIM_MOVE); }

VALUE kv_shape_move_to(int argc, VALUE* argv, VALUE self) {
    return move_common(argc, argv, self, ANIM_MOVE_TO);
}

VALUE kv_shape_move_circle(int argc, VALUE* argv, VALUE self) {
    VALUE centre, radius, angle, period, duration_value;
    rb_scan_args(argc, argv, "50", &centre, &radius, &angle, &period, &duration_value);
    Shape* shape = kv_shape_for_write(self);
    require_started("Shape#move_circle");
    const float duration = kv_num2flt(duration_value);
    return kv_guard([&] {
        Animation* anim = anim_new(shape, ANIM_MOVE_CIRCLE, duration);
        CircleArgs args{anim, centre, radius, angle, period, false};
        fill_or_abort(anim, fill_circle, &args);
        if (!args.centre_ok) {
            anim_abort(anim);
            KV_THROW(KV_ERR_ARGUMENT, "kelvane", "First parameter to move_circle must be an array of length 2 or more");
        }
        return activate(anim);
    });
}

VALUE kv_shape_rotate(int argc, VALUE* argv, VALUE self) {
    VALUE first, second, third, fourth;
    rb_scan_args(argc, argv, "22", &first, &second, &third, &fourth);
    Shape* shape = kv_shape_for_write(self);
    require_started("Shape#rotate");
    float x = 0.0f, y = 0.0f, z, duration;
    if (argc == 2) {
        duration = kv_num2flt(second);
        z = kv_num2flt(first);
    } else {
        // With three arguments the missing duration is nil and fails to
        // convert here, before any record is taken.
        duration = kv_num2flt(fourth);
        z = kv_num2flt(third);
        y = kv_num2flt(second);
        x = kv_num2flt(first);
    }
    return kv_guard([&] {
        anim_new_rotate(shape, x, y, z, duration);
        return Qnil;
    });
}

VALUE kv_shape_pendulum(VALUE self, VALUE x, VALUE y, VALUE p3, VALUE, VALUE p5, VALUE p6,
                                       VALUE duration_value) {
    Shape* shape = kv_shape_for_write(self);
    require_started("Shape#pendulum");
    const float duration = kv_num2flt(duration_value);
    return kv_guard([&] {
        Animation* anim = anim_new(shape, ANIM_PENDULUM, duration);
        PendulumArgs args{anim, x, y, p3, p5, p6};
        fill_or_abort(anim, fill_pendulum, &args);
        return activate(anim);
    });
}

VALUE kv_shape_gravity(int argc, VALUE* argv, VALUE self) {
    VALUE gx, gy, gz, mass_value, duration_value;
    rb_scan_args(argc, argv, "50", &gx, &gy, &gz, &mass_value, &duration_value);
    Shape* shape = kv_shape_for_write(self);
    require_started("Shape#gravity");
    const double mass = rb_num2dbl(mass_value);
    // A zero, negative or endless mass has no usable inverse: refuse it
    // before anything changes.
    kv_guard([&] {
        if (!(mass > 0.0) || !std::isfinite(mass))
            KV_THROW(KV_ERR_ARGUMENT, "kelvane", "Invalid mass for gravity: %g (must be a finite number above 0)", mass);
        const float inv_mass = static_cast<float>(1.0 / mass + 0.00001);
        if (!std::isfinite(inv_mass))
            KV_THROW(KV_ERR_ARGUMENT, "kelvane", "Invalid mass for gravity: %g (too small: its inverse overflows)", mass);
        st(shape->inv_mass, inv_mass);
        return Qnil;
    });
    const float duration = kv_num2flt(duration_value);
    return new_vector_animation(shape, ANIM_GRAVITY, duration, gx, gy, gz);
}

VALUE kv_shape_simulate(VALUE self, VALUE time, VALUE steps) {
    kv_shape_of(self);
    NUM2INT(steps);
    rb_num2dbl(time);
    return INT2FIX(0);
}

VALUE kv_shape_apply_force(VALUE self, VALUE fx, VALUE fy, VALUE fz, VALUE duration_value) {
    Shape* shape = kv_shape_for_write(self);
    require_started("Shape#apply_force");
    const float duration = kv_num2flt(duration_value);
    return new_vector_animation(shape, ANIM_FORCE, duration, fx, fy, fz);
}

VALUE kv_zoom(VALUE, VALUE x, VALUE y, VALUE scale, VALUE duration_value) {
    require_started("Kelvane.zoom");
    const float duration = kv_num2flt(duration_value);
    return kv_guard([&] {
        Animation* anim = anim_new(nullptr, ANIM_ZOOM, duration);
        ZoomArgs args{anim, x, y, scale};
        fill_or_abort(anim, fill_zoom, &args);
        return activate(anim);
    });
}
