// View requests as two counters the script thread raises and the renderer
// empties: any number of setters between two frames cost one view
// application, and every full-screen toggle is carried out in its turn.
// Script thread: post. Rendering thread: init, take.
#include "render/view_commands.h"

#include "core/atomic_word.h"

namespace {
uint32_t apply_requests = 0;
uint32_t toggle_requests = 0;
int32_t commands_ready = 0;
}  // namespace

int gfx_commands_init() {
    st(apply_requests, 0u);
    st(toggle_requests, 0u);
    st_release(commands_ready, 1);
    return 0;
}

bool gfx_commands_ready() { return ld_acquire(commands_ready) != 0; }

void gfx_post_command(int32_t code) {
    if (!gfx_commands_ready()) return;
    // Release: the renderer that takes the request sees the view state the
    // setter wrote before it.
    if (code == CMD_APPLY_VIEW) count_add(apply_requests, 1u);
    if (code == CMD_TOGGLE_FULL_SCREEN) count_add(toggle_requests, 1u);
}

bool gfx_take_commands(uint32_t* toggles) {
    *toggles = swap_word(toggle_requests, 0u);
    return swap_word(apply_requests, 0u) != 0;
}
