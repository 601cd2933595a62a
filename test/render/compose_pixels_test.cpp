// Frames composed on the CPU against the same frames drawn through GL. A
// table of seeded scenes (rectangles and squares, sprites on shared images
// and on images of their own with alpha, frames and regions of a sheet,
// flipped, rotated, tinted, linear and nearest sampling, every blend pair,
// under the camera's translation and zoom, across the window's edges) is
// rendered both ways: every pixel agrees within 2 levels per channel, except
// where the two cover different pixels, and those lie on an edge of what GL
// covers. What covers which pixel is read from a second rendering of each
// scene in which every shape is an opaque rectangle of a colour of its own.
// Frames the compositor leaves to GL (circles, perspective, outlines) are
// drawn by GL and say so. Uses the window of the batch pixel test (one GL
// window per process; run under an X server).
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/atomic_word.h"
#include "image/shared_image.h"
#include "render/compose_frame.h"
#include "render/gfx.h"
#include "render/test_hooks.h"
#include "render/view_commands.h"
#include "scene/shape.h"
#include "scene/sprite.h"
#include "scene/view_state.h"
#include "test/render/gl_test_window.h"

namespace {
constexpr int WIDTH = kvtest::GL_WIDTH;
constexpr int HEIGHT = kvtest::GL_HEIGHT;

std::vector<uint8_t> render_as(bool software) {
    gfx_set_software(software);
    gfx_render_frame();
    gfx_set_software(false);
    return kvtest::last_frame();
}

enum : uint32_t {
    RECTS = 1,
    SPRITES = 2,
    ROTATE = 4,
    SCALE = 8,
    BLENDS = 16,
    TINTS = 32,
    FRAMES = 64,
    WHOLE = 128,  // whole-pixel places
    CIRCLES = 256,
    OWN = 512,  // sprites with images of their own (RGB and RGBA)
    NEAREST = 1024,
    FLIPS = 2048,
    REGIONS = 4096,
    SCREEN = 8192,  // every other shape fixed to the screen
};

struct SceneCase {
    const char* name;
    uint32_t what;
    float zoom[2];
    float shift[2];
};

void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.name; }

// A sheet of 4 x 2 frames of 8 x 8 with a transparent ground, straight
// colours that vary across each frame and partial alpha at the rims.
SharedImage* sheet() {
    Surface surface{};
    const uint32_t w = 32, h = 16;
    surface.pixels = static_cast<uint8_t*>(malloc(size_t{w} * h * 4));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = surface.pixels + (size_t{y} * w + x) * 4;
            uint32_t fx = x % 8, fy = y % 8;
            bool inside = fx >= 1 && fx <= 6 && fy >= 1 && fy <= 6;
            bool rim = inside && (fx == 1 || fx == 6 || fy == 1 || fy == 6);
            p[0] = static_cast<uint8_t>(40 + x * 6);
            p[1] = static_cast<uint8_t>(250 - y * 12);
            p[2] = static_cast<uint8_t>(x * y);
            p[3] = !inside ? 0 : rim ? 140 : 255;
        }
    surface.width = w;
    surface.height = h;
    surface.bpp = 4;
    return image_adopt(&surface);
}

// The scene of a case, or (coverage) the same geometry as opaque
// rectangles, each of its own colour; both draw the same random numbers.
struct Scene {
    std::mt19937 rng;
    const SceneCase& c;
    bool coverage;
    SharedImage* image;
    uint32_t index = 0;

