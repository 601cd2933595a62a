// Text shapes on screen against FreeType's own rendering of the same strings.
// The test lays each string out itself from FreeType's metrics (pen advances,
// kerning pairs, tab stops, line height), renders every glyph with FreeType
// into a coverage bitmap of the window's size, composites the glyphs white
// over black as source-alpha blending does, and compares that with the back
// buffer of a frame drawn by the engine, through the batched renderer and
// through the per-shape path: glyph positions exact to the pixel, coverage
// within a small tolerance. A table of strings (ASCII, accented Latin,
// Cyrillic, Greek, a character the font lacks, invalid UTF-8, an empty
// string, newlines, tabs, 10,000 characters) meets a table of fonts (the
// default, one by path, one without kerning pairs). Further cases grow a
// font's atlas under text drawn earlier, change strings between frames,
// colour text, and draw text rotated and under a zoomed camera.
// Opens its own GLUT window: run under an X server (ctest does, under Xvfb).
#include <GL/freeglut.h>
#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/atomic_word.h"
#include "render/compose_frame.h"
#include "render/gfx.h"
#include "render/test_hooks.h"
#include "render/view_commands.h"
#include "scene/view_state.h"
#include "scene/shape.h"
#include "scene/text_shape.h"
#include "text/font.h"
#include "test/render/gl_test_window.h"

namespace {
constexpr int WIDTH = kvtest::GL_WIDTH;
constexpr int HEIGHT = kvtest::GL_HEIGHT;
constexpr int TOLERANCE = 3;  // coverage levels out of 255
constexpr char DEJAVU[] = "/usr/share/fonts/truetype/dejavu/";

std::vector<uint8_t> render(bool batched) { return kvtest::render_frame_with(batched); }

// The three ways a frame reaches the window: GL's batches, GL shape by shape,
// and the CPU compositor, which must have drawn the frame itself.
enum class Path { BATCHED, PER_SHAPE, COMPOSED };
const Path every_path[] = {Path::BATCHED, Path::PER_SHAPE, Path::COMPOSED};
const char* path_name(Path p) { return p == Path::BATCHED ? "batched" : p == Path::PER_SHAPE ? "per shape" : "composed"; }

std::vector<uint8_t> render(Path path) {
    if (path != Path::COMPOSED) return render(path == Path::BATCHED);
    gfx_set_software(true);
    gfx_render_frame();
    gfx_set_software(false);
    EXPECT_EQ(gfx_frame_renderer(), RENDERER_SOFTWARE) << "the compositor left the frame to GL";
    return kvtest::last_frame();
}

const auto* const gl_window = ::testing::AddGlobalTestEnvironment(new kvtest::GlTestWindow("text pixels"));

std::string font_file(const char* name) {
    if (strcmp(name, "default") == 0) {
        char path[FONT_PATH_SIZE];
        font_default_path(path, sizeof path);
        return path;
    }
    return std::string(DEJAVU) + name;
}

// A text shape built as Shape.text builds it, posted to the shape list.
TextShape* post_text(Font* font, float x, float y, const std::string& s) {
    TextShape* text = text_shape_alloc(font);
    text->shape.pos[0] = x;
    text->shape.pos[1] = y;
    text_shape_set_string(text, s.data(), s.size());
    EXPECT_EQ(shape_register(&text->shape), 0);
    text->shape.listed = 1;
    return text;
}

void release_all() {
    for (QueueItem* item = shape_list.head; item != nullptr;) {
        QueueItem* next = item->next;
        shape_release(reinterpret_cast<Shape*>(item));
        item = next;
    }
    gfx_render_frame();
    ASSERT_EQ(q_count(&shape_list), 0);
}

// FreeType's picture of strings: coverage composited over black, rows bottom
// first like the window's pixels.
struct Reference {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::vector<float> value = std::vector<float>(static_cast<size_t>(WIDTH) * HEIGHT, 0.0f);
    long glyph_pixels = 0;  // pixels some glyph covers at all

