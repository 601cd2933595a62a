// The batched renderer against the per-shape reference path, pixel for pixel.
// Each case builds a seeded scene of every shape kind (rectangles, circles,
// lines, line strips, custom points/lines/triangles/strips/fans/quads and
// textured sprites) with rotations, blending pairs, hidden shapes, labels and
// shapes straddling the window's edges, renders it both ways under a view
// (camera scale and translation, perspective, outlines, lighting) and compares
// the back buffers read just before the swap. Unrotated shapes must match
// exactly; where the CPU computes a rotation GL would have computed, at most
// 0.1% of the pixels the rotated shapes cover may differ. Later cases change
// scenes between frames (the batches keep last frame's vertices for shapes
// that did not change), upload and swap images, and release shapes.
// Opens its own GLUT window: run under an X server (ctest does, under Xvfb).
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/atomic_word.h"
#include "image/shared_image.h"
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
constexpr uint32_t CIRCLE_VERTICES = 32;

std::vector<uint8_t> render(bool batched) { return kvtest::render_frame_with(batched); }

const auto* const gl_window = ::testing::AddGlobalTestEnvironment(new kvtest::GlTestWindow("batch pixels"));

struct View {
    int32_t projection;
    int32_t poly_mode;
    int32_t lighting;
    float scale[3];
    float translation[3];
};

void apply(const View& v) {
    view_defaults();
    st(view.projection, v.projection);
    st(view.poly_mode, v.poly_mode);
    st(view.lighting, v.lighting);
    if (v.projection == PROJ_PERSPECTIVE) st(view.fov, 60.0f);
    view_set_scale(v.scale[0], v.scale[1], v.scale[2]);
    view_set_translation(v.translation[0], v.translation[1], v.translation[2]);
    gfx_post_command(CMD_APPLY_VIEW);
}

// Shapes built the way the factories build them, posted to the shape list.
struct SceneBuilder {
    std::mt19937 rng;
    std::vector<Shape*> shapes;
    bool perspective = false;