    Scene(const SceneCase& sc, uint32_t seed, bool cov, SharedImage* im) : rng(seed), c(sc), coverage(cov), image(im) {}
    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng() % n); }

    void post(Shape* s) {
        ASSERT_EQ(shape_register(s), 0);
        s->listed = 1;
    }

    void unique_colour(Shape* s) {
        ++index;
        double r = static_cast<double>((index * 53) % 251 + 4) / 255.0;
        double g = static_cast<double>((index * 97) % 241 + 14) / 255.0;
        double b = static_cast<double>((index * 29) % 247 + 8) / 255.0;
        for (uint32_t i = 0; i < 4; ++i) shape_set_color(s, i, r, g, b, 1.0);
    }

    void place(Shape* s) {
        float x = uniform(-20, WIDTH + 10), y = uniform(-20, HEIGHT + 10);
        if ((c.what & WHOLE) != 0) x = std::floor(x), y = std::floor(y);
        s->pos[0] = x;
        s->pos[1] = y;
        float angle = uniform(-180, 180);
        if ((c.what & ROTATE) != 0 && below(2) == 0) s->rot[2] = angle;
        if ((c.what & SCREEN) != 0 && below(2) == 0) shape_set_screen_space(s, true);
        static const int32_t pairs[][2] = {
            {0, 0},
            {GL_SRC_ALPHA, GL_ONE},
            {GL_ONE, GL_ONE},
            {GL_DST_COLOR, GL_ZERO},
            {GL_ONE, GL_ONE_MINUS_SRC_ALPHA},
            {GL_ONE_MINUS_DST_COLOR, GL_ONE},
            {GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR},
            {GL_ZERO, GL_SRC_COLOR},
        };
        const int32_t* pair = pairs[below(sizeof pairs / sizeof pairs[0])];
        if ((c.what & BLENDS) != 0 && !coverage) {
            shape_set_src_blend(s, pair[0]);
            shape_set_dst_blend(s, pair[1]);
        }
    }

    void tint(Shape* s, bool rect) {
        bool tinted = (c.what & TINTS) != 0 || rect;
        double r = uniform(0, 1), g = uniform(0, 1), b = uniform(0, 1), a = below(2) == 0 ? 1.0 : uniform(0.1f, 1);
        if (coverage) {
            unique_colour(s);
        } else if (tinted) {
            for (uint32_t i = 0; i < 4; ++i) shape_set_color(s, i, r, g, b, a);
        }
    }

    void rect() {
        float w = uniform(1, 60), h = below(3) == 0 ? w : uniform(1, 60);
        if ((c.what & WHOLE) != 0) w = std::ceil(w), h = std::ceil(h);
        Shape* s = shape_alloc_record(sizeof(Shape));
        shape_init_rect(s, 0, 0, w, h);
        s->inv_mass = 1.0f;
        place(s);
        tint(s, true);
        post(s);
    }

    void sprite() {
        float w = 8, h = 8;
        // Sizes within the image (a larger sprite repeats it, which is GL's).
        if ((c.what & SCALE) != 0 && below(3) != 0) w = uniform(1, 8), h = uniform(1, 8);
        uint32_t filter = below(2) == 0 ? IMAGE_FILTER_NEAREST : IMAGE_FILTER_LINEAR;
        uint32_t flips = below(4);
        float rx = uniform(0, 20), ry = uniform(0, 8), rw = uniform(2, 12), rh = uniform(2, 8);
        uint32_t frame = below(8);
        bool framed = (c.what & FRAMES) != 0;
        Shape* s = nullptr;
        if (coverage) {
            s = shape_alloc_record(sizeof(Shape));
            shape_init_rect(s, 0, 0, framed ? w : 4 * w, framed ? h : 2 * h);
        } else {
            auto* sp = reinterpret_cast<Sprite*>(shape_alloc_record(sizeof(Sprite)));
            sp->shape.is_sprite = 1;
            sprite_init_rect(sp, 0, 0, framed ? w : 4 * w, framed ? h : 2 * h);
            if ((c.what & OWN) != 0) {
                own_image(&sp->image, below(2) == 0 ? 3 : 4);
                shape_attach_surface(&sp->shape, &sp->image);
            } else {
                sprite_show_image(sp, image);
            }
            if (framed) {
                sprite_set_tiling(sp, 8, 8, TILE_HORIZONTAL);
                sprite_set_frame(sp, frame);
            }
            if ((c.what & NEAREST) != 0) sprite_set_filter(sp, filter);
            if ((c.what & FLIPS) != 0) sprite_set_flips(sp, flips);
            if ((c.what & REGIONS) != 0) sprite_set_region(sp, rx, ry, rw, rh);
            s = &sp->shape;
        }
        s->inv_mass = 1.0f;
        place(s);
        tint(s, false);
        post(s);
    }

    // The sheet's pixels in a block of the sprite's own.
    void own_image(Surface* own, uint32_t bpp) {
        const Surface& from = image->surface;
        auto w = static_cast<uint32_t>(from.width), h = static_cast<uint32_t>(from.height);
        free(own->pixels);
        own->pixels = static_cast<uint8_t*>(malloc(size_t{w} * h * bpp));
        for (uint32_t i = 0; i < w * h; ++i)
            for (uint32_t k = 0; k < bpp; ++k) own->pixels[i * bpp + k] = from.pixels[i * 4 + k];
        own->width = from.width;
        own->height = from.height;
        own->bpp = bpp;
    }

    void circle() {
        float r = uniform(3, 30);
        Shape* s = shape_alloc_record(sizeof(Shape));
        s->kind = SHAPE_KIND_CIRCLE;
        s->prim = SHAPE_PRIM_TRIANGLE_FAN;
        s->inv_mass = 1.0f;
        shape_alloc_arrays(s, 32);
        shape_set_vertex(s, 0, 0, 0, 0);
        for (uint32_t i = 1; i < 32; ++i) {
            double angle = static_cast<double>(i - 1) / 30.0 * 6.29;
            shape_set_vertex(s, i, static_cast<float>(r * std::cos(angle)), static_cast<float>(r * std::sin(angle)), 0);
        }
        for (uint32_t i = 0; i < 32; ++i) shape_set_color(s, i, 0.3, 0.9, 0.5, 1.0);
        place(s);
        post(s);
    }

    void build(int count) {
        for (int i = 0; i < count; ++i) {
            bool rect_next = (c.what & SPRITES) == 0 || ((c.what & RECTS) != 0 && below(2) == 0);
            if (rect_next) {
                rect();
            } else {
                sprite();
            }
        }
        if ((c.what & CIRCLES) != 0) circle();
    }
};

