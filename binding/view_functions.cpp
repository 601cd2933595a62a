// Script functions of the Kelvane module that change the view: projection,
// camera translation, polygon mode, clear colour, full screen and lighting.
// They write the view state and, where GL work is needed, post a view command
// that the renderer carries out at its next frame. Before `start` the
// commands are dropped and the view state alone carries the change.
// Script thread only.
#include <climits>

#include "binding/functions.h"
#include "binding/ruby_util.h"
#include "core/atomic_word.h"
#include "render/compose_frame.h"
#include "render/view_commands.h"
#include "scene/view_state.h"

namespace {
// Stored by `poly_mode=` for a value that names no mode (nil, floats, strings,
// integers beyond 32 bits): the view application leaves the polygon mode as it is.
constexpr int32_t POLY_MODE_IGNORED = -1;

VALUE kv_set_gravity(VALUE, VALUE value) { return DBL2NUM(static_cast<double>(kv_num2flt(value))); }

VALUE kv_define_plane(int, VALUE*, VALUE) { return INT2FIX(0); }

VALUE kv_orthographic(int, VALUE*, VALUE) {
    st(view.projection, static_cast<int32_t>(PROJ_ORTHO));
    gfx_post_command(CMD_APPLY_VIEW);
    return INT2FIX(1);
}

VALUE kv_perspective(int argc, VALUE* argv, VALUE) {
    VALUE given[4];
    int n = rb_scan_args(argc, argv, "04", &given[0], &given[1], &given[2], &given[3]);
    view_defaults();
    float values[4] = {ld(view.fov), ld(view.width) / ld(view.height), ld(view.z_near), ld(view.z_far)};
    for (int i = 0; i < n; ++i) values[i] = kv_num2flt(given[i]);
    st(view.fov, values[0]);
    st(view.aspect, values[1]);
    st(view.z_near, values[2]);
    st(view.z_far, values[3]);
    st(view.projection, static_cast<int32_t>(PROJ_PERSPECTIVE));
    gfx_post_command(CMD_APPLY_VIEW);
    return INT2FIX(1);
}

VALUE kv_translate(VALUE, VALUE x, VALUE y, VALUE z) {
    float tx = kv_num2flt(x);
    float ty = kv_num2flt(y);
    float tz = kv_num2flt(z);
    view_set_translation(tx, ty, tz);
    return INT2FIX(1);
}

VALUE kv_set_poly_mode(VALUE, VALUE mode) {
    int32_t stored = POLY_MODE_IGNORED;
    if (mode == Qtrue) {
        stored = 1;
    } else if (mode == Qfalse) {
        stored = 0;
    } else if (FIXNUM_P(mode)) {
        long n = FIX2LONG(mode);
        if (n >= INT32_MIN && n <= INT32_MAX) stored = static_cast<int32_t>(n);
    }
    st(view.poly_mode, stored);
    gfx_post_command(CMD_APPLY_VIEW);
    return INT2FIX(stored);
}

VALUE kv_clear_color(VALUE, VALUE r, VALUE g, VALUE b, VALUE a) {
    float c[4] = {kv_num2flt(r), kv_num2flt(g), kv_num2flt(b), kv_num2flt(a)};
    for (int i = 0; i < 4; ++i) st(view.clear_color[i], c[i]);
    gfx_post_command(CMD_APPLY_VIEW);
    return Qnil;
}

VALUE kv_full_screen(VALUE) {
    int32_t was = ld(view.full_screen);
    gfx_post_command(CMD_TOGGLE_FULL_SCREEN);
    return INT2FIX(1 - was);
}

VALUE kv_is_full_screen(VALUE) { return ld(view.full_screen) == 1 ? Qtrue : Qfalse; }

VALUE kv_lighting(VALUE) { return ld(view.lighting) != 0 ? Qtrue : Qfalse; }

VALUE kv_set_lighting(VALUE, VALUE value) {
    st(view.lighting, value == Qtrue ? 1 : 0);
    gfx_post_command(CMD_APPLY_VIEW);
    return Qnil;
}

// The renderer of the last frame drawn: :gl, :software, or nil before the first.
VALUE kv_renderer(VALUE) {
    int32_t r = gfx_frame_renderer();
    if (r == RENDERER_GL) return ID2SYM(rb_intern("gl"));
    if (r == RENDERER_SOFTWARE) return ID2SYM(rb_intern("software"));
    return Qnil;
}
}  // namespace

void kv_init_view(VALUE module) {
    rb_define_module_function(module, "gravity=", RUBY_METHOD_FUNC(kv_set_gravity), 1);
    rb_define_module_function(module, "define_plane", RUBY_METHOD_FUNC(kv_define_plane), -1);
    rb_define_module_function(module, "orthographic", RUBY_METHOD_FUNC(kv_orthographic), -1);
    rb_define_module_function(module, "perspective", RUBY_METHOD_FUNC(kv_perspective), -1);
    rb_define_module_function(module, "translate", RUBY_METHOD_FUNC(kv_translate), 3);
    rb_define_module_function(module, "poly_mode=", RUBY_METHOD_FUNC(kv_set_poly_mode), 1);
    rb_define_module_function(module, "clear_color", RUBY_METHOD_FUNC(kv_clear_color), 4);
    rb_define_module_function(module, "full_screen", RUBY_METHOD_FUNC(kv_full_screen), 0);
    rb_define_module_function(module, "full_screen?", RUBY_METHOD_FUNC(kv_is_full_screen), 0);
    rb_define_module_function(module, "lighting", RUBY_METHOD_FUNC(kv_lighting), 0);
    rb_define_module_function(module, "lighting=", RUBY_METHOD_FUNC(kv_set_lighting), 1);
    rb_define_module_function(module, "renderer", RUBY_METHOD_FUNC(kv_renderer), 0);
    static const KvConstant constants[] = {
        {"POLY_MODE_LINE", 0},
        {"POLY_MODE_FILL", 1},
    };
    kv_define_constants(module, constants);
}
