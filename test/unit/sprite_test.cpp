// Sprites without a window: the quad, frame tiling and selection with their
// texture coordinates, image loading and replacement (also while another
// thread uploads the image, as the renderer does).
#include "scene/sprite.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/atomic_word.h"
#include "core/error.h"
#include "core/platform.h"
#include "test/unit/image_files.h"

namespace {

struct SpriteFixture : testing::Test {
    Sprite* sprite = nullptr;
    void SetUp() override {
        sprite = reinterpret_cast<Sprite*>(shape_alloc_record(sizeof(Sprite)));
        sprite->shape.is_sprite = 1;
    }
    // An unlisted record is freed with everything it owns, its image included.
    void TearDown() override { shape_release(&sprite->shape); }

    // An image of the given size without loading a file.
    void give_image(uint32_t w, uint32_t h) {
        ASSERT_EQ(w * h * 3, sfc_alloc(&sprite->image, w, h, 3));
        st(sprite->shape.surface, &sprite->image);
    }
    // Texture coordinate (s, t) of vertex i.
    std::pair<float, float> tc(int i) const {
        return {sprite->shape.texcoords[2 * i], sprite->shape.texcoords[2 * i + 1]};
    }
};

std::string write_image(const std::string& name, const kvtest::Bytes& bytes) {
    std::string path = testing::TempDir() + "kv_sprite_" + std::to_string(getpid()) + "_" + name;
    EXPECT_TRUE(kvtest::write_file(path, bytes));
    return path;
}

std::string bmp_file(const std::string& name, uint32_t w, uint32_t h) {
    kvtest::BmpSpec s;
    s.width = w;
    s.height = h;
    return write_image(name, kvtest::make_bmp(s));
}

// Loads path into the sprite; returns the message raised, "" on success, and
// what was logged in *log.
std::string load_error(Sprite* sprite, const std::string& path, std::string* log = nullptr) {
    testing::internal::CaptureStdout();
    std::string error;
    try {
        sprite_load_surface(sprite, path.c_str());
    } catch (const KvError& e) {
        error = e.text;
    }
    std::string out = testing::internal::GetCapturedStdout();
    if (log != nullptr) *log = out;
    return error;
}

using SpriteQuad = SpriteFixture;

TEST_F(SpriteQuad, InitBuildsAWhiteQuadOfTheGivenSize) {
    sprite_init_rect(sprite, 10.0f, 20.0f, 64.0f, 32.0f);
    Shape& s = sprite->shape;
    EXPECT_EQ(SHAPE_KIND_RECT, s.kind);
    EXPECT_EQ(SHAPE_PRIM_QUADS, s.prim);
    ASSERT_EQ(4u, s.vertex_count);
    const float want[12] = {0, 0, 0, 64, 0, 0, 64, 32, 0, 0, 32, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(want[i], s.vertices[i]) << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(0xffffffffu, s.colors[i]);
    EXPECT_EQ(10.0f, s.pos[0]);
    EXPECT_EQ(20.0f, s.pos[1]);
    EXPECT_EQ(64.0f, s.width);
    EXPECT_EQ(32.0f, s.height);
    EXPECT_EQ(0.0f, s.inv_mass);
    EXPECT_EQ(0u, sprite->frame_count);
}

using SpriteFrames = SpriteFixture;

TEST_F(SpriteFrames, HorizontalSheetFramesAndUprightTexcoords) {
    sprite_init_rect(sprite, 0, 0, 64, 64);
    give_image(256, 128);
    sprite_set_tiling(sprite, 64, 64, TILE_HORIZONTAL);
    EXPECT_EQ(8u, sprite->frame_count);
    sprite_set_frame(sprite, 5);
    EXPECT_EQ(5u, sprite->frame);
    EXPECT_EQ(64.0f, sprite->frame_u);
    EXPECT_EQ(64.0f, sprite->frame_v);
    // s runs 0.25 to 0.5 left to right; the frame's first row (t 0.5) is on
    // the quad's upper edge, its last (t 1.0) on the lower one. Edges shared
    // with another frame stop half a texel inside (the image's own bottom
    // edge does not).
    const float hs = 0.5f / 256, ht = 0.5f / 128;
    EXPECT_EQ(std::make_pair(0.25f + hs, 1.0f), tc(0));
    EXPECT_EQ(std::make_pair(0.5f - hs, 1.0f), tc(1));
    EXPECT_EQ(std::make_pair(0.5f - hs, 0.5f + ht), tc(2));
    EXPECT_EQ(std::make_pair(0.25f + hs, 0.5f + ht), tc(3));
    sprite_set_frame(sprite, 3);
    EXPECT_EQ(192.0f, sprite->frame_u);
    EXPECT_EQ(0.0f, sprite->frame_v);
}

TEST_F(SpriteFrames, VerticalSheetRunsDownColumns) {
    sprite_init_rect(sprite, 0, 0, 64, 64);
    give_image(128, 256);
    sprite_set_tiling(sprite, 64, 64, TILE_VERTICAL);
    EXPECT_EQ(0.0f, sprite->tile_dx);
    EXPECT_EQ(1.0f, sprite->tile_dy);
    sprite_set_frame(sprite, 5);
    EXPECT_EQ(64.0f, sprite->frame_u);
    EXPECT_EQ(64.0f, sprite->frame_v);
    sprite_set_frame(sprite, 2);
    EXPECT_EQ(0.0f, sprite->frame_u);
    EXPECT_EQ(128.0f, sprite->frame_v);
}

TEST_F(SpriteFrames, SelectionWrapsModuloTheFrameCount) {
    sprite_init_rect(sprite, 0, 0, 64, 64);
    give_image(256, 128);
    struct Row {
        float fw, fh;
        uint32_t n, frame;
    };
    const Row rows[] = {
        {64, 64, 8, 0},            // 8 frames: 8 is frame 0
        {64, 64, 0xffffffffu, 7},  // -1 taken as 4294967295
        {64, 64, 13, 5},
    };
    for (const Row& r : rows) {
        sprite_set_tiling(sprite, r.fw, r.fh, TILE_HORIZONTAL);
        sprite_set_frame(sprite, r.n);
        EXPECT_EQ(r.frame, sprite->frame) << r.n;
    }
    // Six frames: -1 shows frame 3.
    give_image(192, 128);
    sprite_set_tiling(sprite, 64, 64, TILE_HORIZONTAL);
    ASSERT_EQ(6u, sprite->frame_count);
    sprite_set_frame(sprite, 0xffffffffu);
    EXPECT_EQ(3u, sprite->frame);
    // next_frame on the last frame goes back to frame 0.
    sprite_set_frame(sprite, 5);
    sprite_next_frame(sprite);
    EXPECT_EQ(0u, sprite->frame);
    sprite_next_frame(sprite);
    EXPECT_EQ(1u, sprite->frame);
    // One frame: next_frame stays on it.
    sprite_set_tiling(sprite, 512, 512, TILE_HORIZONTAL);
    EXPECT_EQ(1u, sprite->frame_count);
    sprite_next_frame(sprite);
    EXPECT_EQ(0u, sprite->frame);
}

TEST_F(SpriteFrames, TilingKeepsTheShownOffsetUntilTheNextSelection) {
    sprite_init_rect(sprite, 0, 0, 64, 64);
    give_image(256, 128);
    sprite_set_tiling(sprite, 64, 64, TILE_HORIZONTAL);
    sprite_set_frame(sprite, 5);
    sprite_set_tiling(sprite, 32, 32, 7);  // unknown direction: kept
    EXPECT_EQ(0u, sprite->frame);
    EXPECT_EQ(32u, sprite->frame_count);
    EXPECT_EQ(64.0f, sprite->frame_u);
    EXPECT_EQ(64.0f, sprite->frame_v);
    EXPECT_EQ(1.0f, sprite->tile_dx);
    EXPECT_EQ(std::make_pair(0.25f + 0.5f / 256, 0.75f - 0.5f / 128), tc(0));
    EXPECT_EQ(std::make_pair(0.375f - 0.5f / 256, 0.5f + 0.5f / 128), tc(2));
}

// Frame counts from quotients that do not fit the counter, or no quotient at
// all, are brought into 1..4294967295.
TEST_F(SpriteFrames, FrameCountOfOddTilings) {
    sprite_init_rect(sprite, 0, 0, 64, 64);
    give_image(256, 128);
    struct Row {
        float fw, fh;
        uint32_t count;
    };
    const Row rows[] = {
        {-64, 64, 1},                  // negative quotient
        {-64, -64, 8},                 // both negative: a positive quotient
        {0, 64, 1},                    // no frame area
        {0.001f, 0.001f, 4294967295u}, // 3.3e10 frames
        {1e-30f, 1e-30f, 4294967295u},
        {NAN, 64, 1},
        {INFINITY, 64, 1},
        {300, 200, 1},                 // larger than the image
    };
    for (const Row& r : rows) {
        sprite_set_tiling(sprite, r.fw, r.fh, TILE_HORIZONTAL);
        EXPECT_EQ(r.count, sprite->frame_count) << r.fw << " x " << r.fh;
        sprite_set_frame(sprite, 0xfffffffeu);
        EXPECT_LT(sprite->frame, sprite->frame_count);
    }
    sprite_set_tiling(sprite, 0.001f, 0.001f, TILE_HORIZONTAL);
    sprite_set_frame(sprite, 0xffffffffu);
    EXPECT_EQ(0u, sprite->frame);  // 4294967295 mod 4294967295
    sprite_next_frame(sprite);
    EXPECT_EQ(1u, sprite->frame);
}

TEST_F(SpriteFrames, NoFramesYetSelectionDoesNothing) {
    // Neither an image nor a tiling: nothing to divide by.
    sprite_set_frame(sprite, 5);
    sprite_next_frame(sprite);
    EXPECT_EQ(0u, sprite->frame);
    EXPECT_EQ(0.0f, sprite->frame_u);
    sprite_init_rect(sprite, 0, 0, 64, 64);
    sprite_set_frame(sprite, 3);
    EXPECT_EQ(0u, sprite->frame);
    EXPECT_EQ(std::make_pair(0.0f, 0.0f), tc(0));
    // A tiling without an image gives one frame.
    sprite_set_tiling(sprite, 32, 32, TILE_HORIZONTAL);
    EXPECT_EQ(1u, sprite->frame_count);
    sprite_next_frame(sprite);
    EXPECT_EQ(0u, sprite->frame);
}

TEST_F(SpriteFrames, WithoutArraysNothingIsWritten) {
    give_image(64, 64);
    sprite_set_tiling(sprite, 32, 32, TILE_VERTICAL);
    sprite_set_frame(sprite, 3);
    EXPECT_EQ(3u, sprite->frame);
    EXPECT_EQ(nullptr, sprite->shape.texcoords);
}

using SpriteLoad = SpriteFixture;

TEST_F(SpriteLoad, AttachesTheImageAsOneFrameOfTheShapeSize) {
    sprite_init_rect(sprite, 0, 0, 2, 2);
    std::string path = bmp_file("a.bmp", 2, 2);
    testing::internal::CaptureStdout();
    sprite_load_surface(sprite, path.c_str());
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("): sprite_load_surface: loaded " + path + " (66 bytes)\n")) << log;
    EXPECT_EQ(0u, log.find("bitmap("));
    EXPECT_NE(std::string::npos, log.find("\nsprite("));
    EXPECT_EQ(&sprite->image, sprite->shape.surface);
    EXPECT_TRUE(bits_test(sprite->shape.flags, SHAPE_TEXTURE_DIRTY));
    EXPECT_TRUE(bits_test(sprite->shape.flags, SHAPE_NEEDS_TEXTURE_NAME));
    EXPECT_EQ(1u, sprite->frame_count);
    EXPECT_EQ(2.0f, sprite->frame_w);
    EXPECT_EQ(1.0f, sprite->tile_dx);
    EXPECT_EQ(kvtest::expected_pixels(2, 2, 3), kvtest::Bytes(sprite->image.pixels, sprite->image.pixels + 12));
    EXPECT_EQ(std::make_pair(0.0f, 1.0f), tc(0));
    EXPECT_EQ(std::make_pair(1.0f, 0.0f), tc(2));
}

TEST_F(SpriteLoad, SecondImageReplacesTheFirstKeepingTextureAndOffset) {
    sprite_init_rect(sprite, 0, 0, 32, 32);
    std::string first = bmp_file("first.bmp", 128, 64);
    std::string second = bmp_file("second.bmp", 64, 64);
    EXPECT_EQ("", load_error(sprite, first));
    sprite_set_tiling(sprite, 32, 32, TILE_VERTICAL);
    sprite_set_frame(sprite, 3);  // column 1, row 1
    EXPECT_EQ(32.0f, sprite->frame_u);
    EXPECT_EQ(32.0f, sprite->frame_v);
    // The renderer has named the texture and uploaded the image.
    st(sprite->shape.texture, 7u);
    bits_clear(sprite->shape.flags, SHAPE_TEXTURE_DIRTY | SHAPE_NEEDS_TEXTURE_NAME);

    EXPECT_EQ("", load_error(sprite, second));
    EXPECT_EQ(64.0f, sprite->image.width);
    EXPECT_EQ(7u, sprite->shape.texture);
    EXPECT_TRUE(bits_test(sprite->shape.flags, SHAPE_TEXTURE_DIRTY));
    EXPECT_FALSE(bits_test(sprite->shape.flags, SHAPE_NEEDS_TEXTURE_NAME));
    // One frame of the shape's size, running horizontally, at the old offset.
    EXPECT_EQ(4u, sprite->frame_count);
    EXPECT_EQ(0u, sprite->frame);
    EXPECT_EQ(1.0f, sprite->tile_dx);
    EXPECT_EQ(32.0f, sprite->frame_u);
    EXPECT_EQ(32.0f, sprite->frame_v);
}

TEST_F(SpriteLoad, FailedLoadLeavesThePreviousImage) {
    sprite_init_rect(sprite, 0, 0, 16, 16);
    ASSERT_EQ("", load_error(sprite, bmp_file("keep.bmp", 4, 4)));
    uint8_t* pixels = sprite->image.pixels;
    bits_clear(sprite->shape.flags, SHAPE_TEXTURE_DIRTY);
    kvtest::BmpSpec bad;
    bad.width = 8;
    bad.height = 8;
    bad.offset = 0x80000000ll;  // fails after the pixel block was allocated
    const std::string failing[] = {
        write_image("bad.bmp", kvtest::make_bmp(bad)),
        write_image("bad.png", kvtest::make_bmp(bad)),
        testing::TempDir() + "missing.tga",
    };
    for (const std::string& path : failing) {
        EXPECT_NE("", load_error(sprite, path)) << path;
        EXPECT_EQ(pixels, sprite->image.pixels);
        EXPECT_EQ(4.0f, sprite->image.width);
        EXPECT_EQ(0u, sprite->image.lock_flags);
        EXPECT_FALSE(bits_test(sprite->shape.flags, SHAPE_TEXTURE_DIRTY));
    }
}

TEST_F(SpriteLoad, InvalidBoundsRaiseBeforeTheFileIsRead) {
    std::string path = bmp_file("bounds.bmp", 2, 2);
    struct Row {
        float w, h;
        const char* shown;
    };
    const Row rows[] = {{0, 32, "<0.0000, 32.0000>"}, {32, 0, "<32.0000, 0.0000>"}, {NAN, 8, "<nan, 8.0000>"}};
    for (const Row& r : rows) {
        sprite_init_rect(sprite, 0, 0, r.w, r.h);
        std::string log;
        std::string error = load_error(sprite, path, &log);
        EXPECT_EQ("", log);  // the loader never ran
        ASSERT_EQ(0u, error.find("sprite(")) << error;
        EXPECT_NE(std::string::npos,
                  error.find("): sprite_load_surface: underlying shape had invalid bounds " + std::string(r.shown)))
            << error;
        EXPECT_EQ(nullptr, sprite->image.pixels);
    }
}

// The renderer reads and uploads the image under texture_upload_lock while the
// script thread replaces it: every upload must see a whole image, never a
// freed block (AddressSanitizer) or a racing write (ThreadSanitizer).
TEST_F(SpriteLoad, ReplacingWhileAnotherThreadUploads) {
    sprite_init_rect(sprite, 0, 0, 8, 8);
    const std::string paths[] = {bmp_file("r1.bmp", 8, 8), bmp_file("r2.bmp", 16, 4)};
    testing::internal::CaptureStdout();
    sprite_load_surface(sprite, paths[0].c_str());
    std::atomic<bool> done{false};
    std::atomic<uint64_t> uploads{0};
    std::thread renderer([&] {
        while (!done.load()) {
            kv_mutex_lock(&texture_upload_lock);
            if (bits_test(sprite->shape.flags, SHAPE_TEXTURE_DIRTY)) {
                bits_clear(sprite->shape.flags, SHAPE_TEXTURE_DIRTY);
                const Surface* s = ld(sprite->shape.surface);
                size_t bytes = static_cast<size_t>(s->width) * static_cast<size_t>(s->height) * s->bpp;
                volatile uint32_t sum = 0;
                for (size_t i = 0; i < bytes; ++i) sum = sum + s->pixels[i];
                EXPECT_EQ(32.0f, s->width * s->height / 2.0f);
                uploads.fetch_add(1);
            }
            kv_mutex_unlock(&texture_upload_lock);
        }
    });
    for (int i = 0; i < 400; ++i) sprite_load_surface(sprite, paths[i % 2].c_str());
    done.store(true);
    renderer.join();
    testing::internal::GetCapturedStdout();
    EXPECT_GT(uploads.load(), 0u);
}

}  // namespace

