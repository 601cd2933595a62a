// Helpers shared by the binding files: the boundary between C++ failures and
// interpreter exceptions, receiver checks and argument conversions.
// Script thread only.
#pragma once
#include <ruby.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "core/error.h"

struct Shape;
struct Sprite;

extern VALUE kv_module;
extern VALUE kv_shape_class;
extern VALUE kv_sprite_class;

// The engine's exception classes (errors.cpp): Kelvane::RuntimeError and its
// kin, subclasses of the interpreter's classes that include Kelvane::Error.
// Every exception the binding raises itself is one of them.
extern VALUE kv_eRuntimeError;
extern VALUE kv_eArgError;
extern VALUE kv_eTypeError;
extern VALUE kv_eIndexError;
extern VALUE kv_eNoMemError;
extern VALUE kv_eFrozenError;

// Raises the engine's exception for err. Call only where no C++ object
// with a destructor is alive (the longjmp skips destructors).
[[noreturn]] void kv_raise_error(const KvError& err);

// rb_check_frozen, raising Kelvane::FrozenError with the interpreter's
// message and receiver.
void kv_check_frozen(VALUE object);

// Integer constants of one class or module, as one table per binding file.
struct KvConstant {
    const char* name;
    int value;
};
template <size_t N>
void kv_define_constants(VALUE owner, const KvConstant (&table)[N]) {
    for (const KvConstant& c : table) rb_define_const(owner, c.name, INT2FIX(c.value));
}

// Runs body, turning a thrown KvError into the interpreter exception after
// the try block has been left. The interpreter's own conversions may be called
// inside body as long as body holds no object with a destructor.
template <class Body>
VALUE kv_guard(Body&& body) {
    KvError err;
    err.cls = KV_ERR_NONE;
    VALUE result = Qnil;
    try {
        result = body();
    } catch (const KvError& e) {
        err = e;
    } catch (const std::bad_alloc&) {
        kv_format_error(&err, KV_ERR_NO_MEMORY, "kelvane", __LINE__, "out of memory");
    }
    if (err.cls != KV_ERR_NONE) kv_raise_error(err);
    return result;
}

// The free function of Shape and Sprite objects.
void kv_shape_release(void* record);

// Native memory the collector cannot see: kv_gc_adjust tells it of bytes an
// object took (diff > 0) or gave back. kv_account_shape reports what a
// sprite's record owns now (its pixels above all), against what it reported
// before; kv_forget_shape_bytes gives it all back (the object lets
// go of its record; safe inside the collector).
void kv_gc_adjust(int64_t diff);
void kv_account_shape(Shape* shape);
void kv_forget_shape_bytes(Shape* shape);

// The receiver's record, after the interpreter's data-object type check and a
// check that the object really wraps one of our records. A removed shape
// (Shape#remove) raises, or gives null when removed_ok.
Shape* kv_shape_of(VALUE self, bool removed_ok = false);
// The error of a removed shape's object, naming the method called.
[[noreturn]] void kv_raise_removed(VALUE self, const char* method);
Sprite* kv_sprite_of(VALUE self);
// The same for a method that changes the object: FrozenError when it is frozen.
// kv_sprite_of always checks, as every Sprite method changes its object.
Shape* kv_shape_for_write(VALUE self);

// The allocators of Shape and Sprite objects (the receiver's class, so that a
// subclass gets objects of its own class) and their copies by dup and clone.
VALUE kv_shape_alloc(VALUE klass);
VALUE kv_sprite_alloc(VALUE klass);
VALUE kv_shape_initialize_copy(VALUE self, VALUE original);

// Wraps a record in a new data object of klass (no mark function).
VALUE kv_wrap_shape(VALUE klass, Shape* record);

// The two ends of every factory. kv_adopt_record makes the record of a fresh
// Shape or Sprite object known to the liveness map and points it back at its
// object: from then on the object owns it, and should a later step raise, the
// collector frees the unlisted record with all it holds. kv_post_shape posts
// the finished record to the shape list, for the renderer, and returns the
// object.
Shape* kv_adopt_record(VALUE object);
VALUE kv_post_shape(Shape* shape, VALUE object);

// Float conversion with the interpreter's rules, narrowed to single precision.
inline float kv_num2flt(VALUE v) { return static_cast<float>(rb_num2dbl(v)); }

// A path argument: a String as it is, or what an object with to_path (a
// Pathname) gives; nil for anything else. Raises ArgumentError for a path
// with a NUL byte inside (it would name another file).
VALUE kv_path_or_nil(VALUE value);
// IMAGE_FILTER_* for :linear or :nearest; ArgumentError naming `what` for
// anything else.
uint32_t kv_filter_of(VALUE value, const char* what);
VALUE kv_filter_symbol(uint32_t filter);

// Raises RuntimeError when the engine has not been started.
void kv_require_started(const char* what);

// Makes an uncaught Ctrl-C end the process quietly (see interrupt.cpp).
void kv_install_interrupt_trap();