void release_all() {
    for (QueueItem* item = shape_list.head; item != nullptr;) {
        QueueItem* next = item->next;
        shape_release(reinterpret_cast<Shape*>(item));
        item = next;
    }
    gfx_render_frame();
    ASSERT_EQ(q_count(&shape_list), 0);
}

void apply_view(const SceneCase& c) {
    view_defaults();
    view_set_scale(c.zoom[0], c.zoom[1], 1);
    view_set_translation(c.shift[0], c.shift[1], 0);
    gfx_post_command(CMD_APPLY_VIEW);
}

uint32_t pixel(const std::vector<uint8_t>& f, long p) {
    return static_cast<uint32_t>(f[p * 4]) | static_cast<uint32_t>(f[p * 4 + 1]) << 8 |
           static_cast<uint32_t>(f[p * 4 + 2]) << 16;
}

// Whether pixel p of GL's coverage picture borders a pixel of another shape.
bool on_edge(const std::vector<uint8_t>& cov, long p) {
    long x = p % WIDTH, y = p / WIDTH;
    uint32_t own = pixel(cov, p);
    for (long dy = -1; dy <= 1; ++dy)
        for (long dx = -1; dx <= 1; ++dx) {
            long nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= WIDTH || ny >= HEIGHT) continue;
            if (pixel(cov, ny * WIDTH + nx) != own) return true;
        }
    return false;
}

class ComposePixels : public ::testing::TestWithParam<SceneCase> {
  protected:
    void TearDown() override {
        release_all();
        SceneCase plain{"plain", 0, {1, 1}, {0, 0}};
        apply_view(plain);
        gfx_render_frame();
    }
};

