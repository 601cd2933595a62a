// The CPU compositor's side of a frame: which renderer draws frames (chosen
// at the first frame from KELVANE_RENDERER and the GL library's own name),
// and a frame composed on the CPU and presented through GL in one call.
// Rendering thread, except gfx_frame_renderer (any thread).
#pragma once
#include <cstdint>

struct Shape;

enum : int32_t { RENDERER_NONE = 0, RENDERER_GL = 1, RENDERER_SOFTWARE = 2 };

// Reads the choice; needs the GL context current. Once, at the first frame.
void gfx_choose_renderer();
// Whether frames are to be composed on the CPU where they can be.
bool gfx_software_selected();
// Composes the frame's shapes on the CPU and draws the picture over the
// viewport, reaping released shapes as the GL walk would; false (with
// nothing done) when some shape or the view asks for what only GL draws.
// Expects the camera's matrices current, as the batched walk does.
bool gfx_compose_shapes(Shape* const* shapes, int32_t count);
// The renderer of the last frame drawn (RENDERER_NONE before the first).
int32_t gfx_frame_renderer();
void gfx_note_frame_renderer(int32_t renderer);
