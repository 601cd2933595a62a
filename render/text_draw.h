// The renderer's side of text shapes: the font atlas as a GL texture and the
// hand-over of laid-out strings into the shape's arrays, for both the
// batched and the per-shape path. Rendering thread only.
#pragma once

struct Shape;

// Whether the shape's font atlas has pixels its texture lacks (or no
// texture yet). An upload binds the atlas texture.
bool gfx_text_atlas_stale(const Shape* shape);
void gfx_text_upload_atlas(Shape* shape);
// Brings the shape's arrays in line with its newest string and names its
// font's texture as the shape's texture.
void gfx_text_sync(Shape* shape);
// Both of the above, for the per-shape path.
void gfx_text_prepare(Shape* shape);
// Start of a frame: deletes the textures of dropped fonts and frees them.
void gfx_text_reap_fonts();
