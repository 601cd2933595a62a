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
#include <X11/keysym.h>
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
    Window window;
    bool press;
};

// Every key press and release in the order the server sent them. Records
// are taken oldest first: by the callback of the event they describe, or,
// for keys the toolkit has no callback for (dead keys, a release whose key
// means nothing any more), by a later callback or the next idle tick, which
// come only once the toolkit has dispatched every event read so far. When
// more arrive than fit, the oldest are overwritten.
struct KeyRing {
    static constexpr uint32_t SIZE = 64;
    KeyRecord records[SIZE];
    uint32_t head = 0, tail = 0;

    void push(const KeyRecord& r) {
        records[tail % SIZE] = r;
        ++tail;
        if (tail - head > SIZE) head = tail - SIZE;
    }
    const KeyRecord& at(uint32_t i) const { return records[i % SIZE]; }
};

Display* key_display = nullptr;
WireToEvent previous_press = nullptr;
WireToEvent previous_release = nullptr;
WireToEvent previous_focus_out = nullptr;
KeyRing keys;

// What each keycode's press reported, so that its release lets go of the
// same key whatever the keyboard map says by then (Shift changed, another
// layout, or a keycode lent for one keystroke and given back).
enum : uint8_t { HELD_NONE = 0, HELD_CHAR, HELD_SPECIAL };
struct HeldKey {
    uint8_t kind;
    int32_t code;
    int32_t side;
};
HeldKey held_by_keycode[256];

// The input method: whole characters, dead keys and compose sequences.
// Opened at the first key; im_failed when the display offers none.
XIM input_method = nullptr;
XIC input_context = nullptr;
bool im_failed = false;

Bool on_key_wire(Display* display, XEvent* event, xEvent* wire) {
    const bool press = (wire->u.u.type & 0x7f) == KeyPress;
    WireToEvent previous = press ? previous_press : previous_release;
    Bool keep = previous(display, event, wire);
    if (keep && (event->type == KeyPress || event->type == KeyRelease)) {
        const XKeyEvent& key = event->xkey;
        keys.push(KeyRecord{key.keycode, key.state, key.x, key.y, key.window, press});
    }
    return keep;
}

void forget_held_keys() {
    for (HeldKey& k : held_by_keycode) k = HeldKey{};
}

// The window lost the keyboard: its releases will go elsewhere.
Bool on_focus_wire(Display* display, XEvent* event, xEvent* wire) {
    Bool keep = previous_focus_out(display, event, wire);
    if (keep && event->type == FocusOut && event->xfocus.mode != NotifyGrab && event->xfocus.mode != NotifyUngrab &&
        event->xfocus.detail != NotifyInferior) {
        input_release_all();
        forget_held_keys();
    }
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

XKeyEvent key_event(const KeyRecord& r) {
    XKeyEvent key{};
    key.type = r.press ? KeyPress : KeyRelease;
    key.display = key_display;
    key.window = r.window;
    key.keycode = r.keycode;
    key.state = r.state;
    key.x = r.x;
    key.y = r.y;
    key.same_screen = True;
    return key;
}

// The toolkit's own lookup of a key: its text and keysym.
int lookup_text(const KeyRecord& r, unsigned char* text, int size, KeySym* sym) {
    XKeyEvent key = key_event(r);
    return XLookupString(&key, reinterpret_cast<char*>(text), size, sym, nullptr);
}

// Keys the toolkit reports to no callback: they only take part in composing.
bool silent_keysym(KeySym sym) {
    return sym == NoSymbol || sym == XK_Multi_key || (sym >= 0xFE01 && sym <= 0xFE0F) ||  // level and group shifts
           (sym >= 0xFE50 && sym <= 0xFE93) || sym == XK_Mode_switch;                    // dead keys
}

void open_input_method() {
    if (input_context != nullptr || im_failed || key_display == nullptr) return;
    im_failed = true;
    // The built-in method, which composes from the locale's table: a game
    // wants characters at once, not a candidate window of an input server.
    (void)XSetLocaleModifiers("@im=none");
    input_method = XOpenIM(key_display, nullptr, nullptr, nullptr);
    if (input_method == nullptr) return;
    Window window = glXGetCurrentDrawable();
    input_context = XCreateIC(input_method, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, window,
                              XNFocusWindow, window, nullptr);
    if (input_context == nullptr) {
        XCloseIM(input_method);
        input_method = nullptr;
        return;
    }
    XSetICFocus(input_context);
    im_failed = false;
}

void post_text(const char* text, int n, int32_t x, int32_t y) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    int i = 0;
    while (i < n) {
        int len = bytes[i] < 0x80 ? 1 : bytes[i] >= 0xF0 ? 4 : bytes[i] >= 0xE0 ? 3 : 2;
        if (i + len > n) break;
        int32_t cp = decode_text(bytes + i, len);
        i += len;
        // Control characters (Return, Backspace, Tab, Escape, Delete) are
        // keys, not text: their key events tell them.
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) continue;
        event_post_values(EVENT_TEXT_INPUT, cp, 0, x, y);
    }
}

