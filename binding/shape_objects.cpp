// Shape and Sprite data objects: allocation functions, the free function and
// the receiver check every method starts with. Script thread only.
#include "binding/functions.h"
#include "binding/object_registry.h"
#include "binding/ruby_util.h"
#include "core/error.h"
#include "scene/shape.h"
#include "scene/sprite.h"

void kv_shape_release(void* record) { shape_release(static_cast<Shape*>(record)); }

VALUE kv_wrap_shape(VALUE klass, Shape* record) { return rb_data_object_wrap(klass, record, nullptr, kv_shape_release); }

Shape* kv_adopt_record(VALUE object) {
    auto* shape = static_cast<Shape*>(DATA_PTR(object));
    shape->self = static_cast<uintptr_t>(object);
    kv_registry_add(shape, object);
    return shape;
}

VALUE kv_post_shape(Shape* shape, VALUE object) {
    if (shape_register(shape) != 0) KV_THROW(KV_ERR_RUNTIME, "kelvane", "Shape queue  is full");
    shape->listed = 1;
    return object;
}

Shape* kv_shape_of(VALUE self, bool removed_ok) {
    Check_Type(self, T_DATA);
    // Shape#remove lets go of the record and leaves the object empty.
    if (RDATA(self)->dfree == kv_shape_release && DATA_PTR(self) == nullptr) {
        if (removed_ok) return nullptr;
        VALUE name = rb_any_to_s(self);
        ID method = rb_frame_this_func();
        rb_raise(rb_eRuntimeError, "shape: %s was removed (Shape#remove); %s cannot be used on it any more",
                 StringValueCStr(name), method != 0 ? rb_id2name(method) : "this method");
    }
    // Only our own data objects carry this free function.
    if (RDATA(self)->dfree != kv_shape_release || DATA_PTR(self) == nullptr)
        rb_raise(rb_eTypeError, "wrong argument type %s (expected Shape)", rb_obj_classname(self));
    return static_cast<Shape*>(DATA_PTR(self));
}

Sprite* kv_sprite_of(VALUE self) {
    Shape* shape = kv_shape_of(self);
    if (!rb_obj_is_kind_of(self, kv_sprite_class))
        rb_raise(rb_eTypeError, "wrong argument type %s (expected Sprite)", rb_obj_classname(self));
    return reinterpret_cast<Sprite*>(shape);
}

VALUE kv_shape_alloc(VALUE) {
    Shape* record = shape_alloc_record(sizeof(Shape));
    return kv_wrap_shape(kv_shape_class, record);
}

VALUE kv_sprite_alloc(VALUE) {
    Shape* record = shape_alloc_record(sizeof(Sprite));
    record->is_sprite = 1;
    return kv_wrap_shape(kv_sprite_class, record);
}
