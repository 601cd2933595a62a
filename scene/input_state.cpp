// Input state kept from the window's callbacks (see input_state.h).
// Writers: the rendering thread. Readers: either thread, lock-free.
#include "scene/input_state.h"

#include <algorithm>

#include "core/atomic_word.h"
#include "scene/event.h"

namespace {
// One bit per code: the upper three bits of the code pick the word, the lower five the bit. Code
// 65 is word 2, bit 1.
uint32_t char_bits[8];     // 256 character codes
uint32_t special_bits;     // slots from input_special_slot
uint32_t mouse_bits;       // buttons 0..31
int32_t pointer_x, pointer_y;
int32_t modifier_bits;
int32_t window_width, window_height;
int32_t release_events_on;
int32_t scale_to_window_on;
int32_t text_events_on;
// Indexed by the low byte of the keycode; 0 marks a key that is up or gave no character.
uint32_t code_point_of_keycode[256];

// A code's position here is its bit in special_bits. The 21 entries take slots 0 to 20, so the
// pairs start at slot 21 and end at 26.
constexpr int32_t special_codes[] = {
    KEY_LEFT,      KEY_RIGHT, KEY_UP,  KEY_DOWN,   KEY_F1,    KEY_F2,     KEY_F3,      KEY_F4,
    KEY_F5,        KEY_F6,    KEY_F7,  KEY_F8,     KEY_F9,    KEY_F10,    KEY_F11,     KEY_F12,
    KEY_PAGE_UP,   KEY_PAGE_DOWN,      KEY_HOME,   KEY_END,   KEY_INSERT,
};
constexpr int32_t first_side_slot = static_cast<int32_t>(sizeof special_codes / sizeof special_codes[0]);
// Left/right pairs after the single keys: Shift, Control, Alt.
constexpr int32_t paired_codes[] = {KEY_SHIFT, KEY_CONTROL, KEY_ALT};
// All slots must fit the 32 bits of special_bits, so a longer table stops the build here.
static_assert(first_side_slot + 2 * 3 <= 32);

// Both side bits of a paired key, or 0 for any other code. Control is pair 1, so its mask is 3
// shifted by 23: slots 23 and 24.
uint32_t pair_mask(int32_t code) {
    for (int32_t i = 0; i < 3; ++i)
        if (paired_codes[i] == code) return 3u << (first_side_slot + 2 * i);
    return 0;
}
}  // namespace

// For a paired key, any side but the right one gives the left slot; single keys ignore the side.
int32_t input_special_slot(int32_t code, int32_t side) {
    for (int32_t i = 0; i < first_side_slot; ++i)
        if (special_codes[i] == code) return i;
    for (int32_t i = 0; i < 3; ++i)
        if (paired_codes[i] == code) return first_side_slot + 2 * i + (side == INPUT_SIDE_RIGHT ? 1 : 0);
    return -1;
}

void input_char_pressed(uint32_t code) { bits_set(char_bits[(code >> 5) & 7u], 1u << (code & 31u)); }
void input_char_released(uint32_t code) { bits_clear(char_bits[(code >> 5) & 7u], 1u << (code & 31u)); }

void input_special_pressed(int32_t code, int32_t side) {
    int32_t slot = input_special_slot(code, side);
    if (slot >= 0) bits_set(special_bits, 1u << slot);
}

void input_special_released(int32_t code, int32_t side) {
    int32_t slot = input_special_slot(code, side);
    if (slot >= 0) bits_clear(special_bits, 1u << slot);
}

void input_mouse_button(int32_t button, bool down) {
    // A shift by a negative count or by 32 and more is undefined, so such buttons are dropped
    // first.
    if (button < 0 || button > 31) return;
    if (down) {
        bits_set(mouse_bits, 1u << button);
    } else {
        bits_clear(mouse_bits, 1u << button);
    }
}

void input_pointer_moved(int32_t x, int32_t y) {
    st(pointer_x, x);
    st(pointer_y, y);
}

void input_set_modifiers(int32_t bits) { st(modifier_bits, bits); }

void input_keycode_pressed(uint32_t keycode, uint32_t code_point) { st(code_point_of_keycode[keycode & 0xFFu], code_point); }
// Needs only the keycode: the entry is cleared whatever character the press stored, even if the
// modifiers changed in between.
void input_keycode_released(uint32_t keycode) { st(code_point_of_keycode[keycode & 0xFFu], 0u); }

bool input_code_point_down(uint32_t code_point) {
    // Idle entries hold 0, so a search for 0 would match keys that are up.
    if (code_point == 0) return false;
    for (const uint32_t& word : code_point_of_keycode)
        if (ld(word) == code_point) return true;
    return false;
}

void input_release_all() {
    for (uint32_t& word : char_bits) st(word, 0u);
    for (uint32_t& word : code_point_of_keycode) st(word, 0u);
    st(special_bits, 0u);
    st(modifier_bits, 0);
}

void input_set_window_size(int32_t width, int32_t height) {
    st(window_width, width);
    st(window_height, height);
}

bool input_char_down(uint32_t code) { return code < 256 && bits_test(char_bits[code >> 5], 1u << (code & 31u)); }

bool input_special_down(int32_t code) {
    // A paired key is tested with both side bits at once, since the caller does not say which
    // side; other codes fall back to their single slot.
    uint32_t mask = pair_mask(code);
    if (mask == 0) {
        int32_t slot = input_special_slot(code);
        if (slot < 0) return false;
        mask = 1u << slot;
    }
    return bits_test(special_bits, mask);
}

bool input_mouse_down(int32_t button) { return button >= 0 && button <= 31 && bits_test(mouse_bits, 1u << button); }

void input_pointer(int32_t* x, int32_t* y) {
    *x = ld(pointer_x);
    *y = ld(pointer_y);
}

int32_t input_modifiers() { return ld(modifier_bits); }

void input_window_size(int32_t* width, int32_t* height) {
    *width = ld(window_width);
    *height = ld(window_height);
}

void input_set_release_events(bool on) { st(release_events_on, on ? 1 : 0); }
bool input_release_events() { return ld(release_events_on) != 0; }
void input_set_text_events(bool on) { st(text_events_on, on ? 1 : 0); }
bool input_text_events() { return ld(text_events_on) != 0; }
void input_set_scale_to_window(bool on) { st(scale_to_window_on, on ? 1 : 0); }
bool input_scale_to_window() { return ld(scale_to_window_on) != 0; }

SceneFit input_scene_fit(float scene_w, float scene_h, float window_w, float window_h) {
    // Written as a negated conjunction so that NaN sizes also take this exit, along with zero and
    // negative ones, before any division.
    if (!(scene_w > 0.0f && scene_h > 0.0f && window_w > 0.0f && window_h > 0.0f)) return SceneFit{1.0f, 0.0f, 0.0f};
    // The smaller ratio keeps the whole scene visible, and the spare space is split evenly. An 800
    // x 600 scene in a 1600 x 900 window has ratios 2 and 1.5: scale 1.5, offsets 200 and 0.
    const float scale = std::min(window_w / scene_w, window_h / scene_h);
    return SceneFit{scale, (window_w - scene_w * scale) * 0.5f, (window_h - scene_h * scale) * 0.5f};
}
