// Fonts and text shapes without a window: UTF-8 decoding, finding fonts by
// family and path, the errors of opening, string metrics (kerning, lines,
// tabs), glyph bitmaps in the atlas as FreeType renders them (also once the
// atlas has grown), the hand-over of strings to a renderer thread, and the
// references that free a font.
#include <ft2build.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include FT_FREETYPE_H

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/atomic_word.h"
#include "core/error.h"
#include "scene/text_shape.h"
#include "text/font.h"

namespace {
// The directory ends in a slash so that a file name can be appended as it is. The tests below need
// the DejaVu fonts installed there.
const std::string DEJAVU = "/usr/share/fonts/truetype/dejavu/";

// Runs body and returns the text of the KvError it raises, or "" when it raises none. *cls is
// written only on an error, so callers preset it to KV_ERR_NONE to tell the two outcomes apart.
// Exceptions of other types pass through and fail the test.
std::string error_of(const std::function<void()>& body, KvErrorClass* cls = nullptr) {
    try {
        body();
    } catch (const KvError& e) {
        if (cls != nullptr) *cls = e.cls;
        return e.text;
    }
    return "";
}

// A rejected sequence takes one byte whatever its length, so a caller can go on at the next byte
// and find the next good character. Worked example: E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC
// and takes 3.
TEST(Utf8, DecodesWellFormedCharactersAndRejectsEverythingElseByteByByte) {
    struct Case {
        const char* bytes;
        size_t length;
        uint32_t codepoint;
        size_t taken;
    };
    // Lies above U+10FFFF, the last code point, so it cannot be mistaken for a decoded character.
    const uint32_t bad = 0xFFFFFFFFu;
    const Case cases[] = {
        {"A", 1, 'A', 1},
        {"\xC3\xA9", 2, 0xE9, 2},
        {"\xE2\x82\xAC", 3, 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 4, 0x1F600, 4},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF, 4},
        {"\xC0\xAF", 2, bad, 1},          // overlong
        {"\xE0\x80\xAF", 3, bad, 1},      // overlong
        {"\xED\xA0\x80", 3, bad, 1},      // surrogate
        {"\xF4\x90\x80\x80", 4, bad, 1},  // beyond U+10FFFF
        {"\xE2\x82", 2, bad, 1},          // cut short
        {"\xC3(", 2, bad, 1},             // not a continuation
        {"\x80", 1, bad, 1},              // lone continuation
        {"\xFF", 1, bad, 1},
    };
    for (const Case& c : cases) {
        // Reset for each case: no case expects 0, so a decoder that leaves the output unwritten is
        // caught.
        uint32_t cp = 0;
        EXPECT_EQ(utf8_decode(c.bytes, c.length, &cp), c.taken) << c.bytes;
        EXPECT_EQ(cp, c.codepoint) << c.bytes;
    }
}

TEST(FontLocate, FindsFamiliesByNameAndPassesPathsThrough) {
    char path[FONT_PATH_SIZE];
    font_locate("DejaVu Sans", path, sizeof path);
    EXPECT_EQ(std::string(path), DEJAVU + "DejaVuSans.ttf");
    // Family names match whatever their case.
    font_locate("dejavu sans mono", path, sizeof path);
    EXPECT_EQ(std::string(path), DEJAVU + "DejaVuSansMono.ttf");
    // A style can follow the family after a colon, and it selects a different file of the same
    // family.
    font_locate("DejaVu Serif:bold", path, sizeof path);
    EXPECT_EQ(std::string(path), DEJAVU + "DejaVuSerif-Bold.ttf");
    // Which font stands for a generic family depends on the machine, so the test asks only for a
    // path that is not empty.
    font_locate("monospace", path, sizeof path);
    EXPECT_NE(path[0], '\0');
    // A path comes back unchanged instead of being looked up as a family name.
    font_locate("fonts/pixel.ttf", path, sizeof path);
    EXPECT_STREQ(path, "fonts/pixel.ttf");
    font_default_path(path, sizeof path);
    EXPECT_EQ(std::string(path), DEJAVU + "DejaVuSans.ttf");
    KvErrorClass cls = KV_ERR_NONE;
    std::string text = error_of([&] { font_locate("Nonexistent Family Xyz", path, sizeof path); }, &cls);
    EXPECT_EQ(cls, KV_ERR_RUNTIME);
    EXPECT_NE(text.find("Font not found: Nonexistent Family Xyz"), std::string::npos) << text;
}