    explicit SceneBuilder(uint32_t seed) : rng(seed) {}

    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng() % n); }

    void post(Shape* s) {
        ASSERT_EQ(shape_register(s), 0);
        s->listed = 1;
        shapes.push_back(s);
    }

    Shape* with_arrays(uint32_t prim, uint32_t count) {
        Shape* s = shape_alloc_record(sizeof(Shape));
        s->kind = SHAPE_KIND_CUSTOM;
        s->prim = prim;
        s->inv_mass = 1.0f;
        shape_alloc_arrays(s, count);
        return s;
    }

    void place(Shape* s) {
        if (perspective) {
            s->pos[0] = uniform(-300, 300);
            s->pos[1] = uniform(-220, 220);
            s->pos[2] = below(10) == 0 ? uniform(-50, 5) : uniform(20, 600);
        } else {
            s->pos[0] = uniform(-0.1f * WIDTH, 1.1f * WIDTH);
            s->pos[1] = uniform(-0.1f * HEIGHT, 1.1f * HEIGHT);
            if (below(4) == 0) s->pos[0] = std::floor(s->pos[0]);
        }
    }

    void colour(Shape* s) {
        bool opaque = below(2) == 0;
        bool flat = below(2) == 0;
        double r = uniform(0, 1), g = uniform(0, 1), b = uniform(0, 1), a = opaque ? 1.0 : uniform(0.2f, 1);
        for (uint32_t i = 0; i < s->vertex_count; ++i) {
            if (!flat) r = uniform(0, 1), g = uniform(0, 1), b = uniform(0, 1);
            shape_set_color(s, i, r, g, b, a);
            float nx = uniform(-1, 1), ny = uniform(-1, 1), nz = uniform(0.2f, 1);
            float len = std::sqrt(nx * nx + ny * ny + nz * nz);
            shape_set_normal(s, i, nx / len, ny / len, nz / len);
        }
    }

    void decorate(Shape* s, bool rotate) {
        if (rotate && below(4) == 0) {
            uint32_t how = below(4);
            if (how == 0) s->rot[2] = uniform(-360, 360);
            if (how == 1) s->rot[0] = uniform(-80, 80);
            if (how == 2) s->rot[1] = uniform(-80, 80);
            if (how == 3) s->rot[0] = uniform(-60, 60), s->rot[1] = uniform(-60, 60), s->rot[2] = uniform(0, 90);
        }
        static const int32_t pairs[][2] = {
            {0, 0},
            {GL_SRC_ALPHA, GL_ONE},
            {GL_ONE, GL_ONE},
            {GL_DST_COLOR, GL_ZERO},
            {GL_ONE, GL_ONE_MINUS_SRC_ALPHA},
            {GL_SRC_ALPHA, 0},
            {0, GL_ONE},
            {12345, GL_ONE},  // refused by GL: the pair before it stays
        };
        if (below(3) == 0) {
            const int32_t* pair = pairs[below(sizeof pairs / sizeof pairs[0])];
            shape_set_src_blend(s, pair[0]);
            shape_set_dst_blend(s, pair[1]);
        }
        if (below(25) == 0) {
            const char* text = below(2) == 0 ? "label" : "two\nlines";
            shape_set_label_text(s, text, strlen(text));
            s->label_dx = uniform(-5, 5);
        }
        if (below(12) == 0) bits_set(s->flags, SHAPE_HIDDEN);
    }

    // A rectangle's record and corners, as the factory makes them.
    Shape* rect_record(float w, float h) {
        Shape* s = with_arrays(SHAPE_PRIM_QUADS, 4);
        s->kind = SHAPE_KIND_RECT;
        s->width = w;
        s->height = h;
        shape_set_vertex(s, 0, 0, 0, 0);
        shape_set_vertex(s, 1, w, 0, 0);
        shape_set_vertex(s, 2, w, h, 0);
        shape_set_vertex(s, 3, 0, h, 0);
        return s;
    }

    void rect() {
        float w = uniform(2, 40), h = below(3) == 0 ? w : uniform(2, 40);
        if (below(3) == 0) w = std::floor(w), h = std::floor(h);
        finish(rect_record(w, h));
    }

    void circle() {
        float r = uniform(2, 30);
        Shape* s = with_arrays(SHAPE_PRIM_TRIANGLE_FAN, CIRCLE_VERTICES);
        s->kind = SHAPE_KIND_CIRCLE;
        shape_set_vertex(s, 0, 0, 0, 0);
        for (uint32_t i = 1; i < CIRCLE_VERTICES; ++i) {
            double angle = static_cast<double>(i - 1) / 30.0 * 6.29;
            shape_set_vertex(s, i, static_cast<float>(r * std::cos(angle)), static_cast<float>(r * std::sin(angle)), 0);
        }
        finish(s);
    }

    void line(bool strip) {
        uint32_t n = strip ? 1 + below(8) : 2;
        Shape* s = with_arrays(strip ? SHAPE_PRIM_LINE_STRIP : SHAPE_PRIM_LINES, n);
        s->kind = strip ? SHAPE_KIND_LINE_STRIP : SHAPE_KIND_LINE;
        for (uint32_t i = 0; i < n; ++i) shape_set_vertex(s, i, uniform(-40, 60), uniform(-40, 60), 0);
        finish(s);
    }

    void custom() {
        static const uint32_t prims[] = {SHAPE_PRIM_POINTS,    SHAPE_PRIM_LINES,          SHAPE_PRIM_QUADS,
                                         SHAPE_PRIM_TRIANGLES, SHAPE_PRIM_TRIANGLE_FAN,   SHAPE_PRIM_TRIANGLE_STRIP,
                                         SHAPE_PRIM_QUADS,     SHAPE_PRIM_TRIANGLE_STRIP};
        uint32_t prim = prims[below(sizeof prims / sizeof prims[0])];
        uint32_t n = below(13);
        Shape* s = with_arrays(prim, n);
        float z = perspective ? 10.0f : 0.0f;
        for (uint32_t i = 0; i < n; ++i) shape_set_vertex(s, i, uniform(-30, 50), uniform(-30, 50), uniform(-z, z));
        finish(s);
    }

    void sprite() {
        auto* sp = reinterpret_cast<Sprite*>(shape_alloc_record(sizeof(Sprite)));
        sp->shape.is_sprite = 1;
        sprite_init_rect(sp, 0, 0, uniform(8, 48), uniform(8, 48));
        uint32_t bpp = below(2) == 0 ? 3 : 4;
        uint32_t iw = 4 + below(12), ih = 4 + below(12);
        paint(&sp->image, iw, ih, bpp, static_cast<uint8_t>(rng()));
        shape_attach_surface(&sp->shape, &sp->image);
        if (below(2) == 0) {
            sprite_set_tiling(sp, static_cast<float>(iw / 2), static_cast<float>(ih / 2), TILE_HORIZONTAL);
            sprite_set_frame(sp, below(4));
        } else {
            sprite_set_tiling(sp, static_cast<float>(iw), static_cast<float>(ih), TILE_HORIZONTAL);
        }
        // Filters, flips and regions (some reaching past the image) vary too.
        if (below(3) == 0) sprite_set_filter(sp, IMAGE_FILTER_NEAREST);
        sprite_set_flips(sp, below(4));
        if (below(3) == 0)
            sprite_set_region(sp, static_cast<float>(below(iw)), static_cast<float>(below(ih)),
                              static_cast<float>(1 + below(iw)), static_cast<float>(1 + below(ih)));
        finish(&sp->shape);
    }

    // A pattern of its own per image, alpha varying when there is alpha.
    static void paint(Surface* image, uint32_t w, uint32_t h, uint32_t bpp, uint8_t seed) {
        free(image->pixels);
        image->pixels = static_cast<uint8_t*>(malloc(static_cast<size_t>(w) * h * bpp));
        for (uint32_t i = 0; i < w * h; ++i)
            for (uint32_t k = 0; k < bpp; ++k)
                image->pixels[i * bpp + k] = static_cast<uint8_t>(seed + i * (37 + 20 * k) + (k == 3 ? 90 : 0));
        image->width = static_cast<float>(w);
        image->height = static_cast<float>(h);
        image->bpp = bpp;
    }

    // A sprite on a shared image: its own size, frame tiling and frame.
    void shared_sprite(SharedImage* image) {
        auto* sp = reinterpret_cast<Sprite*>(shape_alloc_record(sizeof(Sprite)));
        sp->shape.is_sprite = 1;
        sprite_init_rect(sp, 0, 0, uniform(8, 48), uniform(8, 48));
        sprite_show_image(sp, image);
        auto iw = static_cast<uint32_t>(image->surface.width), ih = static_cast<uint32_t>(image->surface.height);
        uint32_t how = below(3);
        if (how == 0) {
            sprite_set_tiling(sp, static_cast<float>(iw / 2), static_cast<float>(ih / 2), TILE_HORIZONTAL);
            sprite_set_frame(sp, below(4));
        } else if (how == 1) {
            sprite_set_tiling(sp, static_cast<float>(iw), static_cast<float>(ih / 4), TILE_VERTICAL);
            sprite_set_frame(sp, below(4));
        } else {
            sprite_set_tiling(sp, static_cast<float>(iw), static_cast<float>(ih), TILE_HORIZONTAL);
        }
        // Filters, flips and regions (some reaching past the image) vary too.
        if (below(3) == 0) sprite_set_filter(sp, IMAGE_FILTER_NEAREST);
        sprite_set_flips(sp, below(4));
        if (below(3) == 0)
            sprite_set_region(sp, static_cast<float>(below(iw)), static_cast<float>(below(ih)),
                              static_cast<float>(1 + below(iw)), static_cast<float>(1 + below(ih)));
        finish(&sp->shape);
    }

    static SharedImage* shared_image(uint32_t w, uint32_t h, uint32_t bpp, uint8_t seed) {
        Surface surface{};
        paint(&surface, w, h, bpp, seed);
        return image_adopt(&surface);
    }

    bool rotations = true;

    void finish(Shape* s) {
        place(s);
        colour(s);
        decorate(s, rotations);
        post(s);
    }

    void mixed(int count) {
        for (int i = 0; i < count; ++i) {
            uint32_t kind = below(16);
            if (kind < 5) rect();
            else if (kind < 8) circle();
            else if (kind < 9) line(false);
            else if (kind < 10) line(true);
            else if (kind < 14) custom();
            else sprite();
        }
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

struct Diff {
    long pixels = 0;       // differing pixels in all
    long outside = 0;      // of which outside what the rotated shapes cover
    long rotated_area = 0; // pixels the rotated shapes cover
};

long count_differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, std::vector<uint8_t>* mask) {
    long n = 0;
    for (size_t p = 0; p < a.size() / 4; ++p) {
        bool differs = memcmp(&a[p * 4], &b[p * 4], 3) != 0;
        if (mask != nullptr) (*mask)[p] = differs ? 1 : 0;
        n += differs ? 1 : 0;
    }
    return n;
}