namespace {
using SpriteLooks = SpriteFixture;

// The texture rectangle a renderer reads, as (s0, t0) at the quad's upper-left
// and (s1, t1) at its lower-right corner.
struct Rect {
    float s0, t0, s1, t1;
};

Rect shown(const Sprite* sprite) {
    const float* t = sprite->shape.texcoords;
    // Vertex 3 is the upper-left corner, vertex 1 the lower-right one.
    return Rect{t[6], t[7], t[2], t[3]};
}
}  // namespace

TEST_F(SpriteLooks, FiltersFlipsRegionsAndTheRepeatGiveTheRectangleAndSampling) {
    const float iw = 64, ih = 16;
    const float h = 0.5f;
    struct Row {
        const char* what;
        uint32_t filter, flips;
        float region[4];     // w 0: no region
        uint32_t frame;      // of a 16 x 16 grid, or of the sprite's own size when tile is false
        bool tile;
        float sprite_w, sprite_h;
        Rect want;           // in texels
        uint32_t sampling;
    };
    const Row rows[] = {
        // Linear frame between frames: half a texel in along shared edges only.
        {"linear frame 1", IMAGE_FILTER_LINEAR, 0, {}, 1, true, 48, 48, {16 + h, 0, 32 - h, 16}, SAMPLE_SPRITE},
        {"nearest frame 1", IMAGE_FILTER_NEAREST, 0, {}, 1, true, 48, 48, {16, 0, 32, 16}, SAMPLE_SPRITE | SAMPLE_NEAREST},
        {"flip x", IMAGE_FILTER_NEAREST, SPRITE_FLIP_X, {}, 1, true, 48, 48, {32, 0, 16, 16}, SAMPLE_SPRITE | SAMPLE_NEAREST},
        {"flip y", IMAGE_FILTER_NEAREST, SPRITE_FLIP_Y, {}, 2, true, 48, 48, {32, 16, 48, 0}, SAMPLE_SPRITE | SAMPLE_NEAREST},
        {"flip both, linear", IMAGE_FILTER_LINEAR, SPRITE_FLIP_X | SPRITE_FLIP_Y, {}, 3, true, 16, 16,
         {64, 16, 48 + h, 0}, SAMPLE_SPRITE},
        {"region", IMAGE_FILTER_NEAREST, 0, {5, 3, 12, 9}, 0, true, 24, 18, {5, 3, 17, 12}, SAMPLE_SPRITE | SAMPLE_NEAREST},
        {"region, linear", IMAGE_FILTER_LINEAR, 0, {5, 3, 12, 9}, 0, true, 24, 18, {5 + h, 3 + h, 17 - h, 12 - h},
         SAMPLE_SPRITE},
        // A frame reaching past the image repeats it, with no inset.
        {"larger than the image", IMAGE_FILTER_LINEAR, 0, {}, 0, false, 192, 48, {0, 0, 192, 48},
         SAMPLE_SPRITE | SAMPLE_REPEAT},
        {"region past the edge", IMAGE_FILTER_LINEAR, 0, {48, 0, 32, 16}, 0, true, 32, 16, {48, 0, 80, 16},
         SAMPLE_SPRITE | SAMPLE_REPEAT},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Sprite* s = reinterpret_cast<Sprite*>(shape_alloc_record(sizeof(Sprite)));
        s->shape.is_sprite = 1;
        sprite_init_rect(s, 0, 0, r.sprite_w, r.sprite_h);
        ASSERT_EQ(64u * 16 * 3, sfc_alloc(&s->image, 64, 16, 3));
        sprite_set_filter(s, r.filter);
        sprite_set_flips(s, r.flips);
        sprite_set_tiling(s, r.tile ? 16 : r.sprite_w, r.tile ? 16 : r.sprite_h, TILE_HORIZONTAL);
        sprite_set_frame(s, r.frame);
        if (r.region[2] > 0) sprite_set_region(s, r.region[0], r.region[1], r.region[2], r.region[3]);
        Rect got = shown(s);
        EXPECT_FLOAT_EQ(r.want.s0 / iw, got.s0);
        EXPECT_FLOAT_EQ(r.want.t0 / ih, got.t0);
        EXPECT_FLOAT_EQ(r.want.s1 / iw, got.s1);
        EXPECT_FLOAT_EQ(r.want.t1 / ih, got.t1);
        EXPECT_EQ(r.sampling, sprite_sampling(&s->shape));
        shape_release(&s->shape);
    }
}