TEST(FontOpen, RefusesWhatIsNoReadableFontWithAnErrorNamingIt) {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/kv_font_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string junk = std::string(dir) + "/junk.ttf";
    std::string empty = std::string(dir) + "/empty.ttf";
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here.
    // The file type therefore has to be found out without such an open, or the test would hang.
    std::string fifo = std::string(dir) + "/pipe.ttf";
    FILE* f = fopen(junk.c_str(), "wb");
    fputs("this is not a font", f);
    fclose(f);
    fclose(fopen(empty.c_str(), "wb"));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        uint32_t px;
        KvErrorClass cls;
        std::string says;
    };
    const std::string sans = DEJAVU + "DejaVuSans.ttf";
    // The texts are matched as parts of the message. The sizes 0 and 1025 sit just outside the
    // accepted range of 1 to 1024, and they use a good font file so that only the size can be at
    // fault.
    const Case cases[] = {
        {std::string(dir) + "/missing.ttf", 12, KV_ERR_RUNTIME, "Cannot read font file " + std::string(dir) + "/missing.ttf"},
        {dir, 12, KV_ERR_RUNTIME, "not a regular file"},
        {fifo, 12, KV_ERR_RUNTIME, "not a regular file"},
        {junk, 12, KV_ERR_RUNTIME, "Not a font file FreeType can read: " + junk},
        {empty, 12, KV_ERR_RUNTIME, "Not a font file FreeType can read: " + empty},
        {sans, 0, KV_ERR_ARGUMENT, "Font size must be from 1 to 1024 pixels, got 0"},
        {sans, 1025, KV_ERR_ARGUMENT, "got 1025"},
    };
    for (const Case& c : cases) {
        KvErrorClass cls = KV_ERR_NONE;
        // If an open succeeds against expectation, font_unref gives the font back and the empty
        // text fails the checks below.
        std::string text = error_of([&] { font_unref(font_open(c.path.c_str(), c.px)); }, &cls);
        EXPECT_EQ(cls, c.cls) << c.path;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
    // rmdir removes only an empty directory, so the files go first. missing.ttf was never created.
    unlink(junk.c_str());
    unlink(empty.c_str());
    unlink(fifo.c_str());
    rmdir(dir);
}

// Holds one reference to the font under test. open() overwrites the pointer without releasing it,
// so a test that opens a second font must unref the first, and one that gives up the last
// reference itself must set font to null before TearDown.
struct FontFixture : testing::Test {
    Font* font = nullptr;
    void open(const std::string& file, uint32_t px) { font = font_open((DEJAVU + file).c_str(), px); }
    void TearDown() override {
        if (font != nullptr) font_unref(font);
    }
    // A null quad array asks for the metrics alone.
    TextMetrics measure(const std::string& s) { return font_layout(font, s.data(), s.size(), nullptr); }
};

TEST_F(FontFixture, KerningPairsNarrowAStringOnlyInFontsThatHaveThem) {
    open("DejaVuSans.ttf", 32);
    EXPECT_EQ(font->kerning, 1);
    EXPECT_LT(measure("AV").width, measure("A").width + measure("V").width);
    // The height is that of the line box, not of the glyphs' ink. The subtraction gives the full
    // height because descender is negative below the baseline, as in FreeType.
    EXPECT_EQ(measure("AV").height, font->ascender - font->descender);
    font_unref(font);
    open("DejaVuSansMono.ttf", 32);
    EXPECT_EQ(font->kerning, 0);
    // In a monospaced font without kerning the widths add up exactly, so equality can be asked for
    // here.
    EXPECT_EQ(measure("AV").width, 2 * measure("A").width);
}