    Reference(const std::string& path, uint32_t px) {
        EXPECT_EQ(FT_Init_FreeType(&library), 0);
        EXPECT_EQ(FT_New_Face(library, path.c_str(), 0, &face), 0);
        EXPECT_EQ(FT_Set_Pixel_Sizes(face, 0, px), 0);
    }
    ~Reference() {
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }

    int ascender() const { return static_cast<int>((face->size->metrics.ascender + 63) >> 6); }
    int descender() const { return static_cast<int>(face->size->metrics.descender >> 6); }
    int line_height() const {
        int h = static_cast<int>((face->size->metrics.height + 32) >> 6);
        return h < ascender() - descender() ? ascender() - descender() : h;
    }
    int advance(FT_UInt index) {
        EXPECT_EQ(FT_Load_Glyph(face, index, FT_LOAD_DEFAULT), 0);
        return static_cast<int>((face->glyph->advance.x + 32) >> 6);
    }

    void blend_glyph(FT_UInt index, int pen_x, int baseline) {
        ASSERT_EQ(FT_Load_Glyph(face, index, FT_LOAD_DEFAULT), 0);
        ASSERT_EQ(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL), 0);
        const FT_Bitmap& b = face->glyph->bitmap;
        int left = pen_x + face->glyph->bitmap_left;
        int top = baseline + face->glyph->bitmap_top;  // the row above the glyph's first
        for (unsigned row = 0; row < b.rows; ++row)
            for (unsigned col = 0; col < b.width; ++col) {
                int x = left + static_cast<int>(col);
                int y = top - 1 - static_cast<int>(row);
                if (x < 0 || y < 0 || x >= WIDTH || y >= HEIGHT) continue;
                float a = b.buffer[static_cast<int>(row) * b.pitch + static_cast<int>(col)] / 255.0f;
                if (a > 0.0f) ++glyph_pixels;
                float& v = value[static_cast<size_t>(y) * WIDTH + x];
                v = a + (1.0f - a) * v;
            }
    }

    // The string's lower-left corner at window pixel (x, y); returns its box.
    std::pair<int, int> draw(const std::string& s, int x, int y) {
        int lines = 1;
        for (char c : s) lines += c == '\n' ? 1 : 0;
        int height = ascender() - descender() + (lines - 1) * line_height();
        int baseline = y + height - ascender();
        int pen = 0, widest = 0;
        FT_UInt previous = 0;
        int tab = 4 * advance(FT_Get_Char_Index(face, ' '));
        for (size_t at = 0; at < s.size();) {
            uint32_t cp = 0;
            at += utf8_decode(s.data() + at, s.size() - at, &cp);
            if (cp == '\n') {
                widest = std::max(widest, pen);
                pen = 0;
                baseline -= line_height();
                previous = 0;
                continue;
            }
            if (cp == '\t') {
                pen = (pen / tab + 1) * tab;
                previous = 0;
                continue;
            }
            FT_UInt index = cp == 0xFFFFFFFFu ? 0 : FT_Get_Char_Index(face, cp);
            if (FT_HAS_KERNING(face) && previous != 0 && index != 0) {
                FT_Vector k{0, 0};
                FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &k);
                pen += static_cast<int>(k.x >> 6);
            }
            blend_glyph(index, x + pen, baseline);
            pen += advance(index);
            previous = index;
        }
        return {std::max(widest, pen), height};
    }
};

struct Mismatch {
    long pixels = 0;
    int worst = 0;
    int at_x = -1, at_y = -1;
};

// The red channel of a frame against the reference.
Mismatch compare(const std::vector<uint8_t>& frame, const Reference& ref) {
    Mismatch m;
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x) {
            size_t p = static_cast<size_t>(y) * WIDTH + x;
            int want = static_cast<int>(std::lround(ref.value[p] * 255.0f));
            int got = frame[p * 4];
            int d = std::abs(want - got);
            if (d > TOLERANCE) ++m.pixels;
            if (d > m.worst) m.worst = d, m.at_x = x, m.at_y = y;
        }
    return m;
}

