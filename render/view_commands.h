// View commands: requests from the script thread that need GL work, carried
// to the renderer through a pool of 16 records and two queues.
#pragma once
#include <cstdint>

#include "core/queue.h"

enum : int32_t { CMD_APPLY_VIEW = 0, CMD_TOGGLE_FULL_SCREEN = 1 };
constexpr int32_t VIEW_COMMAND_POOL = 16;

struct ViewCommand {
    QueueItem link;
    int32_t code;
};

extern Queue cmd_free;
extern Queue cmd_pending;

int gfx_commands_init();   // rendering thread, from gfx_init
bool gfx_commands_ready(); // the queues exist
void gfx_post_command(int32_t code);  // dropped silently when the pool is empty or not yet created
ViewCommand* gfx_take_command();      // renderer: the oldest pending command or null
void gfx_recycle_command(ViewCommand* cmd);
