// Script functions of Sprite: the create factory, image loading, tiling and
// frame selection. Converts the script's arguments, then hands over to the
// sprite module. Script thread only.
#include "binding/functions.h"
#include "binding/image_loading.h"
#include "binding/image_object.h"
#include "binding/ruby_util.h"
#include "core/error.h"
#include "scene/shape.h"
#include "scene/sprite.h"

namespace {
// The first two elements of an array argument as floats; false when the
// value is no array of at least two elements.
bool two_floats(VALUE value, float* a, float* b) {
    VALUE ary = rb_check_array_type(value);
    if (NIL_P(ary) || RARRAY_LEN(ary) < 2) return false;
    *a = kv_num2flt(rb_ary_entry(ary, 0));
    *b = kv_num2flt(rb_ary_entry(ary, 1));
    return true;
}

// The path argument as a string usable as a C string: raises when the value
// does not convert to a string (the interpreter itself refuses one with an
// embedded NUL, which would name a different file).
VALUE path_string(VALUE value) {
    VALUE str = kv_path_or_nil(value);
    if (NIL_P(str)) KV_THROW(KV_ERR_RUNTIME, "kelvane", "Surface argument must be represented as a string");
    return str;
}

// The stretch: keyword of Sprite.create (false when absent).
bool stretch_option(VALUE options) {
    if (NIL_P(options)) return false;
    ID keys[1] = {rb_intern("stretch")};
    VALUE values[1] = {Qundef};
    rb_get_kwargs(options, keys, 0, 1, values);
    return values[0] != Qundef && RTEST(values[0]);
}

VALUE kv_sprite_create(int argc, VALUE* argv, VALUE klass) {
    VALUE pos, size, surface, options = Qnil;
    int given = rb_scan_args(argc, argv, "21:", &pos, &size, &surface, &options);
    bool stretch = stretch_option(options);
    VALUE path = Qnil;
    SharedImage* image = nullptr;
    VALUE object = kv_guard([&] {
        kv_require_started("Sprite.create");
        float x, y, w, h;
        if (!two_floats(pos, &x, &y))
            KV_THROW(KV_ERR_RUNTIME, "kelvane", "Position argument must be an array with at least 2 elements");
        if (!two_floats(size, &w, &h))
            KV_THROW(KV_ERR_RUNTIME, "kelvane", "Size argument must be an array with at least 2 elements");
        // A Kelvane::Image is shown shared; anything else names a file.
        image = given == 3 ? kv_image_or_null(surface) : nullptr;
        path = given == 3 && image == nullptr ? path_string(surface) : Qnil;

        // From here on the object owns the record: should a later step
        // raise, the collector frees the unlisted record with its image.
        // A subclass of Sprite gets objects of its own class.
        VALUE created = kv_sprite_alloc(RB_TYPE_P(klass, T_CLASS) && rb_class_inherited_p(klass, kv_sprite_class) == Qtrue
                                            ? klass
                                            : kv_sprite_class);
        auto* sprite = reinterpret_cast<Sprite*>(kv_adopt_record(created));
        sprite_init_rect(sprite, x, y, w, h);
        if (stretch) sprite_set_stretch(sprite, true);
        if (image != nullptr) sprite_show_image(sprite, image);
        return created;
    });
    auto* sprite = static_cast<Sprite*>(DATA_PTR(object));
    if (!NIL_P(path)) kv_sprite_load_image(sprite, path);
    VALUE result = kv_guard([&] { return kv_post_shape(&sprite->shape, object); });
    RB_GC_GUARD(path);
    RB_GC_GUARD(surface);
    RB_GC_GUARD(object);
    return result;
}

VALUE kv_sprite_load(VALUE self, VALUE path) {
    Sprite* sprite = kv_sprite_of(self);
    // A Kelvane::Image is shown at once; a path is read and decoded with the
    // interpreter lock released.
    VALUE str = kv_guard([&] {
        SharedImage* image = kv_image_or_null(path);
        if (image == nullptr) return path_string(path);
        sprite_show_image(sprite, image);
        return Qnil;
    });
    if (!NIL_P(str)) kv_sprite_load_image(sprite, str);
    kv_account_shape(&sprite->shape);
    RB_GC_GUARD(str);
    RB_GC_GUARD(path);
    RB_GC_GUARD(self);
    return Qtrue;
}

VALUE kv_sprite_set_tiling(int argc, VALUE* argv, VALUE self) {
    Sprite* sprite = kv_sprite_of(self);
    VALUE size, direction;
    int given = rb_scan_args(argc, argv, "11", &size, &direction);
    return kv_guard([&] {
        VALUE ary = rb_check_array_type(size);
        if (NIL_P(ary) || RARRAY_LEN(ary) < 2)
            KV_THROW(KV_ERR_ARGUMENT, "kelvane", "Tiling expects array of size 2 or greater");
        int32_t dir = given == 2 ? NUM2INT(direction) : TILE_HORIZONTAL;
        float fh = kv_num2flt(rb_ary_entry(ary, 1));
        float fw = kv_num2flt(rb_ary_entry(ary, 0));
        sprite_set_tiling(sprite, fw, fh, dir);
        return Qtrue;
    });
}

VALUE kv_sprite_next_frame(VALUE self) {
    Sprite* sprite = kv_sprite_of(self);
    return kv_guard([&] {
        sprite_next_frame(sprite);
        return Qtrue;
    });
}

VALUE kv_sprite_set_frame(VALUE self, VALUE n) {
    Sprite* sprite = kv_sprite_of(self);
    // Any 32-bit integer, signed or not: -1 selects frame 4294967295 mod count.
    uint32_t frame = NUM2UINT(n);
    return kv_guard([&] {
        sprite_set_frame(sprite, frame);
        return Qtrue;
    });
}

VALUE sprite_filter_get(VALUE self) {
    Sprite* sprite = kv_sprite_of(self);
    return kv_filter_symbol(sprite_filter(sprite));
}

VALUE sprite_filter_set(VALUE self, VALUE value) {
    Sprite* sprite = kv_sprite_of(self);
    uint32_t filter = NIL_P(value) ? 0 : kv_filter_of(value, "Sprite#filter=");
    sprite_set_filter(sprite, filter);
    return value;
}

VALUE set_flip(VALUE self, VALUE value, uint32_t bit) {
    Sprite* sprite = kv_sprite_of(self);
    uint32_t flips = sprite->look.flips;
    sprite_set_flips(sprite, RTEST(value) ? flips | bit : flips & ~bit);
    return value;
}

VALUE sprite_flip_x_set(VALUE self, VALUE value) { return set_flip(self, value, SPRITE_FLIP_X); }
VALUE sprite_flip_y_set(VALUE self, VALUE value) { return set_flip(self, value, SPRITE_FLIP_Y); }
VALUE sprite_flip_x_get(VALUE self) { return (kv_sprite_of(self)->look.flips & SPRITE_FLIP_X) != 0 ? Qtrue : Qfalse; }
VALUE sprite_flip_y_get(VALUE self) { return (kv_sprite_of(self)->look.flips & SPRITE_FLIP_Y) != 0 ? Qtrue : Qfalse; }

VALUE sprite_region_get(VALUE self) {
    Sprite* sprite = kv_sprite_of(self);
    if (sprite->look.has_region == 0) return Qnil;
    const SpriteLook& l = sprite->look;
    return rb_ary_new_from_args(4, DBL2NUM(l.region_x), DBL2NUM(l.region_y), DBL2NUM(l.region_w),
                                DBL2NUM(l.region_h));
}

VALUE sprite_region_set(VALUE self, VALUE value) {
    Sprite* sprite = kv_sprite_of(self);
    if (NIL_P(value)) {
        // Back to the grid's current frame.
        sprite->look.has_region = 0;
        sprite_update_texcoords(sprite);
        return value;
    }
    VALUE ary = rb_check_array_type(value);
    if (NIL_P(ary) || RARRAY_LEN(ary) != 4)
        rb_raise(kv_eArgError, "Sprite#region= expects [x, y, w, h] in image pixels, got %" PRIsVALUE,
                 rb_inspect(value));
    float r[4];
    for (long i = 0; i < 4; ++i) r[i] = kv_num2flt(rb_ary_entry(ary, i));
    if (sprite->image.width <= 0.0f || sprite->image.height <= 0.0f)
        rb_raise(kv_eRuntimeError, "Sprite#region= needs an image: load one first");
    kv_guard([&] {
        sprite_set_region(sprite, r[0], r[1], r[2], r[3]);
        return Qnil;
    });
    return value;
}

}  // namespace