// Renders the listed scene both ways and measures the differences.
Diff compare_both_ways(const std::vector<Shape*>& shapes) {
    std::vector<uint8_t> reference = render(false);
    std::vector<uint8_t> batched = render(true);
    Diff d;
    std::vector<uint8_t> differs(reference.size() / 4);
    d.pixels = count_differences(reference, batched, &differs);
    // What the rotated shapes cover: the reference with them hidden.
    std::vector<Shape*> hidden;
    for (Shape* s : shapes) {
        bool rotated = ld(s->rot[0]) != 0.0f || ld(s->rot[1]) != 0.0f || ld(s->rot[2]) != 0.0f;
        if (rotated && !bits_test(s->flags, SHAPE_HIDDEN)) {
            bits_set(s->flags, SHAPE_HIDDEN);
            hidden.push_back(s);
        }
    }
    std::vector<uint8_t> covered(reference.size() / 4, 0);
    if (!hidden.empty()) {
        std::vector<uint8_t> without = render(false);
        d.rotated_area = count_differences(reference, without, &covered);
        for (Shape* s : hidden) bits_clear(s->flags, SHAPE_HIDDEN);
    }
    for (size_t p = 0; p < differs.size(); ++p)
        if (differs[p] != 0 && covered[p] == 0) ++d.outside;
    return d;
}

// Pixels that are not the clear colour: a frame that draws nothing would
// compare equal to anything.
long drawn_pixels(const std::vector<uint8_t>& frame) {
    long n = 0;
    for (size_t p = 0; p < frame.size() / 4; ++p)
        if (frame[p * 4] != 0 || frame[p * 4 + 1] != 0 || frame[p * 4 + 2] != 0) ++n;
    return n;
}

void expect_identical(const std::vector<Shape*>& shapes, const char* what) {
    Diff d = compare_both_ways(shapes);
    EXPECT_EQ(d.outside, 0) << what << ": pixels differ outside the rotated shapes (" << d.pixels << " in all)";
    EXPECT_LE(d.pixels * 1000, d.rotated_area) << what << ": " << d.pixels << " differing pixels, rotated shapes cover "
                                                << d.rotated_area;
    if (d.pixels != 0) printf("  %s: %ld pixels differ where rotated shapes cover %ld\n", what, d.pixels, d.rotated_area);
}

struct ViewCase {
    const char* name;
    View view;
};

void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.name; }

class BatchPixels : public ::testing::TestWithParam<ViewCase> {
  protected:
    void TearDown() override {
        release_all();
        apply(View{PROJ_ORTHO, 1, 0, {1, 1, 1}, {0, 0, 0}});
        gfx_render_frame();
    }
};

TEST_P(BatchPixels, MixedScenesMatchThePerShapePath) {
    const ViewCase& c = GetParam();
    apply(c.view);
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        SceneBuilder scene(seed * 7919u + static_cast<uint32_t>(c.view.projection));
        scene.perspective = c.view.projection == PROJ_PERSPECTIVE;
        scene.mixed(260);
        std::vector<uint8_t> reference = render(false);
        ASSERT_GT(drawn_pixels(reference), WIDTH * HEIGHT / 20) << "the scene drew too little to compare";
        expect_identical(scene.shapes, "first frame");
        // The second batched frame draws from last frame's vertices.
        expect_identical(scene.shapes, "unchanged frame");
        release_all();
    }
}

