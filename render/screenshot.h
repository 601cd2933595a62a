// Screenshots: the script thread asks for the pixels of a frame and waits;
// the rendering thread reads the back buffer of the next frame it draws,
// just before presenting it, and hands the pixels over in a block the asker
// then owns. (The front buffer is no source: a software rasteriser presents
// by copying the back buffer to the window and leaves its front stale.)
#pragma once
#include <cstdint>

// Window pixels as GL reads them: RGB bytes, rows bottom first, no padding.
struct ScreenPixels {
    uint8_t* rgb;  // malloc'ed; the caller frees it
    int32_t width;
    int32_t height;
};

enum : int32_t { SHOT_OK = 0, SHOT_CANCELLED = 1, SHOT_NO_WINDOW = 2, SHOT_NO_MEMORY = 3 };

// Script thread, without the interpreter lock: asks for the pixels and waits
// until the renderer has read them, `cancel` becomes nonzero or the window
// is gone. One request at a time; a second caller waits its turn.
int32_t screenshot_capture(ScreenPixels* out, const uint32_t* cancel);
// Rendering thread: whether a request waits for a frame.
bool gfx_screenshot_waiting();
// Rendering thread, with a finished frame in the back buffer: serves a
// waiting request.
void gfx_screenshot_read_back();
