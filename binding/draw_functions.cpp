// What decides how the scene is drawn beyond the shapes' own geometry: the
// layers and screen placement of shapes, frames while paused, and pictures
// of the window (Kelvane.screenshot). Script thread only; a screenshot waits
// for the renderer and encodes its file with the interpreter lock released.
#include <ruby.h>

#include <cerrno>

#include "binding/functions.h"
#include "binding/ruby_util.h"
#include "binding/without_lock.h"
#include "core/atomic_word.h"
#include "core/error.h"
#include "image/png_write.h"
#include "render/mainthread.h"
#include "render/screenshot.h"
#include "scene/shape.h"

namespace {
// --- Layers and screen placement ---------------------------------------------

VALUE shape_layer(VALUE self) { return INT2NUM(ld(kv_shape_of(self)->layer)); }

VALUE layer_set(VALUE self, VALUE value) {
    Shape* shape = kv_shape_for_write(self);
    if (!RB_INTEGER_TYPE_P(value))
        rb_raise(kv_eTypeError, "layer must be an Integer, not %s", rb_obj_classname(value));
    // RangeError beyond 32 bits.
    shape_set_layer(shape, NUM2INT(value));
    return value;
}

VALUE shape_screen_space(VALUE self) {
    return bits_test(kv_shape_of(self)->flags, SHAPE_SCREEN_SPACE) ? Qtrue : Qfalse;
}

VALUE screen_space_set(VALUE self, VALUE value) {
    shape_set_screen_space(kv_shape_for_write(self), RTEST(value));
    return value;
}

// --- Frames while paused -----------------------------------------------------

VALUE set_draw_while_paused(VALUE, VALUE value) {
    mainthread_set_draw_while_paused(RTEST(value));
    return value;
}

VALUE draw_while_paused_p(VALUE) { return mainthread_draw_while_paused() ? Qtrue : Qfalse; }

// --- Screenshots -------------------------------------------------------------

struct ShotCall {
    const char* path;
    uint32_t cancel;
    int32_t outcome;  // SHOT_*
    ScreenPixels pixels;
    int write_error;  // png_write_rgb's result
    char message[256];
};

void cancel_capture(void* data) { st(static_cast<ShotCall*>(data)->cancel, 1u); }

// Without the interpreter lock; encoding a frame takes a moment and leaves
// nothing to cut short.
void encode_without_lock(ShotCall* call) {
    const ScreenPixels& p = call->pixels;
    call->write_error = png_write_rgb(call->path, p.rgb, static_cast<uint32_t>(p.width),
                                      static_cast<uint32_t>(p.height), call->message, sizeof call->message);
    free(p.rgb);
    call->pixels.rgb = nullptr;
}

VALUE screenshot(VALUE, VALUE path) {
    // A frozen copy: no other thread can change the text while the lock is
    // released. Embedded NULs raise ArgumentError.
    VALUE name = rb_str_new_frozen(rb_get_path(path));
    const char* cpath = StringValueCStr(name);
    kv_guard([&] {
        kv_require_started("Kelvane.screenshot");
        return Qnil;
    });
    ShotCall call{};
    call.path = cpath;
    // An interrupt stops the wait for the renderer; it is handled here with
    // nothing held, and the wait starts over should it not end the call.
    KvError err{};
    kv_without_lock_until_done(
        KvInterrupts::around, {cancel_capture, &call}, &err, [&call] { call.cancel = 0; },
        [&call] {
            call.outcome = screenshot_capture(&call.pixels, &call.cancel);
            return call.outcome != SHOT_CANCELLED;
        });
    if (err.cls != KV_ERR_NONE) kv_raise_error(err);
    if (call.outcome == SHOT_NO_WINDOW) {
        kv_format_error(&err, KV_ERR_RUNTIME, "kelvane", __LINE__,
                        "Kelvane.screenshot: the window is gone; there is no frame to save");
        kv_raise_error(err);
    }
    if (call.outcome == SHOT_NO_MEMORY) {
        kv_format_error(&err, KV_ERR_NO_MEMORY, "kelvane", __LINE__,
                        "Kelvane.screenshot: out of memory reading the window's pixels");
        kv_raise_error(err);
    }
    kv_without_lock(KvInterrupts::around, {kv_unblock_nothing, nullptr}, &err, [&call] { encode_without_lock(&call); });
    if (err.cls != KV_ERR_NONE) kv_raise_error(err);
    // Errno::EACCES, Errno::ENOENT... naming the path.
    if (call.write_error > 0) rb_syserr_fail_str(call.write_error, name);
    if (call.write_error != 0) {
        kv_format_error(&err, KV_ERR_RUNTIME, "kelvane", __LINE__, "Kelvane.screenshot: could not encode %s: %s", cpath,
                        call.message);
        kv_raise_error(err);
    }
    RB_GC_GUARD(name);
    return name;
}
}  // namespace

void kv_init_draw_functions(VALUE module) {
    VALUE shape_class = kv_shape_class;
    rb_define_method(shape_class, "layer", RUBY_METHOD_FUNC(shape_layer), 0);
    rb_define_method(shape_class, "layer=", RUBY_METHOD_FUNC(layer_set), 1);
    rb_define_method(shape_class, "screen_space?", RUBY_METHOD_FUNC(shape_screen_space), 0);
    rb_define_method(shape_class, "screen_space=", RUBY_METHOD_FUNC(screen_space_set), 1);
    rb_define_module_function(module, "draw_while_paused=", RUBY_METHOD_FUNC(set_draw_while_paused), 1);
    rb_define_module_function(module, "draw_while_paused?", RUBY_METHOD_FUNC(draw_while_paused_p), 0);
    rb_define_module_function(module, "screenshot", RUBY_METHOD_FUNC(screenshot), 1);
}