// Sprites sharing an image (so one texture name) draw as the per-shape path
// draws them whatever their place, size, frame, rotation, colour and blend
// pair, runs of them among other shapes, also after they move and change
// frames; their images go with the last of their users.
TEST_P(BatchPixels, SharedImageSpritesMatchThePerShapePath) {
    const ViewCase& c = GetParam();
    apply(c.view);
    gfx_render_frame();  // releases what earlier cases retired
    int64_t images_before = image_live_count();
    SceneBuilder scene(4099u + static_cast<uint32_t>(c.view.projection));
    scene.perspective = c.view.projection == PROJ_PERSPECTIVE;
    SharedImage* images[2] = {SceneBuilder::shared_image(16, 16, 4, 3), SceneBuilder::shared_image(12, 8, 3, 77)};
    for (int run = 0; run < 12; ++run) {
        SharedImage* image = images[scene.below(2)];
        uint32_t length = 1 + scene.below(40);
        for (uint32_t i = 0; i < length; ++i) scene.shared_sprite(image);
        scene.mixed(static_cast<int>(scene.below(4)));
    }
    for (SharedImage* image : images) image_unref(image);  // the sprites hold them now
    std::vector<uint8_t> reference = render(false);
    ASSERT_GT(drawn_pixels(reference), WIDTH * HEIGHT / 20) << "the scene drew too little to compare";
    expect_identical(scene.shapes, "shared images");
    expect_identical(scene.shapes, "shared images unchanged");
    for (Shape* sh : scene.shapes) {
        st(sh->pos[0], ld(sh->pos[0]) + scene.uniform(-9, 9));
        st(sh->pos[1], ld(sh->pos[1]) + scene.uniform(-9, 9));
        if (sh->is_sprite == 1) sprite_next_frame(reinterpret_cast<Sprite*>(sh));
    }
    expect_identical(scene.shapes, "shared images moved and framed");
    release_all();
    gfx_render_frame();
    EXPECT_EQ(image_live_count(), images_before) << "an image outlived every sprite showing it";
}

// Layers and screen-fixed shapes put the same shapes in the same order on
// both paths, under every view, also after layers and placements change
// between frames (the order is worked out again then, and only then).
TEST_P(BatchPixels, LayersAndScreenFixedShapesMatchThePerShapePath) {
    const ViewCase& c = GetParam();
    apply(c.view);
    SceneBuilder scene(6151u + static_cast<uint32_t>(c.view.projection));
    scene.perspective = c.view.projection == PROJ_PERSPECTIVE;
    scene.mixed(260);
    for (Shape* sh : scene.shapes) {
        shape_set_layer(sh, static_cast<int32_t>(scene.below(5)) - 2);
        if (scene.below(4) == 0) {
            shape_set_screen_space(sh, true);
            // In the window's pixels, whatever the scene's projection.
            st(sh->pos[2], 0.0f);
        }
    }
    std::vector<uint8_t> reference = render(false);
    ASSERT_GT(drawn_pixels(reference), WIDTH * HEIGHT / 20) << "the scene drew too little to compare";
    expect_identical(scene.shapes, "layers");
    expect_identical(scene.shapes, "layers unchanged");
    for (int k = 0; k < 40; ++k) {
        Shape* sh = scene.shapes[scene.below(static_cast<uint32_t>(scene.shapes.size()))];
        shape_set_layer(sh, static_cast<int32_t>(scene.below(7)) - 3);
        shape_set_screen_space(sh, scene.below(2) == 0);
    }
    expect_identical(scene.shapes, "layers changed");
    release_all();
}

INSTANTIATE_TEST_SUITE_P(
    Views, BatchPixels,
    ::testing::Values(ViewCase{"orthographic", {PROJ_ORTHO, 1, 0, {1, 1, 1}, {0, 0, 0}}},
                      ViewCase{"camera_scaled_and_moved", {PROJ_ORTHO, 1, 0, {1.37f, 0.81f, 1}, {13.3f, -7.7f, 0}}},
                      ViewCase{"zoomed_in", {PROJ_ORTHO, 1, 0, {2.5f, 2.5f, 1}, {40, 30, 0}}},
                      ViewCase{"perspective", {PROJ_PERSPECTIVE, 1, 0, {1, 1, 1}, {0, 0, 0}}},
                      ViewCase{"perspective_camera", {PROJ_PERSPECTIVE, 1, 0, {0.9f, 1.2f, 1.1f}, {20, -10, -30}}},
                      ViewCase{"wireframe", {PROJ_ORTHO, 0, 0, {1, 1, 1}, {0, 0, 0}}},
                      ViewCase{"wireframe_perspective", {PROJ_PERSPECTIVE, 0, 0, {1, 1, 1}, {5, 5, 0}}},
                      ViewCase{"lighting", {PROJ_ORTHO, 1, 1, {1, 1, 1}, {0, 0, 0}}},
                      ViewCase{"lighting_camera", {PROJ_ORTHO, 1, 1, {1.5f, 0.75f, 2}, {-10, 20, 0}}},
                      ViewCase{"lighting_perspective_outlines", {PROJ_PERSPECTIVE, 0, 1, {1, 1, 1}, {0, 0, 0}}}),
    [](const ::testing::TestParamInfo<ViewCase>& row) { return std::string(row.param.name); });

class BatchChanges : public ::testing::Test {
  protected:
    void SetUp() override { apply(View{PROJ_ORTHO, 1, 0, {1, 1, 1}, {0, 0, 0}}); }
    void TearDown() override { release_all(); }
};