// Pixels of a composed frame more than 2 levels from GL's in some channel.
Mismatch against_gl(const std::vector<uint8_t>& composed, const std::vector<uint8_t>& gl) {
    Mismatch m;
    for (size_t p = 0; p < gl.size() / 4; ++p) {
        int d = 0;
        for (size_t k = 0; k < 3; ++k) d = std::max(d, std::abs(composed[p * 4 + k] - gl[p * 4 + k]));
        if (d > 2) ++m.pixels;
        if (d > m.worst) m.worst = d, m.at_x = static_cast<int>(p % WIDTH), m.at_y = static_cast<int>(p / WIDTH);
    }
    return m;
}

long lit_pixels(const std::vector<uint8_t>& frame) {
    long n = 0;
    for (size_t p = 0; p < frame.size() / 4; ++p) n += frame[p * 4] != 0 || frame[p * 4 + 1] != 0 ? 1 : 0;
    return n;
}

// Columns and rows that hold any lit pixel: x0, y0, x1, y1 (exclusive).
std::vector<int> lit_box(const std::vector<uint8_t>& frame) {
    int x0 = WIDTH, y0 = HEIGHT, x1 = 0, y1 = 0;
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x)
            if (frame[(static_cast<size_t>(y) * WIDTH + x) * 4 + 1] > 40) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
            }
    return {x0, y0, x1, y1};
}

std::string repeat_to(const std::string& piece, size_t characters) {
    std::string out;
    size_t n = 0;
    while (n < characters)
        for (size_t at = 0; at < piece.size() && n < characters; ++n) {
            uint32_t cp;
            size_t k = utf8_decode(piece.data() + at, piece.size() - at, &cp);
            out.append(piece, at, k);
            at += k;
        }
    return out;
}

struct FontCase {
    const char* file;  // "default" or a DejaVu file
    uint32_t px;
    bool kerning;
};

struct StringCase {
    const char* name;
    std::string text;
    bool empty;  // draws nothing
};

const FontCase fonts[] = {
    {"default", 18, true},
    {"DejaVuSerif.ttf", 24, true},
    {"DejaVuSansMono.ttf", 16, false},
};

const StringCase strings[] = {
    {"ascii", "Hello, World! AVAWAy Tj", false},
    {"accented latin", "D\xC3\xA9j\xC3\xA0 vu: \xC3\xA7\xC3\xA0 \xC3\xB1 \xC3\xBC \xC3\x9F \xC5\x82\xC3\xB3" "d\xC5\xBA", false},
    {"cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80", false},
    {"greek", "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 \xCE\xB1\xCE\xB2\xCE\xB3", false},
    {"missing glyph", "a\xE6\xBC\xA2z", false},
    {"invalid utf-8", "a\xFF\xC3z\xE2\x82", false},
    {"empty", "", true},
    {"newlines", "first\nsecond line\n\nfourth", false},
    {"tabs", "a\tbc\tdef\tg", false},
    {"10,000 characters", repeat_to("The quick brown fox \xC3\xA9\xC3\xA8 \xD0\xB6 ", 10000), false},
};

class TextPixels : public ::testing::Test {
  protected:
    void TearDown() override { release_all(); }
};

TEST_F(TextPixels, StringsInEveryFontMatchFreeTypesRendering) {
    for (const FontCase& fc : fonts) {
        std::string path = font_file(fc.file);
        Font* font = font_open(path.c_str(), fc.px);
        EXPECT_EQ(font->kerning != 0, fc.kerning) << fc.file;
        for (const StringCase& sc : strings) {
            SCOPED_TRACE(std::string(fc.file) + " " + std::to_string(fc.px) + "px, " + sc.name);
            Reference ref(path, fc.px);
            // Long strings start near the top so that their first lines show.
            int lines = 1;
            for (char c : sc.text) lines += c == '\n' ? 1 : 0;
            int y = sc.text.size() > 1000 ? HEIGHT - 30 - ref.ascender() + ref.descender() : 40;
            auto box = ref.draw(sc.text, 7, y);
            TextShape* text = post_text(font, 7.0f, static_cast<float>(y), sc.text);
            EXPECT_EQ(ld(text->shape.width), static_cast<float>(box.first));
            EXPECT_EQ(ld(text->shape.height), static_cast<float>(box.second));
            for (Path through : every_path) {
                if (sc.empty && through == Path::COMPOSED) continue;  // nothing to compose: GL's frame
                std::vector<uint8_t> frame = render(through);
                Mismatch m = compare(frame, ref);
                EXPECT_EQ(m.pixels, 0) << path_name(through) << ": worst " << m.worst << " at " << m.at_x << ","
                                       << m.at_y;
                if (sc.empty) {
                    EXPECT_EQ(lit_pixels(frame), 0);
                } else {
                    EXPECT_GT(ref.glyph_pixels, 20);
                    EXPECT_GT(lit_pixels(frame), 20);
                }
            }
            release_all();
        }
        font_unref(font);
    }
}

