// What the alpha of an image allows a renderer to leave out: the box of its
// pixels that are not wholly transparent, and whether every alpha is 0 or
// 255 (so a pixel either shows its texel or keeps what is under it). No GL
// here; the renderer asks at each upload.
#pragma once
#include <cstdint>

struct AlphaFacts {
    bool binary;              // every alpha 0 or 255 (always, without an alpha channel)
    uint32_t x0, y0, x1, y1;  // columns [x0, x1), rows [y0, y1), rows top first; x0 == x1: none
};

// Of width x height pixels of bpp bytes each (4: RGBA, 3: RGB).
AlphaFacts alpha_facts(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t bpp);
