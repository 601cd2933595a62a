// The PNG and JPEG loaders and the dispatch by content: every PNG colour
// type and depth against the pixels the test put in, JPEG kinds against the
// decoder's own output, EXIF orientations, files known by their signature
// whatever their name, and truncated, corrupt and oversized files that must
// fail with their path named.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/error.h"
#include "image/jpeg.h"
#include "image/png.h"
#include "image/surface.h"
#include "test/unit/image_files.h"
#include "test/unit/png_jpeg_files.h"

using kvtest::Bytes;
using kvtest::PngLayout;

namespace {

// The directory is made once, when the static is first initialised, and later calls return the
// same path. If mkdtemp fails, the files go straight into /tmp.
std::string temp_dir() {
    static std::string dir = [] {
        std::string templ = testing::TempDir() + "kv_pngjpeg_XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        // mkdtemp rewrites the XXXXXX in place and needs a terminated, writable buffer, which the
        // iterator copy of the string lacks until this zero is added.
        buf.push_back('\0');
        const char* made = mkdtemp(buf.data());
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return dir;
}

// Uses EXPECT rather than ASSERT because ASSERT returns without a value and so compiles only in
// void functions. A failed write is reported here and the caller goes on with the path.
std::string write_temp(const std::string& name, const Bytes& bytes) {
    std::string path = temp_dir() + "/" + name;
    EXPECT_TRUE(kvtest::write_file(path, bytes)) << path;
    return path;
}

// The outcome of one load. It owns the pixel block and releases it with free, also when a test
// returns early from an ASSERT. Copying one would free the same block twice, so it is handed
// around by reference.
struct Loaded {
    Surface surface{};
    uint32_t total = 0;
    std::string error;
    std::string log;
    ~Loaded() { free(surface.pixels); }
    // The surface keeps width and height as floats, so both are cast before the byte count is
    // formed: 11 x 9 at 4 bytes gives 396. A load that left no pixels yields an empty vector,
    // whatever the size fields say.
    Bytes pixels() const {
        size_t n = static_cast<size_t>(surface.width) * static_cast<size_t>(surface.height) * surface.bpp;
        return surface.pixels == nullptr ? Bytes{} : Bytes(surface.pixels, surface.pixels + n);
    }
};

// Runs one load with stdout captured. A KvError becomes text in out.error, so tests take an empty
// error as success; total then keeps its initial 0. Catching it here also lets the capture be
// closed below on both paths, which matters because gtest allows one stdout capture at a time.
void load_into(Loaded& out, const std::string& path, const uint32_t* cancel = nullptr) {
    testing::internal::CaptureStdout();
    try {
        out.total = sfc_load_cancellable(&out.surface, path.c_str(), cancel);
    } catch (const KvError& e) {
        out.error = e.text;
    }
    out.log = testing::internal::GetCapturedStdout();
}

// "module(line): text" with the line left out.
std::string without_line(const std::string& text) {
    // With "png(57): png_load: x" the first parenthesis is at 3 and the closing part is skipped by
    // its three characters, giving "png: png_load: x". Text without that form comes back
    // unchanged.
    size_t open = text.find('(');
    size_t close = text.find("): ");
    if (open == std::string::npos || close == std::string::npos) return text;
    return text.substr(0, open) + ": " + text.substr(close + 3);
}

// ------------------------------------------------------------------- PNG

uint16_t sample(uint32_t x, uint32_t y, uint32_t c, uint8_t depth) {
    uint32_t v = kvtest::pattern(x, y, c);
    // The low byte is drawn from a channel number four higher, beyond the four channels a pixel
    // can have, so it doesn't reuse the arguments of another channel's high byte.
    if (depth == 16) return static_cast<uint16_t>(v << 8 | kvtest::pattern(x, y, c + 4));
    // The mask keeps the sample inside its depth: at depth 2 it leaves 0 to 3. For palette images
    // this also keeps the index within the palette.
    return static_cast<uint16_t>(v & ((1u << depth) - 1));
}

// 8-bit value of a stored sample: low depths scale up, 16 bits keep the high byte.
uint8_t to8(uint16_t v, uint8_t depth) {
    // The low byte is dropped, not rounded: 0x12ff becomes 0x12.
    if (depth == 16) return static_cast<uint8_t>(v >> 8);
    // The division is exact, since 255 is a multiple of 1, 3, 15 and 255: at depth 2 the sample 2
    // becomes 170, at depth 4 the sample 9 becomes 153.
    return static_cast<uint8_t>(v * 255u / ((1u << depth) - 1));
}

// One row of the PNG table: the layout goes to the encoder, and the expected bytes are worked out
// from the same samples without any decoder. The name serves as test name and file name, so it
// must be unique and hold only letters, digits and underscores.
struct PngCase {
    std::string name;
    PngLayout layout;
    uint32_t bpp;  // of the surface
    Bytes expected;
};

// gtest finds this by argument lookup and prints the name in failure messages instead of a dump of
// the object's bytes.
void PrintTo(const PngCase& c, std::ostream* os) { *os << c.name; }

// Fills the samples first, then the tRNS data taken from them, then the expected pixels from both.
// The default 11 x 9 makes rows at depths 1, 2 and 4 end inside a byte (11, 22 and 44 bits) and is
// large enough for all seven interlace passes to hold pixels.
PngCase png_case(uint8_t type, uint8_t depth, bool interlaced, bool trns, uint32_t w = 11, uint32_t h = 9) {
    PngCase c;
    // The size isn't part of the name, so a caller that passes its own size has to append a suffix
    // to keep names unique.
    c.name = "type" + std::to_string(type) + "_depth" + std::to_string(depth) + (interlaced ? "_interlaced" : "") +
             (trns ? "_trns" : "");
    PngLayout& s = c.layout;
    s.width = w;
    s.height = h;
    s.colour_type = type;
    s.depth = depth;
    s.interlaced = interlaced;
    uint32_t ch = kvtest::png_channels(type);
    bool alpha = type == 4 || type == 6 || trns;
    // Grey and palette images expand to colour too, so the surface has 3 bytes per pixel, or 4 as
    // soon as the file carries transparency of either kind.
    c.bpp = alpha ? 4 : 3;
    // One entry for every value the depth can store, so each sample is a valid index.
    uint32_t entries = type == 3 ? (1u << depth) : 0;
    for (uint32_t i = 0; i < entries; ++i) {
        s.palette.push_back(static_cast<uint8_t>(i * 3));
        // Green differs in all 256 possible entries, so a wrong index can't give the right colour.
        // Red wraps past 255 and repeats no promise of that kind.
        s.palette.push_back(static_cast<uint8_t>(255 - i));
        s.palette.push_back(static_cast<uint8_t>(i * 5 + 7));
    }
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t k = 0; k < ch; ++k) s.samples.push_back(sample(x, y, k, depth));
    // tRNS: palette entries get alpha 3 * index; grey and RGB name the
    // sample values of the top-left pixel as transparent.
    uint16_t key[3] = {s.samples[0], ch >= 3 ? s.samples[1] : uint16_t{0}, ch >= 3 ? s.samples[2] : uint16_t{0}};
    if (trns) {
        if (type == 3) {
            // The cast wraps: index 100 gives 300, stored as 44. The expected alpha below uses the
            // same wrapping product.
            for (uint32_t i = 0; i < entries; ++i) s.trns.push_back(static_cast<uint8_t>(i * 3));
        } else {
            // The key is written as two bytes per channel, high byte first, at every depth: one
            // value for grey, three for RGB.
            for (uint32_t k = 0; k < (type == 0 ? 1u : 3u); ++k) {
                s.trns.push_back(static_cast<uint8_t>(key[k] >> 8));
                s.trns.push_back(static_cast<uint8_t>(key[k]));
            }
        }
    }
    // Expected pixels are built in plain row order for interlaced layouts as well, because
    // interlacing changes only the order in the file.
    for (uint32_t i = 0; i < w * h; ++i) {
        const uint16_t* px = &s.samples[static_cast<size_t>(i) * ch];
        uint8_t rgba[4];
        if (type == 3) {
            memcpy(rgba, &s.palette[px[0] * 3u], 3);
            rgba[3] = trns ? static_cast<uint8_t>(px[0] * 3) : 255;
        } else if (type == 0 || type == 4) {
            rgba[0] = rgba[1] = rgba[2] = to8(px[0], depth);
            // The key is compared with the stored sample, not the 8-bit result: at 16 bits two
            // samples can share a high byte and only one be transparent. Pixel 0 supplied the key,
            // so each keyed image has at least one transparent pixel.
            rgba[3] = type == 4 ? to8(px[1], depth) : (trns && px[0] == key[0] ? 0 : 255);
        } else {
            for (int k = 0; k < 3; ++k) rgba[k] = to8(px[k], depth);
            bool keyed = trns && px[0] == key[0] && px[1] == key[1] && px[2] == key[2];
            rgba[3] = type == 6 ? to8(px[3], depth) : (keyed ? 0 : 255);
        }
        // At 3 bytes per pixel the alpha is cut off; it is 255 in all those cases.
        c.expected.insert(c.expected.end(), rgba, rgba + c.bpp);
    }
    return c;
}

std::vector<PngCase> png_cases() {
    std::vector<PngCase> cases;
    // The depths are those PNG permits for each colour type. tRNS is left out for types 4 and 6,
    // which already carry an alpha channel and may not have that chunk.
    const struct {
        uint8_t type;
        std::vector<uint8_t> depths;
        bool trns_allowed;
    } formats[] = {{0, {1, 2, 4, 8, 16}, true}, {2, {8, 16}, true}, {3, {1, 2, 4, 8}, true},
                   {4, {8, 16}, false},         {6, {8, 16}, false}};
    for (const auto& f : formats)
        for (uint8_t d : f.depths)
            for (bool interlaced : {false, true}) {
                cases.push_back(png_case(f.type, d, interlaced, false));
                if (f.trns_allowed) cases.push_back(png_case(f.type, d, interlaced, true));
            }
    // Interlaced images smaller than the first passes, and a single pixel.
    cases.push_back(png_case(2, 8, true, false, 1, 1));
    cases.back().name += "_1x1";
    // At 3 x 2 only passes 1, 4, 6 and 7 hold pixels (1, 1, 1 and 3 of them); the other passes
    // start outside the image and must be skipped without a row.
    cases.push_back(png_case(6, 8, true, false, 3, 2));
    cases.back().name += "_3x2";
    cases.push_back(png_case(2, 8, false, false, 1, 1));
    cases.back().name += "_1x1";
    // A width of 257 doesn't fit in one byte, so it exercises more than the low byte of the header
    // field.
    cases.push_back(png_case(2, 8, false, false, 257, 3));
    cases.back().name += "_wide";
    return cases;
}

class PngFormats : public testing::TestWithParam<PngCase> {};

// Each case goes through a real file, from encoder to disk to loader, and is compared byte for
// byte since PNG loses nothing.
TEST_P(PngFormats, LoadAsTheirSamplesSayInRgbOrRgba) {
    const PngCase& c = GetParam();
    Bytes file = kvtest::make_png(c.layout);
    std::string path = write_temp(c.name + ".png", file);
    Loaded l;
    load_into(l, path);
    // Stops here on a failed load, as the checks below would only repeat the failure.
    ASSERT_EQ("", l.error);
    EXPECT_EQ(static_cast<float>(c.layout.width), l.surface.width);
    EXPECT_EQ(static_cast<float>(c.layout.height), l.surface.height);
    EXPECT_EQ(c.bpp, l.surface.bpp);
    EXPECT_EQ(c.expected, l.pixels());
    EXPECT_EQ(file.size(), l.total);
    EXPECT_EQ(0u, l.surface.lock_flags);
    EXPECT_NE(std::string::npos, l.log.find("png_load: width: " + std::to_string(c.layout.width))) << l.log;
}

INSTANTIATE_TEST_SUITE_P(Files, PngFormats, testing::ValuesIn(png_cases()),
                         [](const testing::TestParamInfo<PngCase>& i) { return i.param.name; });

// ------------------------------------------------------------------ JPEG

// Four solid quadrants (red, green / blue, yellow), large enough that the
// lossy coding leaves each one's middle its colour.
const uint8_t kQuadColours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};

