// Script functions of fonts and text shapes: Kelvane::Font (opening by family
// name or path, metrics, measuring), the Shape.text factory and the methods
// of Kelvane::Text, a Shape whose glyph quads show its font's atlas.
// Script thread only; a font is opened with the interpreter lock released.
#include <ruby.h>
#include <ruby/encoding.h>

#include <cstring>

#include "binding/functions.h"
#include "binding/object_registry.h"
#include "binding/ruby_util.h"
#include "binding/without_lock.h"
#include "core/atomic_word.h"
#include "core/error.h"
#include "render/mainthread.h"
#include "scene/shape.h"
#include "scene/text_shape.h"
#include "text/font.h"

namespace {
constexpr uint32_t DEFAULT_SIZE = 16;

VALUE font_class = Qnil;
VALUE text_class = Qnil;
VALUE default_font = Qnil;  // the font of Shape.text without one, made on first use
ID id_font;                 // hidden instance variables: no @, so scripts cannot reach them
ID id_string;

// Inside the collector: gives back what the font reported, then drops the
// object's reference (text shapes may hold more).
void release_font(void* record) {
    auto* font = static_cast<Font*>(record);
    if (font == nullptr) return;
    rb_gc_adjust_memory_usage(-static_cast<ssize_t>(font->reported_bytes));
    font->reported_bytes = 0;
    font_unref(font);
}

size_t font_memsize(const void* record) {
    const auto* font = static_cast<const Font*>(record);
    return font == nullptr ? 0 : font_native_bytes(font);
}

const rb_data_type_t font_type = {
    "Kelvane::Font",
    {nullptr, release_font, font_memsize, nullptr, {nullptr}},
    nullptr,
    nullptr,
    RUBY_TYPED_FREE_IMMEDIATELY,
};

Font* font_of(VALUE value) {
    if (!rb_typeddata_is_kind_of(value, &font_type) || DATA_PTR(value) == nullptr)
        rb_raise(kv_eTypeError, "wrong argument type %s (expected Kelvane::Font)", rb_obj_classname(value));
    return static_cast<Font*>(DATA_PTR(value));
}

// Tells the collector how much the font's file, glyphs and atlas cost now,
// so that dropped fonts are collected before their memory piles up.
void account_font(Font* font) {
    size_t now = font_native_bytes(font);
    if (now == font->reported_bytes) return;
    kv_gc_adjust(static_cast<int64_t>(now) - static_cast<int64_t>(font->reported_bytes));
    font->reported_bytes = now;
}

TextShape* text_of(VALUE self) {
    Shape* shape = kv_shape_of(self);
    if (shape->kind != SHAPE_KIND_TEXT)
        rb_raise(kv_eTypeError, "wrong argument type %s (expected Kelvane::Text)", rb_obj_classname(self));
    auto* text = reinterpret_cast<TextShape*>(shape);
    // An allocated object that no copy filled in.
    if (text->font == nullptr)
        rb_raise(kv_eTypeError, "uninitialized Kelvane::Text (make text shapes with Shape.text)");
    return text;
}

struct OpenJob {
    char name[FONT_PATH_SIZE];
    bool by_default;
    uint32_t size;
    Font* font;
};

// Runs without the interpreter lock: it reads the font file. Everything it
// needs was copied into the job. Opening finishes on its own in a moment;
// there is nothing to cut short.
void open_font_blocking(OpenJob* job) {
    char path[FONT_PATH_SIZE];
    if (job->by_default) {
        font_default_path(path, sizeof path);
    } else {
        font_locate(job->name, path, sizeof path);
    }
    job->font = font_open(path, job->size);
}

VALUE open_font(VALUE name, VALUE size) {
    long px = NUM2LONG(size);
    VALUE str = Qnil;
    if (!NIL_P(name)) {
        str = kv_path_or_nil(name);  // a Pathname names a font file too
        if (NIL_P(str)) {
            const char* cls = rb_obj_classname(name);
            return kv_guard([&]() -> VALUE {
                KV_THROW(KV_ERR_TYPE, "font", "Font name must be a String (a family or a path) or nil, got %s", cls);
            });
        }
    }
    // A plain record on the stack: an interrupt may long-jump out of here.
    OpenJob job{};
    job.by_default = NIL_P(str);
    if (!job.by_default) {
        long n = RSTRING_LEN(str);
        if (n >= static_cast<long>(sizeof job.name))
            return kv_guard([&]() -> VALUE { KV_THROW(KV_ERR_ARGUMENT, "font", "Font name too long: %ld bytes", n); });
        memcpy(job.name, RSTRING_PTR(str), static_cast<size_t>(n));
    }
    if (px < static_cast<long>(FONT_MIN_PIXELS) || px > static_cast<long>(FONT_MAX_PIXELS))
        return kv_guard([&]() -> VALUE {
            KV_THROW(KV_ERR_ARGUMENT, "font", "Font size must be from %u to %u pixels, got %ld", FONT_MIN_PIXELS,
                     FONT_MAX_PIXELS, px);
        });
    job.size = static_cast<uint32_t>(px);
    // No interrupt is handled on the way out, which could raise with an
    // opened font in hand: a pending one is taken before trying again, a
    // later one once the font is owned by its object.
    KvError error;
    kv_without_lock_until_done(KvInterrupts::before_only, {kv_unblock_nothing, nullptr}, &error,
                               [&job] { open_font_blocking(&job); });
    if (error.cls != KV_ERR_NONE) kv_raise_error(error);
    // Should the wrap itself fail, the font would leak; nothing else can.
    VALUE object = rb_data_typed_object_wrap(font_class, job.font, &font_type);
    account_font(job.font);
    return object;
}

VALUE font_for(VALUE given) {
    if (!NIL_P(given)) {
        font_of(given);
        return given;
    }
    if (NIL_P(default_font)) {
        // The opening releases the interpreter lock: another thread may
        // have made the default font meanwhile, and the first one stays.
        VALUE opened = open_font(Qnil, UINT2NUM(DEFAULT_SIZE));
        if (NIL_P(default_font)) default_font = opened;
    }
    return default_font;
}

// The script's string as UTF-8, frozen so that `text` can hand it back
// unchanged. Other encodings are converted, with replacement characters for
// what does not convert; US-ASCII and binary strings keep their bytes (laid
// out as UTF-8) and are labelled UTF-8; anything that is no String is shown
// through its to_s.
VALUE utf8_string(VALUE value) {
    VALUE str = rb_check_string_type(value);
    if (NIL_P(str)) str = rb_obj_as_string(value);
    rb_encoding* enc = rb_enc_get(str);
    rb_encoding* utf8 = rb_utf8_encoding();
    if (enc == utf8) return rb_str_new_frozen(str);
    if (enc == rb_usascii_encoding() || enc == rb_ascii8bit_encoding()) {
        str = rb_str_dup(str);
        rb_enc_associate(str, utf8);
    } else {
        str = rb_str_encode(str, rb_enc_from_encoding(utf8), ECONV_INVALID_REPLACE | ECONV_UNDEF_REPLACE, Qnil);
        if (rb_enc_get(str) != utf8) rb_enc_associate(str, utf8);
    }
    return rb_str_new_frozen(str);
}

void set_string(VALUE self, TextShape* text, VALUE value) {
    VALUE str = utf8_string(value);
    const char* bytes = RSTRING_PTR(str);
    auto length = static_cast<uint64_t>(RSTRING_LEN(str));
    kv_guard([&] {
        text_shape_set_string(text, bytes, length);
        return Qnil;
    });
    account_font(text->font);
    rb_ivar_set(self, id_string, str);
    RB_GC_GUARD(str);
}

VALUE metrics_pair(const TextMetrics& m) { return rb_assoc_new(INT2NUM(m.width), INT2NUM(m.height)); }

TextMetrics measure(VALUE self, VALUE value) {
    Font* font = font_of(self);
    VALUE str = utf8_string(value);
    const char* bytes = RSTRING_PTR(str);
    auto length = static_cast<uint64_t>(RSTRING_LEN(str));
    TextMetrics m{};
    kv_guard([&] {
        if (length > TEXT_MAX_BYTES)
            KV_THROW(KV_ERR_ARGUMENT, "text", "Text too long: %llu bytes (at most %llu)",
                     static_cast<unsigned long long>(length), static_cast<unsigned long long>(TEXT_MAX_BYTES));
        m = font_layout(font, bytes, length, nullptr);
        return Qnil;
    });
    account_font(font);
    RB_GC_GUARD(str);
    return m;
}

VALUE font_new(int argc, VALUE* argv, VALUE) {
    VALUE a, b;
    int n = rb_scan_args(argc, argv, "11", &a, &b);
    return n == 1 ? open_font(Qnil, a) : open_font(a, b);
}

VALUE font_size(VALUE self) { return UINT2NUM(font_of(self)->pixel_size); }
VALUE font_family(VALUE self) { return rb_utf8_str_new_cstr(font_of(self)->family); }
VALUE font_path(VALUE self) { return rb_str_new_cstr(font_of(self)->path); }
VALUE font_line_height(VALUE self) { return INT2NUM(font_of(self)->line_height); }
VALUE font_ascent(VALUE self) { return INT2NUM(font_of(self)->ascender); }
VALUE font_descent(VALUE self) { return INT2NUM(-font_of(self)->descender); }
VALUE font_kerning(VALUE self) { return font_of(self)->kerning != 0 ? Qtrue : Qfalse; }
VALUE font_measure(VALUE self, VALUE str) { return metrics_pair(measure(self, str)); }
VALUE font_width(VALUE self, VALUE str) { return INT2NUM(measure(self, str).width); }
VALUE font_height(VALUE self, VALUE str) { return INT2NUM(measure(self, str).height); }

VALUE font_inspect(VALUE self) {
    Font* font = font_of(self);
    return rb_sprintf("#<Kelvane::Font %s %upx %s>", font->family, font->pixel_size, font->path);
}

VALUE shape_text(int argc, VALUE* argv, VALUE) {
    VALUE x, y, string, given_font;
    rb_scan_args(argc, argv, "31", &x, &y, &string, &given_font);
    kv_guard([&] {
        kv_require_started("Shape.text");
        return Qnil;
    });
    float px = kv_num2flt(x);
    float py = kv_num2flt(y);
    VALUE font_object = font_for(given_font);
    // From here on the object owns the record: should a later step raise,
    // the collector frees it and drops its font reference.
    TextShape* text = text_shape_alloc(font_of(font_object));
    VALUE object = kv_wrap_shape(text_class, &text->shape);
    text->shape.self = static_cast<uintptr_t>(object);
    kv_registry_add(&text->shape, object);
    rb_ivar_set(object, id_font, font_object);
    text->shape.pos[0] = px;
    text->shape.pos[1] = py;
    set_string(object, text, string);
    return kv_guard([&] {
        if (shape_register(&text->shape) != 0) KV_THROW(KV_ERR_RUNTIME, "kelvane", "Shape queue  is full");
        text->shape.listed = 1;
        return object;
    });
}

VALUE text_string(VALUE self) {
    text_of(self);
    return rb_ivar_get(self, id_string);
}

VALUE text_set_string(VALUE self, VALUE value) {
    TextShape* text = text_of(self);
    kv_check_frozen(self);
    set_string(self, text, value);
    return value;
}

VALUE text_font(VALUE self) {
    text_of(self);
    return rb_ivar_get(self, id_font);
}

VALUE text_color(int argc, VALUE* argv, VALUE self) {
    TextShape* text = text_of(self);
    kv_check_frozen(self);
    rb_check_arity(argc, 3, 4);
    double r = rb_num2dbl(argv[0]);
    double g = rb_num2dbl(argv[1]);
    double b = rb_num2dbl(argv[2]);
    double a = argc == 4 ? rb_num2dbl(argv[3]) : 1.0;
    text_shape_set_color(text, r, g, b, a);
    return self;
}

// The empty record dup and clone fill in (text_initialize_copy).
VALUE text_alloc(VALUE klass) {
    TextShape* text = text_shape_alloc(nullptr);
    return kv_wrap_shape(klass, &text->shape);
}

// dup and clone: a second text shape with the original's font, string,
// colour, placement, layer and flags, and none of its animations; listed
// (drawn) when the original is.
VALUE text_initialize_copy(VALUE self, VALUE original) {
    Shape* shape = kv_shape_for_write(self);
    TextShape* source = text_of(original);
    if (shape == &source->shape) return self;
    auto* copy = reinterpret_cast<TextShape*>(shape);
    if (shape->kind != SHAPE_KIND_TEXT || copy->font != nullptr || shape->listed != 0)
        rb_raise(kv_eTypeError, "initialize_copy: the receiver already has a shape of its own");
    text_shape_copy(copy, source);
    shape->self = static_cast<uintptr_t>(self);
    kv_registry_add(shape, self);
    rb_ivar_set(self, id_font, rb_ivar_get(original, id_font));
    set_string(self, copy, rb_ivar_get(original, id_string));
    return kv_guard([&] {
        if (source->shape.listed != 0 && !mainthread_in_other_process()) {
            if (shape_register(shape) != 0) KV_THROW(KV_ERR_RUNTIME, "kelvane", "Shape queue  is full");
            shape->listed = 1;
        }
        return self;
    });
}

VALUE text_width(VALUE self) { return INT2NUM(static_cast<int>(ld(text_of(self)->shape.width))); }
VALUE text_height(VALUE self) { return INT2NUM(static_cast<int>(ld(text_of(self)->shape.height))); }
}  // namespace

