// Held keys, held mouse buttons, the pointer and the modifier keys as the
// window last reported them, plus the window's real size. Written by the
// rendering thread from the window's input callbacks, read by the script
// thread without a lock (every word is a relaxed atomic: a reader may see a
// press one event late, never a torn word).
#pragma once
#include <cstdint>

// Key codes beyond the arrow bits (KEY_LEFT..KEY_DOWN, 1..8). Each is above
// the character codes (0..255) and has its low four bits clear, so that no
// test against an arrow bit can match it.
enum : int32_t {
    KEY_F1 = 0x100,
    KEY_F2 = 0x110,
    KEY_F3 = 0x120,
    KEY_F4 = 0x130,
    KEY_F5 = 0x140,
    KEY_F6 = 0x150,
    KEY_F7 = 0x160,
    KEY_F8 = 0x170,
    KEY_F9 = 0x180,
    KEY_F10 = 0x190,
    KEY_F11 = 0x1A0,
    KEY_F12 = 0x1B0,
    KEY_PAGE_UP = 0x200,
    KEY_PAGE_DOWN = 0x210,
    KEY_HOME = 0x220,
    KEY_END = 0x230,
    KEY_INSERT = 0x240,
    KEY_SHIFT = 0x300,
    KEY_CONTROL = 0x310,
    KEY_ALT = 0x320,
};

enum : int32_t { MOD_SHIFT = 1, MOD_CONTROL = 2, MOD_ALT = 4 };

// Physical keys tracked separately where one code covers two keys (left and
// right Shift, Control, Alt): the code is down while either is.
enum : int32_t {
    INPUT_SIDE_NONE = 0,
    INPUT_SIDE_LEFT = 1,
    INPUT_SIDE_RIGHT = 2,
};

// Bit position of a special key code (the arrow constants or the ones above)
// in the held set; side tells the left and right modifier keys apart.
// Returns -1 for a code that is not a special key.
int32_t input_special_slot(int32_t code, int32_t side = INPUT_SIDE_NONE);

// Rendering thread.
void input_char_pressed(uint32_t code);
void input_char_released(uint32_t code);
void input_special_pressed(int32_t code, int32_t side);
void input_special_released(int32_t code, int32_t side);
void input_mouse_button(int32_t button, bool down);
void input_pointer_moved(int32_t x, int32_t y);
void input_set_modifiers(int32_t bits);
// The window lost the keyboard focus: no key is held any more. Mouse buttons
// keep their state: the window that saw a press gets its release wherever the
// pointer is.
void input_release_all();
void input_set_window_size(int32_t width, int32_t height);

// The code point a physical key (keycode) holds while it is down, for
// characters beyond the 256 codes.
void input_keycode_pressed(uint32_t keycode, uint32_t code_point);
void input_keycode_released(uint32_t keycode);

// Either thread.
bool input_char_down(uint32_t code);
// Whether any key held now gave this code point.
bool input_code_point_down(uint32_t code_point);
bool input_special_down(int32_t code);
bool input_mouse_down(int32_t button);
void input_pointer(int32_t* x, int32_t* y);
int32_t input_modifiers();
void input_window_size(int32_t* width, int32_t* height);

// Opt-in switches set by the script thread.
void input_set_release_events(bool on);
bool input_release_events();
void input_set_text_events(bool on);
bool input_text_events();
void input_set_scale_to_window(bool on);
bool input_scale_to_window();

// Where the scene of size scene_w x scene_h lands in a window of
// window_w x window_h when it is scaled to fill it with its aspect kept:
// the scale and the lower-left offset in window pixels.
struct SceneFit {
    float scale;
    float offset_x, offset_y;
};
SceneFit input_scene_fit(float scene_w, float scene_h, float window_w, float window_h);