// A press through the input method: its text (n bytes, 0 for none), with
// text input on also through the composing of dead keys and compose
// sequences (a key that only composes gives none).
int press_text(const KeyRecord& r, char* text, int size) {
    open_input_method();
    KeySym sym = 0;
    if (input_context == nullptr) return lookup_text(r, reinterpret_cast<unsigned char*>(text), size, &sym);
    XKeyEvent key = key_event(r);
    if (input_text_events() && XFilterEvent(reinterpret_cast<XEvent*>(&key), r.window) == True) {
        // Part of a compose sequence; the last key's event comes back with
        // keycode 0, for which the method gives the composed text.
        if (key.keycode != 0) return 0;
    }
    Status status = 0;
    int n = Xutf8LookupString(input_context, &key, text, size, &sym, &status);
    return status == XLookupChars || status == XLookupBoth ? n : 0;
}

int32_t first_code_point(const char* text, int n) {
    return decode_text(reinterpret_cast<const unsigned char*>(text), n);
}

void release_key(const KeyRecord& r, int32_t x, int32_t y) {
    HeldKey& held = held_by_keycode[r.keycode & 0xFFu];
    input_keycode_released(r.keycode & 0xFFu);
    if (held.kind == HELD_CHAR) {
        input_char_released(static_cast<uint32_t>(held.code));
        if (input_release_events()) event_post_values(EVENT_KEY_RELEASE, held.code, 1, x, y);
    } else if (held.kind == HELD_SPECIAL) {
        input_special_released(held.code, held.side);
        if (input_release_events()) event_post_values(EVENT_KEY_RELEASE, held.code, 0, x, y);
    }
    held = HeldKey{};
}

// A record no callback reports: a press only composes (and holds its
// character); a release lets go of what its keycode pressed.
void take_silent(const KeyRecord& r) {
    Point p = scene_point(r.x, r.y);
    if (r.press) {
        char text[64];
        int n = press_text(r, text, sizeof text);
        if (n <= 0) return;
        if (input_text_events()) post_text(text, n, p.x, p.y);
        int32_t cp = first_code_point(text, n);
        if (cp > 0 && held_by_keycode[r.keycode & 0xFFu].kind == HELD_NONE)
            input_keycode_pressed(r.keycode & 0xFFu, static_cast<uint32_t>(cp));
    } else {
        release_key(r, p.x, p.y);
    }
}

// Takes the records older than `index` as silent ones.
void take_silent_until(uint32_t index) {
    while (keys.head != index) {
        KeyRecord r = keys.at(keys.head);
        ++keys.head;
        take_silent(r);
    }
}

// The press record of a character callback: the oldest press at its
// position whose text starts with the byte the toolkit gave. UINT32_MAX when
// none is (the callback then goes by its byte alone).
uint32_t find_press(unsigned char first, int x, int y) {
    for (uint32_t i = keys.head; i != keys.tail; ++i) {
        const KeyRecord& r = keys.at(i);
        if (!r.press || r.x != x || r.y != y) continue;
        unsigned char text[16];
        KeySym sym = 0;
        int n = lookup_text(r, text, sizeof text, &sym);
        if (n > 0 && text[0] == first) return i;
    }
    return UINT32_MAX;
}

// The press record of a special-key callback: the oldest press at its
// position with no text that is not a key only for composing.
uint32_t find_special_press(int x, int y) {
    for (uint32_t i = keys.head; i != keys.tail; ++i) {
        const KeyRecord& r = keys.at(i);
        if (!r.press || r.x != x || r.y != y) continue;
        unsigned char text[16];
        KeySym sym = 0;
        int n = lookup_text(r, text, sizeof text, &sym);
        if (n <= 0 && !silent_keysym(sym)) return i;
    }
    return UINT32_MAX;
}

// A release callback's record: the oldest release (the toolkit dispatches
// in order, and every older record has been dispatched).
uint32_t find_release() {
    for (uint32_t i = keys.head; i != keys.tail; ++i)
        if (!keys.at(i).press) return i;
    return UINT32_MAX;
}

