// Window-input callbacks: turn GLUT keyboard and mouse input into events and
// keep the held-input state (scene/input_state.h) from presses and releases.
// x and y are window pixels as GLUT reports them (origin top-left, y down),
// mapped to scene pixels when the scene is scaled to the window.
//
// Characters: the toolkit hands its keyboard callbacks only the first byte of
// the text it looked up for a key (UTF-8 under a UTF-8 locale). To deliver a
// character's whole code, the key events are also seen as they arrive from the
// X server (a wire-to-event hook, which only records keycode, modifier state
// and position), and each callback looks its own key up again: the record
// whose position matches and whose text starts with the byte the toolkit gave
// is the callback's key.
// Rendering thread only, called from GLUT's main loop (the hooks run there
// too, while the toolkit reads its connection).
#include <cmath>

#include "core/atomic_word.h"
#include "render/gfx.h"
#include "scene/view_state.h"
#include "scene/event.h"
#include "scene/input_state.h"

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// The extension interface (wire-to-event hooks) defines min and max macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace {
int32_t special_key_code(int key) {
    switch (key) {
        case GLUT_KEY_LEFT: return KEY_LEFT;
        case GLUT_KEY_UP: return KEY_UP;
        case GLUT_KEY_RIGHT: return KEY_RIGHT;
        case GLUT_KEY_DOWN: return KEY_DOWN;
        default: return 0;
    }
}

// The held-state code of a special key, with the side of a paired modifier.
int32_t held_key_code(int key, int32_t* side) {
    *side = INPUT_SIDE_NONE;
    if (key >= GLUT_KEY_F1 && key <= GLUT_KEY_F12) return KEY_F1 + 0x10 * (key - GLUT_KEY_F1);
    switch (key) {
        case GLUT_KEY_PAGE_UP: return KEY_PAGE_UP;
        case GLUT_KEY_PAGE_DOWN: return KEY_PAGE_DOWN;
        case GLUT_KEY_HOME: return KEY_HOME;
        case GLUT_KEY_END: return KEY_END;
        case GLUT_KEY_INSERT: return KEY_INSERT;
        case GLUT_KEY_SHIFT_L: *side = INPUT_SIDE_LEFT; return KEY_SHIFT;
        case GLUT_KEY_SHIFT_R: *side = INPUT_SIDE_RIGHT; return KEY_SHIFT;
        case GLUT_KEY_CTRL_L: *side = INPUT_SIDE_LEFT; return KEY_CONTROL;
        case GLUT_KEY_CTRL_R: *side = INPUT_SIDE_RIGHT; return KEY_CONTROL;
        case GLUT_KEY_ALT_L: *side = INPUT_SIDE_LEFT; return KEY_ALT;
        case GLUT_KEY_ALT_R: *side = INPUT_SIDE_RIGHT; return KEY_ALT;
        default: return special_key_code(key);
    }
}

struct Point {
    int32_t x, y;
};

// Window pixels to scene pixels: unchanged unless the scene is scaled to
// the window, then through the fitted scale and bars.
Point scene_point(int x, int y) {
    if (!input_scale_to_window()) return Point{x, y};
    int32_t ww = 0, wh = 0;
    input_window_size(&ww, &wh);
    SceneFit fit = input_scene_fit(ld(view.width), ld(view.height), static_cast<float>(ww), static_cast<float>(wh));
    // Top-left origin: the bars above and below are the same height.
    float sx = (static_cast<float>(x) + 0.5f - fit.offset_x) / fit.scale;
    float sy = (static_cast<float>(y) + 0.5f - fit.offset_y) / fit.scale;
    return Point{static_cast<int32_t>(std::floor(sx)), static_cast<int32_t>(std::floor(sy))};
}

Point note_pointer(int x, int y) {
    Point p = scene_point(x, y);
    input_pointer_moved(p.x, p.y);
    return p;
}

// --- Key events as they arrive from the server -------------------------------

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

struct KeyRecord {
    uint32_t keycode;
    uint32_t state;
    int32_t x, y;
};

