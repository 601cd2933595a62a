/*
 * Scans the alpha bytes once, growing a box around the pixels that are not wholly transparent and
 * noting whether any alpha is partial.
 */
#include "image/alpha_facts.h"

AlphaFacts alpha_facts(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t bpp) {
    if (pixels == nullptr || width == 0 || height == 0) return AlphaFacts{true, 0, 0, 0, 0};
    if (bpp != 4) return AlphaFacts{true, 0, 0, width, height};
    // The box starts inside out, so the first visible pixel sets every edge: (5, 2) gives [5, 6)
    // by [2, 3).
    AlphaFacts f{true, width, height, 0, 0};
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = pixels + static_cast<uint64_t>(y) * width * 4;
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t a = row[x * 4 + 3];
            if (a == 0) continue;
            f.binary = f.binary && a == 255;
            if (x < f.x0) f.x0 = x;
            if (x + 1 > f.x1) f.x1 = x + 1;
            if (y < f.y0) f.y0 = y;
            f.y1 = y + 1;
        }
    }
    if (f.x1 == 0) f.x0 = f.y0 = 0;
    return f;
}
