// Kelvane::Image: Image.load reads a file once into a shared image that any
// number of sprites show; width and height report its size. The object holds
// one reference; every sprite showing the image holds one more, so the pixels
// and the texture outlive whichever of them goes last. Script thread only.
#include "binding/image_object.h"
#include "binding/image_loading.h"

#include "binding/ruby_util.h"
#include "core/error.h"
#include "core/atomic_word.h"
#include "image/shared_image.h"
#include "scene/sprite.h"

namespace {
VALUE image_class = Qnil;

// The record's share of memory; the pixels count once, in the object that
// loaded them.
size_t image_size(const void* record) {
    const auto* image = static_cast<const SharedImage*>(record);
    if (image == nullptr) return 0;
    return sizeof(SharedImage) + static_cast<size_t>(image->surface.width) *
                                     static_cast<size_t>(image->surface.height) * image->surface.bpp;
}

// Gives back to the collector what image_s_load told it (inside the collector).
void image_free(void* record) {
    if (record == nullptr) return;
    rb_gc_adjust_memory_usage(-static_cast<ssize_t>(image_size(record)));
    image_unref(static_cast<SharedImage*>(record));
}

const rb_data_type_t image_type = {
    "Kelvane::Image",
    {nullptr, image_free, image_size, nullptr, {nullptr}},
    nullptr,
    nullptr,
    RUBY_TYPED_FREE_IMMEDIATELY,
};

SharedImage* image_of(VALUE self) { return static_cast<SharedImage*>(rb_check_typeddata(self, &image_type)); }

VALUE image_alloc(VALUE klass) { return TypedData_Wrap_Struct(klass, &image_type, nullptr); }

VALUE image_s_load(int argc, VALUE* argv, VALUE klass) {
    VALUE path, options = Qnil;
    rb_scan_args(argc, argv, "1:", &path, &options);
    uint32_t filter = 0;
    if (!NIL_P(options)) {
        ID keys[1] = {rb_intern("filter")};
        VALUE values[1] = {Qundef};
        rb_get_kwargs(options, keys, 0, 1, values);
        if (values[0] != Qundef) filter = kv_filter_of(values[0], "Kelvane::Image.load");
    }
    // A path must be a String (or convert to one, or a Pathname) without NUL bytes.
    VALUE str = kv_path_or_nil(path);
    if (NIL_P(str))
        rb_raise(kv_eTypeError, "no implicit conversion of %s into String (expected a file path)",
                 rb_obj_classname(path));
    str = rb_str_new_frozen(str);
    // Allocated first, so that the loaded record always has an owner that frees it.
    VALUE object = image_alloc(klass);
    // Read and decoded with the interpreter lock released, as a sprite's file.
    Surface loaded{};
    uint32_t bytes = kv_load_surface(str, &loaded);
    kv_guard([&] {
        SharedImage* image = image_from_loaded(&loaded, bytes, RSTRING_PTR(str));
        if (filter != 0) st(image->filter, filter);
        DATA_PTR(object) = image;
        return Qnil;
    });
    kv_gc_adjust(static_cast<int64_t>(image_size(DATA_PTR(object))));
    RB_GC_GUARD(str);
    return object;
}

VALUE image_width(VALUE self) {
    SharedImage* image = image_of(self);
    if (image == nullptr) rb_raise(kv_eRuntimeError, "Kelvane::Image was not loaded (use Kelvane::Image.load)");
    return UINT2NUM(static_cast<unsigned int>(image->surface.width));
}

VALUE image_height(VALUE self) {
    SharedImage* image = image_of(self);
    if (image == nullptr) rb_raise(kv_eRuntimeError, "Kelvane::Image was not loaded (use Kelvane::Image.load)");
    return UINT2NUM(static_cast<unsigned int>(image->surface.height));
}
VALUE image_filter(VALUE self) {
    SharedImage* image = image_of(self);
    if (image == nullptr) rb_raise(kv_eRuntimeError, "Kelvane::Image was not loaded (use Kelvane::Image.load)");
    return kv_filter_symbol(ld(image->filter));
}

VALUE image_set_filter(VALUE self, VALUE value) {
    SharedImage* image = image_of(self);
    if (image == nullptr) rb_raise(kv_eRuntimeError, "Kelvane::Image was not loaded (use Kelvane::Image.load)");
    uint32_t filter = kv_filter_of(value, "Kelvane::Image#filter=");
    st(image->filter, filter);
    // Sprites that follow the image's filter frame their picture for it.
    sprites_refresh_image(image);
    return value;
}

VALUE module_default_filter(VALUE) { return kv_filter_symbol(image_default_filter()); }

VALUE module_set_default_filter(VALUE, VALUE value) {
    image_set_default_filter(kv_filter_of(value, "Kelvane.default_filter="));
    return value;
}
}  // namespace

VALUE kv_path_or_nil(VALUE value) {
    VALUE str = rb_check_string_type(value);
    if (NIL_P(str)) {
        if (!rb_respond_to(value, rb_intern("to_path"))) return Qnil;
        str = rb_get_path(value);
    }
    rb_string_value_cstr(&str);
    return str;
}

uint32_t kv_filter_of(VALUE value, const char* what) {
    if (SYMBOL_P(value)) {
        ID id = SYM2ID(value);
        if (id == rb_intern("nearest")) return IMAGE_FILTER_NEAREST;
        if (id == rb_intern("linear")) return IMAGE_FILTER_LINEAR;
    }
    VALUE shown = rb_inspect(value);
    rb_raise(kv_eArgError, "%s: filter must be :nearest or :linear, got %s", what, StringValueCStr(shown));
}

VALUE kv_filter_symbol(uint32_t filter) {
    return ID2SYM(rb_intern(filter == IMAGE_FILTER_NEAREST ? "nearest" : "linear"));
}

SharedImage* kv_image_or_null(VALUE value) {
    if (!rb_typeddata_is_kind_of(value, &image_type)) return nullptr;
    auto* image = static_cast<SharedImage*>(DATA_PTR(value));
    if (image == nullptr) rb_raise(kv_eRuntimeError, "Kelvane::Image was not loaded (use Kelvane::Image.load)");
    return image;
}

void kv_init_image(VALUE module) {
    image_class = rb_define_class_under(module, "Image", rb_cObject);
    rb_undef_alloc_func(image_class);
    rb_define_singleton_method(image_class, "load", RUBY_METHOD_FUNC(image_s_load), -1);
    rb_define_method(image_class, "filter", RUBY_METHOD_FUNC(image_filter), 0);
    rb_define_method(image_class, "filter=", RUBY_METHOD_FUNC(image_set_filter), 1);
    rb_define_module_function(module, "default_filter", RUBY_METHOD_FUNC(module_default_filter), 0);
    rb_define_module_function(module, "default_filter=", RUBY_METHOD_FUNC(module_set_default_filter), 1);
    rb_define_method(image_class, "width", RUBY_METHOD_FUNC(image_width), 0);
    rb_define_method(image_class, "height", RUBY_METHOD_FUNC(image_height), 0);
    rb_gc_register_address(&image_class);
}
