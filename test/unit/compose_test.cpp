// The compositor's shortcuts against its plain per-pixel path: an image's
// run table (skipped and filled runs) and its premultiplied copy (quads on
// whole pixels) must give the same picture, to the bit, as sampling every
// pixel; and a frame cut into bands for the pool's threads the same picture
// as one pass over every row.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "compose/compose.h"
#include "compose/compose_pool.h"

namespace {
constexpr uint32_t W = 96, H = 64;
constexpr uint32_t SIDE = 16;

// Transparent ground, an opaque disc of one colour, a ring of partial
// alpha, a few texels of other colours: every kind of run.
std::vector<uint8_t> test_image() {
    std::vector<uint8_t> px(SIDE * SIDE * 4, 0);
    for (uint32_t y = 0; y < SIDE; ++y)
        for (uint32_t x = 0; x < SIDE; ++x) {
            uint8_t* p = &px[(y * SIDE + x) * 4];
            int dx = static_cast<int>(x) * 2 - 15, dy = static_cast<int>(y) * 2 - 15;
            int d = dx * dx + dy * dy;
            if (d < 120) {
                p[0] = 200, p[1] = 120, p[2] = 250, p[3] = 255;
            } else if (d < 200) {
                p[0] = 90, p[1] = 30, p[2] = 10, p[3] = static_cast<uint8_t>(40 + x * 11);
            }
            if ((x * 7 + y * 3) % 29 == 0) p[0] = 255, p[1] = static_cast<uint8_t>(y * 16), p[2] = 0, p[3] = 255;
        }
    return px;
}

struct Placement {
    float x, y;       // lower-left corner, window pixels
    float scale;      // on screen per texel
    bool flip_t;      // rows of the image drawn top to bottom
    float s0, s1;     // the texture columns shown (past the image: clamped)
};

std::vector<uint32_t> compose(const ComposeImage& image, const std::vector<Placement>& where, bool in_bands = false) {
    std::vector<ComposeQuad> quads;
    for (const Placement& p : where) {
        float side = SIDE * p.scale * (p.s1 - p.s0);
        float t0 = p.flip_t ? 1.0f : 0.0f, t1 = p.flip_t ? 0.0f : 1.0f;
        ComposeQuad q{};
        float xs[4] = {p.x, p.x + side, p.x + side, p.x};
        float ys[4] = {p.y, p.y, p.y + SIDE * p.scale, p.y + SIDE * p.scale};
        float ss[4] = {p.s0, p.s1, p.s1, p.s0};
        float ts[4] = {t0, t0, t1, t1};
        for (int k = 0; k < 4; ++k) q.x[k] = xs[k], q.y[k] = ys[k], q.s[k] = ss[k], q.t[k] = ts[k];
        q.image = &image;
        q.color = 0xffffffffu;
        q.filter = COMPOSE_LINEAR;
        quads.push_back(q);
    }
    std::vector<uint32_t> pixels(W * H, 0);
    ComposeTarget target{pixels.data(), W, H};
    if (in_bands) {
        compose_frame(target, 0xff203040u, quads.data(), static_cast<uint32_t>(quads.size()));
    } else {
        compose_band(target, 0xff203040u, quads.data(), static_cast<uint32_t>(quads.size()), 0, H);
        compose_end_frame();
    }
    return pixels;
}

TEST(ComposeShortcuts, RunTablesAndPremultipliedRowsGiveThePerPixelPicture) {
    std::vector<uint8_t> rgba = test_image();
    ComposeImage plain{rgba.data(), SIDE, SIDE, 4, nullptr};
    ComposeImage with_runs = plain;
    with_runs.runs = compose_runs_for(rgba.data(), SIDE, SIDE);
    ASSERT_NE(with_runs.runs, nullptr);
    struct Case {
        const char* name;
        std::vector<Placement> where;
    };
    const std::vector<Case> cases = {
        {"whole pixels, overlapping", {{3, 4, 1, false, 0, 1}, {10, 9, 1, false, 0, 1}, {14, 12, 1, false, 0, 1}}},
        {"whole pixels, rows flipped", {{20, 5, 1, true, 0, 1}, {27, 8, 1, true, 0, 1}}},
        {"whole pixels, widths not a multiple of four", {{40, 30, 1, false, 0, 13.0f / 16}, {45, 33, 1, false, 0.25f, 1}}},
        {"whole pixels, partly off the window", {{-5, -7, 1, false, 0, 1}, {W - 9.0f, H - 4.0f, 1, false, 0, 1}}},
        {"whole pixels, reaching past the image", {{60, 10, 1, false, -0.25f, 1.25f}}},
        {"fractional positions", {{3.3f, 4.6f, 1, false, 0, 1}, {10.75f, 9.1f, 1, true, 0, 1}}},
        {"scaled", {{30, 20, 1.5f, false, 0, 1}, {50.5f, 3.25f, 0.75f, false, 0, 1}}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> expected = compose(plain, c.where);
        std::vector<uint32_t> got = compose(with_runs, c.where);
        size_t differing = 0, first = 0;
        for (size_t k = 0; k < expected.size(); ++k)
            if (expected[k] != got[k] && differing++ == 0) first = k;
        EXPECT_EQ(differing, 0u) << c.name << ": first at (" << first % W << ", " << first / W << "): "
                                 << std::hex << got[first] << " instead of " << expected[first];
        // Something was drawn, so the comparison means something.
        size_t drawn = 0;
        for (uint32_t p : expected) drawn += p != 0xff203040u;
        EXPECT_GT(drawn, 50u) << c.name;
    }
    compose_forget_runs(rgba.data());
}

// Bands follow the work: a crowd in a few rows gets bands of its own, so
// band edges fall inside sprites and between rows no quad covers.
TEST(ComposeBands, AFrameInBandsIsTheOnePassPicture) {
    std::vector<uint8_t> rgba = test_image();
    ComposeImage image{rgba.data(), SIDE, SIDE, 4, nullptr};
    auto crowd = [](float y0, float spread, uint32_t n) {
        std::vector<Placement> where;
        for (uint32_t k = 0; k < n; ++k)
            where.push_back({static_cast<float>(k * 37 % 90) - 8.0f + 0.3f * static_cast<float>(k % 3),
                             y0 + spread * static_cast<float>(k * 11 % 17) / 17.0f, 1, k % 2 == 0, 0, 1});
        return where;
    };
    struct Case {
        const char* name;
        std::vector<Placement> where;
    };
    std::vector<Case> cases = {
        {"piled on the bottom rows", crowd(-6.0f, 4.0f, 300)},
        {"all on one row", crowd(20.25f, 0.0f, 200)},
        {"spread over the window", crowd(-10.0f, 70.0f, 200)},
        {"below and above the window", crowd(-40.0f, 4.0f, 100)},
    };
    cases[1].where.push_back({0, 0, 4, false, 0, 1});  // one tall quad over the crowd's row
    cases[3].where.insert(cases[3].where.end(), 100, Placement{7.5f, 70.0f, 1, false, 0, 1});
    for (const Case& c : cases) {
        std::vector<uint32_t> expected = compose(image, c.where);
        std::vector<uint32_t> got = compose(image, c.where, true);
        size_t differing = 0, first = 0;
        for (size_t k = 0; k < expected.size(); ++k)
            if (expected[k] != got[k] && differing++ == 0) first = k;
        EXPECT_EQ(differing, 0u) << c.name << " (" << compose_threads() << " threads): first at (" << first % W << ", "
                                 << first / W << "): " << std::hex << got[first] << " instead of " << expected[first];
    }
}
}  // namespace