// Every kind of change between two frames reaches the screen in the batched
// frame that follows, exactly as in the per-shape frame.
TEST_F(BatchChanges, ChangesBetweenFramesAreDrawnAsThePerShapePathDraws) {
    SceneBuilder scene(99);
    scene.rotations = false;
    scene.mixed(300);
    std::vector<Shape*>& s = scene.shapes;
    expect_identical(s, "start");
    struct Step {
        const char* what;
        void (*change)(std::vector<Shape*>&);
    };
    const Step steps[] = {
        {"moved", [](std::vector<Shape*>& v) { for (size_t i = 0; i < v.size(); i += 3) st(v[i]->pos[0], ld(v[i]->pos[0]) + 3.25f); }},
        {"vertex rewritten", [](std::vector<Shape*>& v) {
             for (size_t i = 1; i < v.size(); i += 5)
                 if (v[i]->vertex_count > 1) shape_set_vertex(v[i], 1, 17.5f, -4.0f, 0.0f);
         }},
        {"recoloured", [](std::vector<Shape*>& v) {
             for (size_t i = 2; i < v.size(); i += 4)
                 if (v[i]->vertex_count > 0) shape_set_color(v[i], 0, 1.0, 0.2, 0.9, 0.6);
         }},
        {"first shapes hidden", [](std::vector<Shape*>& v) { for (size_t i = 0; i < 5; ++i) bits_set(v[i]->flags, SHAPE_HIDDEN); }},
        {"shown again", [](std::vector<Shape*>& v) { for (size_t i = 0; i < 5; ++i) bits_clear(v[i]->flags, SHAPE_HIDDEN); }},
        {"rotated", [](std::vector<Shape*>& v) { for (size_t i = 0; i < v.size(); i += 7) st(v[i]->rot[2], 33.0f); }},
        {"blend changed", [](std::vector<Shape*>& v) {
             for (size_t i = 0; i < v.size(); i += 6) {
                 shape_set_src_blend(v[i], GL_ONE);
                 shape_set_dst_blend(v[i], GL_ONE);
             }
         }},
        {"labelled", [](std::vector<Shape*>& v) { for (size_t i = 4; i < v.size(); i += 40) shape_set_label_text(v[i], "new\ntext", 8); }},
        {"sprite frames", [](std::vector<Shape*>& v) {
             for (Shape* sh : v) {
                 if (sh->is_sprite == 1) sprite_next_frame(reinterpret_cast<Sprite*>(sh));
             }
         }},
        {"camera moved", [](std::vector<Shape*>&) { view_set_translation(6.5f, -3.0f, 0.0f); }},
        {"camera scaled", [](std::vector<Shape*>&) { view_set_scale(1.25f, 1.25f, 1.0f); }},
        {"outlines", [](std::vector<Shape*>&) {
             st(view.poly_mode, 0);
             gfx_post_command(CMD_APPLY_VIEW);
         }},
        {"filled again", [](std::vector<Shape*>&) {
             st(view.poly_mode, 1);
             gfx_post_command(CMD_APPLY_VIEW);
         }},
    };
    for (const Step& step : steps) {
        step.change(s);
        expect_identical(s, step.what);
    }
    // A shape gone from the middle moves every later one in the store.
    shape_release(s[10]);
    s.erase(s.begin() + 10);
    render(true);
    expect_identical(s, "shape released in the middle");
    scene.mixed(20);
    expect_identical(s, "shapes added");
}

// Texture names are generated and images uploaded at the shape's own turn in
// the batched path too: a fresh scene drawn batched from its first frame looks
// like the same fresh scene drawn per shape, and a re-uploaded image shows.
TEST_F(BatchChanges, TexturesAreNamedAndUploadedAsInThePerShapePath) {
    std::vector<uint8_t> frames[2];
    for (int batched = 0; batched < 2; ++batched) {
        SceneBuilder scene(4242);
        for (int i = 0; i < 40; ++i) {
            scene.sprite();
            scene.rect();
        }
        for (Shape* sh : scene.shapes) bits_clear(sh->flags, SHAPE_HIDDEN);
        frames[batched] = render(batched == 1);
        for (Shape* sh : scene.shapes) {
            EXPECT_FALSE(bits_test(sh->flags, SHAPE_TEXTURE_DIRTY | SHAPE_NEEDS_TEXTURE_NAME));
            if (sh->is_sprite == 1) {
                EXPECT_NE(ld(sh->texture), 0u);
            }
        }
        release_all();
    }
    EXPECT_GT(drawn_pixels(frames[0]), 1000);
    EXPECT_EQ(count_differences(frames[0], frames[1], nullptr), 0);

    SceneBuilder scene(77);
    for (int i = 0; i < 10; ++i) scene.sprite();
    auto* first = reinterpret_cast<Sprite*>(scene.shapes[0]);
    bits_clear(first->shape.flags, SHAPE_HIDDEN);
    auto swap_image = [&](uint8_t seed) {
        kv_mutex_lock(&texture_upload_lock);
        SceneBuilder::paint(&first->image, 8, 8, 4, seed);
        shape_attach_surface(&first->shape, &first->image);
        kv_mutex_unlock(&texture_upload_lock);
    };
    swap_image(10);
    std::vector<uint8_t> image_a = render(false);
    swap_image(200);
    std::vector<uint8_t> image_b = render(false);
    ASSERT_NE(count_differences(image_a, image_b, nullptr), 0);
    swap_image(10);
    EXPECT_EQ(count_differences(render(true), image_a, nullptr), 0) << "the batched frame did not upload the image";
}

