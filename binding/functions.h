// The init function of each binding file: it registers that file's module
// functions, classes, methods and constants (constants as one table per
// file, through kv_define_constants). Init_kelvane (kelvane.cpp) calls them
// all from one list, after it has made the Kelvane module and the Shape and
// Sprite classes (kv_module, kv_shape_class, kv_sprite_class); lib/kelvane.rb
// adds what is plain Ruby.
// Script thread only.
#pragma once
#include <ruby.h>

// errors.cpp: Kelvane::Error and the engine's exception classes.
void kv_init_errors(VALUE module);
// shape_objects.cpp: allocation and copies of Shape and Sprite objects.
void kv_init_shape_objects(VALUE module);
// shape_factories.cpp: Shape.rect, .circle, .line, .line_strip, .custom.
void kv_init_shape_factories(VALUE module);
// shape_methods.cpp: position, velocity, vertices, colours, visibility,
// labels and blending of a shape.
void kv_init_shape_methods(VALUE module);
// sprite_methods.cpp: Sprite.create, images, tiles and frames, and the look
// of a sprite (filter, flips, region).
void kv_init_sprites(VALUE module);
// anim_methods.cpp: animations, physics and Kelvane.zoom.
void kv_init_animations(VALUE module);
// view_functions.cpp: projection, camera, clear colour, full screen,
// lighting and gravity.
void kv_init_view(VALUE module);
// event_functions.cpp: Kelvane.read_event and Kelvane.set_timer.
void kv_init_events(VALUE module);
// game_functions.cpp: held input, cancelling, removal, clock and frames, the
// window's size and where log lines go.
void kv_init_game_functions(VALUE module);
// collision_queries.cpp: queries, collision shapes and contact events.
void kv_init_collisions(VALUE module);
// draw_functions.cpp: layers, screen placement, frames while paused and
// screenshots.
void kv_init_draw_functions(VALUE module);
// sound_objects.cpp: Kelvane::Sound, Kelvane::Voice, Kelvane::Music and the
// module's sound functions.
void kv_init_sound(VALUE module);
// gamepad_objects.cpp: Kelvane.gamepads, Kelvane::Gamepad, Kelvane::VirtualGamepad.
void kv_init_gamepads(VALUE module);
// text_functions.cpp: Kelvane::Font, Shape.text and Kelvane::Text.
void kv_init_text(VALUE module);
// image_object.cpp: Kelvane::Image and the default filter.
void kv_init_image(VALUE module);