TEST_F(FontFixture, LinesTabsAndEmptyStringsMeasureAsLaidOut) {
    open("DejaVuSans.ttf", 20);
    // The first line counts with its box and each further one adds line_height: n lines are box +
    // (n - 1) * line high, so "\n\n" makes three lines and box + 2 * line.
    int32_t line = font->line_height, box = font->ascender - font->descender;
    EXPECT_GE(line, box);
    struct Case {
        std::string text;
        uint32_t lines;
        int32_t height;
    };
    const Case cases[] = {
        {"", 1, box},
        {"one", 1, box},
        {"one\ntwo", 2, box + line},
        {"\n\n", 3, box + 2 * line},
        {"a\r\nb", 2, box + line},
    };
    for (const Case& c : cases) {
        TextMetrics m = measure(c.text);
        EXPECT_EQ(m.lines, c.lines) << c.text;
        EXPECT_EQ(m.height, c.height) << c.text;
    }
    // An empty string still has one line and its height, but neither width nor quads.
    EXPECT_EQ(measure("").width, 0);
    EXPECT_EQ(measure("").quads, 0u);
    EXPECT_EQ(measure("short\nthe longest line\nmid").width, measure("the longest line").width);
    // The carriage return adds no width to its line, so the wider of the two letters decides.
    EXPECT_EQ(measure("a\r\nb").width, measure("a").width > measure("b").width ? measure("a").width : measure("b").width);
    // Tab stops every four spaces: text after a tab starts at a stop.
    int32_t stop = 4 * measure(" ").width;
    EXPECT_EQ(measure("\t").width, stop);
    EXPECT_EQ(measure("a\t").width, stop);
    // Integer division finds the last stop at or before the text, and + 1 the one after it: text
    // 2.5 stops wide ends at stop 3. Text that ends exactly on a stop moves on to the next, as the
    // second tab below does.
    EXPECT_EQ(measure("abcdef\t").width, (measure("abcdef").width / stop + 1) * stop);
    EXPECT_EQ(measure("\t\t").width, 2 * stop);
    // Spaces advance without a quad; every other glyph here has one.
    EXPECT_EQ(measure("a b  c").quads, 3u);
}

