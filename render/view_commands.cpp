// View-command pool and queues (the GL side lives in the renderer).
#include "render/view_commands.h"

#include <cstring>

#include "core/atomic_word.h"

Queue cmd_free;
Queue cmd_pending;

namespace {
ViewCommand command_pool[VIEW_COMMAND_POOL];
int32_t commands_ready = 0;
}  // namespace

int gfx_commands_init() {
    memset(command_pool, 0, sizeof command_pool);
    int rc = q_init(&cmd_pending, VIEW_COMMAND_POOL);
    if (rc != 0) return rc;
    rc = q_init(&cmd_free, VIEW_COMMAND_POOL);
    if (rc != 0) {
        q_destroy(&cmd_pending);
        return rc;
    }
    for (auto& cmd : command_pool) q_post(&cmd_free, &cmd.link);
    st_release(commands_ready, 1);
    return 0;
}

bool gfx_commands_ready() { return ld_acquire(commands_ready) != 0; }

void gfx_post_command(int32_t code) {
    // Before the rendering thread has created the queues the view state alone
    // carries the change: the first frame applies the whole view anyway.
    if (!gfx_commands_ready()) return;
    auto* cmd = reinterpret_cast<ViewCommand*>(q_get(&cmd_free));
    if (cmd == nullptr) return;
    cmd->code = code;
    q_post(&cmd_pending, &cmd->link);
}

ViewCommand* gfx_take_command() { return reinterpret_cast<ViewCommand*>(q_get(&cmd_pending)); }

void gfx_recycle_command(ViewCommand* cmd) { q_post(&cmd_free, &cmd->link); }
