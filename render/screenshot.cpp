// The hand-over of a screenshot between the script thread and the renderer:
// one request slot whose state word moves idle -> asked (script) -> taken ->
// done (renderer) -> idle (script). An asker that gives up withdraws a request
// the renderer has not taken; a taken one is always finished, so the block
// it gets never goes astray. Script thread: capture. Rendering thread: serve.
#include "render/screenshot.h"

#include <GL/freeglut.h>

#include <atomic>
#include <cstdlib>

#include "core/atomic_word.h"
#include "core/platform.h"
#include "render/mainthread.h"
#include "scene/input_state.h"

namespace {
enum : uint32_t { SLOT_IDLE = 0, SLOT_ASKED = 1, SLOT_TAKEN = 2, SLOT_DONE = 3 };

uint32_t slot_state = SLOT_IDLE;
// Written by the renderer before it marks the slot done (release).
ScreenPixels slot_pixels;

bool move_state(uint32_t from, uint32_t to) {
    return std::atomic_ref<uint32_t>(slot_state).compare_exchange_strong(from, to, std::memory_order_acq_rel);
}

bool cancelled(const uint32_t* cancel) { return cancel != nullptr && ld(*cancel) != 0; }
}  // namespace

int32_t screenshot_capture(ScreenPixels* out, const uint32_t* cancel) {
    *out = ScreenPixels{};
    while (!move_state(SLOT_IDLE, SLOT_ASKED)) {
        if (cancelled(cancel)) return SHOT_CANCELLED;
        if (!mainthread_drawing()) return SHOT_NO_WINDOW;
        kv_sleep_ms(1);
    }
    for (;;) {
        if (ld_acquire(slot_state) == SLOT_DONE) {
            *out = slot_pixels;
            st_release(slot_state, static_cast<uint32_t>(SLOT_IDLE));
            return out->rgb != nullptr ? SHOT_OK : SHOT_NO_MEMORY;
        }
        const bool gone = !mainthread_drawing();
        if ((gone || cancelled(cancel)) && move_state(SLOT_ASKED, SLOT_IDLE))
            return gone ? SHOT_NO_WINDOW : SHOT_CANCELLED;
        // A renderer parked while reading never finishes: give up on it.
        if (gone) return SHOT_NO_WINDOW;
        kv_sleep_ms(1);
    }
}

bool gfx_screenshot_waiting() { return ld(slot_state) == SLOT_ASKED; }

void gfx_screenshot_read_back() {
    if (ld(slot_state) != SLOT_ASKED || !move_state(SLOT_ASKED, SLOT_TAKEN)) return;
    int32_t width = 0, height = 0;
    input_window_size(&width, &height);
    ScreenPixels shot{nullptr, width, height};
    if (width > 0 && height > 0) {
        shot.rgb = static_cast<uint8_t*>(malloc(size_t{3} * static_cast<size_t>(width) * static_cast<size_t>(height)));
    }
    if (shot.rgb != nullptr) {
        GLint pack = 4;
        glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, shot.rgb);
        glPixelStorei(GL_PACK_ALIGNMENT, pack);
    }
    slot_pixels = shot;
    st_release(slot_state, static_cast<uint32_t>(SLOT_DONE));
}
