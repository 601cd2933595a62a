// Instance methods of Shape (inherited by Sprite) that read and write one
// record's fields: position, velocity, vertices, normals, colours,
// visibility, collisions, label and blend factors. They need no shape list,
// so they work on listed and unlisted records alike, also before `start`.
// The rendering thread reads these fields meanwhile: every shared word is
// written through st/bits_* (see core/atomic_word.h).
// Script thread only.
#include "binding/functions.h"
#include "binding/ruby_util.h"
#include "core/atomic_word.h"
#include "core/error.h"
#include "scene/shape.h"

namespace {
// Resolves the receiver first, through kv_shape_of to read or kv_shape_for_write to change, then
// converts the arguments and stores them in the record. The component accessors only fix a vector
// and an index for the shared helpers, and the vertex and normal writers meet in write_vertex.
// Failed conversions raise straight from the interpreter, while the vertex, colour and label
// writes run inside kv_guard, which turns a KvError into an exception. kv_shape_class has to exist
// before kv_init_shape_methods attaches the methods.
enum Vector { POS, VEL };

// Gives the record's own array, not a copy, so callers can store into it. No index is checked:
// callers stay within 0 to 2, for x, y and z.
float* vector_of(Shape* shape, Vector which) { return which == POS ? shape->pos : shape->vel; }

// Widens single precision to a Ruby Float, so a value may not read back as written: 0.1 stored
// through pos_x= comes back as 0.10000000149011612.
VALUE get_component(VALUE self, Vector which, int i) {
    return DBL2NUM(static_cast<double>(ld(vector_of(kv_shape_of(self), which)[i])));
}

VALUE set_component(VALUE self, Vector which, int i, VALUE v) {
    Shape* shape = kv_shape_for_write(self);
    float value = kv_num2flt(v);
    st(vector_of(shape, which)[i], value);
    return Qnil;
}

// pos= and vel=: a value that is no array changes nothing and answers false;
// each component is stored as soon as it is converted.
VALUE set_vector(VALUE self, Vector which, VALUE value) {
    Shape* shape = kv_shape_for_write(self);
    VALUE ary = rb_check_array_type(value);
    // An object with to_ary passes as an array too. Ruby drops a setter's result in a plain
    // assignment, so a script sees this false only through send.
    if (NIL_P(ary)) return Qfalse;
    long length = RARRAY_LEN(ary);
    // [5, 6] sets x and y and leaves z, a fourth element is ignored, and [] changes nothing yet
    // answers true. With [1, "a"] the second conversion raises after x has become 1.
    for (long i = 0; i < length && i < 3; ++i) {
        // rb_ary_entry reads nil past the end should a conversion shrink the array.
        float v = kv_num2flt(rb_ary_entry(ary, i));
        st(vector_of(shape, which)[i], v);
    }
    return Qtrue;
}

using VertexWrite = void (*)(Shape*, uint32_t, float, float, float);

// The index is converted first, then the components, and only then is the
// index checked against the vertex count.
VALUE write_vertex(VALUE self, VertexWrite write, VALUE index, VALUE x, VALUE y, VALUE z) {
    Shape* shape = kv_shape_for_write(self);
    // NUM2UINT lets small negative numbers wrap: -1 becomes 4294967295, which the later check
    // against the vertex count turns away.
    uint32_t i = NUM2UINT(index);
    float fx = kv_num2flt(x);
    float fy = kv_num2flt(y);
    float fz = kv_num2flt(z);
    // The conversions above raise by themselves; the guard is for a KvError thrown by the engine
    // call. Returning self lets a script chain calls.
    return kv_guard([&] {
        write(shape, i, fx, fy, fz);
        return self;
    });
}

VALUE kv_shape_pos_x(VALUE self) { return get_component(self, POS, 0); }
VALUE kv_shape_pos_y(VALUE self) { return get_component(self, POS, 1); }
VALUE kv_shape_pos_z(VALUE self) { return get_component(self, POS, 2); }
VALUE kv_shape_set_pos_x(VALUE self, VALUE v) { return set_component(self, POS, 0, v); }
VALUE kv_shape_set_pos_y(VALUE self, VALUE v) { return set_component(self, POS, 1, v); }
VALUE kv_shape_set_pos_z(VALUE self, VALUE v) { return set_component(self, POS, 2, v); }
VALUE kv_shape_vel_x(VALUE self) { return get_component(self, VEL, 0); }
VALUE kv_shape_vel_y(VALUE self) { return get_component(self, VEL, 1); }
VALUE kv_shape_vel_z(VALUE self) { return get_component(self, VEL, 2); }
VALUE kv_shape_set_vel_x(VALUE self, VALUE v) { return set_component(self, VEL, 0, v); }
VALUE kv_shape_set_vel_y(VALUE self, VALUE v) { return set_component(self, VEL, 1, v); }
VALUE kv_shape_set_vel_z(VALUE self, VALUE v) { return set_component(self, VEL, 2, v); }
VALUE kv_shape_set_pos(VALUE self, VALUE array) { return set_vector(self, POS, array); }
VALUE kv_shape_set_vel(VALUE self, VALUE array) { return set_vector(self, VEL, array); }

VALUE kv_shape_clear_vel(VALUE self) {
    Shape* shape = kv_shape_for_write(self);
    for (float& v : shape->vel) st(v, 0.0f);
    return Qnil;
}

VALUE kv_shape_vertex(VALUE self, VALUE index, VALUE x, VALUE y, VALUE z) {
    return write_vertex(self, shape_set_vertex, index, x, y, z);
}

VALUE kv_shape_vertex_xyz(VALUE self, VALUE index, VALUE array) {
    // Checked here although write_vertex repeats it, so that a removed or frozen receiver is
    // reported before a bad index or a wrong argument type.
    kv_shape_for_write(self);
    uint32_t i = NUM2UINT(index);
    VALUE ary = rb_check_array_type(array);
    // Reading coordinates out of something that is no array has no meaning:
    // say so rather than guess.
    if (NIL_P(ary)) {
        const char* cls = rb_obj_classname(array);
        return kv_guard([&]() -> VALUE {
            KV_THROW(KV_ERR_TYPE, "kelvane", "vertex_xyz requires an array of coordinates, got %s", cls);
        });
    }
    // A missing element reads as nil and fails the float conversion.
    return write_vertex(self, shape_set_vertex, UINT2NUM(i), rb_ary_entry(ary, 0), rb_ary_entry(ary, 1),
                        rb_ary_entry(ary, 2));
}

VALUE kv_shape_normal(VALUE self, VALUE index, VALUE x, VALUE y, VALUE z) {
    return write_vertex(self, shape_set_normal, index, x, y, z);
}

// Alpha is 1.0 when four arguments are given. The receiver is checked before the argument count,
// so a frozen shape raises FrozenError even for a wrong call.
VALUE kv_shape_color_i(int argc, VALUE* argv, VALUE self) {
    Shape* shape = kv_shape_for_write(self);
    rb_check_arity(argc, 4, 5);
    uint32_t i = NUM2UINT(argv[0]);
    double r = rb_num2dbl(argv[1]);
    double g = rb_num2dbl(argv[2]);
    double b = rb_num2dbl(argv[3]);
    double a = argc == 5 ? rb_num2dbl(argv[4]) : 1.0;
    return kv_guard([&] {
        shape_set_color(shape, i, r, g, b, a);
        return self;
    });
}

// All components are converted before the loop, so a bad one leaves every vertex as it was. A
// record without vertices is left unchanged and self is still returned.
VALUE kv_shape_color(int argc, VALUE* argv, VALUE self) {
    Shape* shape = kv_shape_for_write(self);
    rb_check_arity(argc, 3, 4);
    double r = rb_num2dbl(argv[0]);
    double g = rb_num2dbl(argv[1]);
    double b = rb_num2dbl(argv[2]);
    double a = argc == 4 ? rb_num2dbl(argv[3]) : 1.0;
    return kv_guard([&] {
        uint32_t count = shape->vertex_count;
        for (uint32_t i = 0; i < count; ++i) shape_set_color(shape, i, r, g, b, a);
        return self;
    });
}

VALUE kv_shape_show(VALUE self) {
    bits_clear(kv_shape_for_write(self)->flags, SHAPE_HIDDEN);
    return Qnil;
}

VALUE kv_shape_hide(VALUE self) {
    bits_set(kv_shape_for_write(self)->flags, SHAPE_HIDDEN);
    return Qnil;
}

VALUE kv_shape_set_collide(VALUE self, VALUE value) {
    Shape* shape = kv_shape_for_write(self);
    // Compared with true itself, not by Ruby truthiness: collide = 1 clears the bit.
    if (value == Qtrue) {
        bits_set(shape->flags, SHAPE_COLLIDE);
    } else {
        bits_clear(shape->flags, SHAPE_COLLIDE);
    }
    return Qnil;
}

VALUE kv_shape_set_label(VALUE self, VALUE dx, VALUE dy, VALUE text) {
    Shape* shape = kv_shape_for_write(self);
    VALUE str = rb_check_string_type(text);
    if (NIL_P(str)) {
        const char* cls = rb_obj_classname(text);
        return kv_guard([&]() -> VALUE {
            KV_THROW(KV_ERR_TYPE, "kelvane", "Label requires a string parameter type was: %s", cls);
        });
    }
    // The text's type is already checked, so a wrong one leaves the old label whole. Each offset
    // is stored once converted: if dy fails, dx has already changed and the old text stays.
    st(shape->label_dx, kv_num2flt(dx));
    st(shape->label_dy, kv_num2flt(dy));
    // Taken after the offset conversions, since these may run script code that alters the string
    // and moves its bytes.
    const char* bytes = RSTRING_PTR(str);
    auto length = static_cast<uint64_t>(RSTRING_LEN(str));
    kv_guard([&] {
        shape_set_label_text(shape, bytes, length);
        return Qnil;
    });
    // bytes points into str, so the string must stay alive until shape_set_label_text has
    // returned.
    RB_GC_GUARD(str);
    return Qnil;
}

// The integer is passed on without a check against the constants below; a value that does not
// convert to an int raises before the record is touched.
VALUE kv_shape_set_src_blend(VALUE self, VALUE factor) {
    Shape* shape = kv_shape_for_write(self);
    shape_set_src_blend(shape, NUM2INT(factor));
    return Qtrue;
}

VALUE kv_shape_set_dst_blend(VALUE self, VALUE factor) {
    Shape* shape = kv_shape_for_write(self);
    shape_set_dst_blend(shape, NUM2INT(factor));
    return Qtrue;
}
}  // namespace

