// Box-filtered downscaling of an image too large for one texture. Rendering
// thread (at a texture's upload) and unit tests.
#include "image/texture_fit.h"

#include <algorithm>
#include <cstdlib>

// A max_side of 0 turns fitting off, and a side equal to the limit still fits.
bool sfc_needs_fit(uint32_t width, uint32_t height, uint32_t max_side) {
    return max_side > 0 && (width > max_side || height > max_side);
}

// Rejected arguments and a failed allocation both give null pixels, so test those, not the size;
// the caller frees the block.
TextureFit sfc_fit_within(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t bpp, uint32_t max_side) {
    TextureFit fit{nullptr, width, height};
    if (pixels == nullptr || width == 0 || height == 0 || bpp == 0 || bpp > 4 || max_side == 0) return fit;
    // The smaller ratio keeps both sides within the limit: 4000 x 1000 under 2048 gives 0.512, so
    // 2048 x 512. An image already smaller gets a scale above 1 and is enlarged.
    const double scale = std::min(static_cast<double>(max_side) / width, static_cast<double>(max_side) / height);
    // Truncation can take a thin side to 0, which the clamp lifts to 1.
    fit.width = std::clamp(static_cast<uint32_t>(width * scale), 1u, max_side);
    fit.height = std::clamp(static_cast<uint32_t>(height * scale), 1u, max_side);
    fit.pixels = static_cast<uint8_t*>(malloc(size_t{fit.width} * fit.height * bpp));
    if (fit.pixels == nullptr) return fit;
    for (uint32_t y = 0; y < fit.height; ++y) {
        const uint32_t y0 = static_cast<uint32_t>(uint64_t{y} * height / fit.height);
        // Neighbouring spans meet without gap or overlap when shrinking: 5 rows into 2 gives 0-2
        // and 2-5. At least one row is kept, so n is never 0.
        const uint32_t y1 = std::max(y0 + 1, static_cast<uint32_t>(uint64_t{y + 1} * height / fit.height));
        for (uint32_t x = 0; x < fit.width; ++x) {
            const uint32_t x0 = static_cast<uint32_t>(uint64_t{x} * width / fit.width);
            const uint32_t x1 = std::max(x0 + 1, static_cast<uint32_t>(uint64_t{x + 1} * width / fit.width));
            uint64_t sum[4] = {0, 0, 0, 0};
            for (uint32_t sy = y0; sy < y1; ++sy) {
                const uint8_t* p = pixels + (size_t{sy} * width + x0) * bpp;
                for (uint32_t sx = x0; sx < x1; ++sx, p += bpp)
                    for (uint32_t c = 0; c < bpp; ++c) sum[c] += p[c];
            }
            const uint64_t n = uint64_t{y1 - y0} * (x1 - x0);
            uint8_t* out = fit.pixels + (size_t{y} * fit.width + x) * bpp;
            // Adding n / 2 rounds to nearest: a sum of 7 over 4 pixels gives 2, not 1.
            for (uint32_t c = 0; c < bpp; ++c) out[c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
        }
    }
    return fit;
}
