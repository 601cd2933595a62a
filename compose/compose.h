// 2D frames composed on the CPU: filled quads (plain or textured, one colour
// each) in window pixels, with the rasteriser's rules for which pixels a quad
// covers (pixel centres, top-left fill) and its arithmetic for texture
// sampling (straight colours, clamped, 8-bit bilinear weights), modulation by
// the quad's colour and every fixed blend pair. Used by the renderer where
// the GL library rasterises on the CPU itself. No GL here: the renderer turns
// shapes into quads and presents the picture. Rendering thread (and the pool
// of compose_pool.h, one band of rows each).
#pragma once
#include <cstdint>

// Straight (not premultiplied) RGBA bytes, RGB bytes (opaque), or one
// coverage byte a texel (white of that alpha, as GL samples an alpha
// texture: a font's atlas), rows first to last as the texture coordinates
// count them (t = 0 is the first row).
struct ComposeRuns;
struct ComposeImage {
    const uint8_t* rgba;
    uint32_t width, height;
    uint32_t bpp;  // 4, 3 or 1
    // What each 2 x 2 block of texels holds (transparent, one opaque colour,
    // or else), for skipping and filling whole runs; null for none.
    const ComposeRuns* runs;
};

enum : uint8_t { COMPOSE_LINEAR = 0, COMPOSE_NEAREST = 1 };

// A parallelogram: corners in drawing order, window coordinates (pixels,
// y up from the bottom row), texture coordinates at each corner (an affine
// map over the quad). image null: untextured.
struct ComposeQuad {
    float x[4], y[4];
    float s[4], t[4];
    const ComposeImage* image;
    uint32_t color;        // r | g<<8 | b<<16 | a<<24, at every corner
    int32_t src, dst;      // blend factors by their GL values
    uint8_t filter;        // COMPOSE_*
};

// The picture: 0xAARRGGBB words, rows from the bottom (the layout GL reads
// as BGRA bytes).
struct ComposeTarget {
    uint32_t* pixels;
    uint32_t width, height;
};

// Whether compose_band reproduces the blend pair (GL factor values; 0, 0 for
// the default pair) for a window without an alpha channel.
bool compose_blend_supported(int32_t src, int32_t dst);
// Whether the quad is a parallelogram in both its corners and its texture
// coordinates, so that both of GL's triangles share one plane (others are
// left to GL).
bool compose_quad_supported(const ComposeQuad& q);

// The run table of a four-byte image whose pixels stay as they are until
// compose_forget_runs(rgba), made at its first call (null when there is no
// memory for it or the image is too large to be worth one). Rendering thread,
// before the frame is composed.
const ComposeRuns* compose_runs_for(const uint8_t* rgba, uint32_t width, uint32_t height);
void compose_forget_runs(const uint8_t* rgba);
// The frame whose quads named the tables handed out so far is done: they may
// be replaced from now on.
void compose_end_frame();

// Rows [row0, row1) of the target: the clear colour (packed as pixels are),
// then every quad in order.
void compose_band(const ComposeTarget& target, uint32_t clear, const ComposeQuad* quads, uint32_t count,
                  uint32_t row0, uint32_t row1);
// The same with only the quads named by `order` (indices into quads, in
// drawing order): those that reach the band's rows.
void compose_band_of(const ComposeTarget& target, uint32_t clear, const ComposeQuad* quads, const uint32_t* order,
                     uint32_t n, uint32_t row0, uint32_t row1);