// Ten thousand sprites on one image, moving, framed, rotated or tinted, make
// one draw: the batch key is the texture and the blend pair, nothing else.
TEST_F(BatchChanges, SpritesOfOneImageDrawInOneBatch) {
    SceneBuilder scene(2024);
    scene.rotations = false;
    SharedImage* image = SceneBuilder::shared_image(32, 32, 4, 9);
    for (int i = 0; i < 10000; ++i) {
        auto* sp = reinterpret_cast<Sprite*>(shape_alloc_record(sizeof(Sprite)));
        sp->shape.is_sprite = 1;
        sprite_init_rect(sp, 0, 0, 16, 16);
        sprite_show_image(sp, image);
        sprite_set_tiling(sp, 16, 16, TILE_HORIZONTAL);
        sprite_set_frame(sp, static_cast<uint32_t>(i));
        // Regions and flips inside the image batch like frames.
        if (i % 3 == 0) sprite_set_region(sp, static_cast<float>(i % 20), 5, 7, 9);
        if (i % 4 == 0) sprite_set_flips(sp, SPRITE_FLIP_X);
        // Kept clear of the edges, rotated corners too: all in one batch.
        st(sp->shape.pos[0], scene.uniform(12, WIDTH - 30));
        st(sp->shape.pos[1], scene.uniform(12, HEIGHT - 30));
        if (i % 7 == 0) st(sp->shape.rot[2], scene.uniform(-40, 40));
        if (i % 5 == 0)
            for (uint32_t k = 0; k < 4; ++k) shape_set_color(&sp->shape, k, 0.5, 1.0, 0.25, 0.75);
        scene.post(&sp->shape);
    }
    image_unref(image);
    render(true);
    for (int frame = 0; frame < 2; ++frame) {
        unsigned long before = gfx_batched_draw_calls();
        render(true);
        EXPECT_EQ(gfx_batched_draw_calls() - before, 1u) << "frame " << frame;
        for (Shape* sh : scene.shapes) st(sh->pos[0], ld(sh->pos[0]) + 0.75f);
    }
    expect_identical(scene.shapes, "ten thousand on one image");
}

// A 32 x 32 image of opaque texels in a clear surround (a bunny's): its
// box of shown texels is columns [6, 27), rows [3, 30).
SharedImage* clear_surround_image() {
    Surface surface{};
    SceneBuilder::paint(&surface, 32, 32, 4, 11);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x) {
            bool shown = x >= 6 && x < 27 && y >= 3 && y < 30 && (x * 7 + y * 3) % 5 != 0;
            surface.pixels[(y * 32 + x) * 4 + 3] = shown ? 255 : 0;
        }
    return image_adopt(&surface);
}