void kv_init_sprites(VALUE) {
    VALUE sprite_class = kv_sprite_class;
    rb_define_singleton_method(sprite_class, "create", RUBY_METHOD_FUNC(kv_sprite_create), -1);
    rb_define_method(sprite_class, "load", RUBY_METHOD_FUNC(kv_sprite_load), 1);
    rb_define_method(sprite_class, "set_tiling", RUBY_METHOD_FUNC(kv_sprite_set_tiling), -1);
    rb_define_method(sprite_class, "next_frame", RUBY_METHOD_FUNC(kv_sprite_next_frame), 0);
    rb_define_method(sprite_class, "set_frame", RUBY_METHOD_FUNC(kv_sprite_set_frame), 1);
    rb_define_method(sprite_class, "filter", RUBY_METHOD_FUNC(sprite_filter_get), 0);
    rb_define_method(sprite_class, "filter=", RUBY_METHOD_FUNC(sprite_filter_set), 1);
    rb_define_method(sprite_class, "flip_x", RUBY_METHOD_FUNC(sprite_flip_x_get), 0);
    rb_define_method(sprite_class, "flip_x=", RUBY_METHOD_FUNC(sprite_flip_x_set), 1);
    rb_define_method(sprite_class, "flip_y", RUBY_METHOD_FUNC(sprite_flip_y_get), 0);
    rb_define_method(sprite_class, "flip_y=", RUBY_METHOD_FUNC(sprite_flip_y_set), 1);
    rb_define_method(sprite_class, "region", RUBY_METHOD_FUNC(sprite_region_get), 0);
    rb_define_method(sprite_class, "region=", RUBY_METHOD_FUNC(sprite_region_set), 1);
    static const KvConstant constants[] = {
        {"TILE_HORIZONTAL", TILE_HORIZONTAL},
        {"TILE_VERTICAL", TILE_VERTICAL},
    };
    kv_define_constants(sprite_class, constants);
}