TEST_F(TextPixels, MissingCharactersShowTheMissingGlyphBox) {
    std::string path = font_file("default");
    Font* font = font_open(path.c_str(), 20);
    // U+6F22 is not in the font, U+FFFF is no character: both show glyph 0.
    post_text(font, 10, 100, "\xE6\xBC\xA2");
    std::vector<uint8_t> missing = render(true);
    release_all();
    post_text(font, 10, 100, "\xEF\xBF\xBF");
    std::vector<uint8_t> other = render(true);
    release_all();
    EXPECT_GT(lit_pixels(missing), 20);
    EXPECT_EQ(missing, other);
    font_unref(font);
}

TEST_F(TextPixels, AGrownAtlasStillShowsTextDrawnBeforeItGrew) {
    std::string path = font_file("default");
    Font* font = font_open(path.c_str(), 40);
    uint32_t first_width = font->atlas_width, first_height = font->atlas_height;
    Reference ref(path, 40);
    std::string early = "Kelvane";
    ref.draw(early, 5, 180);
    post_text(font, 5, 180, early);
    render(true);
    uint32_t texture_before = font->texture;
    // Hundreds of new glyphs, far more than the first atlas holds, in a
    // shape placed below the window's bottom edge.
    std::string many;
    for (uint32_t cp = 0xC0; cp < 0x17F; ++cp) many += std::string(1, static_cast<char>(0xC0 | (cp >> 6))) +
                                                       std::string(1, static_cast<char>(0x80 | (cp & 0x3F)));
    for (uint32_t cp = 0x410; cp < 0x450; ++cp) many += std::string(1, static_cast<char>(0xC0 | (cp >> 6))) +
                                                        std::string(1, static_cast<char>(0x80 | (cp & 0x3F)));
    post_text(font, 5, -400, many);
    EXPECT_GT(static_cast<uint64_t>(font->atlas_width) * font->atlas_height,
              static_cast<uint64_t>(first_width) * first_height);
    for (Path through : {Path::BATCHED, Path::PER_SHAPE, Path::COMPOSED, Path::BATCHED}) {
        std::vector<uint8_t> frame = render(through);
        Mismatch m = compare(frame, ref);
        EXPECT_EQ(m.pixels, 0) << path_name(through) << ": worst " << m.worst << " at " << m.at_x << "," << m.at_y;
    }
    EXPECT_EQ(font->texture, texture_before);
    EXPECT_EQ(font->texture_width, font->atlas_width);
    EXPECT_EQ(font->texture_height, font->atlas_height);
    font_unref(font);
}

TEST_F(TextPixels, StringsChangedBetweenFramesShowTheNewestOne) {
    std::string path = font_file("default");
    Font* font = font_open(path.c_str(), 22);
    TextShape* text = post_text(font, 20, 100, "Score: 0");
    render(true);
    // Several changes between two frames: only the last one shows, longer
    // and shorter than before.
    const char* const steps[] = {"Score: 10", "Score: 1000000000 and more words", "S", "Score: 42\nLevel 3"};
    for (const char* last : steps) {
        text_shape_set_string(text, "ignored in between", 18);
        text_shape_set_string(text, last, strlen(last));
        Reference ref(path, 22);
        ref.draw(last, 20, 100);
        // Alternately GL's frame and the compositor's, each taking the newest.
        Path through = last == steps[0] || last == steps[2] ? Path::COMPOSED : Path::BATCHED;
        std::vector<uint8_t> frame = render(through);
        Mismatch m = compare(frame, ref);
        EXPECT_EQ(m.pixels, 0) << last << " (" << path_name(through) << "): worst " << m.worst << " at " << m.at_x
                               << "," << m.at_y;
    }
    font_unref(font);
}