// The Latin-1 code of a character key's press (its code point when at most
// 255, otherwise the toolkit's byte).
uint32_t latin1_code(const KeyRecord& r, unsigned char first) {
    unsigned char text[16];
    KeySym sym = 0;
    int n = lookup_text(r, text, sizeof text, &sym);
    if (n <= 0 || text[0] != first) return first;
    int32_t cp = decode_text(text, n);
    return cp >= 0 && cp <= 255 ? static_cast<uint32_t>(cp) : first;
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

void gfx_input_idle() {
    if (key_display == nullptr || keys.head == keys.tail) return;
    // Only what has been read so far: a lookup may read further events,
    // which the toolkit has yet to dispatch.
    take_silent_until(keys.tail);
}

// The pointer left the window. When the keyboard focus follows the pointer
// (focus "pointer root", as with no window manager), the keyboard goes with
// it and no focus event says so: the held state is let go here.
void gfx_on_entry(int state) {
    if (state != GLUT_LEFT || key_display == nullptr) return;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(key_display, &focus, &revert);
    if (focus == PointerRoot) {
        input_release_all();
        forget_held_keys();
    }
}

// An empty pool drops the event; input never waits for the script.
void gfx_on_keyboard(unsigned char key, int x, int y) {
    input_set_modifiers(glutGetModifiers());
    Point p = note_pointer(x, y);
    uint32_t index = key_display != nullptr ? find_press(key, x, y) : UINT32_MAX;
    if (index == UINT32_MAX) {
        input_char_pressed(key);
        event_post_values(EVENT_KEYBOARD_LETTER, key, 1, p.x, p.y);
        return;
    }
    take_silent_until(index);
    KeyRecord r = keys.at(index);
    ++keys.head;
    char text[64];
    const int n = press_text(r, text, sizeof text);
    const int32_t cp = n > 0 ? first_code_point(text, n) : -1;
    uint32_t code = latin1_code(r, key);
    // A repeat keeps what the first press held, even when the keyboard map
    // changed meanwhile: the one release lets go of that.
    HeldKey& held = held_by_keycode[r.keycode & 0xFFu];
    const bool first_press = held.kind == HELD_NONE;
    if (first_press) held = HeldKey{HELD_CHAR, static_cast<int32_t>(code), INPUT_SIDE_NONE};
    if (first_press || (held.kind == HELD_CHAR && held.code == static_cast<int32_t>(code))) input_char_pressed(code);
    event_post_values(EVENT_KEYBOARD_LETTER, static_cast<int32_t>(code), 1, p.x, p.y);
    if (n > 0 && input_text_events()) post_text(text, n, p.x, p.y);
    if (first_press) input_keycode_pressed(r.keycode & 0xFFu, cp > 0 ? static_cast<uint32_t>(cp) : code);
}

// A release goes by what its keycode pressed; the toolkit's own reading of
// the key counts only when its press was never seen.
void gfx_on_keyboard_up(unsigned char key, int x, int y) {
    input_set_modifiers(glutGetModifiers());
    Point p = note_pointer(x, y);
    uint32_t index = key_display != nullptr ? find_release() : UINT32_MAX;
    if (index != UINT32_MAX) {
        take_silent_until(index);
        KeyRecord r = keys.at(index);
        ++keys.head;
        if (held_by_keycode[r.keycode & 0xFFu].kind != HELD_NONE) {
            release_key(r, p.x, p.y);
            return;
        }
        key = static_cast<unsigned char>(latin1_code(r, key));
    }
    input_char_released(key);
    if (input_release_events()) event_post_values(EVENT_KEY_RELEASE, key, 1, p.x, p.y);
}

void gfx_on_special_key(int key, int x, int y) {
    input_set_modifiers(glutGetModifiers());
    Point p = note_pointer(x, y);
    int32_t side = INPUT_SIDE_NONE;
    int32_t code = held_key_code(key, &side);
    uint32_t index = key_display != nullptr ? find_special_press(x, y) : UINT32_MAX;
    if (index != UINT32_MAX) {
        take_silent_until(index);
        KeyRecord r = keys.at(index);
        ++keys.head;
        HeldKey& held = held_by_keycode[r.keycode & 0xFFu];
        if (held.kind != HELD_NONE && (held.kind != HELD_SPECIAL || held.code != code || held.side != side)) {
            // A repeat of a key the map now reads otherwise.
            event_post_values(EVENT_KEYBOARD, special_key_code(key), 0, p.x, p.y);
            return;
        }
        if (input_special_slot(code, side) >= 0) held = HeldKey{HELD_SPECIAL, code, side};
    }
    input_special_pressed(code, side);
    event_post_values(EVENT_KEYBOARD, special_key_code(key), 0, p.x, p.y);
}

void gfx_on_special_key_up(int key, int x, int y) {
    input_set_modifiers(glutGetModifiers());
    Point p = note_pointer(x, y);
    uint32_t index = key_display != nullptr ? find_release() : UINT32_MAX;
    if (index != UINT32_MAX) {
        take_silent_until(index);
        KeyRecord r = keys.at(index);
        ++keys.head;
        if (held_by_keycode[r.keycode & 0xFFu].kind != HELD_NONE) {
            release_key(r, p.x, p.y);
            return;
        }
    }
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
