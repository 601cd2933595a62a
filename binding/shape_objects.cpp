// Shape and Sprite data objects: their typed-data types (Sprite's a child of
// Shape's), allocation for the classes and their subclasses, the free and
// size functions, copies made by dup and clone, and the receiver checks every
// method starts with. Script thread only (the free and size functions run
// inside the collector).
#include "binding/functions.h"
#include "binding/object_registry.h"
#include "binding/ruby_util.h"
#include "core/atomic_word.h"
#include "core/error.h"
#include "render/mainthread.h"
#include "scene/shape.h"
#include "scene/sprite.h"

void kv_forget_shape_bytes(Shape* shape) {
    if (shape == nullptr || shape->reported_bytes == 0) return;
    rb_gc_adjust_memory_usage(-static_cast<ssize_t>(shape->reported_bytes));
    shape->reported_bytes = 0;
}

void kv_shape_release(void* record) {
    auto* shape = static_cast<Shape*>(record);
    kv_forget_shape_bytes(shape);
    shape_release(shape);
}

void kv_account_shape(Shape* shape) {
    // Only a sprite's pixels weigh enough to tell; the small arrays of other
    // shapes come and go by the hundred thousand.
    if (shape->is_sprite != 1) return;
    const uint64_t now = shape_bytes(shape);
    if (now == shape->reported_bytes) return;
    kv_gc_adjust(static_cast<int64_t>(now) - static_cast<int64_t>(shape->reported_bytes));
    shape->reported_bytes = now;
}

void kv_gc_adjust(int64_t diff) {
    if (diff == 0) return;
    rb_gc_adjust_memory_usage(static_cast<ssize_t>(diff));
    // The collector weighs its malloc limit when memory is allocated through
    // it, not when it is told of memory: a small allocation lets it weigh
    // now whether the bytes just added call for a collection.
    if (diff > 0) ruby_xfree(ruby_xmalloc(1));
}

namespace {
size_t shape_memsize(const void* record) { return shape_bytes(static_cast<const Shape*>(record)); }

const rb_data_type_t shape_type = {
    "Shape",
    {nullptr, kv_shape_release, shape_memsize, nullptr, {nullptr}},
    nullptr,
    nullptr,
    RUBY_TYPED_FREE_IMMEDIATELY,
};

const rb_data_type_t sprite_type = {
    "Sprite",
    {nullptr, kv_shape_release, shape_memsize, nullptr, {nullptr}},
    &shape_type,
    nullptr,
    RUBY_TYPED_FREE_IMMEDIATELY,
};
}  // namespace

VALUE kv_wrap_shape(VALUE klass, Shape* record) {
    return rb_data_typed_object_wrap(klass, record, record->is_sprite == 1 ? &sprite_type : &shape_type);
}

Shape* kv_adopt_record(VALUE object) {
    auto* shape = static_cast<Shape*>(DATA_PTR(object));
    shape->self = static_cast<uintptr_t>(object);
    kv_registry_add(shape, object);
    return shape;
}

VALUE kv_post_shape(Shape* shape, VALUE object) {
    kv_account_shape(shape);
    if (shape_register(shape) != 0) KV_THROW(KV_ERR_RUNTIME, "kelvane", "Shape queue  is full");
    shape->listed = 1;
    return object;
}

Shape* kv_shape_of(VALUE self, bool removed_ok) {
    // Only our own typed objects (Sprite's type is a child of Shape's).
    if (!rb_typeddata_is_kind_of(self, &shape_type))
        rb_raise(kv_eTypeError, "wrong argument type %s (expected Shape)", rb_obj_classname(self));
    // Shape#remove lets go of the record and leaves the object empty.
    if (DATA_PTR(self) == nullptr) {
        if (removed_ok) return nullptr;
        // The name called, an alias (Sprite#frame=) included.
        ID method = rb_frame_callee();
        kv_raise_removed(self, method != 0 ? rb_id2name(method) : "this method");
    }
    return static_cast<Shape*>(DATA_PTR(self));
}

void kv_raise_removed(VALUE self, const char* method) {
    VALUE name = rb_any_to_s(self);
    rb_raise(kv_eRuntimeError, "shape: %s was removed (Shape#remove); %s cannot be used on it any more",
             StringValueCStr(name), method);
}

Shape* kv_shape_for_write(VALUE self) {
    Shape* shape = kv_shape_of(self);
    kv_check_frozen(self);
    return shape;
}

Sprite* kv_sprite_of(VALUE self) {
    Shape* shape = kv_shape_of(self);
    if (!rb_typeddata_is_kind_of(self, &sprite_type))
        rb_raise(kv_eTypeError, "wrong argument type %s (expected Sprite)", rb_obj_classname(self));
    kv_check_frozen(self);
    return reinterpret_cast<Sprite*>(shape);
}

// The receiver's class, so that a subclass gets objects of its own class
// from new, allocate and the factories.
VALUE kv_shape_alloc(VALUE klass) {
    Shape* record = shape_alloc_record(sizeof(Shape));
    return kv_wrap_shape(klass, record);
}

VALUE kv_sprite_alloc(VALUE klass) {
    Shape* record = shape_alloc_record(sizeof(Sprite));
    record->is_sprite = 1;
    return kv_wrap_shape(klass, record);
}

// dup and clone: a second shape with the original's geometry, colours,
// label, image and flags, and none of its animations; listed (drawn) when the
// original is, in the process that runs the engine.
VALUE kv_shape_initialize_copy(VALUE self, VALUE original) {
    Shape* copy = kv_shape_for_write(self);
    Shape* source = kv_shape_of(original);
    if (copy == source) return self;
    return kv_guard([&] {
        if (copy->listed != 0 || copy->vertex_count != 0 || copy->is_sprite != source->is_sprite)
            KV_THROW(KV_ERR_TYPE, "kelvane", "initialize_copy: the receiver already has a shape of its own");
        // A text record is larger than a shape's and owns other parts.
        if ((copy->kind == SHAPE_KIND_TEXT) != (source->kind == SHAPE_KIND_TEXT))
            KV_THROW(KV_ERR_TYPE, "kelvane", "initialize_copy: a text shape is copied only into a Kelvane::Text");
        bool drawn = source->listed != 0 && !mainthread_in_other_process();
        shape_copy(copy, source);
        kv_account_shape(copy);
        copy->self = static_cast<uintptr_t>(self);
        kv_registry_add(copy, self);
        if (drawn) kv_post_shape(copy, self);
        return self;
    });
}

void kv_init_shape_objects(VALUE) {
    rb_define_alloc_func(kv_shape_class, kv_shape_alloc);
    rb_define_alloc_func(kv_sprite_class, kv_sprite_alloc);
    rb_define_method(kv_shape_class, "initialize_copy", RUBY_METHOD_FUNC(kv_shape_initialize_copy), 1);
}