// Every glyph's pixels in the atlas are FreeType's bitmap of it, and no two
// glyphs' places overlap, also after the atlas has grown several times.
TEST_F(FontFixture, TheAtlasHoldsEachGlyphAsFreeTypeRendersIt) {
    open("DejaVuSans.ttf", 36);
    uint32_t first_area = font->atlas_width * font->atlas_height;
    std::string s;
    std::vector<uint32_t> codepoints;
    for (uint32_t cp = 0x21; cp < 0x250; ++cp) {
        // Leaves out DEL, the C1 controls and the no-break space. With the plain space outside the
        // range too, each remaining code point should yield a quad.
        if (cp >= 0x7F && cp < 0xA1) continue;
        codepoints.push_back(cp);
        char buf[4];
        // The comma expressions store the bytes and yield their number. Two bytes are enough below
        // U+0800: 0xE9 becomes 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
        int n = cp < 0x80 ? (buf[0] = static_cast<char>(cp), 1)
                          : (buf[0] = static_cast<char>(0xC0 | (cp >> 6)), buf[1] = static_cast<char>(0x80 | (cp & 0x3F)), 2);
        s.append(buf, static_cast<size_t>(n));
    }
    // A character takes at least one byte, so the byte count is an upper bound for the quads.
    std::vector<GlyphQuad> quads(s.size());
    TextMetrics m = font_layout(font, s.data(), s.size(), quads.data());
    EXPECT_GT(font->atlas_width * font->atlas_height, 4 * first_area);
    // The loop below pairs quads[i] with codepoints[i], which holds only if no glyph was left out.
    ASSERT_EQ(m.quads, codepoints.size());

    FT_Library library;
    FT_Face face;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    ASSERT_EQ(FT_New_Face(library, (DEJAVU + "DejaVuSans.ttf").c_str(), 0, &face), 0);
    // A width of 0 means the same as the height. File, size and load flags must match those of the
    // font under test, or the bitmaps would differ.
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 36), 0);
    // One mark per atlas pixel. It is sized after the layout, when the atlas has finished growing.
    std::vector<uint8_t> owner(static_cast<size_t>(font->atlas_width) * font->atlas_height, 0);
    for (size_t i = 0; i < codepoints.size(); ++i) {
        ASSERT_EQ(FT_Load_Char(face, codepoints[i], FT_LOAD_DEFAULT | FT_LOAD_RENDER), 0);
        const FT_Bitmap& b = face->glyph->bitmap;
        const GlyphQuad& q = quads[i];
        ASSERT_EQ(q.u1 - q.u0, static_cast<int>(b.width)) << codepoints[i];
        ASSERT_EQ(q.v1 - q.v0, static_cast<int>(b.rows)) << codepoints[i];
        ASSERT_EQ(q.x1 - q.x0, static_cast<float>(b.width));
        for (unsigned row = 0; row < b.rows; ++row) {
            const uint8_t* atlas_row = font->atlas + static_cast<size_t>(q.v0 + row) * font->atlas_width + q.u0;
            // FreeType's rows are pitch bytes apart, which may be more than the width, so rows are
            // compared one at a time and only over the glyph's own pixels.
            ASSERT_EQ(memcmp(atlas_row, b.buffer + static_cast<long>(row) * b.pitch, b.width), 0)
                << "U+" << std::hex << codepoints[i] << " row " << row;
            // A blank pixel to the right of and below every glyph keeps
            // filtering from bleeding in from a neighbour.
            for (unsigned col = 0; col <= b.width; ++col) {
                // The column loop includes b.width itself: a glyph 10 pixels wide claims 11
                // columns, so a neighbour touching its right side counts as an overlap.
                uint8_t& o = owner[static_cast<size_t>(q.v0 + row) * font->atlas_width + q.u0 + col];
                ASSERT_EQ(o, 0) << "glyphs overlap at U+" << std::hex << codepoints[i];
                o = 1;
            }
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    // Laid out again, the same glyphs add nothing.
    uint32_t changes = font->atlas_changes;
    font_layout(font, s.data(), s.size(), quads.data());
    EXPECT_EQ(font->atlas_changes, changes);
}

// At the largest size the largest atlas holds a few dozen glyphs: the rest
// keep their advance and show nothing, and nothing breaks.
TEST_F(FontFixture, GlyphsBeyondAFullAtlasTakeTheirAdvanceAndShowNothing) {
    open("DejaVuSans.ttf", FONT_MAX_PIXELS);
    std::string s = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    int32_t advances = 0;
    // Measured one by one, the characters have no neighbours and hence no kerning.
    for (char c : s) advances += measure(std::string(1, c)).width;
    std::vector<GlyphQuad> quads(s.size());
    TextMetrics m = font_layout(font, s.data(), s.size(), quads.data());
    EXPECT_EQ(font->atlas_width, FONT_ATLAS_MAX_SIDE);
    EXPECT_EQ(font->atlas_height, FONT_ATLAS_MAX_SIDE);
    EXPECT_LT(m.quads, s.size());
    EXPECT_GT(m.quads, 10u);
    EXPECT_LE(std::abs(m.width - advances), 200) << "kerning aside, every glyph advanced";
    // m.quads counts only the quads written, so entries past it say nothing about the atlas.
    for (uint32_t i = 0; i < m.quads; ++i) {
        EXPECT_LE(quads[i].u1, FONT_ATLAS_MAX_SIDE);
        EXPECT_LE(quads[i].v1, FONT_ATLAS_MAX_SIDE);
    }
}

TEST_F(FontFixture, ATextShapesArraysFollowItsNewestStringAndAtlasSize) {
    open("DejaVuSans.ttf", 16);
    TextShape* text = text_shape_alloc(font);
    // The shape holds a reference of its own beside the fixture's, and gives it back when it is
    // released at the end.
    EXPECT_EQ(font->refs, 2);
    text_shape_set_string(text, "Hi there", 8);
    EXPECT_EQ(text->shape.width, static_cast<float>(measure("Hi there").width));
    EXPECT_EQ(text->shape.height, static_cast<float>(font->ascender - font->descender));
    EXPECT_FALSE(text_shape_sync(text, 0, 0));  // no texture yet: nothing to write
    // The arguments are the size of the atlas texture, which the texture coordinates are divided
    // by. The result tells whether the arrays were written.
    ASSERT_TRUE(text_shape_sync(text, 256, 128));
    uint32_t n = text->shape.vertex_count;
    // Eight characters, but the space has no quad: 7 quads of 4 vertices make 28.
    EXPECT_EQ(n, 4u * 7u);
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_GE(text->shape.texcoords[2 * i], 0.0f);
        EXPECT_LE(text->shape.texcoords[2 * i], 1.0f);
        EXPECT_EQ(text->shape.colors[i], 0xffffffffu);
    }
    EXPECT_FALSE(text_shape_sync(text, 256, 128));  // nothing changed
    float s_before = text->shape.texcoords[2];
    uint32_t stamp = text->shape.geometry_changes;
    ASSERT_TRUE(text_shape_sync(text, 512, 128));  // the atlas grew
    // The glyph stays at the same atlas pixel while the width doubles, so s halves: pixel 64 goes
    // from 64 / 256 = 0.25 to 64 / 512 = 0.125.
    EXPECT_FLOAT_EQ(text->shape.texcoords[2], s_before / 2);
    EXPECT_NE(text->shape.geometry_changes, stamp);
    text_shape_set_color(text, 0, 1, 0, 1);
    ASSERT_TRUE(text_shape_sync(text, 512, 128));
    // Opaque green: full alpha in the top byte, full green in bits 8 to 15.
    EXPECT_EQ(text->shape.colors[0], 0xff00ff00u);
    // A longer string, then a shorter one: the arrays follow the count.
    std::string longer(300, 'x');
    text_shape_set_string(text, longer.data(), longer.size());
    ASSERT_TRUE(text_shape_sync(text, 512, 128));
    EXPECT_EQ(text->shape.vertex_count, 4u * 300u);
    text_shape_set_string(text, "", 0);
    // Going to an empty string is a change too: the sync reports it and leaves no vertices, so the
    // old text is not drawn on.
    ASSERT_TRUE(text_shape_sync(text, 512, 128));
    EXPECT_EQ(text->shape.vertex_count, 0u);
    EXPECT_EQ(text->shape.width, 0.0f);
    KvErrorClass cls = KV_ERR_NONE;
    // One byte over the limit, the shortest string that must be refused.
    std::string too_long(TEXT_MAX_BYTES + 1, 'a');
    error_of([&] { text_shape_set_string(text, too_long.data(), too_long.size()); }, &cls);
    EXPECT_EQ(cls, KV_ERR_ARGUMENT);
    shape_release(&text->shape);
    EXPECT_EQ(font->refs, 1);
}

