// The script's animation methods on Shape (inherited by Sprite) and
// Kelvane.zoom: argument conversion in a fixed order, then an animation
// record taken from the pool, filled and handed to the rendering thread.
// Script thread only.
//
// Every argument is converted before a record is taken from the pool, so
// nothing can leave between the two (an exception, a Fiber switched away
// inside a conversion and never resumed).
#include <cmath>

#include "binding/functions.h"
#include "binding/ruby_util.h"
#include "core/atomic_word.h"
#include "scene/animation.h"
#include "scene/shape.h"
#include "scene/view_state.h"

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

// Posts a record filled by one of the methods, with the short queue message.
VALUE activate(Animation* anim) {
    return INT2NUM(anim_activate_or_throw(anim, START_FULL_SHORT));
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

// Every argument is converted before a record is taken: a conversion that
// raises, or never returns (a Fiber that yields inside to_f), leaves the pool
// as it was.
struct Converted {
    Vec3f a, b, c, d;
};

void zoom_arguments(VALUE x, VALUE y, VALUE scale, Converted* out) {
    float now[3];
    view_get_translation(now);
    out->c = {now[0], now[1], now[2]};
    const float fx = kv_num2flt(x);
    const float fy = kv_num2flt(y);
    // A perspective view keeps its depth: its camera's z stays as it is.
    const bool perspective = ld(view.projection) == PROJ_PERSPECTIVE;
    out->d = {fx, fy, perspective ? now[2] : 0.0f};
    view_get_scale(now);
    out->a = {now[0], now[1], now[2]};
    const float s = kv_num2flt(scale);
    // The target's z is 0, not 1 (an orthographic view draws every depth);
    // a perspective view keeps its z scale.
    out->b = {s, s, perspective ? now[2] : 0.0f};
}

// Takes a record, gives it the converted parameters and posts it.
VALUE new_animation(Shape* shape, int32_t type, float duration, const Converted& values) {
    return kv_guard([&] {
        Animation* anim = anim_new(shape, type, duration);
        anim->a = values.a;
        anim->b = values.b;
        anim->c = values.c;
        anim->d = values.d;
        return activate(anim);
    });
}

// gravity and apply_force: a = (x, y, z), converted in this order.
VALUE new_vector_animation(Shape* shape, int32_t type, float duration, VALUE x, VALUE y, VALUE z) {
    Converted values{};
    values.a.x = kv_num2flt(x);
    values.a.y = kv_num2flt(y);
    values.a.z = kv_num2flt(z);
    return new_animation(shape, type, duration, values);
}

VALUE kv_shape_move(int argc, VALUE* argv, VALUE self) { return move_common(argc, argv, self, ANIM_MOVE); }

VALUE kv_shape_move_to(int argc, VALUE* argv, VALUE self) {
    return move_common(argc, argv, self, ANIM_MOVE_TO);
}

struct CircleArguments {
    VALUE centre, radius, angle, period;
    Converted values;
};

VALUE convert_circle(VALUE data) {
    auto* args = reinterpret_cast<CircleArguments*>(data);
    VALUE ary = vector_or_nil(args->centre);
    if (NIL_P(ary)) raise_argument_error(__LINE__, "First parameter to move_circle must be an array of length 2 or more");
    args->values.a.x = kv_num2flt(args->angle);
    args->values.a.y = kv_num2flt(args->period);
    args->values.a.z = kv_num2flt(args->radius);
    args->values.b.x = element(ary, 0);
    args->values.b.y = element(ary, 1);
    args->values.b.z = element_z(ary);
    return Qnil;
}

VALUE kv_shape_move_circle(int argc, VALUE* argv, VALUE self) {
    VALUE centre, radius, angle, period, duration_value;
    rb_scan_args(argc, argv, "50", &centre, &radius, &angle, &period, &duration_value);
    Shape* shape = kv_shape_for_write(self);
    require_started("Shape#move_circle");
    const float duration = kv_num2flt(duration_value);
    // The record (and its id) belongs to the call from here on: a centre,
    // angle, period or radius that is refused spends the id, though the
    // conversions run before any record is taken.
    CircleArguments args{centre, radius, angle, period, {}};
    int state = 0;
    rb_protect(convert_circle, reinterpret_cast<VALUE>(&args), &state);
    if (state != 0) {
        anim_spend_id();
        rb_jump_tag(state);
    }
    return new_animation(shape, ANIM_MOVE_CIRCLE, duration, args.values);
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
    Converted values{};
    values.a.x = kv_num2flt(x);
    values.a.y = kv_num2flt(y);
    values.b.x = kv_num2flt(p3);
    values.b.y = kv_num2flt(p5);
    values.b.z = kv_num2flt(p6);
    return new_animation(shape, ANIM_PENDULUM, duration, values);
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
    Converted values{};
    zoom_arguments(x, y, scale, &values);
    return new_animation(nullptr, ANIM_ZOOM, duration, values);
}
}  // namespace

void kv_init_animations(VALUE module) {
    rb_define_module_function(module, "zoom", RUBY_METHOD_FUNC(kv_zoom), 4);
    VALUE s = kv_shape_class;
    rb_define_method(s, "move", RUBY_METHOD_FUNC(kv_shape_move), -1);
    rb_define_method(s, "move_to", RUBY_METHOD_FUNC(kv_shape_move_to), -1);
    rb_define_method(s, "move_circle", RUBY_METHOD_FUNC(kv_shape_move_circle), -1);
    rb_define_method(s, "rotate", RUBY_METHOD_FUNC(kv_shape_rotate), -1);
    rb_define_method(s, "pendulum", RUBY_METHOD_FUNC(kv_shape_pendulum), 7);
    rb_define_method(s, "gravity", RUBY_METHOD_FUNC(kv_shape_gravity), -1);
    rb_define_method(s, "simulate", RUBY_METHOD_FUNC(kv_shape_simulate), 2);
    rb_define_method(s, "apply_force", RUBY_METHOD_FUNC(kv_shape_apply_force), 4);
}