// The colour index is 2 for the lower half plus 1 for the right half: in a 64 x 32 image pixel
// (40, 20) gets 2 + 1 = 3, yellow.
Bytes quadrants(uint32_t w, uint32_t h) {
    Bytes px;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* c = kQuadColours[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
            px.insert(px.end(), c, c + 3);
        }
    return px;
}

// With up to three channels the largest value is 99 + 49 + 80 = 228, so nothing wraps and the
// image stays smooth. A sharp edge would raise the coding error the tests put a bound on.
Bytes gradient(uint32_t w, uint32_t h, uint32_t channels) {
    Bytes px;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t k = 0; k < channels; ++k)
                px.push_back(static_cast<uint8_t>(x * 100 / w + y * 50 / h + k * 40));
    return px;
}

// TurboJPEG's own decode of a file, for comparison.
Bytes reference_decode(const Bytes& file, uint32_t* w, uint32_t* h) {
    tjhandle tj = tjInitDecompress();
    int iw = 0, ih = 0, ss = 0, cs = 0;
    tjDecompressHeader3(tj, file.data(), file.size(), &iw, &ih, &ss, &cs);
    // The buffer is sized from the header just read, three bytes per pixel; the pitch of 0 below
    // means rows without padding, matching the surface's layout.
    Bytes out(static_cast<size_t>(iw) * ih * 3);
    tjDecompress2(tj, file.data(), file.size(), out.data(), iw, 0, ih, TJPF_RGB, 0);
    tjDestroy(tj);
    *w = static_cast<uint32_t>(iw);
    *h = static_cast<uint32_t>(ih);
    return out;
}

