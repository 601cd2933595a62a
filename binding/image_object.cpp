// Kelvane::Image: Image.load reads a file once into a shared image that any
// number of sprites show; width and height report its size. The object holds
// one reference; every sprite showing the image holds one more, so the pixels
// and the texture outlive whichever of them goes last. Script thread only.
#include "binding/image_object.h"
#include "binding/image_loading.h"

#include "binding/ruby_util.h"
#include "core/error.h"
#include "image/shared_image.h"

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

VALUE image_s_load(VALUE klass, VALUE path) {
    // A path must be a String (or convert to one) without NUL bytes.
    VALUE str = rb_check_string_type(path);
    if (NIL_P(str))
        rb_raise(rb_eTypeError, "no implicit conversion of %s into String (expected a file path)",
                 rb_obj_classname(path));
    rb_string_value_cstr(&str);
    str = rb_str_new_frozen(str);
    // Allocated first, so that the loaded record always has an owner that frees it.
    VALUE object = image_alloc(klass);
    // Read and decoded with the interpreter lock released, as a sprite's file.
    Surface loaded{};
    uint32_t bytes = kv_load_surface(str, &loaded);
    kv_guard([&] {
        DATA_PTR(object) = image_from_loaded(&loaded, bytes, RSTRING_PTR(str));
        return Qnil;
    });
    kv_gc_adjust(static_cast<int64_t>(image_size(DATA_PTR(object))));
    RB_GC_GUARD(str);
    return object;
}

VALUE image_width(VALUE self) {
    SharedImage* image = image_of(self);
    if (image == nullptr) rb_raise(rb_eRuntimeError, "Kelvane::Image was not loaded (use Kelvane::Image.load)");
    return UINT2NUM(static_cast<unsigned int>(image->surface.width));
}

VALUE image_height(VALUE self) {
    SharedImage* image = image_of(self);
    if (image == nullptr) rb_raise(rb_eRuntimeError, "Kelvane::Image was not loaded (use Kelvane::Image.load)");
    return UINT2NUM(static_cast<unsigned int>(image->surface.height));
}
}  // namespace

SharedImage* kv_image_or_null(VALUE value) {
    if (!rb_typeddata_is_kind_of(value, &image_type)) return nullptr;
    auto* image = static_cast<SharedImage*>(DATA_PTR(value));
    if (image == nullptr) rb_raise(rb_eRuntimeError, "Kelvane::Image was not loaded (use Kelvane::Image.load)");
    return image;
}

void kv_init_image(VALUE module) {
    image_class = rb_define_class_under(module, "Image", rb_cObject);
    rb_undef_alloc_func(image_class);
    rb_define_singleton_method(image_class, "load", RUBY_METHOD_FUNC(image_s_load), 1);
    rb_define_method(image_class, "width", RUBY_METHOD_FUNC(image_width), 0);
    rb_define_method(image_class, "height", RUBY_METHOD_FUNC(image_height), 0);
    rb_gc_register_address(&image_class);
}