TEST_F(TextPixels, ColourAndAlphaApplyToEveryGlyph) {
    std::string path = font_file("default");
    Font* font = font_open(path.c_str(), 30);
    TextShape* text = post_text(font, 10, 100, "Colour");
    text_shape_set_color(text, 1.0, 0.5, 0.0, 0.5);
    Reference ref(path, 30);
    ref.draw("Colour", 10, 100);
    for (Path through : every_path) {
        SCOPED_TRACE(path_name(through));
        std::vector<uint8_t> frame = render(through);
        long checked = 0;
        for (size_t p = 0; p < ref.value.size(); ++p) {
            // Alpha 0.5 halves the coverage: red at half, green at a quarter.
            float c = ref.value[p];
            if (c < 0.99f) continue;
            EXPECT_NEAR(frame[p * 4], 127, 3);
            EXPECT_NEAR(frame[p * 4 + 1], 63, 3);
            EXPECT_EQ(frame[p * 4 + 2], 0);
            ++checked;
        }
        EXPECT_GT(checked, 50);
    }
    font_unref(font);
}

TEST_F(TextPixels, RotatedAndZoomedTextDrawsAsThePerShapePathAndTheCompositorDraw) {
    std::string path = font_file("default");
    Font* font = font_open(path.c_str(), 24);
    TextShape* text = post_text(font, 100, 60, "Rotated text");
    std::vector<uint8_t> flat = render(true);
    std::vector<int> flat_box = lit_box(flat);
    st(text->shape.rot[2], 90.0f);
    std::vector<uint8_t> batched = render(true);
    std::vector<uint8_t> alone = render(false);
    std::vector<int> turned = lit_box(batched);
    // A quarter turn about its lower-left corner: wide becomes tall.
    EXPECT_NEAR(turned[3] - turned[1], flat_box[2] - flat_box[0], 2);
    EXPECT_NEAR(turned[2] - turned[0], flat_box[3] - flat_box[1], 2);
    long differing = 0;
    for (size_t p = 0; p < batched.size() / 4; ++p) differing += memcmp(&batched[p * 4], &alone[p * 4], 3) != 0;
    EXPECT_LE(differing * 1000, lit_pixels(alone));
    EXPECT_EQ(against_gl(render(Path::COMPOSED), alone).pixels, 0);
    // At an odd angle from a place between pixels, glyph edges may cover a
    // pixel more or less than GL's.
    st(text->shape.rot[2], 33.3f);
    st(text->shape.pos[0], 100.37f);
    st(text->shape.pos[1], 60.61f);
    alone = render(false);
    Mismatch askew = against_gl(render(Path::COMPOSED), alone);
    EXPECT_LE(askew.pixels * 100, lit_pixels(alone)) << "worst " << askew.worst << " at " << askew.at_x << ","
                                                     << askew.at_y;
    st(text->shape.pos[0], 100.0f);
    st(text->shape.pos[1], 60.0f);

    st(text->shape.rot[2], 0.0f);
    view_set_scale(2, 2, 1);
    batched = render(true);
    alone = render(false);
    EXPECT_EQ(against_gl(render(Path::COMPOSED), alone).pixels, 0);
    view_set_scale(1, 1, 1);
    std::vector<int> zoomed = lit_box(batched);
    EXPECT_NEAR(zoomed[0], 2 * flat_box[0], 2);
    EXPECT_NEAR(zoomed[1], 2 * flat_box[1], 2);
    EXPECT_NEAR(zoomed[3] - zoomed[1], 2 * (flat_box[3] - flat_box[1]), 3);
    EXPECT_EQ(batched, alone);
    font_unref(font);
}