TEST_F(SpriteLooks, SharedImagesFilterTheirSpritesAndOtherShapesKeepTheirTextures) {
    Shape* plain = shape_alloc_record(sizeof(Shape));
    EXPECT_EQ(0u, sprite_sampling(plain));
    shape_release(plain);

    Surface pixels{};
    ASSERT_NE(0u, sfc_alloc(&pixels, 64, 16, 3));
    SharedImage* image = image_adopt(&pixels);
    sprite_init_rect(sprite, 0, 0, 48, 48);
    sprite_show_image(sprite, image);
    sprite_set_tiling(sprite, 16, 16, TILE_HORIZONTAL);
    sprite_set_frame(sprite, 1);
    EXPECT_EQ(SAMPLE_SPRITE, sprite_sampling(&sprite->shape));
    // The image's filter reaches the sprite; its texture rectangle follows
    // once the sprites are refreshed (an unlisted one is refreshed by hand).
    st(image->filter, uint32_t{IMAGE_FILTER_NEAREST});
    EXPECT_EQ(SAMPLE_SPRITE | SAMPLE_NEAREST, sprite_sampling(&sprite->shape));
    sprite_update_texcoords(sprite);
    EXPECT_FLOAT_EQ(16.0f / 64, shown(sprite).s0);
    // The sprite's own choice wins; 0 follows the image again.
    sprite_set_filter(sprite, IMAGE_FILTER_LINEAR);
    EXPECT_EQ(SAMPLE_SPRITE, sprite_sampling(&sprite->shape));
    EXPECT_FLOAT_EQ(16.5f / 64, shown(sprite).s0);
    sprite_set_filter(sprite, 0);
    EXPECT_EQ(IMAGE_FILTER_NEAREST, sprite_filter(sprite));
    // A stretched sprite shows the whole image as one frame, from its corner.
    sprite_set_stretch(sprite, true);
    EXPECT_EQ(64.0f, sprite->frame_w);
    EXPECT_EQ(1u, sprite->frame_count);
    EXPECT_FLOAT_EQ(1.0f, shown(sprite).s1);
    image_unref(image);
}
