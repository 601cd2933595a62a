// The alpha facts a renderer trims and alpha-tests by: the box of texels
// that are not wholly clear and whether every alpha is 0 or 255.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/alpha_facts.h"

namespace {
struct Case {
    const char* name;
    uint32_t width, height, bpp;
    std::vector<uint8_t> alphas;  // one a pixel, rows top first (ignored for bpp 3)
    AlphaFacts expected;
};

TEST(AlphaFacts, BoxOfShownTexelsAndWhetherAlphaIsAllOrNothing) {
    const std::vector<Case> cases = {
        {"opaque texels in a clear surround", 4, 3, 4, {0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 255, 0}, {true, 1, 1, 3, 3}},
        {"one texel of partial alpha", 3, 2, 4, {0, 0, 0, 0, 7, 0}, {false, 1, 1, 2, 2}},
        {"shown texels at every edge", 3, 3, 4, {255, 0, 0, 0, 0, 0, 0, 0, 255}, {true, 0, 0, 3, 3}},
        {"wholly clear", 2, 2, 4, {0, 0, 0, 0}, {true, 0, 0, 0, 0}},
        {"no alpha channel", 5, 2, 3, {}, {true, 0, 0, 5, 2}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> pixels(static_cast<size_t>(c.width) * c.height * c.bpp, 200);
        if (c.bpp == 4)
            for (size_t i = 0; i < c.alphas.size(); ++i) pixels[i * 4 + 3] = c.alphas[i];
        AlphaFacts f = alpha_facts(pixels.data(), c.width, c.height, c.bpp);
        EXPECT_EQ(f.binary, c.expected.binary) << c.name;
        EXPECT_EQ(f.x0, c.expected.x0) << c.name;
        EXPECT_EQ(f.y0, c.expected.y0) << c.name;
        EXPECT_EQ(f.x1, c.expected.x1) << c.name;
        EXPECT_EQ(f.y1, c.expected.y1) << c.name;
    }
}
}  // namespace