// A HUD over a scene: text of two fonts between rectangles, with a blend
// pair of its own, fixed to the screen while the camera moves the rest.
TEST_F(TextPixels, TextAmongOtherShapesComposesAsGlDrawsIt) {
    std::string sans = font_file("default"), serif = font_file("DejaVuSerif.ttf");
    Font* small = font_open(sans.c_str(), 16);
    Font* large = font_open(serif.c_str(), 28);
    Shape* ground = shape_alloc_record(sizeof(Shape));
    shape_init_rect(ground, 0, 0, 200, 120);
    for (uint32_t i = 0; i < 4; ++i) shape_set_color(ground, i, 0.2, 0.4, 0.6, 1.0);
    ASSERT_EQ(shape_register(ground), 0);
    ground->listed = 1;
    TextShape* score = post_text(small, 12.25f, 90.5f, "Score: 12345");
    text_shape_set_color(score, 1.0, 0.9, 0.2, 0.8);
    TextShape* glow = post_text(large, 20, 40, "Additive");
    shape_set_src_blend(&glow->shape, GL_ONE);
    shape_set_dst_blend(&glow->shape, GL_ONE);
    text_shape_set_color(glow, 0.3, 0.1, 0.5, 1.0);
    Shape* bar = shape_alloc_record(sizeof(Shape));
    shape_init_rect(bar, 60, 30, 40, 80);
    for (uint32_t i = 0; i < 4; ++i) shape_set_color(bar, i, 1.0, 0.0, 0.0, 0.5);
    ASSERT_EQ(shape_register(bar), 0);
    bar->listed = 1;
    TextShape* hud = post_text(small, 150, 10, "Lives 3");
    shape_set_screen_space(&hud->shape, true);
    for (float shift : {0.0f, 17.5f, -9.0f}) {
        SCOPED_TRACE("camera moved by " + std::to_string(shift));
        view_set_translation(shift, -shift / 2, 0);
        // Last, the larger font's text first in the draw order: the fonts
        // meet in the other order within a frame.
        if (shift < 0.0f) {
            shape_set_layer(&score->shape, 1);
            shape_set_layer(&hud->shape, 1);
        }
        std::vector<uint8_t> gl = render(true);
        std::vector<uint8_t> composed = render(Path::COMPOSED);
        Mismatch m = against_gl(composed, gl);
        EXPECT_EQ(m.pixels, 0) << "worst " << m.worst << " at " << m.at_x << "," << m.at_y;
        EXPECT_GT(lit_pixels(gl), 200 * 120 / 2);
    }
    view_set_translation(0, 0, 0);
    font_unref(small);
    font_unref(large);
}

TEST_F(TextPixels, ManyTextShapesOfOneFontShareItsTexture) {
    std::string path = font_file("default");
    Font* font = font_open(path.c_str(), 12);
    Reference ref(path, 12);
    for (int i = 0; i < 12; ++i) {
        std::string s = "Line " + std::to_string(i) + " of text";
        ref.draw(s, 4 + (i % 2) * 160, 4 + i * 18);
        post_text(font, static_cast<float>(4 + (i % 2) * 160), static_cast<float>(4 + i * 18), s);
    }
    std::vector<uint8_t> frame = render(true);
    Mismatch m = compare(frame, ref);
    EXPECT_EQ(m.pixels, 0) << "worst " << m.worst << " at " << m.at_x << "," << m.at_y;
    for (QueueItem* item = shape_list.head; item != nullptr; item = item->next)
        EXPECT_EQ(ld(reinterpret_cast<Shape*>(item)->texture), font->texture);
    font_unref(font);
}

TEST_F(TextPixels, AFontDroppedWithItsLastTextShapeIsFreedByTheRenderer) {
    std::string path = font_file("default");
    Font* font = font_open(path.c_str(), 14);
    post_text(font, 10, 10, "short-lived");
    render(true);
    ASSERT_NE(font->texture, 0u);
    GLuint name = font->texture;
    font_unref(font);  // the text shape still holds it
    EXPECT_TRUE(glIsTexture(name));
    release_all();     // reaps the shape: the font goes to the renderer
    gfx_render_frame();
    EXPECT_FALSE(glIsTexture(name));
}
}  // namespace
