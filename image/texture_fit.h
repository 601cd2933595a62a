// Fitting an image into the largest texture the display accepts: a copy
// scaled down (each pixel the average of the source pixels it covers) whose
// sides are at most a given limit, keeping the aspect ratio. Called by the
// renderer when it uploads an image larger than the limit; no GL here.
#pragma once
#include <cstdint>

struct TextureFit {
    uint8_t* pixels;  // malloc'd, rows top first; null when memory ran out
    uint32_t width, height;
};

// True when a w x h image needs fitting under max_side.
bool sfc_needs_fit(uint32_t width, uint32_t height, uint32_t max_side);
// The scaled copy of `pixels` (width x height, bpp bytes a pixel).
TextureFit sfc_fit_within(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t bpp, uint32_t max_side);