// The script thread changes the string while another thread takes it over
// as the renderer does: every take is one whole string, never a mix.
TEST_F(FontFixture, StringsHandedOverWhileAnotherThreadTakesThem) {
    open("DejaVuSans.ttf", 12);
    TextShape* text = text_shape_alloc(font);
    // The strings have 1, 4, 9 and 200 glyphs besides spaces, hence 4, 16, 36 and 800 vertices.
    // The counts all differ, so another number shows a mixed take.
    const std::string variants[] = {"a", "bb bb", "ccc ccc ccc", std::string(200, 'd')};
    // As Shape.text does, the record has a string before the renderer sees it.
    text_shape_set_string(text, "a", 1);
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        while (!done.load()) {
            // False means that no new string has come since the last take; the loop then looks at
            // done again.
            if (!text_shape_sync(text, 256, 128)) continue;
            uint32_t n = ld(text->shape.vertex_count);
            bool whole = false;
            for (const std::string& v : variants) {
                uint32_t quads = 0;
                for (char c : v) quads += c != ' ' ? 1 : 0;
                whole = whole || n == 4 * quads;
            }
            EXPECT_TRUE(whole) << n;
        }
    });
    for (int i = 0; i < 4000; ++i) {
        const std::string& v = variants[i % 4];
        text_shape_set_string(text, v.data(), v.size());
    }
    done.store(true);
    // The renderer uses the record until it has ended, so it is joined before the shape is
    // released.
    renderer.join();
    shape_release(&text->shape);
}

TEST_F(FontFixture, TheLastReferenceFreesAFontOrLeavesItToTheRenderer) {
    open("DejaVuSans.ttf", 12);
    font_ref(font);
    font_unref(font);
    EXPECT_EQ(font->refs, 1);
    // One reference is left, so the font must not be on the list of dead ones.
    EXPECT_EQ(font_take_dead(), nullptr);
    // As if the renderer had made a texture of its atlas.
    st(font->texture, 7u);
    Font* kept = font;
    font_unref(font);
    // The reference is gone, and TearDown must not drop it a second time.
    font = nullptr;
    Font* dead = font_take_dead();
    // With a texture set, the last unref does not free the font but queues it, so that the thread
    // owning the texture can take it and clean up.
    EXPECT_EQ(dead, kept);
    EXPECT_EQ(dead->next_dead, nullptr);
    EXPECT_EQ(font_take_dead(), nullptr);
    // Taking a font off the list hands it to the caller, who has to destroy it.
    font_destroy(dead);
}
}  // namespace