void kv_init_text(VALUE module) {
    VALUE shape_class = kv_shape_class;
    id_font = rb_intern("__kelvane_font__");
    id_string = rb_intern("__kelvane_text__");
    rb_global_variable(&default_font);

    font_class = rb_define_class_under(module, "Font", rb_cObject);
    rb_global_variable(&font_class);
    rb_undef_alloc_func(font_class);
    static const KvConstant font_constants[] = {
        {"DEFAULT_SIZE", static_cast<int>(DEFAULT_SIZE)},
    };
    kv_define_constants(font_class, font_constants);
    rb_define_singleton_method(font_class, "new", RUBY_METHOD_FUNC(font_new), -1);
    rb_define_method(font_class, "size", RUBY_METHOD_FUNC(font_size), 0);
    rb_define_method(font_class, "family", RUBY_METHOD_FUNC(font_family), 0);
    rb_define_method(font_class, "path", RUBY_METHOD_FUNC(font_path), 0);
    rb_define_method(font_class, "line_height", RUBY_METHOD_FUNC(font_line_height), 0);
    rb_define_method(font_class, "ascent", RUBY_METHOD_FUNC(font_ascent), 0);
    rb_define_method(font_class, "descent", RUBY_METHOD_FUNC(font_descent), 0);
    rb_define_method(font_class, "kerning?", RUBY_METHOD_FUNC(font_kerning), 0);
    rb_define_method(font_class, "measure", RUBY_METHOD_FUNC(font_measure), 1);
    rb_define_method(font_class, "width", RUBY_METHOD_FUNC(font_width), 1);
    rb_define_method(font_class, "height", RUBY_METHOD_FUNC(font_height), 1);
    rb_define_method(font_class, "inspect", RUBY_METHOD_FUNC(font_inspect), 0);

    rb_define_singleton_method(shape_class, "text", RUBY_METHOD_FUNC(shape_text), -1);

    text_class = rb_define_class_under(module, "Text", shape_class);
    rb_global_variable(&text_class);
    // Text shapes come from Shape.text; an allocated record is only the
    // start of a copy, so the script cannot allocate one itself.
    rb_define_alloc_func(text_class, text_alloc);
    rb_undef_method(rb_singleton_class(text_class), "allocate");
    rb_undef_method(rb_singleton_class(text_class), "new");
    rb_define_method(text_class, "initialize_copy", RUBY_METHOD_FUNC(text_initialize_copy), 1);
    rb_define_method(text_class, "text", RUBY_METHOD_FUNC(text_string), 0);
    rb_define_method(text_class, "text=", RUBY_METHOD_FUNC(text_set_string), 1);
    rb_define_method(text_class, "font", RUBY_METHOD_FUNC(text_font), 0);
    rb_define_method(text_class, "color", RUBY_METHOD_FUNC(text_color), -1);
    rb_define_method(text_class, "width", RUBY_METHOD_FUNC(text_width), 0);
    rb_define_method(text_class, "height", RUBY_METHOD_FUNC(text_height), 0);
    // The glyph quads belong to the renderer (it rebuilds them with every
    // string); writing single vertices has no meaning for text.
    for (const char* name : {"vertex", "vertex_xyz", "normal", "color_i"}) rb_undef_method(text_class, name);
}
