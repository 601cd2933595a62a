// Switches and counters of the renderer that only the pixel comparison test
// and the frame benchmark use; scripts cannot reach them. Rendering thread
// (or before it starts).
#pragma once

// Between the batched renderer (the default) and the per-shape reference path
// it must match pixel for pixel.
void gfx_set_batching(bool on);
// Shapes the batched renderer drew as square points, since the start (the
// pixel comparison test checks that its square scenes take that way).
unsigned long gfx_batched_square_points();
// Draw calls the batched renderer made for its batches, since the start.
unsigned long gfx_batched_draw_calls();
// Sprite batches drawn with nearest sampling because every texel of theirs
// lies on a pixel centre (linear gives the same pixels there), since the start.
unsigned long gfx_batched_nearest_draws();
// Of those, batches drawn with the alpha test instead of blending (texels of
// alpha 0 or 255 only); and sprite quads cut to the box of their texels that
// are not wholly clear. Since the start.
unsigned long gfx_batched_alpha_tested_draws();
unsigned long gfx_batched_trimmed_quads();
// Called with the finished frame still in the back buffer, just before the
// swap (the pixel comparison test reads it there).
void gfx_set_present_hook(void (*hook)());
// Frames composed on the CPU where the compositor can draw them (true) or
// all drawn through GL, whatever the choice made at the first frame.
void gfx_set_software(bool on);