// The counts leave out self; -1 hands over argc and argv, which is why color and color_i check
// their own number of arguments.
void kv_init_shape_methods(VALUE module) {
    VALUE s = kv_shape_class;
    rb_define_method(s, "pos_x", RUBY_METHOD_FUNC(kv_shape_pos_x), 0);
    rb_define_method(s, "pos_y", RUBY_METHOD_FUNC(kv_shape_pos_y), 0);
    rb_define_method(s, "pos_z", RUBY_METHOD_FUNC(kv_shape_pos_z), 0);
    rb_define_method(s, "pos_x=", RUBY_METHOD_FUNC(kv_shape_set_pos_x), 1);
    rb_define_method(s, "pos_y=", RUBY_METHOD_FUNC(kv_shape_set_pos_y), 1);
    rb_define_method(s, "pos_z=", RUBY_METHOD_FUNC(kv_shape_set_pos_z), 1);
    rb_define_method(s, "vel_x", RUBY_METHOD_FUNC(kv_shape_vel_x), 0);
    rb_define_method(s, "vel_y", RUBY_METHOD_FUNC(kv_shape_vel_y), 0);
    rb_define_method(s, "vel_z", RUBY_METHOD_FUNC(kv_shape_vel_z), 0);
    rb_define_method(s, "vel_x=", RUBY_METHOD_FUNC(kv_shape_set_vel_x), 1);
    rb_define_method(s, "vel_y=", RUBY_METHOD_FUNC(kv_shape_set_vel_y), 1);
    rb_define_method(s, "vel_z=", RUBY_METHOD_FUNC(kv_shape_set_vel_z), 1);
    rb_define_method(s, "pos=", RUBY_METHOD_FUNC(kv_shape_set_pos), 1);
    rb_define_method(s, "vel=", RUBY_METHOD_FUNC(kv_shape_set_vel), 1);
    rb_define_method(s, "clear_vel!", RUBY_METHOD_FUNC(kv_shape_clear_vel), 0);
    rb_define_method(s, "vertex", RUBY_METHOD_FUNC(kv_shape_vertex), 4);
    rb_define_method(s, "vertex_xyz", RUBY_METHOD_FUNC(kv_shape_vertex_xyz), 2);
    rb_define_method(s, "normal", RUBY_METHOD_FUNC(kv_shape_normal), 4);
    rb_define_method(s, "color_i", RUBY_METHOD_FUNC(kv_shape_color_i), -1);
    rb_define_method(s, "color", RUBY_METHOD_FUNC(kv_shape_color), -1);
    rb_define_method(s, "show", RUBY_METHOD_FUNC(kv_shape_show), 0);
    rb_define_method(s, "hide", RUBY_METHOD_FUNC(kv_shape_hide), 0);
    rb_define_method(s, "collide=", RUBY_METHOD_FUNC(kv_shape_set_collide), 1);
    rb_define_method(s, "set_label", RUBY_METHOD_FUNC(kv_shape_set_label), 3);
    rb_define_method(s, "src_blend=", RUBY_METHOD_FUNC(kv_shape_set_src_blend), 1);
    rb_define_method(s, "dst_blend=", RUBY_METHOD_FUNC(kv_shape_set_dst_blend), 1);
    // The numbers are OpenGL's values for these blend factors, such as 770 for SRC_ALPHA, and are
    // defined on the module rather than on Shape.
    static const KvConstant constants[] = {
        {"ZERO", 0},
        {"ONE", 1},
        {"DST_COLOR", 774},
        {"ONE_MINUS_DST_COLOR", 775},
        {"SRC_ALPHA", 770},
        {"ONE_MINUS_SRC_ALPHA", 771},
        {"DST_ALPHA", 772},
        {"ONE_MINUS_DST_ALPHA", 773},
        {"SRC_ALPHA_SATURATE", 776},
    };
    kv_define_constants(module, constants);
}
