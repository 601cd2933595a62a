// The engine's exception classes and the one place a KvError becomes an
// interpreter exception. Kelvane::RuntimeError, ::ArgumentError, ::TypeError,
// ::IndexError, ::NoMemoryError and ::FrozenError are subclasses of the
// interpreter's classes of the same names, each including the module
// Kelvane::Error: `rescue RuntimeError` catches what it always caught, and
// `rescue Kelvane::Error` catches every error the engine raises itself (not
// the interpreter's own conversion errors, nor Errno from the system).
// Script thread only.
#include <ruby.h>

#include <cstring>

#include "binding/functions.h"
#include "binding/ruby_util.h"

VALUE kv_error_module = Qnil;
VALUE kv_eRuntimeError = Qnil;
VALUE kv_eArgError = Qnil;
VALUE kv_eTypeError = Qnil;
VALUE kv_eIndexError = Qnil;
VALUE kv_eNoMemError = Qnil;
VALUE kv_eFrozenError = Qnil;

namespace {
VALUE engine_class(VALUE module, const char* name, VALUE base) {
    VALUE cls = rb_define_class_under(module, name, base);
    rb_include_module(cls, kv_error_module);
    return cls;
}

VALUE check_frozen_call(VALUE object) {
    rb_check_frozen(object);
    return Qnil;
}
}  // namespace

void kv_init_errors(VALUE module) {
    kv_error_module = rb_define_module_under(module, "Error");
    struct {
        VALUE* cls;
        const char* name;
        VALUE base;
    } const classes[] = {
        {&kv_eRuntimeError, "RuntimeError", rb_eRuntimeError}, {&kv_eArgError, "ArgumentError", rb_eArgError},
        {&kv_eTypeError, "TypeError", rb_eTypeError},          {&kv_eIndexError, "IndexError", rb_eIndexError},
        {&kv_eNoMemError, "NoMemoryError", rb_eNoMemError},    {&kv_eFrozenError, "FrozenError", rb_eFrozenError},
    };
    rb_global_variable(&kv_error_module);
    for (const auto& c : classes) {
        *c.cls = engine_class(module, c.name, c.base);
        rb_global_variable(c.cls);
    }
}

void kv_raise_error(const KvError& err) {
    VALUE cls = kv_eRuntimeError;
    switch (err.cls) {
        case KV_ERR_ARGUMENT: cls = kv_eArgError; break;
        case KV_ERR_TYPE: cls = kv_eTypeError; break;
        case KV_ERR_INDEX: cls = kv_eIndexError; break;
        case KV_ERR_NO_MEMORY: cls = kv_eNoMemError; break;
        default: break;
    }
    // Copy out of the caller's frame before the longjmp.
    char text[KV_ERROR_TEXT];
    memcpy(text, err.text, sizeof text);
    text[sizeof text - 1] = '\0';
    rb_raise(cls, "%s", text);
}

// The interpreter words the message and names the receiver; the error is
// raised again as the engine's class, with both kept.
void kv_check_frozen(VALUE object) {
    if (!OBJ_FROZEN(object)) return;
    int state = 0;
    rb_protect(check_frozen_call, object, &state);
    if (state == 0) return;
    VALUE original = rb_errinfo();
    rb_set_errinfo(Qnil);
    if (!rb_obj_is_kind_of(original, rb_eFrozenError)) rb_exc_raise(original);
    VALUE options = rb_hash_new();
    rb_hash_aset(options, ID2SYM(rb_intern("receiver")), object);
    VALUE args[2] = {rb_funcall(original, rb_intern("message"), 0), options};
    rb_exc_raise(rb_funcallv_kw(kv_eFrozenError, rb_intern("new"), 2, args, RB_PASS_KEYWORDS));
}
