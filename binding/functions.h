// Every script-facing function of the extension, grouped by the file that
// implements it. kelvane.cpp registers them all, in one place and order.
#pragma once
#include <ruby.h>

// kelvane.cpp: start-up, pause, resume.
VALUE kv_start(int argc, VALUE* argv, VALUE self);
VALUE kv_pause(VALUE self);
VALUE kv_resume(VALUE self);

// sound_objects.cpp: Kelvane::Sound, Kelvane::Voice, Kelvane::Music and the
// module's sound functions.
void kv_init_sound(VALUE module);

// view_functions.cpp
VALUE kv_set_gravity(VALUE self, VALUE value);
VALUE kv_define_plane(int argc, VALUE* argv, VALUE self);
VALUE kv_orthographic(int argc, VALUE* argv, VALUE self);
VALUE kv_perspective(int argc, VALUE* argv, VALUE self);
VALUE kv_translate(VALUE self, VALUE x, VALUE y, VALUE z);
VALUE kv_set_poly_mode(VALUE self, VALUE mode);
VALUE kv_clear_color(VALUE self, VALUE r, VALUE g, VALUE b, VALUE a);
VALUE kv_full_screen(VALUE self);
VALUE kv_is_full_screen(VALUE self);
VALUE kv_lighting(VALUE self);
VALUE kv_set_lighting(VALUE self, VALUE value);

// event_functions.cpp
VALUE kv_read_event(VALUE self, VALUE array);
VALUE kv_set_timer(VALUE self, VALUE interval, VALUE count);

// anim_methods.cpp
VALUE kv_zoom(VALUE self, VALUE x, VALUE y, VALUE scale, VALUE duration);
VALUE kv_shape_move(int argc, VALUE* argv, VALUE self);
VALUE kv_shape_move_to(int argc, VALUE* argv, VALUE self);
VALUE kv_shape_move_circle(int argc, VALUE* argv, VALUE self);
VALUE kv_shape_rotate(int argc, VALUE* argv, VALUE self);
VALUE kv_shape_pendulum(VALUE self, VALUE x, VALUE y, VALUE p3, VALUE p4, VALUE p5, VALUE p6, VALUE duration);
VALUE kv_shape_gravity(int argc, VALUE* argv, VALUE self);
VALUE kv_shape_simulate(VALUE self, VALUE time, VALUE steps);
VALUE kv_shape_apply_force(VALUE self, VALUE fx, VALUE fy, VALUE fz, VALUE duration);

// shape_factories.cpp
VALUE kv_shape_alloc(VALUE klass);
VALUE kv_shape_initialize_copy(VALUE self, VALUE original);
VALUE kv_shape_custom(VALUE klass, VALUE x, VALUE y, VALUE format, VALUE count);
VALUE kv_shape_rect(int argc, VALUE* argv, VALUE klass);
VALUE kv_shape_circle(int argc, VALUE* argv, VALUE klass);
VALUE kv_shape_line(int argc, VALUE* argv, VALUE klass);
VALUE kv_shape_line_strip(int argc, VALUE* argv, VALUE klass);

// shape_methods.cpp
VALUE kv_shape_pos_x(VALUE self);
VALUE kv_shape_pos_y(VALUE self);
VALUE kv_shape_pos_z(VALUE self);
VALUE kv_shape_set_pos_x(VALUE self, VALUE v);
VALUE kv_shape_set_pos_y(VALUE self, VALUE v);
VALUE kv_shape_set_pos_z(VALUE self, VALUE v);
VALUE kv_shape_vel_x(VALUE self);
VALUE kv_shape_vel_y(VALUE self);
VALUE kv_shape_vel_z(VALUE self);
VALUE kv_shape_set_vel_x(VALUE self, VALUE v);
VALUE kv_shape_set_vel_y(VALUE self, VALUE v);
VALUE kv_shape_set_vel_z(VALUE self, VALUE v);
VALUE kv_shape_set_pos(VALUE self, VALUE array);
VALUE kv_shape_set_vel(VALUE self, VALUE array);
VALUE kv_shape_clear_vel(VALUE self);
VALUE kv_shape_vertex(VALUE self, VALUE index, VALUE x, VALUE y, VALUE z);
VALUE kv_shape_vertex_xyz(VALUE self, VALUE index, VALUE array);
VALUE kv_shape_normal(VALUE self, VALUE index, VALUE x, VALUE y, VALUE z);
VALUE kv_shape_color_i(int argc, VALUE* argv, VALUE self);
VALUE kv_shape_color(int argc, VALUE* argv, VALUE self);
VALUE kv_shape_show(VALUE self);
VALUE kv_shape_hide(VALUE self);
VALUE kv_shape_set_collide(VALUE self, VALUE value);
VALUE kv_shape_set_label(VALUE self, VALUE dx, VALUE dy, VALUE text);
VALUE kv_shape_set_src_blend(VALUE self, VALUE factor);
VALUE kv_shape_set_dst_blend(VALUE self, VALUE factor);

// sprite_methods.cpp
VALUE kv_sprite_alloc(VALUE klass);
VALUE kv_sprite_create(int argc, VALUE* argv, VALUE klass);
VALUE kv_sprite_load(VALUE self, VALUE path);
VALUE kv_sprite_set_tiling(int argc, VALUE* argv, VALUE self);
VALUE kv_sprite_next_frame(VALUE self);
VALUE kv_sprite_set_frame(VALUE self, VALUE n);
// Sprite#filter, #flip_x, #flip_y, #region and their setters.
void kv_init_sprite_look(VALUE sprite_class);

// text_functions.cpp: Kelvane::Font, Shape.text and Kelvane::Text.
void kv_init_text(VALUE module, VALUE shape_class);
// gamepad_objects.cpp: Kelvane.gamepads, Kelvane::Gamepad, Kelvane::VirtualGamepad.
void kv_init_gamepads(VALUE module);
// game_functions.cpp: registers its own functions, methods and constants.
void kv_init_game_functions();
