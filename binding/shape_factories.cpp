// The Shape factories (custom, rect/square, circle, line, line_strip): check
// and convert the script's arguments, build a complete record and only then
// post it to the shape list, so the renderer never sees a half-built shape.
// Script thread only.
#include <cmath>

#include "binding/functions.h"
#include "binding/ruby_util.h"
#include "core/error.h"
#include "scene/shape.h"

namespace {
constexpr uint32_t CIRCLE_VERTICES = 32;
constexpr uint32_t CUSTOM_MAX_VERTICES = 65535;

const uint32_t custom_prims[] = {
    SHAPE_PRIM_POINTS,    SHAPE_PRIM_LINES,        SHAPE_PRIM_QUADS,
    SHAPE_PRIM_TRIANGLES, SHAPE_PRIM_TRIANGLE_FAN, SHAPE_PRIM_TRIANGLE_STRIP,
};

// Allocates a zeroed record wrapped in a new Shape object. From here on the
// object owns the record: should a later step raise, the collector frees it.
// A subclass of Shape gets objects of its own class; Sprite and its
// subclasses, whose objects are sprite records, get plain Shapes as before.
Shape* new_shape(VALUE klass, VALUE* object) {
    if (!RB_TYPE_P(klass, T_CLASS) || rb_class_inherited_p(klass, kv_shape_class) != Qtrue ||
        rb_class_inherited_p(klass, kv_sprite_class) == Qtrue)
        klass = kv_shape_class;
    *object = kv_shape_alloc(klass);
    return kv_adopt_record(*object);
}

void set_all_white(Shape* shape) {
    for (uint32_t i = 0; i < shape->vertex_count; ++i) shape_set_color(shape, i, 1.0, 1.0, 1.0, 1.0);
}

// Up to four float scalars from the arguments: an array contributes its
// elements, anything else is itself converted. Nothing past the fourth
// scalar is looked at.
int gather_scalars(int argc, const VALUE* argv, float out[4]) {
    int n = 0;
    for (int i = 0; i < argc && n < 4; ++i) {
        VALUE ary = rb_check_array_type(argv[i]);
        if (NIL_P(ary)) {
            out[n++] = kv_num2flt(argv[i]);
            continue;
        }
        // Re-read the length each time: a conversion may run script code.
        for (long j = 0; j < RARRAY_LEN(ary) && n < 4; ++j) out[n++] = kv_num2flt(rb_ary_entry(ary, j));
    }
    return n;
}

// The value of an integer argument for a message that shows it: its low 32
// bits, or `otherwise` for a value that is no integer at all.
uint32_t shown_integer(VALUE v, uint32_t otherwise) {
    if (FIXNUM_P(v)) return static_cast<uint32_t>(FIX2LONG(v));
    if (RB_TYPE_P(v, T_BIGNUM)) return static_cast<uint32_t>(NUM2ULL(rb_funcall(v, '&', 1, UINT2NUM(0xffffffffu))));
    return otherwise;
}

bool integer_in(VALUE v, long low, long high) {
    if (!FIXNUM_P(v)) return false;
    long n = FIX2LONG(v);
    return n >= low && n <= high;
}

VALUE kv_shape_custom(VALUE klass, VALUE x, VALUE y, VALUE format, VALUE count) {
    return kv_guard([&] {
        kv_require_started("Shape.custom");
        float px = kv_num2flt(x);
        float py = kv_num2flt(y);
        if (!integer_in(count, 1, CUSTOM_MAX_VERTICES))
            KV_THROW(KV_ERR_TYPE, "kelvane", "Invalid number of vertex data: %u", shown_integer(count, 0u));
        VALUE object;
        Shape* shape = new_shape(klass, &object);
        shape->kind = SHAPE_KIND_CUSTOM;
        if (!integer_in(format, 0, 5))
            KV_THROW(KV_ERR_TYPE, "kelvane", "Unknown custom format: %d",
                     static_cast<int32_t>(shown_integer(format, 0xffffffffu)));
        shape->prim = custom_prims[FIX2LONG(format)];
        shape_alloc_arrays(shape, static_cast<uint32_t>(FIX2LONG(count)));
        shape->pos[0] = px;
        shape->pos[1] = py;
        return kv_post_shape(shape, object);
    });
}

VALUE kv_shape_rect(int argc, VALUE* argv, VALUE klass) {
    return kv_guard([&] {
        kv_require_started("Shape.rect");
        float s[4];
        int n = gather_scalars(argc, argv, s);
        if (n < 3) KV_THROW(KV_ERR_ARGUMENT, "kelvane", "At least 3 scalars should be present in argument set");
        if (n == 3) s[3] = s[2];
        float w = s[2];
        float h = s[3];
        VALUE object;
        Shape* shape = new_shape(klass, &object);
        shape_init_rect(shape, s[0], s[1], w, h);
        shape->inv_mass = 1.0f;
        return kv_post_shape(shape, object);
    });
}

VALUE kv_shape_circle(int argc, VALUE* argv, VALUE klass) {
    VALUE a0, a1, a2;
    int n = rb_scan_args(argc, argv, "21", &a0, &a1, &a2);
    return kv_guard([&] {
        kv_require_started("Shape.circle");
        float cx, cy, r;
        if (n == 2) {
            VALUE center = rb_check_array_type(a0);
            if (NIL_P(center) || RARRAY_LEN(center) < 2)
                KV_THROW(KV_ERR_ARGUMENT, "kelvane",
                         "First parameter to Shape.circle must be an array of length 2 or more");
            cx = kv_num2flt(rb_ary_entry(center, 0));
            cy = kv_num2flt(rb_ary_entry(center, 1));
            r = kv_num2flt(a1);
        } else {
            cx = kv_num2flt(a0);
            cy = kv_num2flt(a1);
            r = kv_num2flt(a2);
        }
        VALUE object;
        Shape* shape = new_shape(klass, &object);
        shape->kind = SHAPE_KIND_CIRCLE;
        shape->prim = SHAPE_PRIM_TRIANGLE_FAN;
        shape_alloc_arrays(shape, CIRCLE_VERTICES);
        shape->pos[0] = cx;
        shape->pos[1] = cy;
        shape->width = r;
        shape->height = r;
        shape->inv_mass = 1.0f;
        shape_set_vertex(shape, 0, 0.0f, 0.0f, 0.0f);
        for (uint32_t i = 1; i < CIRCLE_VERTICES; ++i) {
            double angle = static_cast<double>(i - 1) / 30.0 * FULL_TURN;
            shape_set_vertex(shape, i, static_cast<float>(r * std::cos(angle)), static_cast<float>(r * std::sin(angle)),
                             0.0f);
        }
        set_all_white(shape);
        return kv_post_shape(shape, object);
    });
}

VALUE kv_shape_line(int argc, VALUE* argv, VALUE klass) {
    return kv_guard([&] {
        kv_require_started("Shape.line");
        float s[4];
        if (gather_scalars(argc, argv, s) < 4)
            KV_THROW(KV_ERR_ARGUMENT, "kelvane", "At least 4 scalars should be present in argument set");
        float x1 = s[0], y1 = s[1], x2 = s[2], y2 = s[3];
        VALUE object;
        Shape* shape = new_shape(klass, &object);
        shape->kind = SHAPE_KIND_LINE;
        shape->prim = SHAPE_PRIM_LINES;
        shape_alloc_arrays(shape, 2);
        float px = x1 < x2 ? x1 : x2;
        float py = y1 < y2 ? y1 : y2;
        shape->pos[0] = px;
        shape->pos[1] = py;
        shape->width = (x1 > x2 ? x1 : x2) - px;
        shape->height = (y1 > y2 ? y1 : y2) - py;
        shape_set_vertex(shape, 0, x1 - px, y1 - py, 0.0f);
        shape_set_vertex(shape, 1, x2 - px, y2 - py, 0.0f);
        set_all_white(shape);
        return kv_post_shape(shape, object);
    });
}

VALUE kv_shape_line_strip(int argc, VALUE* argv, VALUE klass) {
    return kv_guard([&] {
        kv_require_started("Shape.line_strip");
        if (argc < 2) KV_THROW(KV_ERR_ARGUMENT, "kelvane", "line_strip requires 2 arguments (format, data)");
        int format = NUM2INT(argv[0]);
        if (format < 2 || format > 4)
            KV_THROW(KV_ERR_ARGUMENT, "kelvane",
                     "line_strip format can only have up to 4 elements but must have at least 2 elements");
        VALUE data = rb_check_array_type(argv[1]);
        if (NIL_P(data)) KV_THROW(KV_ERR_ARGUMENT, "kelvane", "line_strip requires a second array argument of point data");
        long length = RARRAY_LEN(data);
        if (length % format != 0)
            KV_THROW(KV_ERR_ARGUMENT, "kelvane", "line_strip data does not contain event format not(%u %% %u) elements",
                     static_cast<uint32_t>(length), static_cast<uint32_t>(format));
        VALUE object;
        Shape* shape = new_shape(klass, &object);
        shape->kind = SHAPE_KIND_LINE_STRIP;
        shape->prim = SHAPE_PRIM_LINE_STRIP;
        auto points = static_cast<uint32_t>(length / format);
        shape_alloc_arrays(shape, points);
        for (uint32_t i = 0; i < points; ++i) {
            long at = static_cast<long>(i) * format;
            // rb_ary_entry reads nil past the end should a conversion shrink the array.
            float px = kv_num2flt(rb_ary_entry(data, at));
            float py = kv_num2flt(rb_ary_entry(data, at + 1));
            float pz = format >= 3 ? kv_num2flt(rb_ary_entry(data, at + 2)) : 0.0f;
            shape_set_vertex(shape, i, px, py, pz);
            shape_set_color(shape, i, 1.0, 1.0, 1.0, 1.0);
        }
        return kv_post_shape(shape, object);
    });
}
}  // namespace

void kv_init_shape_factories(VALUE module) {
    VALUE s = kv_shape_class;
    rb_define_singleton_method(s, "custom", RUBY_METHOD_FUNC(kv_shape_custom), 4);
    rb_define_singleton_method(s, "rect", RUBY_METHOD_FUNC(kv_shape_rect), -1);
    rb_define_singleton_method(s, "circle", RUBY_METHOD_FUNC(kv_shape_circle), -1);
    rb_define_singleton_method(s, "line", RUBY_METHOD_FUNC(kv_shape_line), -1);
    rb_define_singleton_method(s, "line_strip", RUBY_METHOD_FUNC(kv_shape_line_strip), -1);
    static const KvConstant constants[] = {
        {"SHAPE_FORMAT_POINTS", 0},
        {"SHAPE_FORMAT_LINES", 1},
        {"SHAPE_FORMAT_QUADS", 2},
        {"SHAPE_FORMAT_TRIANGLES", 3},
        {"SHAPE_FORMAT_TRIANGLE_FAN", 4},
        {"SHAPE_FORMAT_TRIANGLE_STRIP", 5},
    };
    kv_define_constants(module, constants);
}