// Sprites that show their texels one to a pixel, upright on whole pixels,
// are drawn with nearest sampling, which gives what linear gives there; a
// fraction, a scale or a turn keeps linear. Quads of such sprites are cut to
// the texels that are not wholly clear where that changes no pixel (the
// default pair, one colour), and images of clear and opaque texels only are
// drawn with the alpha test instead of the blend (white sprites). Whatever
// the way, the pixels are the per-shape path's.
TEST_F(BatchChanges, SpritesOnTexelCentresAreDrawnFasterWithTheSamePixels) {
    SharedImage* square = SceneBuilder::shared_image(32, 32, 4, 5);
    SharedImage* odd = SceneBuilder::shared_image(12, 8, 4, 6);
    SharedImage* surround = clear_surround_image();
    enum Look : uint32_t { WHITE, TINTED, SHADED, ADDED };
    struct Row {
        const char* name;
        SharedImage* image;
        float side, frame;   // the sprite's size, the frame tiled from the image
        float x, y, turn;
        uint32_t flips;
        bool region;         // a 7 x 9 region at (3, 5) instead of the frame
        Look look;
        bool nearest, alpha_tested, trimmed;
    };
    // A frame or region inside an image stops at the centres of its edge
    // texels where it borders the rest, so its texels are not one to a
    // pixel: linear.
    const Row rows[] = {
        {"a 32 x 32 image", square, 32, 32, 20, 30, 0, 0, false, WHITE, true, false, false},
        {"flipped both ways", square, 32, 32, 21, 70, 0, SPRITE_FLIP_X | SPRITE_FLIP_Y, false, WHITE, true, false, false},
        {"a 12 x 8 image", odd, 12, 12, 20, 30, 0, 0, false, WHITE, true, false, false},
        {"a region", square, 32, 32, 22, 110, 0, 0, true, WHITE, false, false, false},
        {"frames of 16 x 16", square, 16, 16, 20, 30, 0, 0, false, WHITE, false, false, false},
        {"a fraction off the pixels", square, 32, 32, 20.25f, 30.25f, 0, 0, false, WHITE, false, false, false},
        {"scaled twice", square, 64, 32, 20, 30, 0, 0, false, WHITE, false, false, false},
        {"turned", square, 32, 32, 20, 30, 90, 0, false, WHITE, false, false, false},
        {"a clear surround", surround, 32, 32, 20, 30, 0, 0, false, WHITE, true, true, true},
        {"a clear surround, flipped", surround, 32, 32, 20, 30, 0, SPRITE_FLIP_X | SPRITE_FLIP_Y, false, WHITE, true,
         true, true},
        {"a clear surround, tinted", surround, 32, 32, 20, 30, 0, 0, false, TINTED, true, false, true},
        {"a clear surround, shaded corner to corner", surround, 32, 32, 20, 30, 0, 0, false, SHADED, true, false, false},
        {"a clear surround, added", surround, 32, 32, 20, 30, 0, 0, false, ADDED, true, false, false},
        {"a clear surround off the pixels", surround, 32, 32, 20.5f, 30, 0, 0, false, WHITE, false, false, false},
    };
    for (const Row& row : rows) {
        std::vector<Shape*> shapes;
        for (int i = 0; i < 24; ++i) {
            auto* sp = reinterpret_cast<Sprite*>(shape_alloc_record(sizeof(Sprite)));
            sp->shape.is_sprite = 1;
            float w = row.region ? 7.0f : row.side, h = row.region ? 9.0f : row.side;
            if (row.image == odd) w = 12, h = 8;
            sprite_init_rect(sp, 0, 0, w, h);
            sprite_show_image(sp, row.image);
            if (row.image == odd) {
                sprite_set_tiling(sp, 12, 8, TILE_HORIZONTAL);
            } else {
                sprite_set_tiling(sp, row.frame, row.frame, TILE_HORIZONTAL);
                sprite_set_frame(sp, static_cast<uint32_t>(i));
            }
            if (row.region) sprite_set_region(sp, 3, 5, 7, 9);
            sprite_set_flips(sp, row.flips);
            // Overlapping, so that what a sprite leaves out shows the one under it.
            st(sp->shape.pos[0], row.x + static_cast<float>(i % 8) * 27.0f);
            st(sp->shape.pos[1], row.y + static_cast<float>(i / 8) * 29.0f);
            st(sp->shape.rot[2], row.turn);
            for (uint32_t k = 0; k < 4; ++k) {
                if (row.look == TINTED) shape_set_color(&sp->shape, k, 0.5, 1.0, 0.25, 0.75);
                if (row.look == SHADED) shape_set_color(&sp->shape, k, 0.25 * k, 1.0, 0.5, 1.0);
            }
            if (row.look == ADDED) {
                shape_set_src_blend(&sp->shape, GL_ONE);
                shape_set_dst_blend(&sp->shape, GL_ONE);
            }
            ASSERT_EQ(shape_register(&sp->shape), 0);
            sp->shape.listed = 1;
            shapes.push_back(&sp->shape);
        }
        unsigned long trimmed = gfx_batched_trimmed_quads();
        render(true);
        EXPECT_EQ(gfx_batched_trimmed_quads() > trimmed, row.trimmed) << row.name;
        unsigned long nearest = gfx_batched_nearest_draws(), tested = gfx_batched_alpha_tested_draws();
        render(true);
        EXPECT_EQ(gfx_batched_nearest_draws() > nearest, row.nearest) << row.name;
        EXPECT_EQ(gfx_batched_alpha_tested_draws() > tested, row.alpha_tested) << row.name;
        expect_identical(shapes, row.name);
        release_all();
        render(true);
    }
    image_unref(square);
    image_unref(odd);
    image_unref(surround);
}

// Released shapes are freed at their turn in the batched frame, except one
// that an animation still targets, which stays undrawn until it is free.
TEST_F(BatchChanges, ReleasedShapesAreReapedDuringTheBatchedFrame) {
    SceneBuilder scene(5);
    scene.rotations = false;
    scene.mixed(120);
    std::vector<Shape*> kept;
    Shape* held = nullptr;
    for (size_t i = 0; i < scene.shapes.size(); ++i) {
        Shape* sh = scene.shapes[i];
        if (i % 3 != 0) {
            kept.push_back(sh);
            continue;
        }
        if (held == nullptr) {
            held = sh;
            count_add(held->anim_count, 1);
        }
        shape_release(sh);
    }
    int32_t listed = q_count(&shape_list);
    std::vector<uint8_t> batched = render(true);
    EXPECT_EQ(q_count(&shape_list), static_cast<int32_t>(kept.size()) + 1);
    EXPECT_LT(q_count(&shape_list), listed);
    // The frame that reaped them looks like a frame without them.
    EXPECT_EQ(count_differences(batched, render(false), nullptr), 0);
    expect_identical(kept, "after reaping");
    count_add(held->anim_count, -1);
    render(true);
    EXPECT_EQ(q_count(&shape_list), static_cast<int32_t>(kept.size()));
}

// Many small rectangles, as in the benchmark: first a share of them on the
// window's edges or beyond (drawn through the clipping stages, which cut
// quads along the other diagonal) among the rest, then tens of thousands
// inside the window in one batch.
TEST_F(BatchChanges, ManySmallRectanglesOnAndOffTheEdges) {
    SceneBuilder scene(31337);
    scene.rotations = false;
    for (int i = 0; i < 4000; ++i) scene.rect();
    for (Shape* sh : scene.shapes) bits_clear(sh->flags, SHAPE_HIDDEN);
    expect_identical(scene.shapes, "rectangles");
    for (Shape* sh : scene.shapes) st(sh->pos[1], ld(sh->pos[1]) - 0.37f);
    expect_identical(scene.shapes, "rectangles moved");
    release_all();

    SceneBuilder inside(4711);
    inside.rotations = false;
    for (int i = 0; i < 30000; ++i) inside.rect();
    for (Shape* sh : inside.shapes) {
        bits_clear(sh->flags, SHAPE_HIDDEN);
        st(sh->pos[0], inside.uniform(0, WIDTH - 41));
        st(sh->pos[1], inside.uniform(0, HEIGHT - 41));
    }
    expect_identical(inside.shapes, "rectangles inside");
    for (Shape* sh : inside.shapes) st(sh->pos[0], ld(sh->pos[0]) + 0.5f);
    expect_identical(inside.shapes, "rectangles inside moved");
}

