// Window-input callbacks: turn GLUT keyboard and mouse input into events.
// x and y are window pixels as GLUT reports them (origin top-left, y down).
// Rendering thread only, called from GLUT's main loop.
#include <GL/freeglut.h>

#include "render/gfx.h"
#include "scene/event.h"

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
}  // namespace

// An empty pool drops the event; input never waits for the script.
void gfx_on_keyboard(unsigned char key, int x, int y) { event_post_values(EVENT_KEYBOARD_LETTER, key, 1, x, y); }

void gfx_on_special_key(int key, int x, int y) { event_post_values(EVENT_KEYBOARD, special_key_code(key), 0, x, y); }

void gfx_on_mouse(int button, int state, int x, int y) {
    int32_t type = state == GLUT_DOWN ? EVENT_MOUSE_BUTTON_DOWN : EVENT_MOUSE_BUTTON_UP;
    event_post_values(type, x, y, button);
}

// Motion events carry no button: their fourth word is 0.
void gfx_on_motion(int x, int y) { event_post_values(EVENT_MOUSE_ACTIVE, x, y, 0); }

void gfx_on_passive_motion(int x, int y) { event_post_values(EVENT_MOUSE_PASSIVE, x, y, 0); }
