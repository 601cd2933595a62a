// The CPU compositor on the bunnymark's frame: N 32 x 32 sprites of one image
// with alpha at fractional places in 800 x 600, composed by one thread, by
// the band workers, and (the same picture with premultiplied texels, nearest
// sampling) by pixman's own OVER composite, one call per sprite; then the
// same sprites piled on the bottom rows, as bouncing sprites crowd on a
// floor, by the band workers. Prints ns per frame and per covered pixel,
// fastest of interleaved rounds. No window.
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "compose/compose.h"
#include "compose/compose_pool.h"

namespace {
constexpr uint32_t W = 800, H = 600, SIDE = 32;
constexpr int ROUNDS = 5;

std::vector<uint8_t> bunny() {
    std::vector<uint8_t> px(SIDE * SIDE * 4, 0);
    for (uint32_t y = 0; y < SIDE; ++y)
        for (uint32_t x = 0; x < SIDE; ++x) {
            double cx = x - 15.5, cy = y - 18.0;
            bool body = cx * cx / 100.0 + cy * cy / 150.0 <= 1;
            bool ear = (std::abs(static_cast<int>(x) - 10) <= 2 || std::abs(static_cast<int>(x) - 21) <= 2) && y >= 3 && y <= 13;
            if (body || ear) {
                uint8_t* p = &px[(y * SIDE + x) * 4];
                p[0] = 200, p[1] = 120, p[2] = 250, p[3] = 255;
            }
        }
    return px;
}

double now_ns() {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

int main() {
    std::vector<uint8_t> texels = bunny();
    ComposeImage image{texels.data(), SIDE, SIDE, 4, compose_runs_for(texels.data(), SIDE, SIDE)};
    std::vector<uint32_t> picture(W * H);
    ComposeTarget target{picture.data(), W, H};
    // pixman's source: the same texels premultiplied, as 0xAARRGGBB.
    std::vector<uint32_t> premultiplied(SIDE * SIDE);
    for (uint32_t i = 0; i < SIDE * SIDE; ++i) {
        const uint8_t* p = &texels[i * 4];
        auto pm = [&](uint8_t c) { return static_cast<uint32_t>((c * p[3] + 127) / 255); };
        premultiplied[i] = static_cast<uint32_t>(p[3]) << 24 | pm(p[0]) << 16 | pm(p[1]) << 8 | pm(p[2]);
    }
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, SIDE, SIDE, premultiplied.data(), SIDE * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, picture.data(), W * 4);
    printf("compose: %u x %u sprites of %u x %u with alpha, %u x %u, %u band threads\n", SIDE, SIDE, SIDE, SIDE, W, H,
           compose_threads());
    for (uint32_t n : {10000u, 50000u}) {
        std::mt19937 rng(42);
        std::uniform_real_distribution<float> ux(0, W - SIDE), uy(0, H - SIDE);
        std::vector<ComposeQuad> quads(n), whole(n);
        std::vector<int> ix(n), iy(n);
        for (uint32_t k = 0; k < n; ++k) {
            float x = ux(rng), y = uy(rng);
            ix[k] = static_cast<int>(x), iy[k] = static_cast<int>(y);
            ComposeQuad& q = quads[k];
            float xs[4] = {x, x + SIDE, x + SIDE, x}, ys[4] = {y, y, y + SIDE, y + SIDE};
            float ss[4] = {0, 1, 1, 0}, ts[4] = {1, 1, 0, 0};
            for (int c = 0; c < 4; ++c) q.x[c] = xs[c], q.y[c] = ys[c], q.s[c] = ss[c], q.t[c] = ts[c];
            q.image = &image;
            q.color = 0xffffffffu;
            q.src = q.dst = 0;
            q.filter = COMPOSE_LINEAR;
            // The same sprite on the whole pixel pixman draws it at.
            whole[k] = q;
            for (int c = 0; c < 4; ++c)
                whole[k].x[c] = q.x[c] - x + static_cast<float>(ix[k]), whole[k].y[c] = q.y[c] - y + static_cast<float>(iy[k]);
        }
        // The same sprites within three sprite heights of the bottom.
        std::vector<ComposeQuad> piled = quads;
        for (ComposeQuad& q : piled) {
            float lift = std::fmod(q.y[0], 3.0f * SIDE) - q.y[0];
            for (float& y : q.y) y += lift;
        }
        double best[6] = {1e30, 1e30, 1e30, 1e30, 1e30, 1e30};
        for (int round = 0; round < ROUNDS; ++round) {
            double t0 = now_ns();
            compose_band(target, 0xff000000u, quads.data(), n, 0, H);
            double t1 = now_ns();
            compose_frame(target, 0xff000000u, quads.data(), n);
            double t2 = now_ns();
            pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, 0, 0);
            pixman_fill(picture.data(), W, 32, 0, 0, W, H, 0xff000000u);
            for (uint32_t k = 0; k < n; ++k)
                pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, ix[k], iy[k], SIDE, SIDE);
            double t3 = now_ns();
            compose_band(target, 0xff000000u, whole.data(), n, 0, H);
            double t4 = now_ns();
            compose_frame(target, 0xff000000u, whole.data(), n);
            double t5 = now_ns();
            compose_frame(target, 0xff000000u, piled.data(), n);
            best[5] = std::min(best[5], now_ns() - t5);
            best[3] = std::min(best[3], t4 - t3);
            best[4] = std::min(best[4], t5 - t4);
            best[0] = std::min(best[0], t1 - t0);
            best[1] = std::min(best[1], t2 - t1);
            best[2] = std::min(best[2], t3 - t2);
        }
        double pixels = static_cast<double>(n) * SIDE * SIDE;
        printf("N=%-6u one thread %7.2f ms (%.2f ns/px)  bands %7.2f ms (%.2f ns/px)  pixman OVER, one thread %7.2f ms "
               "(%.2f ns/px): span / pixman %.2f\n",
               n, best[0] / 1e6, best[0] / pixels, best[1] / 1e6, best[1] / pixels, best[2] / 1e6, best[2] / pixels,
               best[0] / best[2]);
        printf("        on whole pixels: one thread %7.2f ms (%.2f ns/px)  bands %7.2f ms (%.2f ns/px): one thread / pixman "
               "%.2f\n",
               best[3] / 1e6, best[3] / pixels, best[4] / 1e6, best[4] / pixels, best[3] / best[2]);
        printf("        piled on the bottom rows: bands %7.2f ms (%.2f ns/px): piled / spread %.2f\n", best[5] / 1e6,
               best[5] / pixels, best[5] / best[1]);
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    return 0;
}
