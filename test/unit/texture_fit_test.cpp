// Fitting an image under the largest texture side: the sizes chosen and the
// averaged pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "image/texture_fit.h"

TEST(TextureFit, SizesKeepTheAspectWithinTheLimit) {
    struct Row {
        uint32_t w, h, max, want_w, want_h;
        bool needs;
    } rows[] = {
        {16384, 16384, 16384, 16384, 16384, false}, {16400, 4, 16384, 16384, 3, true}, {8, 20000, 4096, 1, 4096, true},
        {100000, 1, 4096, 4096, 1, true},           {9000, 9000, 4096, 4096, 4096, true},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.needs, sfc_needs_fit(r.w, r.h, r.max)) << r.w << "x" << r.h;
        if (!r.needs) continue;
        std::vector<uint8_t> pixels(size_t{r.w} * r.h * 3, 7);
        TextureFit fit = sfc_fit_within(pixels.data(), r.w, r.h, 3, r.max);
        ASSERT_NE(nullptr, fit.pixels);
        EXPECT_EQ(r.want_w, fit.width) << r.w << "x" << r.h;
        EXPECT_EQ(r.want_h, fit.height) << r.w << "x" << r.h;
        EXPECT_EQ(7, fit.pixels[size_t{fit.width} * fit.height * 3 - 1]);
        free(fit.pixels);
    }
}

TEST(TextureFit, EachPixelAveragesTheBlockItCovers) {
    // 4 x 2 RGBA: two 2 x 2 blocks, one red-and-black, one all blue with
    // varying alpha; fitted under 2 they become one pixel each.
    const uint8_t px[] = {
        255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 255, 0,   0, 0, 255, 100,
        255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 255, 200, 0, 0, 255, 100,
    };
    TextureFit fit = sfc_fit_within(px, 4, 2, 4, 2);
    ASSERT_NE(nullptr, fit.pixels);
    ASSERT_EQ(2u, fit.width);
    ASSERT_EQ(1u, fit.height);
    const uint8_t want[] = {128, 0, 0, 255, 0, 0, 255, 100};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(want[i], fit.pixels[i]) << i;
    free(fit.pixels);
}
