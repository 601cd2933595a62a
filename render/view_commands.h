// View requests: what the script thread asks of the renderer that needs GL
// work. The setters write the view state and raise a counter (no record from
// a pool, so no request is ever dropped); the renderer carries out what was
// asked at its next frame.
#pragma once
#include <cstdint>

enum : int32_t { CMD_APPLY_VIEW = 0, CMD_TOGGLE_FULL_SCREEN = 1 };

int gfx_commands_init();   // rendering thread, from gfx_init: forgets requests made before
bool gfx_commands_ready(); // requests are taken from now on
// Script thread (or a test playing it): before the renderer is ready the
// request is dropped, and the view state alone carries the change.
void gfx_post_command(int32_t code);
// Renderer: takes every request made since the last call; `toggles` gets the
// number of full-screen toggles, and the result says whether the view must
// be applied.
bool gfx_take_commands(uint32_t* toggles);