TEST_P(ComposePixels, SoftwareFramesMatchGl) {
    const SceneCase& c = GetParam();
    apply_view(c);
    SharedImage* image = sheet();
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        std::vector<uint8_t> frames[2][2];  // [coverage][software]
        for (int cov = 0; cov < 2; ++cov) {
            Scene scene(c, seed * 104729u + c.what, cov == 1, image);
            // Sprites within the image are small: more of them.
            scene.build((c.what & SCALE) != 0 ? 420 : 140);
            frames[cov][0] = render_as(false);
            ASSERT_EQ(gfx_frame_renderer(), RENDERER_GL);
            frames[cov][1] = render_as(true);
            if ((c.what & CIRCLES) != 0) {
                EXPECT_EQ(gfx_frame_renderer(), RENDERER_GL) << "a frame with a circle is GL's";
            } else {
                ASSERT_EQ(gfx_frame_renderer(), RENDERER_SOFTWARE) << "the compositor declined the frame";
            }
            release_all();
        }
        const std::vector<uint8_t>& gl = frames[0][0];
        const std::vector<uint8_t>& sw = frames[0][1];
        long covered_apart = 0, wrong = 0, drawn = 0;
        int worst = 0;
        for (long p = 0; p < static_cast<long>(WIDTH) * HEIGHT; ++p) {
            if (pixel(frames[1][0], p) != 0) ++drawn;
            int diff = 0;
            for (int k = 0; k < 3; ++k) diff = std::max(diff, std::abs(int{gl[p * 4 + k]} - int{sw[p * 4 + k]}));
            bool apart = pixel(frames[1][0], p) != pixel(frames[1][1], p);
            if (apart) {
                // One covers a pixel the other does not: on an edge only.
                ++covered_apart;
                if (!on_edge(frames[1][0], p)) ++wrong;
            } else {
                worst = std::max(worst, diff);
                if (diff > 2) ++wrong;
            }
        }
        EXPECT_GT(drawn, WIDTH * HEIGHT / 10) << "the scene drew too little to compare";
        EXPECT_EQ(wrong, 0) << c.name << " seed " << seed << ": pixels differ beyond 2 levels (worst " << worst
                            << ") or covered apart away from an edge (" << covered_apart << " covered apart)";
        if (covered_apart != 0 || worst != 0)
            printf("  %s seed %u: worst difference %d, %ld edge pixels covered apart\n", c.name, seed, worst,
                   covered_apart);
    }
    image_unref(image);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, ComposePixels,
    ::testing::Values(SceneCase{"rects_whole_pixels", RECTS | WHOLE, {1, 1}, {0, 0}},
                      SceneCase{"rects", RECTS, {1, 1}, {0, 0}},
                      SceneCase{"rects_rotated", RECTS | ROTATE, {1, 1}, {0, 0}},
                      SceneCase{"rects_blend_pairs", RECTS | BLENDS, {1, 1}, {0, 0}},
                      SceneCase{"sprites_whole_pixels", SPRITES | WHOLE, {1, 1}, {0, 0}},
                      SceneCase{"sprites", SPRITES, {1, 1}, {0, 0}},
                      SceneCase{"sprites_scaled", SPRITES | SCALE, {1, 1}, {0, 0}},
                      SceneCase{"sprites_rotated", SPRITES | ROTATE, {1, 1}, {0, 0}},
                      SceneCase{"sprite_frames", SPRITES | FRAMES | SCALE, {1, 1}, {0, 0}},
                      SceneCase{"sprites_tinted", SPRITES | TINTS, {1, 1}, {0, 0}},
                      SceneCase{"sprites_own_images", SPRITES | OWN | ROTATE | SCALE | FRAMES, {1, 1}, {0, 0}},
                      SceneCase{"sprites_blend_pairs", SPRITES | BLENDS | TINTS, {1, 1}, {0, 0}},
                      SceneCase{"sprites_nearest", SPRITES | NEAREST | SCALE, {1, 1}, {0, 0}},
                      SceneCase{"sprites_flipped", SPRITES | FLIPS | ROTATE, {1, 1}, {0, 0}},
                      SceneCase{"sprites_flipped_nearest", SPRITES | FLIPS | NEAREST, {1.25f, 1.25f}, {3, 7}},
                      SceneCase{"sprite_regions", SPRITES | REGIONS | NEAREST, {1.5f, 1.5f}, {10, 5}},
                      SceneCase{"mixed_zoomed", RECTS | SPRITES | ROTATE | FRAMES, {2.5f, 2.5f}, {40, 30}},
                      SceneCase{"mixed_camera", RECTS | SPRITES | SCALE | TINTS, {1.37f, 0.81f}, {13.3f, -7.7f}},
                      SceneCase{"screen_fixed_under_the_camera", RECTS | SPRITES | ROTATE | SCREEN, {1.75f, 1.75f},
                                {25, -12}},
                      SceneCase{"with_a_circle", RECTS | SPRITES | CIRCLES, {1, 1}, {0, 0}}),
    [](const ::testing::TestParamInfo<SceneCase>& row) { return std::string(row.param.name); });

// A perspective or outlined view, or a labelled shape, leaves the frame to GL.
TEST(ComposeDeclines, ViewsAndShapesOnlyGlDraws) {
    SceneCase plain{"plain", 0, {1, 1}, {0, 0}};
    st(view.lighting, 0);
    apply_view(plain);
    Shape* s = shape_alloc_record(sizeof(Shape));
    shape_init_rect(s, 10, 10, 30, 30);
    s->inv_mass = 1.0f;
    ASSERT_EQ(shape_register(s), 0);
    s->listed = 1;
    render_as(true);
    EXPECT_EQ(gfx_frame_renderer(), RENDERER_SOFTWARE);
    shape_set_label_text(s, "label", 5);
    render_as(true);
    EXPECT_EQ(gfx_frame_renderer(), RENDERER_GL) << "labelled";
    st(view.poly_mode, 0);
    gfx_post_command(CMD_APPLY_VIEW);
    render_as(true);
    EXPECT_EQ(gfx_frame_renderer(), RENDERER_GL) << "outlines";
    view_defaults();
    st(view.projection, static_cast<int32_t>(PROJ_PERSPECTIVE));
    st(view.fov, 60.0f);
    gfx_post_command(CMD_APPLY_VIEW);
    render_as(true);
    EXPECT_EQ(gfx_frame_renderer(), RENDERER_GL) << "perspective";
    release_all();
    apply_view(plain);
    gfx_render_frame();
}
}  // namespace