// Records not yet claimed by a callback; the oldest are overwritten when keys
// arrive that no callback claims (keys the toolkit has no callback for).
struct KeyRing {
    static constexpr uint32_t SIZE = 64;
    KeyRecord records[SIZE];
    uint32_t head = 0, tail = 0;

    void push(const KeyRecord& r) {
        records[tail % SIZE] = r;
        ++tail;
        if (tail - head > SIZE) head = tail - SIZE;
    }
};

Display* key_display = nullptr;
WireToEvent previous_press = nullptr;
WireToEvent previous_release = nullptr;
WireToEvent previous_focus_out = nullptr;
KeyRing presses;
KeyRing releases;
// The character each keycode pressed, plus one (0: none), so that its release
// lets go of the same character even when Shift changed in between.
uint16_t char_of_keycode[256];

Bool on_key_wire(Display* display, XEvent* event, xEvent* wire) {
    const bool press = (wire->u.u.type & 0x7f) == KeyPress;
    WireToEvent previous = press ? previous_press : previous_release;
    Bool keep = previous(display, event, wire);
    if (keep && (event->type == KeyPress || event->type == KeyRelease)) {
        const XKeyEvent& key = event->xkey;
        KeyRecord record{key.keycode, key.state, key.x, key.y};
        (press ? presses : releases).push(record);
    }
    return keep;
}

// The window lost the keyboard: its releases will go elsewhere.
Bool on_focus_wire(Display* display, XEvent* event, xEvent* wire) {
    Bool keep = previous_focus_out(display, event, wire);
    if (keep && event->type == FocusOut && event->xfocus.mode != NotifyGrab && event->xfocus.mode != NotifyUngrab &&
        event->xfocus.detail != NotifyInferior)
        input_release_all();
    return keep;
}

// The code point of the text a key produces, or -1 when it is empty or not
// valid UTF-8 (a single byte of another encoding answers itself).
int32_t decode_text(const unsigned char* text, int n) {
    if (n <= 0) return -1;
    uint32_t lead = text[0];
    if (n == 1) return static_cast<int32_t>(lead);
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (extra < 0 || extra >= n) return -1;
    uint32_t cp = lead & (0x3Fu >> extra);
    for (int i = 1; i <= extra; ++i) {
        if ((text[i] & 0xC0u) != 0x80u) return -1;
        cp = cp << 6 | (text[i] & 0x3Fu);
    }
    return static_cast<int32_t>(cp);
}

// Finds the record of the key a callback reports (its first text byte and
// position) and returns the key's character code: its code point when it is at
// most 255, otherwise the byte itself. keycode is set when a record matched.
uint32_t claim_character(KeyRing& ring, unsigned char first, int x, int y, uint32_t* keycode) {
    *keycode = 0;
    while (key_display != nullptr && ring.head != ring.tail) {
        KeyRecord r = ring.records[ring.head % KeyRing::SIZE];
        ++ring.head;
        if (r.x != x || r.y != y) continue;
        XKeyEvent key{};
        key.type = KeyPress;
        key.display = key_display;
        key.keycode = r.keycode;
        key.state = r.state;
        unsigned char text[16];
        KeySym sym = 0;
        int n = XLookupString(&key, reinterpret_cast<char*>(text), sizeof text, &sym, nullptr);
        if (n <= 0 || text[0] != first) continue;
        *keycode = r.keycode & 0xFFu;
        int32_t cp = decode_text(text, n);
        return cp >= 0 && cp <= 255 ? static_cast<uint32_t>(cp) : first;
    }
    return first;
}
}  // namespace