// Single-coloured squares whose pixels form a square are drawn as wide points;
// squares off the pixel grid, on it only within a hair of a pixel centre,
// several-coloured, textured or reaching past the window stay quads. Each row
// of the table places the same squares at a sub-pixel offset under a view and
// among other shapes (one-pixel custom points after every square point batch,
// non-square rectangles that end its batches, labels), and every frame must
// equal the per-shape path's.
struct SquareCase {
    const char* name;
    View view;
    float offset;        // added to every position
    enum { NEVER, SOME, MAYBE } points;  // squares drawn as points
};

TEST_F(BatchChanges, SquaresOnThePixelGridAreDrawnAsTheirQuadsWouldBe) {
    const SquareCase cases[] = {
        {"on_the_grid", {PROJ_ORTHO, 1, 0, {1, 1, 1}, {0, 0, 0}}, 0.0f, SquareCase::SOME},
        {"a_quarter_off", {PROJ_ORTHO, 1, 0, {1, 1, 1}, {0, 0, 0}}, 0.25f, SquareCase::SOME},
        {"a_quarter_back", {PROJ_ORTHO, 1, 0, {1, 1, 1}, {0, 0, 0}}, -0.25f, SquareCase::SOME},
        {"edges_on_pixel_centres", {PROJ_ORTHO, 1, 0, {1, 1, 1}, {0, 0, 0}}, 0.5f, SquareCase::NEVER},
        {"edges_a_hair_off_centres", {PROJ_ORTHO, 1, 0, {1, 1, 1}, {0, 0, 0}}, 0.495f, SquareCase::NEVER},
        {"zoomed_twice", {PROJ_ORTHO, 1, 0, {2, 2, 1}, {3, -5, 0}}, 0.0f, SquareCase::SOME},
        {"camera_scaled", {PROJ_ORTHO, 1, 0, {1.37f, 0.81f, 1}, {13.3f, -7.7f, 0}}, 0.0f, SquareCase::MAYBE},
        {"perspective", {PROJ_PERSPECTIVE, 1, 0, {1, 1, 1}, {0, 0, 0}}, 0.0f, SquareCase::NEVER},
        {"wireframe", {PROJ_ORTHO, 0, 0, {1, 1, 1}, {0, 0, 0}}, 0.0f, SquareCase::NEVER},
    };
    for (const SquareCase& c : cases) {
        apply(c.view);
        SceneBuilder scene(2024);
        scene.rotations = false;
        for (int i = 0; i < 1500; ++i) {
            uint32_t kind = scene.below(20);
            if (kind == 0) {
                scene.custom();  // points among them, one pixel wide
                continue;
            }
            float side = static_cast<float>(1 + scene.below(24));
            float w = side, h = side;
            if (kind == 1) h = side + 3;                     // a rectangle: ends a batch of squares
            if (kind == 2) w = side - 0.3f, h = side + 0.2f;  // covers a square of pixels all the same
            Shape* sq = scene.rect_record(w, h);
            // Mostly inside the window, a few across its edges.
            sq->pos[0] = static_cast<float>(static_cast<int>(scene.below(WIDTH + 20)) - 10) + c.offset;
            sq->pos[1] = static_cast<float>(static_cast<int>(scene.below(HEIGHT + 20)) - 10) + c.offset;
            if (c.view.projection == PROJ_PERSPECTIVE) sq->pos[2] = 100.0f;
            bool several_colours = scene.below(10) == 0;
            double alpha = scene.below(4) == 0 ? 0.5 : 1.0;
            double r = scene.uniform(0, 1), g = scene.uniform(0, 1), b = scene.uniform(0, 1);
            for (uint32_t v = 0; v < 4; ++v) shape_set_color(sq, v, several_colours ? v / 3.0 : r, g, b, alpha);
            if (scene.below(8) == 0) {
                shape_set_src_blend(sq, GL_ONE);
                shape_set_dst_blend(sq, GL_ONE);
            }
            if (scene.below(60) == 0) shape_set_label_text(sq, "sq", 2);
            scene.post(sq);
        }
        unsigned long before = gfx_batched_square_points();
        ASSERT_GT(drawn_pixels(render(false)), WIDTH * HEIGHT / 4) << c.name;
        expect_identical(scene.shapes, c.name);
        // Kept from the frame before, then every square one pixel further.
        expect_identical(scene.shapes, c.name);
        for (Shape* sh : scene.shapes) st(sh->pos[0], ld(sh->pos[0]) + 1.0f);
        expect_identical(scene.shapes, c.name);
        unsigned long points = gfx_batched_square_points() - before;
        // Three frames of about 1,300 squares (a quarter of them inside the
        // window when it is zoomed in).
        if (c.points == SquareCase::SOME) {
            EXPECT_GT(points, 300u) << c.name << ": the squares were not drawn as points";
        }
        if (c.points == SquareCase::NEVER) {
            EXPECT_EQ(points, 0u) << c.name;
        }
        // Moved by quarter pixels twice: points that move on as points, and
        // (from the grid) onto edges through pixel centres, where they must
        // turn back into quads.
        for (int step = 0; step < 2; ++step) {
            for (Shape* sh : scene.shapes) st(sh->pos[0], ld(sh->pos[0]) + 0.25f);
            expect_identical(scene.shapes, c.name);
        }
        release_all();
    }
}
}  // namespace