// Two comparisons per file: exact equality with the library's own RGB decode, and a loose one with
// the source, which would catch a wrong image that both decodes share.
TEST(JpegFormats, BaselineProgressiveGreyAndColourDecodeAsTheLibraryDoes) {
    const struct {
        const char* name;
        bool grey, progressive;
        int subsampling;
        uint32_t w, h;
    } rows[] = {
        {"colour_444", false, false, TJSAMP_444, 37, 21}, {"colour_420", false, false, TJSAMP_420, 64, 48},
        {"colour_422_progressive", false, true, TJSAMP_422, 33, 17}, {"grey", true, false, TJSAMP_GRAY, 19, 23},
        {"grey_progressive", true, true, TJSAMP_GRAY, 40, 8},        {"one_pixel", false, false, TJSAMP_420, 1, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Bytes src = gradient(r.w, r.h, r.grey ? 1 : 3);
        Bytes file = kvtest::make_jpeg(src.data(), r.w, r.h, r.grey, 90, r.subsampling, r.progressive);
        ASSERT_FALSE(file.empty());
        Loaded l;
        load_into(l, write_temp(std::string(r.name) + ".jpg", file));
        ASSERT_EQ("", l.error);
        uint32_t w, h;
        Bytes ref = reference_decode(file, &w, &h);
        EXPECT_EQ(r.w, static_cast<uint32_t>(l.surface.width));
        EXPECT_EQ(r.h, static_cast<uint32_t>(l.surface.height));
        EXPECT_EQ(3u, l.surface.bpp);  // grey shows as RGB
        EXPECT_EQ(ref, l.pixels());
        EXPECT_EQ(file.size(), l.total);
        // And close to what was encoded.
        int worst = 0;
        for (size_t i = 0; i < ref.size(); ++i) {
            // A grey source has one byte per pixel but the decode has three, so byte 7 of the
            // decode belongs to source pixel 2.
            int want = r.grey ? src[i / 3] : src[i];
            worst = std::max(worst, std::abs(want - static_cast<int>(ref[i])));
        }
        EXPECT_LE(worst, 24);
    }
}

TEST(JpegFormats, ExifOrientationTurnsTheImageUpright) {
    // Corner colours (top-left, top-right, bottom-left, bottom-right) of the
    // quadrant image shown the way each orientation says.
    const struct {
        uint16_t orientation;
        int corners[4];  // indexes into kQuadColours
    } rows[] = {
        {1, {0, 1, 2, 3}}, {2, {1, 0, 3, 2}}, {3, {3, 2, 1, 0}}, {4, {2, 3, 0, 1}},
        {5, {0, 2, 1, 3}}, {6, {2, 0, 3, 1}}, {7, {3, 1, 2, 0}}, {8, {1, 3, 0, 2}},
    };
    // Unequal sides make a missing or needless swap of width and height visible in the size
    // checks.
    const uint32_t w = 64, h = 32;
    Bytes src = quadrants(w, h);
    Bytes plain = kvtest::make_jpeg(src.data(), w, h, false, 95, TJSAMP_444, false);
    for (bool big_endian : {false, true})
        for (const auto& r : rows) {
            SCOPED_TRACE(std::to_string(r.orientation) + (big_endian ? " MM" : " II"));
            Bytes file = kvtest::with_exif_orientation(plain, r.orientation, big_endian);
            // The tag parser is checked on its own first, so a failure tells wrong parsing from
            // wrong turning.
            EXPECT_EQ(r.orientation, jpeg_exif_orientation(file.data(), file.size()));
            Loaded l;
            load_into(l, write_temp("turned" + std::to_string(r.orientation) + ".jpg", file));
            ASSERT_EQ("", l.error);
            // Orientations 5 to 8 exchange the axes: the 64 x 32 image becomes 32 x 64.
            bool swap = r.orientation >= 5;
            uint32_t ow = swap ? h : w, oh = swap ? w : h;
            ASSERT_EQ(ow, static_cast<uint32_t>(l.surface.width));
            ASSERT_EQ(oh, static_cast<uint32_t>(l.surface.height));
            // The middle of each quadrant, far from the colour edges where lossy coding bleeds.
            // For a 32 x 64 result these are (8, 16), (24, 16), (8, 48) and (24, 48).
            const uint32_t at[4][2] = {{ow / 4, oh / 4}, {ow * 3 / 4, oh / 4}, {ow / 4, oh * 3 / 4}, {ow * 3 / 4, oh * 3 / 4}};
            for (int q = 0; q < 4; ++q) {
                const uint8_t* got = l.surface.pixels + (static_cast<size_t>(at[q][1]) * ow + at[q][0]) * 3;
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(kQuadColours[r.corners[q]][k], got[k], 8) << "corner " << q << " channel " << k;
            }
        }
    // Orientation values out of range and broken EXIF read as upright.
    Bytes odd = kvtest::with_exif_orientation(plain, 9);
    EXPECT_EQ(1u, jpeg_exif_orientation(odd.data(), odd.size()));
    Bytes cut = kvtest::with_exif_orientation(plain, 6);
    // Byte 5 is the low byte of the segment length, after the start marker, the segment marker and
    // the high byte. A length of 12 counts itself, leaving 10 bytes: the 6-byte Exif identifier
    // and half of the 8-byte TIFF header.
    cut[5] = 12;  // segment length shorter than its EXIF header
    EXPECT_EQ(1u, jpeg_exif_orientation(cut.data(), cut.size()));
    EXPECT_EQ(1u, jpeg_exif_orientation(plain.data(), plain.size()));
}

// ---------------------------------------------------------- dispatch by content

TEST(ContentDispatch, SignaturesWinOverNamesAndOtherFilesGoByTheirSuffix) {
    Bytes png = kvtest::make_png(png_case(2, 8, false, false, 3, 2).layout);
    Bytes src = gradient(8, 8, 3);
    Bytes jpeg = kvtest::make_jpeg(src.data(), 8, 8, false, 90, TJSAMP_444, false);
    Bytes bmp = kvtest::make_bmp(kvtest::BmpSpec{});
    Bytes tga_bytes = kvtest::make_tga(kvtest::TgaSpec{});
    struct Row {
        const char* name;
        const Bytes* content;
        const char* outcome;  // the loader's log module, or the error without its line
    };
    // Names and contents are crossed on purpose. The suffix match is case-sensitive: the same TGA
    // bytes load as targa.tga but not as targa.TGA, while files with a signature load under any of
    // these names.
    const Row rows[] = {
        {"photo.png", &jpeg, "jpeg"},
        {"sheet.bmp", &png, "png"},
        {"sheet.tga", &png, "png"},
        {"HERO.PNG", &png, "png"},
        {"PHOTO.JPG", &jpeg, "jpeg"},
        {"noext", &png, "png"},
        {"noext_jpeg", &jpeg, "jpeg"},
        {"real.png", &png, "png"},
        {"real.jpeg", &jpeg, "jpeg"},
        // Without a signature, today's rules: the suffix decides.
        {"bitmap.bmp", &bmp, "bitmap"},
        {"targa.tga", &tga_bytes, "targa"},
        // A bitmap has a signature too.
        {"bitmap.png", &bmp, "bitmap"},
        {"bitmap.BMP", &bmp, "bitmap"},
        {"bitmap_named.bmp.txt", &bmp, "bitmap"},
        {"targa.TGA", &tga_bytes, "surface: sfc_load: don't know how to deal with file: PATH"},
        {"targa.png", &tga_bytes, "surface: sfc_load: don't know how to deal with file: PATH"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string path = write_temp(r.name, *r.content);
        Loaded l;
        load_into(l, path);
        std::string outcome = r.outcome;
        // A colon marks a row that expects an error; a bare module name expects success and a log
        // that begins with that module and its line number.
        if (outcome.find(':') == std::string::npos) {
            EXPECT_EQ("", l.error);
            EXPECT_EQ(0u, l.log.find(outcome + "(")) << l.log;
        } else {
            outcome.replace(outcome.find("PATH"), 4, path);
            EXPECT_EQ(outcome, without_line(l.error));
        }
    }
    // A BMP signature that is broken keeps its BMP error, and so on.
    Bytes almost_png = png;
    // Breaking the second signature byte leaves only the suffix to go by, so the PNG data reaches
    // the bitmap loader and gets its error.
    almost_png[1] = 'Q';
    Loaded l;
    load_into(l, write_temp("almost.bmp", almost_png));
    EXPECT_EQ("bitmap: bitmap_load: invalid file header type", without_line(l.error));
}

// --------------------------------------------------------------- bad files

TEST(PngJpegErrors, TruncatedCorruptAndOversizedFilesFailNamingThePath) {
    Bytes png = kvtest::make_png(png_case(6, 8, false, false, 40, 30).layout);
    Bytes interlaced = kvtest::make_png(png_case(2, 16, true, false, 40, 30).layout);
    Bytes src = gradient(48, 32, 3);
    Bytes jpeg = kvtest::make_jpeg(src.data(), 48, 32, false, 90, TJSAMP_420, false);
    Bytes progressive = kvtest::make_jpeg(src.data(), 48, 32, false, 90, TJSAMP_420, true);
    auto cut = [](const Bytes& b, size_t keep) { return Bytes(b.begin(), b.begin() + static_cast<long>(keep)); };
    // Takes the bytes by value, so the original stays intact for the next row, and XOR with a
    // nonzero constant always changes the byte. In the PNG used below, byte 29 is the first of the
    // IHDR checksum and byte 60 lies in the compressed data, which starts at 41.
    auto flip = [](Bytes b, size_t at) {
        b[at] ^= 0x55;
        return b;
    };
    // IHDR announcing 60000 x 60000 over a few bytes of pixel data.
    PngLayout bomb_layout = png_case(2, 8, false, false, 1, 1).layout;
    Bytes bomb = kvtest::make_png(bomb_layout);
    bomb[16] = 0, bomb[17] = 0, bomb[18] = 0xea, bomb[19] = 0x60;  // width 60000
    bomb[20] = 0, bomb[21] = 0, bomb[22] = 0xea, bomb[23] = 0x60;  // height 60000
    // The checksum covers the chunk type and its 13-byte body, 17 bytes from offset 12. It has to
    // be renewed after the edit, or the file would fail as corrupt before its size is looked at.
    uLong crc = crc32(0L, bomb.data() + 12, 17);
    for (int i = 0; i < 4; ++i) bomb[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    // A JPEG frame header announcing 60000 x 60000 (SOF0 height and width).
    Bytes jpeg_bomb = jpeg;
    // Starts after the two-byte start marker. From the marker found, two length bytes and one
    // precision byte precede the height at i + 5 and the width at i + 7. The bound keeps these
    // writes inside the file, and the break leaves later data alone.
    for (size_t i = 2; i + 9 < jpeg_bomb.size(); ++i)
        if (jpeg_bomb[i] == 0xff && jpeg_bomb[i + 1] == 0xc0) {
            jpeg_bomb[i + 5] = 0xea, jpeg_bomb[i + 6] = 0x60, jpeg_bomb[i + 7] = 0xea, jpeg_bomb[i + 8] = 0x60;
            break;
        }
    struct Row {
        const char* name;
        Bytes bytes;
        const char* expected;  // the error without its line, PATH for the path
    };
    // 60000 * 60000 * 3 is 10800000000, more than 32 bits hold, so the full number in the text
    // also shows that the size didn't wrap. The string must outlive the rows, which keep pointers
    // into it.
    const std::string size_error = "surface: Max surface size: 268435456 bytes exceeded (requested: 10800000000)";
    const Row rows[] = {
        {"signature_only.png", cut(png, 8), "png: png_load: could not decode PATH:"},
        {"mid_ihdr.png", cut(png, 20), "png: png_load: could not decode PATH:"},
        {"mid_idat.png", cut(png, png.size() / 2), "png: png_load: could not decode PATH:"},
        {"mid_idat_interlaced.png", cut(interlaced, interlaced.size() / 2), "png: png_load: could not decode PATH:"},
        {"ihdr_crc.png", flip(png, 29), "png: png_load: could not decode PATH:"},
        {"idat_data.png", flip(png, 60), "png: png_load: could not decode PATH:"},
        {"bomb.png", bomb, size_error.c_str()},
        {"soi_only.jpg", cut(jpeg, 3), "jpeg: jpeg_load: could not decode PATH:"},
        {"mid_header.jpg", cut(jpeg, 100), "jpeg: jpeg_load: could not decode PATH:"},
        {"mid_data.jpg", cut(jpeg, jpeg.size() - 200), "jpeg: jpeg_load: could not decode PATH:"},
        {"mid_data_progressive.jpg", cut(progressive, progressive.size() / 2), "jpeg: jpeg_load: could not decode PATH:"},
        {"bomb.jpg", jpeg_bomb, size_error.c_str()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string path = write_temp(r.name, r.bytes);
        Loaded l;
        load_into(l, path);
        std::string expected = r.expected;
        if (expected.find("PATH") != std::string::npos) expected.replace(expected.find("PATH"), 4, path);
        // Only the beginning is compared, because the decoder's own reason may follow the path.
        // The size error has no path in it, so its row has no placeholder.
        EXPECT_EQ(0u, without_line(l.error).find(expected)) << l.error;
        EXPECT_EQ(0u, l.surface.lock_flags);
    }
}

TEST(PngJpegErrors, NoDescriptorOrBlockOutlivesALoadAndACancelledLoadStops) {
    std::string good_png = write_temp("keep.png", kvtest::make_png(png_case(3, 4, true, true).layout));
    Bytes png = kvtest::make_png(png_case(2, 8, false, false, 40, 30).layout);
    std::string bad_png = write_temp("bad.png", Bytes(png.begin(), png.begin() + 70));
    Bytes src = gradient(16, 16, 3);
    std::string good_jpeg = write_temp("keep.jpg", kvtest::make_jpeg(src.data(), 16, 16, false, 80, TJSAMP_420, false));
    std::string bad_jpeg = write_temp("bad.jpg", Bytes{0xff, 0xd8, 0xff, 0xe0, 0, 0});
    std::string other = write_temp("other.png", kvtest::make_tga(kvtest::TgaSpec{}));
    DIR* fds = opendir("/proc/self/fd");
    // The count includes the dot entries and the descriptor of the listing itself. Both are the
    // same in each call, so only the difference between two counts means anything.
    auto count = [] {
        int n = 0;
        DIR* d = opendir("/proc/self/fd");
        while (readdir(d) != nullptr) ++n;
        closedir(d);
        return n;
    };
    closedir(fds);
    int before = count();
    // 32 rounds over five files are 160 loads, good and failing ones mixed, so even a leak on a
    // single path shows as at least 32 extra descriptors.
    for (int i = 0; i < 32; ++i)
        for (const std::string* p : {&good_png, &bad_png, &good_jpeg, &bad_jpeg, &other}) {
            Loaded l;
            load_into(l, *p);
            // The loop runs over pointers, so comparing addresses is enough to tell the two good
            // files from the others.
            EXPECT_EQ(p == &good_png || p == &good_jpeg, l.error.empty()) << *p << ": " << l.error;
        }
    EXPECT_EQ(before, count());

    // A load whose cancel word is set stops, whichever way it reads.
    uint32_t cancel = 1;
    std::string bmp = write_temp("cancel.bmp", kvtest::make_bmp(kvtest::BmpSpec{}));
    const struct {
        const std::string* path;
        const char* text;
    } rows[] = {{&good_png, "file: file_read: interrupted while reading "},
                {&good_jpeg, "file: file_read: interrupted while reading "},
                {&bmp, "file: file_read: interrupted"}};
    for (const auto& r : rows) {
        Loaded l;
        load_into(l, *r.path, &cancel);
        EXPECT_EQ(0u, without_line(l.error).find(r.text)) << l.error;
    }
    // With the word back at 0 the same file loads, which shows that the word's value stops a load
    // and not the mere presence of the pointer.
    cancel = 0;
    Loaded l;
    load_into(l, good_png, &cancel);
    EXPECT_EQ("", l.error);
}

// ------------------------------------------------------------- fuzz seeds

// With KELVANE_FUZZ_SEEDS set, writes small PNG and JPEG files of the tables
// above into <dir>/png and <dir>/jpg: the fuzz targets start from them.
TEST(FuzzSeeds, WritePngAndJpegFiles) {
    const char* dir = getenv("KELVANE_FUZZ_SEEDS");
    if (dir == nullptr) GTEST_SKIP() << "KELVANE_FUZZ_SEEDS not set";
    std::string root = dir;
    // The results are ignored since the directories may exist from an earlier run; if one can't be
    // made, the write asserts below fail.
    mkdir(root.c_str(), 0755);
    mkdir((root + "/png").c_str(), 0755);
    mkdir((root + "/jpg").c_str(), 0755);
    for (const PngCase& c : png_cases()) {
        Bytes b = kvtest::make_png(c.layout);
        if (b.size() > 16384) continue;
        ASSERT_TRUE(kvtest::write_file(root + "/png/" + c.name + ".png", b));
    }
    Bytes src = gradient(24, 16, 3);
    int n = 0;
    for (bool grey : {false, true})
        for (bool progressive : {false, true})
            for (int ss : {TJSAMP_444, TJSAMP_420}) {
                Bytes b = kvtest::make_jpeg(src.data(), 24, 16, grey, 75, ss, progressive);
                // Files 0, 2, 4 and 6 get orientations 1, 3, 5 and 7; the odd ones stay without
                // EXIF. The number is raised only afterwards, in the file name.
                if (n % 2 == 0) b = kvtest::with_exif_orientation(b, static_cast<uint16_t>(n % 8 + 1));
                ASSERT_TRUE(kvtest::write_file(root + "/jpg/seed" + std::to_string(n++) + ".jpg", b));
            }
    // A print file (YCCK, with its Adobe segment) from four-channel pixels.
    Bytes inks = gradient(16, 8, 4);
    tjhandle tj = tjInitCompress();
    unsigned char* buf = nullptr;
    unsigned long len = 0;
    ASSERT_EQ(0, tjCompress2(tj, inks.data(), 16, 0, 8, TJPF_CMYK, &buf, &len, TJSAMP_420, 75, 0));
    ASSERT_TRUE(kvtest::write_file(root + "/jpg/print.jpg", Bytes(buf, buf + len)));
    tjFree(buf);
    tjDestroy(tj);
}

}  // namespace

// Print files: the ink amounts become light as PIL computes it, (255 - ink)
// times (255 - black) over 255, with Adobe's inverted storage undone first.
TEST(JpegPrintColours, CmykAndYcckBecomeTheLightTheirInksLetThrough) {
    struct Row {
        uint8_t c, m, y, k;
        uint8_t r, g, b;  // PIL's conversion of these inks
    };
    // The third row traced: 155 * 225 / 255 = 136.8, 205 * 225 / 255 = 180.9 and 55 * 225 / 255 =
    // 48.5, giving 137, 181 and 49, so results are rounded to nearest.
    const Row rows[] = {
        {0, 0, 0, 0, 255, 255, 255},   {255, 0, 0, 0, 0, 255, 255},      {100, 50, 200, 30, 137, 181, 49},
        {0, 0, 0, 255, 0, 0, 0},       {128, 128, 128, 128, 63, 63, 63},
    };
    for (const Row& r : rows) {
        uint8_t plain[4] = {r.c, r.m, r.y, r.k};
        uint8_t inverted[4] = {static_cast<uint8_t>(255 - r.c), static_cast<uint8_t>(255 - r.m),
                               static_cast<uint8_t>(255 - r.y), static_cast<uint8_t>(255 - r.k)};
        uint8_t out[3], out_inv[3];
        jpeg_cmyk_to_rgb(out, plain, 1, false);
        jpeg_cmyk_to_rgb(out_inv, inverted, 1, true);
        EXPECT_EQ((Bytes{r.r, r.g, r.b}), Bytes(out, out + 3)) << int(r.c) << " " << int(r.k);
        EXPECT_EQ((Bytes{r.r, r.g, r.b}), Bytes(out_inv, out_inv + 3));
    }

    // A YCCK file (what the encoder makes of CMYK pixels), flat 8 x 8 blocks
    // of four colours, stored with an Adobe segment: the values are inverted.
    const uint8_t blocks[4][4] = {{155, 205, 55, 225}, {255, 0, 255, 255}, {30, 220, 128, 200}, {255, 255, 255, 0}};
    // The colours fill whole 8 x 8 coding blocks, and without chroma subsampling at quality 100
    // none mixes with its neighbour. The first block is the inverse of the inks 100, 50, 200, 30
    // from the table above.
    Bytes cmyk(16 * 16 * 4);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) memcpy(&cmyk[(y * 16 + x) * 4], blocks[(y / 8) * 2 + x / 8], 4);
    tjhandle tj = tjInitCompress();
    unsigned char* buf = nullptr;
    unsigned long len = 0;
    ASSERT_EQ(0, tjCompress2(tj, cmyk.data(), 16, 0, 16, TJPF_CMYK, &buf, &len, TJSAMP_444, 100, 0));
    // Copied before tjFree, since the encoder allocated the buffer and it is gone after that call.
    Bytes file(buf, buf + len);
    tjFree(buf);
    tjDestroy(tj);
    ASSERT_TRUE(jpeg_adobe_marker(file.data(), file.size()));
    Loaded l;
    load_into(l, write_temp("print.jpg", file));
    ASSERT_EQ("", l.error);
    ASSERT_EQ(3u, l.surface.bpp);
    ASSERT_EQ(16.0f, l.surface.width);
    Bytes px = l.pixels();
    for (int b = 0; b < 4; ++b) {
        uint8_t want[3];
        // The expected light comes from the conversion checked exactly above; the tolerance of 3
        // covers the rounding in the YCCK coding. The pixel looked at lies 3 in from its block's
        // top-left corner.
        jpeg_cmyk_to_rgb(want, blocks[b], 1, true);
        uint32_t x = (b % 2) * 8 + 3, y = (b / 2) * 8 + 3;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(want[c], px[(y * 16 + x) * 3 + c], 3) << "block " << b << " channel " << c;
    }
}