void gfx_input_init() {
    key_display = glXGetCurrentDisplay();
    if (key_display == nullptr) return;
    // Held keys repeat as presses alone, without a release between them.
    (void)XkbSetDetectableAutoRepeat(key_display, True, nullptr);
    previous_press = XESetWireToEvent(key_display, KeyPress, on_key_wire);
    previous_release = XESetWireToEvent(key_display, KeyRelease, on_key_wire);
    previous_focus_out = XESetWireToEvent(key_display, FocusOut, on_focus_wire);
    // The put-back must not be null should another hook have been absent.
    if (previous_press == nullptr || previous_release == nullptr || previous_focus_out == nullptr) {
        XESetWireToEvent(key_display, KeyPress, previous_press);
        XESetWireToEvent(key_display, KeyRelease, previous_release);
        XESetWireToEvent(key_display, FocusOut, previous_focus_out);
        key_display = nullptr;
        return;
    }
    Window window = glXGetCurrentDrawable();
    XWindowAttributes attributes;
    if (window != 0 && XGetWindowAttributes(key_display, window, &attributes) != 0)
        XSelectInput(key_display, window, attributes.your_event_mask | FocusChangeMask);
}

// The pointer left the window. When the keyboard focus follows the pointer
// (focus "pointer root", as with no window manager), the keyboard goes with
// it and no focus event says so: the held state is let go here.
void gfx_on_entry(int state) {
    if (state != GLUT_LEFT || key_display == nullptr) return;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(key_display, &focus, &revert);
    if (focus == PointerRoot) input_release_all();
}

// An empty pool drops the event; input never waits for the script.
void gfx_on_keyboard(unsigned char key, int x, int y) {
    input_set_modifiers(glutGetModifiers());
    Point p = note_pointer(x, y);
    uint32_t keycode = 0;
    uint32_t code = claim_character(presses, key, x, y, &keycode);
    if (keycode != 0) char_of_keycode[keycode] = static_cast<uint16_t>(code + 1);
    input_char_pressed(code);
    event_post_values(EVENT_KEYBOARD_LETTER, static_cast<int32_t>(code), 1, p.x, p.y);
}

void gfx_on_keyboard_up(unsigned char key, int x, int y) {
    input_set_modifiers(glutGetModifiers());
    Point p = note_pointer(x, y);
    uint32_t keycode = 0;
    uint32_t code = claim_character(releases, key, x, y, &keycode);
    if (keycode != 0 && char_of_keycode[keycode] != 0) {
        code = char_of_keycode[keycode] - 1u;
        char_of_keycode[keycode] = 0;
    }
    input_char_released(code);
    if (input_release_events()) event_post_values(EVENT_KEY_RELEASE, static_cast<int32_t>(code), 1, p.x, p.y);
}

void gfx_on_special_key(int key, int x, int y) {
    input_set_modifiers(glutGetModifiers());
    Point p = note_pointer(x, y);
    int32_t side = INPUT_SIDE_NONE;
    input_special_pressed(held_key_code(key, &side), side);
    event_post_values(EVENT_KEYBOARD, special_key_code(key), 0, p.x, p.y);
}

void gfx_on_special_key_up(int key, int x, int y) {
    input_set_modifiers(glutGetModifiers());
    Point p = note_pointer(x, y);
    int32_t side = INPUT_SIDE_NONE;
    int32_t code = held_key_code(key, &side);
    input_special_released(code, side);
    if (input_release_events()) event_post_values(EVENT_KEY_RELEASE, code, 0, p.x, p.y);
}

void gfx_on_mouse(int button, int state, int x, int y) {
    input_set_modifiers(glutGetModifiers());
    Point p = note_pointer(x, y);
    input_mouse_button(button, state == GLUT_DOWN);
    int32_t type = state == GLUT_DOWN ? EVENT_MOUSE_BUTTON_DOWN : EVENT_MOUSE_BUTTON_UP;
    event_post_values(type, p.x, p.y, button);
}

// Motion events carry no button: their fourth word is 0.
void gfx_on_motion(int x, int y) {
    Point p = note_pointer(x, y);
    event_post_values(EVENT_MOUSE_ACTIVE, p.x, p.y, 0);
}

void gfx_on_passive_motion(int x, int y) {
    Point p = note_pointer(x, y);
    event_post_values(EVENT_MOUSE_PASSIVE, p.x, p.y, 0);
}
