// File access, surfaces, the loader dispatch and the BMP and TGA loaders,
// driven by small image files the tests write themselves: valid files of
// every layout the loaders accept, the rejections with their messages, and
// broken files that must load safely or fail cleanly.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/error.h"
#include "image/bitmap.h"
#include "image/file.h"
#include "image/surface.h"
#include "image/targa.h"
#include "test/unit/image_files.h"

using kvtest::BmpSpec;
using kvtest::Bytes;
using kvtest::TgaSpec;

namespace {

// One directory serves the whole test process: the function-local static runs its lambda on the
// first call and later calls return the same string. Tests that reuse a file name therefore
// overwrite the earlier file.
std::string temp_dir() {
    static std::string dir = [] {
        std::string templ = testing::TempDir() + "kv_image_XXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer. The
        // iterators of a string leave out its terminator, hence the separate push_back of a zero
        // byte.
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        const char* made = mkdtemp(buf.data());
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return dir;
}

std::string write_temp(const std::string& name, const Bytes& bytes) {
    std::string path = temp_dir() + "/" + name;
    // EXPECT rather than ASSERT, because an ASSERT can only stand in a function returning void.
    // After a failed write the path is still returned and the load that follows reports its own
    // error.
    EXPECT_TRUE(kvtest::write_file(path, bytes)) << path;
    return path;
}

// Owns the pixels of one load. The destructor frees whatever block the surface holds at the end,
// so a test that plants its own block must take it from malloc. Copying a Loaded would free the
// same block twice, which is why it travels by reference.
struct Loaded {
    Surface surface{};
    uint32_t total = 0;
    std::string error;  // the message when the load raised
    std::string log;    // what the load wrote to standard output
    ~Loaded() { free(surface.pixels); }
};

// Runs one load and turns its outcome into data: an empty error means success, and a raised load
// leaves total untouched. Nothing is cleared at the start, so a second call with the same Loaded
// loads over the earlier surface and keeps an earlier error text if the new load succeeds.
void load_into(Loaded& out, const std::string& path) {
    // googletest permits one stdout capture at a time. Catching KvError below makes sure the
    // capture is ended after a rejected load too, otherwise the next CaptureStdout would abort the
    // run.
    testing::internal::CaptureStdout();
    try {
        out.total = sfc_load(&out.surface, path.c_str());
    } catch (const KvError& e) {
        out.error = e.text;
    }
    out.log = testing::internal::GetCapturedStdout();
}

// Strips the "module(line): " prefix, the line being the code's own; returns
// false when actual does not start with it.
bool strip_prefix(const std::string& module, std::string& actual) {
    // The opening bracket is part of the head, so "bitmap_load: ..." does not pass for module
    // "bitmap". With module "bitmap", "bitmap(12): bitmap_load: x" becomes "bitmap_load: x". On
    // false the string is left as it was.
    std::string head = module + "(";
    if (actual.compare(0, head.size(), head) != 0) return false;
    size_t i = head.size(), digits = 0;
    while (i < actual.size() && isdigit(static_cast<unsigned char>(actual[i]))) ++i, ++digits;
    // At least one digit is required. The loop stops with i at most equal to the size, so compare
    // stays in range even when the text ends right after the digits; it then compares an empty
    // piece and fails.
    if (digits == 0 || actual.compare(i, 3, "): ") != 0) return false;
    actual.erase(0, i + 3);
    return true;
}

// A message raised as "module(line): text".
void expect_message(const std::string& module, const std::string& text, const std::string& actual) {
    // Works on a copy because strip_prefix erases from its argument, while the failure text needs
    // the whole message. The ASSERT leaves only this helper; the calling test carries on.
    std::string rest = actual;
    ASSERT_TRUE(strip_prefix(module, rest)) << "got: " << actual;
    EXPECT_EQ(text, rest);
}

// Counts directory entries, so the result includes "." and ".." and the descriptor opendir itself
// uses. These are the same on each call, which makes the number useful only for comparing two
// calls. Without /proc both calls give -1.
int open_descriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

// ---------------------------------------------------------------- valid files

struct ValidCase {
    // Names the test and the temporary file, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::string suffix;
    Bytes bytes;
    uint32_t width, height, bpp;
    // The byte count sfc_load must return, which is not the file size: padding, palette, colour
    // map and gaps are left out.
    uint32_t total;
};

// googletest finds this overload by the argument's type and prints the name; otherwise it would
// dump the raw bytes of the whole struct in messages.
void PrintTo(const ValidCase& c, std::ostream* os) { *os << c.name; }

// The fields not set here keep the BmpSpec defaults: a BM signature, a 40-byte info header, one
// plane, no compression, pixels right after the headers.
BmpSpec bmp(uint32_t w, uint32_t h, uint32_t bits) {
    BmpSpec s;
    s.width = w;
    s.height = h;
    s.bits = bits;
    return s;
}

// Only bit 0x20 of the descriptor matters to make_tga: set, the rows are stored top first; clear,
// bottom first. The image type stays 2, the one type the tests expect to load.
TgaSpec tga(uint32_t w, uint32_t h, uint32_t depth, uint32_t descriptor) {
    TgaSpec s;
    s.width = w;
    s.height = h;
    s.depth = depth;
    s.descriptor = descriptor;
    return s;
}

// Builds each file in memory. The table feeds both the parameterised suite and the seed writer at
// the end, so a new row reaches both.
std::vector<ValidCase> valid_cases() {
    std::vector<ValidCase> cases;
    // Every row padding: widths 1 to 4 at both depths. The total counts the
    // header and the row bytes, never the padding or the skipped palette.
    const char* bmp24_names[] = {"bmp24_w1", "bmp24_w2", "bmp24_w3", "bmp24_w4"};
    const char* bmp8_names[] = {"bmp8_w1", "bmp8_w2", "bmp8_w3", "bmp8_w4"};
    // Four widths meet each padding length once per depth: 24-bit rows of 3, 6, 9 and 12 bytes
    // need 1, 2, 3 and 0 bytes, 8-bit rows of 1 to 4 need 3, 2, 1 and 0. At width 1 and 24 bits
    // the file has 54 + 3 * 4 = 66 bytes, but the total is 54 + 9 = 63.
    for (uint32_t w = 1; w <= 4; ++w) {
        cases.push_back({bmp24_names[w - 1], "bmp", make_bmp(bmp(w, 3, 24)), w, 3, 3, 54 + w * 3 * 3});
        cases.push_back({bmp8_names[w - 1], "bmp", make_bmp(bmp(w, 3, 8)), w, 3, 1, 54 + w * 3});
    }
    // Two rows of 6 pixel bytes give 54 + 12 = 66, although the file, with 2 bytes of padding per
    // row, is 70 bytes long.
    cases.push_back({"bmp24_2x2", "bmp", make_bmp(bmp(2, 2, 24)), 2, 2, 3, 66});
    cases.push_back({"bmp24_4x4", "bmp", make_bmp(bmp(4, 4, 24)), 4, 4, 3, 102});
    cases.push_back({"bmp8_3x1", "bmp", make_bmp(bmp(3, 1, 8)), 3, 1, 1, 57});
    // Padded rows spread over several internal reads.
    cases.push_back({"bmp24_tall_padded", "bmp", make_bmp(bmp(5, 20000, 24)), 5, 20000, 3, 54 + 5 * 3 * 20000});
    // make_bmp only writes the offset into the header and does not move the pixels, so the 100
    // filler bytes have to be inserted by hand at 54 for offset 154 to hit the first pixel. The
    // 3x2 image has 18 pixel bytes, and the gap is not counted.
    BmpSpec gap = bmp(3, 2, 24);
    gap.offset = 54 + 100;  // a gap before the pixels, skipped by the seek
    Bytes gap_bytes = make_bmp(gap);
    gap_bytes.insert(gap_bytes.begin() + 54, 100, 0x77);
    cases.push_back({"bmp24_gap", "bmp", gap_bytes, 3, 2, 3, 54 + 18});

    // The first two files store their rows in opposite order, yet both must give the same
    // top-first surface. TGA rows have no padding, so the total is 18 + 2 * 2 * 3 = 30.
    cases.push_back({"tga24_bottom_up", "tga", make_tga(tga(2, 2, 24, 0)), 2, 2, 3, 30});
    cases.push_back({"tga24_top_down", "tga", make_tga(tga(2, 2, 24, 0x20)), 2, 2, 3, 30});
    // With an odd number of rows the middle one has no partner to exchange with and must stay
    // where it is.
    cases.push_back({"tga24_odd_rows", "tga", make_tga(tga(3, 3, 24, 0)), 3, 3, 3, 18 + 27});
    cases.push_back({"tga32_bottom_up", "tga", make_tga(tga(3, 2, 32, 0)), 3, 2, 4, 18 + 24});
    // 0x28 is 0x20 with another bit set as well, so a loader that compared the whole byte with
    // 0x20 would turn this image upside down.
    cases.push_back({"tga32_top_down", "tga", make_tga(tga(3, 2, 32, 0x28)), 3, 2, 4, 18 + 24});
    cases.push_back({"tga8_bottom_up", "tga", make_tga(tga(3, 3, 8, 0)), 3, 3, 1, 18 + 9});
    // Two-byte pixels are kept as stored: put_pixel writes them in the pattern's own order, and
    // the surface is expected to report 2 bytes per pixel with nothing unpacked or exchanged.
    cases.push_back({"tga16_bottom_up", "tga", make_tga(tga(2, 3, 16, 0)), 2, 3, 2, 18 + 12});
    // 255 is the longest ID field its one-byte length can state. Unlike a colour map, the ID bytes
    // do count: 18 + 255 + 3 = 276.
    TgaSpec id = tga(1, 1, 24, 0);
    id.id_length = 255;
    cases.push_back({"tga24_id255", "tga", make_tga(id), 1, 1, 3, 18 + 255 + 3});
    TgaSpec id2 = tga(4, 2, 32, 0x20);
    id2.id_length = 7;
    cases.push_back({"tga32_id7", "tga", make_tga(id2), 4, 2, 4, 18 + 7 + 32});
    // A true-colour image that carries a colour map: the map's entries lie
    // between the ID field and the pixels and are skipped, not counted.
    TgaSpec map = tga(2, 2, 24, 0);
    map.id_length = 3;
    map.colour_map_type = 1;
    // A first index above zero adds no bytes to the file, because make_tga writes just map_length
    // entries. A loader that also skipped 5 entries would miss the pixels.
    map.map_first = 5;
    map.map_length = 4;
    map.map_entry_bits = 24;
    // The map takes 4 entries * 3 bytes = 12 bytes and so do the 2x2 pixels. The 12 in the total
    // stands for the pixels.
    cases.push_back({"tga24_colour_map", "tga", make_tga(map), 2, 2, 3, 18 + 3 + 12});
    TgaSpec map15 = tga(3, 1, 32, 0);
    map15.colour_map_type = 1;
    map15.map_length = 9;
    // The entry size rounds up: (15 + 7) / 8 = 2, so 9 entries take 18 bytes. Rounding down would
    // skip only 9 and read the rest of the map as pixels.
    map15.map_entry_bits = 15;  // two bytes per entry
    cases.push_back({"tga32_colour_map15", "tga", make_tga(map15), 3, 1, 4, 18 + 12});
    return cases;
}

// The parameterised tests register as Files/ValidImage. The plain TESTs named ValidImage further
// down form a suite of their own and do not use this class.
class ValidImage : public testing::TestWithParam<ValidCase> {};

TEST_P(ValidImage, LoadsSizeDepthPixelsAndTotal) {
    const ValidCase& c = GetParam();
    Loaded l;
    load_into(l, write_temp(std::string(c.name) + "." + c.suffix, c.bytes));
    // Must stop the test here: after a failed load there are no pixels to compare.
    ASSERT_EQ("", l.error);
    EXPECT_EQ(c.total, l.total);
    EXPECT_EQ(static_cast<float>(c.width), l.surface.width);
    EXPECT_EQ(static_cast<float>(c.height), l.surface.height);
    EXPECT_EQ(c.bpp, l.surface.bpp);
    // The loader locks the surface while it fills it, so a finished load has to hand it back
    // unlocked.
    EXPECT_EQ(0u, l.surface.lock_flags);
    // The expectation is top row first in red, green, blue, alpha order whatever the file's
    // layout, so one comparison covers both the row order and the channel exchange.
    Bytes want = kvtest::expected_pixels(c.width, c.height, c.bpp);
    ASSERT_NE(nullptr, l.surface.pixels);
    Bytes got(l.surface.pixels, l.surface.pixels + want.size());
    EXPECT_EQ(want, got);
}

INSTANTIATE_TEST_SUITE_P(Files, ValidImage, testing::ValuesIn(valid_cases()),
                         [](const testing::TestParamInfo<ValidCase>& p) { return std::string(p.param.name); });

// Hand-written pixel values for the layouts the table builds from a pattern,
// so a mistake shared by the builder and the loader cannot hide.
TEST(ValidImage, TwoByTwoFilesHoldTheirTopRowFirstInRedGreenBlue) {
    // BMP: bottom row first, blue-green-red, rows padded to 8 bytes.
    Bytes b = make_bmp(bmp(2, 2, 24));
    Bytes rows = {3, 2, 1, 6, 5, 4, 0, 0,      // bottom row: (1,2,3) (4,5,6)
                  9, 8, 7, 12, 11, 10, 0, 0};  // top row: (7,8,9) (10,11,12)
    // The rows make up the last 16 bytes of the file, so the generated pixels are overwritten in
    // place while the header stays valid.
    std::copy(rows.begin(), rows.end(), b.begin() + static_cast<long>(b.size() - rows.size()));
    Loaded l;
    load_into(l, write_temp("hand.bmp", b));
    ASSERT_EQ("", l.error);
    EXPECT_EQ(Bytes({7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}), Bytes(l.surface.pixels, l.surface.pixels + 12));
    // The log counts 54 header bytes and 12 pixel bytes, leaving out the 4 bytes of padding. The
    // newline is expected too, since only the front of the message is stripped.
    expect_message("bitmap", "bitmap_load: loaded 66 bytes\n", l.log);

    // TGA, bottom row first: the surface holds the file's second row first.
    Bytes t = make_tga(tga(2, 2, 24, 0));
    Bytes px = {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10};
    // Without an ID field or a colour map the pixels begin straight after the 18-byte header.
    std::copy(px.begin(), px.end(), t.begin() + 18);
    Loaded m;
    load_into(m, write_temp("hand.tga", t));
    EXPECT_EQ(Bytes({7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}), Bytes(m.surface.pixels, m.surface.pixels + 12));
    EXPECT_EQ(30u, m.total);
}

TEST(ValidImage, TargaLogsTheFixupLineBeforeTheLoadLine) {
    Loaded l;
    load_into(l, write_temp("log.tga", make_tga(tga(2, 2, 24, 0))));
    ASSERT_EQ("", l.error);
    // Splits after the first newline so that each half can lose its own "targa(...)" prefix; the
    // exact comparisons below then also prove the order of the two and that nothing follows.
    size_t split = l.log.find('\n');
    ASSERT_NE(std::string::npos, split) << l.log;
    std::string first = l.log.substr(0, split + 1), second = l.log.substr(split + 1);
    ASSERT_TRUE(strip_prefix("targa", first)) << l.log;
    ASSERT_TRUE(strip_prefix("targa", second)) << l.log;
    char data[16];
    // The loader prints the address as its low 32 bits in eight hex digits, so the same cast is
    // needed here on a 64-bit build. It also shows that the block that was fixed up is the one
    // left in the surface.
    snprintf(data, sizeof data, "%08x", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(l.surface.pixels)));
    EXPECT_EQ(std::string("_fixup_targa_data: data: ") + data +
                  ", width: 2, height: 2, stride: 3, flipY: 1, scanlinesz: 6\n",
              first);
    EXPECT_EQ("targa_load: width: 2, height: 2, bpp: 3\n", second);

    Loaded top;
    // A single top-first row checks the other branch: no flip, and 5 pixels * 4 bytes = 20 for the
    // row.
    load_into(top, write_temp("log_top.tga", make_tga(tga(5, 1, 32, 0x20))));
    EXPECT_NE(std::string::npos, top.log.find("stride: 4, flipY: 0, scanlinesz: 20\n")) << top.log;
}

TEST(ValidImage, ZeroWidthBitmapGetsItsSizeAndNoPixels) {
    // Zero in either dimension gives a bare 54-byte file, since make_bmp then writes neither
    // pixels nor padding. For a bitmap this is a successful load; the TGA loader rejects the same
    // sizes, as the rejection table shows.
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{0, 5}, {5, 0}}) {
        Loaded l;
        l.surface.pixels = static_cast<uint8_t*>(malloc(16));  // the earlier image goes
        load_into(l, write_temp("zero.bmp", make_bmp(bmp(w, h, 24))));
        ASSERT_EQ("", l.error);
        EXPECT_EQ(54u, l.total);
        EXPECT_EQ(nullptr, l.surface.pixels);
        EXPECT_EQ(static_cast<float>(w), l.surface.width);
        EXPECT_EQ(static_cast<float>(h), l.surface.height);
        EXPECT_EQ(3u, l.surface.bpp);
        expect_message("bitmap", "bitmap_load: loaded 54 bytes\n", l.log);
    }
}

// Every TGA pixel depth: depth / 8 bytes per pixel, the rest dropped; below
// 8 bits there is no pixel block to fill.
TEST(ValidImage, EveryTargaDepth) {
    // Covers each value the one-byte depth field can hold.
    for (uint32_t depth = 0; depth < 256; ++depth) {
        SCOPED_TRACE(depth);
        Loaded l;
        load_into(l, write_temp("depth.tga", make_tga(tga(2, 3, depth, 0))));
        // Leftover bits are dropped: depth 15 gives 1 byte per pixel and depth 31 gives 3. Depths
        // 0 to 7 give 0, so the request is for 0 bytes and the load is refused.
        uint32_t bpp = depth >> 3;
        if (bpp == 0) {
            expect_message("targa", "targa_load: could not allocate pixel data [0 bytes]", l.error);
            continue;
        }
        ASSERT_EQ("", l.error);
        EXPECT_EQ(bpp, l.surface.bpp);
        EXPECT_EQ(18 + 6 * bpp, l.total);
        // Strides above 4 are left as stored: bottom row first.
        Bytes want = kvtest::expected_pixels(2, 3, bpp);
        // For depth 40 a pixel has 5 bytes and a row 10. The file is bottom-up and is not turned,
        // so row r of the surface must equal row 2 - r of the pattern. No channels are exchanged
        // either, as put_pixel stores such pixels in pattern order.
        if (bpp > 4) {
            size_t row = 2 * bpp;
            Bytes flipped(want.size());
            for (size_t r = 0; r < 3; ++r) std::copy_n(want.begin() + static_cast<long>((2 - r) * row), row,
                                                     flipped.begin() + static_cast<long>(r * row));
            want = flipped;
        }
        EXPECT_EQ(want, Bytes(l.surface.pixels, l.surface.pixels + want.size()));
    }
}

// ----------------------------------------------------------------- rejections

struct RejectCase {
    const char* name;
    std::string suffix;
    Bytes bytes;
    // The module that raises the message, which need not be the loader: size limits come from
    // "surface" and seek failures from "file".
    std::string module;
    std::string message;
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

// Starts from a valid 2x2 file, so the edit is the only reason for a rejection. The parameter is a
// plain function pointer, hence the lambdas passed in cannot capture anything.
Bytes bmp_with(void (*edit)(BmpSpec&)) {
    BmpSpec s = bmp(2, 2, 24);
    edit(s);
    return make_bmp(s);
}

Bytes tga_with(void (*edit)(TgaSpec&)) {
    TgaSpec s = tga(2, 2, 24, 0);
    edit(s);
    return make_tga(s);
}

Bytes truncated(Bytes b, size_t n) {
    // The argument is a copy, so the caller's bytes stay whole. n has to lie below the size, since
    // resize would otherwise append zeros instead of cutting.
    b.resize(n);
    return b;
}

std::vector<RejectCase> reject_cases() {
    const std::string bl = "bitmap_load: ";
    const std::string tl = "targa_load: ";
    // Products that wrap are chosen to look small: 0x55555556 * 3 is 4294967298, which is 2 in 32
    // bits, and the bmp_huge_width product does not fit in 64 bits either. These rows set pixels
    // to false, or the builder would try to generate all that data. The short files rely on field
    // positions: 28 bytes keep the planes at 26 but lose the depth at 28, and 13 bytes of a TGA
    // keep the low byte of the width but no height.
    std::vector<RejectCase> c = {
        {"bmp_sig_BA", "bmp", bmp_with([](BmpSpec& s) { s.signature[1] = 'A'; }), "bitmap", bl + "invalid file header type"},
        {"bmp_sig_XM", "bmp", bmp_with([](BmpSpec& s) { s.signature[0] = 'X'; }), "bitmap", bl + "invalid file header type"},
        {"bmp_info12", "bmp", bmp_with([](BmpSpec& s) { s.info_size = 12; }), "bitmap", bl + "invalid header.info.size 12 != 40"},
        {"bmp_info124", "bmp", bmp_with([](BmpSpec& s) { s.info_size = 124; }), "bitmap", bl + "invalid header.info.size 124 != 40"},
        {"bmp_planes0", "bmp", bmp_with([](BmpSpec& s) { s.planes = 0; }), "bitmap", bl + "unhandled bitmap planes: 0"},
        {"bmp_planes2", "bmp", bmp_with([](BmpSpec& s) { s.planes = 2; }), "bitmap", bl + "unhandled bitmap planes: 2"},
        {"bmp_rle", "bmp", bmp_with([](BmpSpec& s) { s.compression = 1; }), "bitmap", bl + "unhandled compression setting: 1"},
        {"bmp_depth32", "bmp", bmp_with([](BmpSpec& s) { s.bits = 32; }), "bitmap", bl + "unhandled bit depth setting: 32"},
        // Several faults: the first in checking order is reported.
        {"bmp_first_fault", "bmp", bmp_with([](BmpSpec& s) { s.planes = 3; s.bits = 16; s.compression = 2; }), "bitmap",
         bl + "unhandled bitmap planes: 3"},
        // Sizes beyond the surface limit, including products that wrap 32 bits
        // and a negative (top-down) height read as unsigned.
        {"bmp_wraps_32_bits", "bmp", bmp_with([](BmpSpec& s) { s.width = 65536; s.height = 65536; s.bits = 8; s.pixels = false; }),
         "surface", "Max surface size: 268435456 bytes exceeded (requested: 4294967296)"},
        {"bmp_wraps_24bit", "bmp", bmp_with([](BmpSpec& s) { s.width = 0x55555556; s.height = 1; s.pixels = false; }),
         "surface", "Max surface size: 268435456 bytes exceeded (requested: 4294967298)"},
        {"bmp_negative_height", "bmp", bmp_with([](BmpSpec& s) { s.height = static_cast<uint32_t>(-2); s.pixels = false; }),
         "surface", "Max surface size: 268435456 bytes exceeded (requested: 25769803764)"},
        {"bmp_huge_width", "bmp", bmp_with([](BmpSpec& s) { s.width = 0xFFFFFFFFu; s.height = 0xFFFFFFFFu; s.pixels = false; }),
         "surface", "Max surface size: 268435456 bytes exceeded (requested: 55340232195358851075)"},
        {"bmp_offset_2GiB", "bmp", bmp_with([](BmpSpec& s) { s.offset = 0x80000000ll; }), "file",
         "file_seek: failed: (22) Invalid argument"},
        {"bmp_offset_4GiB", "bmp", bmp_with([](BmpSpec& s) { s.offset = 0xFFFFFFFFll; }), "file",
         "file_seek: failed: (22) Invalid argument"},
        // Broken files that must fail cleanly.
        {"bmp_one_byte", "bmp", {'B'}, "bitmap", bl + "invalid file header type"},
        // The unread rest of the header reads as zeros: planes 0.
        {"bmp_short_header", "bmp", truncated(make_bmp(bmp(2, 2, 24)), 20), "bitmap", bl + "unhandled bitmap planes: 0"},
        {"bmp_cut_before_depth", "bmp", truncated(make_bmp(bmp(2, 2, 24)), 28), "bitmap", bl + "unhandled bit depth setting: 0"},

        {"tga_type0", "tga", tga_with([](TgaSpec& s) { s.image_type = 0; }), "targa", tl + "format header is incorrect"},
        {"tga_type1", "tga", tga_with([](TgaSpec& s) { s.image_type = 1; }), "targa", tl + "format header is incorrect"},
        {"tga_type3", "tga", tga_with([](TgaSpec& s) { s.image_type = 3; }), "targa", tl + "format header is incorrect"},
        {"tga_type9", "tga", tga_with([](TgaSpec& s) { s.image_type = 9; }), "targa", tl + "format header is incorrect"},
        {"tga_type10", "tga", tga_with([](TgaSpec& s) { s.image_type = 10; }), "targa", tl + "format header is incorrect"},
        {"tga_type11", "tga", tga_with([](TgaSpec& s) { s.image_type = 11; }), "targa", tl + "format header is incorrect"},
        {"tga_width0", "tga", tga_with([](TgaSpec& s) { s.width = 0; s.height = 5; }), "targa",
         tl + "inconsistent width or height for image (0, 5)"},
        {"tga_height0", "tga", tga_with([](TgaSpec& s) { s.width = 7; s.height = 0; }), "targa",
         tl + "inconsistent width or height for image (7, 0)"},
        {"tga_depth4", "tga", tga_with([](TgaSpec& s) { s.depth = 4; }), "targa", tl + "could not allocate pixel data [0 bytes]"},
        {"tga_too_large", "tga", tga_with([](TgaSpec& s) { s.width = 65535; s.height = 65535; s.depth = 32; s.pixels = false; }),
         "surface", "Max surface size: 268435456 bytes exceeded (requested: 17179344900)"},
        {"tga_short_header", "tga", truncated(make_tga(tga(2, 2, 24, 0)), 13), "targa",
         tl + "inconsistent width or height for image (2, 0)"},
    };
    return c;
}

class RejectedImage : public testing::TestWithParam<RejectCase> {};

TEST_P(RejectedImage, RaisesItsMessageAndLeavesAnEarlierImage) {
    const RejectCase& c = GetParam();
    Loaded l;
    // Rejections before the allocation leave the surface as it was.
    uint8_t* earlier = static_cast<uint8_t*>(malloc(12));
    // The planted image is 2 * 2 * 3 = 12 bytes, matching the malloc. The Loaded now owns it, and
    // frees it unless the load replaces it.
    l.surface = Surface{earlier, 2.0f, 2.0f, 3, 0};
    load_into(l, write_temp(std::string(c.name) + "." + c.suffix, c.bytes));
    expect_message(c.module, c.message, l.error);
    // Holds for each rejection, late ones included: a loader that raised with the surface still
    // locked would make the next load into it fail.
    EXPECT_EQ(0u, l.surface.lock_flags);
    // A failed seek and a zero-byte pixel block are the two rejections where the surface may
    // already have been given a new block, so the earlier pointer cannot be expected to survive
    // them.
    if (c.message.find("file_seek") == std::string::npos && c.message.find("allocate") == std::string::npos) {
        EXPECT_EQ(earlier, l.surface.pixels);
        EXPECT_EQ(2.0f, l.surface.width);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, RejectedImage, testing::ValuesIn(reject_cases()),
                         [](const testing::TestParamInfo<RejectCase>& p) { return std::string(p.param.name); });

TEST(RejectedImage, EveryBitmapDepthButEightAndTwentyFour) {
    // Covers the depths between the two accepted ones as well. Below 8 bits make_bmp computes 0
    // bytes per pixel and writes only padding-free empty rows, which is enough because the depth
    // is refused from the header.
    for (uint32_t bits = 0; bits <= 64; ++bits) {
        SCOPED_TRACE(bits);
        Loaded l;
        load_into(l, write_temp("bits.bmp", make_bmp(bmp(2, 2, bits))));
        if (bits == 8 || bits == 24) {
            EXPECT_EQ("", l.error);
            EXPECT_EQ(bits / 8, l.surface.bpp);
        } else {
            expect_message("bitmap", "bitmap_load: unhandled bit depth setting: " + std::to_string(bits), l.error);
        }
    }
}

// --------------------------------------------------------------- broken files

// Files whose pixels are missing in part: the load succeeds, counts the row
// bytes that were there, and every pixel the file does not contain is zero.
struct TruncatedCase {
    const char* name;
    std::string suffix;
    Bytes full;
    size_t keep;  // bytes of the file kept
    uint32_t width, height, bpp;
    // Counts header and pixel bytes present in the shortened file, without any padding that
    // survived the cut.
    uint32_t total;
    // Tells in which order the file stores its rows, needed to work out which surface rows the
    // missing tail belongs to.
    bool bottom_up;
};

void PrintTo(const TruncatedCase& c, std::ostream* os) { *os << c.name; }

// Compares each pixel of a loaded surface with the pattern when the file held
// all of its bytes, and with zero when it held none of them.
void expect_present_or_zero(const Surface& s, uint32_t width, uint32_t height, uint32_t bpp, size_t stride,
                            size_t stream_bytes, bool bottom_up) {
    // stride is the length of a row in the file with its padding, and stream_bytes is how much of
    // the pixel area the file still has. Offsets below are relative to the start of that area.
    Bytes want = kvtest::expected_pixels(width, height, bpp);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Maps the surface row back to its place in the file: with 4 rows stored bottom-up,
            // surface row 0 is file row 3, the first to be lost in a cut.
            size_t file_row = bottom_up ? height - 1 - y : y;
            size_t start = file_row * stride + static_cast<size_t>(x) * bpp;
            // The surface has no padding, so its index uses width * bpp where the file position
            // uses stride.
            size_t at = (static_cast<size_t>(y) * width + x) * bpp;
            for (uint32_t k = 0; k < bpp; ++k) {
                // With 12-byte rows and 20 bytes present, the pixel at 15 is complete, the one at
                // 21 is absent, and the one at 18 is cut. A cut pixel matches neither branch and
                // is left to the tests that look at its single bytes.
                if (start + bpp <= stream_bytes) {
                    ASSERT_EQ(want[at + k], s.pixels[at + k]) << "pixel " << x << "," << y;
                } else if (start >= stream_bytes) {
                    ASSERT_EQ(0, s.pixels[at + k]) << "pixel " << x << "," << y;
                }
            }
        }
    }
}

std::vector<TruncatedCase> truncated_cases() {
    Bytes bmp_padded = make_bmp(bmp(2, 4, 24));  // rows of 6 + 2 padding
    Bytes bmp_flat = make_bmp(bmp(4, 4, 24));    // rows of 12, no padding
    Bytes bmp_index = make_bmp(bmp(3, 3, 8));    // rows of 3 + 1 padding, after a palette
    Bytes tga_up = make_tga(tga(3, 4, 24, 0));
    Bytes tga_down = make_tga(tga(3, 4, 32, 0x20));
    // Each keep value is the pixel start plus what remains of the rows. bmp_padded_mid_row keeps a
    // full row of 6 + 2 and 4 bytes of the next, so it counts 6 + 4. bmp_padded_in_padding ends
    // one byte into the padding and counts 6. bmp8_half keeps 3 + 1 and 2 more bytes, counting 5,
    // with the palette before them left out.
    return {
        {"bmp_padded_two_rows", "bmp", bmp_padded, 54 + 16, 2, 4, 3, 54 + 12, true},
        {"bmp_padded_mid_row", "bmp", bmp_padded, 54 + 8 + 4, 2, 4, 3, 54 + 6 + 4, true},
        {"bmp_padded_in_padding", "bmp", bmp_padded, 54 + 7, 2, 4, 3, 54 + 6, true},
        {"bmp_flat_one_row", "bmp", bmp_flat, 54 + 12, 4, 4, 3, 54 + 12, true},
        {"bmp_flat_mid_pixel", "bmp", bmp_flat, 54 + 20, 4, 4, 3, 54 + 20, true},
        {"bmp_flat_header_only", "bmp", bmp_flat, 54, 4, 4, 3, 54, true},
        {"bmp8_half", "bmp", bmp_index, 54 + 1024 + 6, 3, 3, 1, 54 + 5, true},
        {"tga_bottom_up_half", "tga", tga_up, 18 + 18, 3, 4, 3, 18 + 18, true},
        {"tga_bottom_up_mid_pixel", "tga", tga_up, 18 + 14, 3, 4, 3, 18 + 14, true},
        {"tga_top_down_half", "tga", tga_down, 18 + 24, 3, 4, 4, 18 + 24, false},
        {"tga_header_only", "tga", tga_up, 18, 3, 4, 3, 18, true},
    };
}

class TruncatedImage : public testing::TestWithParam<TruncatedCase> {};

TEST_P(TruncatedImage, MissingPixelsAreZero) {
    const TruncatedCase& c = GetParam();
    Bytes bytes = c.full;
    bytes.resize(c.keep);
    Loaded l;
    load_into(l, write_temp(std::string(c.name) + "." + c.suffix, bytes));
    ASSERT_EQ("", l.error);
    EXPECT_EQ(c.total, l.total);
    size_t row = static_cast<size_t>(c.width) * c.bpp;
    bool is_bmp = c.suffix == "bmp";
    // Rounds a bitmap row up to a multiple of four: 6 becomes 9 / 4 * 4 = 8, and 12 stays 12.
    size_t stride = is_bmp ? (row + 3) / 4 * 4 : row;
    // Measured from the uncut file, so a palette is covered without naming its size: the 8-bit 3x3
    // file has 1090 bytes, less 3 * 4 gives 1078. The TGA rows of the table have neither ID nor
    // map, so 18 is right for them.
    size_t pixels_at = is_bmp ? c.full.size() - stride * c.height : 18;
    // Both values are unsigned, so a cut ahead of the pixels must give 0 and not a huge wrapped
    // difference.
    size_t stream = c.keep > pixels_at ? c.keep - pixels_at : 0;
    expect_present_or_zero(l.surface, c.width, c.height, c.bpp, stride, stream, c.bottom_up);
}

INSTANTIATE_TEST_SUITE_P(Files, TruncatedImage, testing::ValuesIn(truncated_cases()),
                         [](const testing::TestParamInfo<TruncatedCase>& p) { return std::string(p.param.name); });

TEST(TruncatedImage, PixelCutInsideKeepsItsBytesInPlace) {
    // The file ends after blue and green of a pixel: red is missing, so the
    // surface holds 0, green, blue for it.
    Bytes b = make_bmp(bmp(4, 1, 24));
    // Five bytes are the whole first pixel plus blue and green of the second, which lands at
    // surface bytes 3 to 5.
    b.resize(54 + 5);
    Loaded l;
    load_into(l, write_temp("cut.bmp", b));
    ASSERT_EQ("", l.error);
    EXPECT_EQ(59u, l.total);
    EXPECT_EQ(Bytes({0, kvtest::pattern(1, 0, 1), kvtest::pattern(1, 0, 2)}),
              Bytes(l.surface.pixels + 3, l.surface.pixels + 6));
}

TEST(TruncatedImage, TargaIdFieldPastTheEnd) {
    TgaSpec s = tga(2, 2, 32, 0);
    s.id_length = 200;
    Bytes b = make_tga(s);
    // Only 10 of the 200 ID bytes are left. They still count, giving 18 + 10 = 28, and the load
    // succeeds with all 2 * 2 * 4 pixel bytes zero.
    b.resize(18 + 10);
    Loaded l;
    load_into(l, write_temp("idpast.tga", b));
    ASSERT_EQ("", l.error);
    EXPECT_EQ(28u, l.total);
    EXPECT_EQ(Bytes(16, 0), Bytes(l.surface.pixels, l.surface.pixels + 16));
}

TEST(TruncatedImage, ColourMapPastTheEnd) {
    TgaSpec s = tga(2, 2, 24, 0);
    s.colour_map_type = 1;
    s.map_length = 65535;
    // (255 + 7) / 8 = 32, so the map claims 65535 * 32 = 2097120 bytes, of which the file keeps
    // 40. None of them may be counted or end up as pixels.
    s.map_entry_bits = 255;  // 32 bytes an entry: the skip runs far past the end
    Bytes b = make_tga(s);
    b.resize(18 + 40);
    Loaded l;
    load_into(l, write_temp("mappast.tga", b));
    ASSERT_EQ("", l.error);
    EXPECT_EQ(18u, l.total);
    EXPECT_EQ(Bytes(12, 0), Bytes(l.surface.pixels, l.surface.pixels + 12));
}

// Rows longer than the read buffer take their own path: one read per row
// straight into place.
TEST(TruncatedImage, RowsLongerThanTheReadBuffer) {
    uint32_t w = 400001;  // 1.2 MB a row, padded by 1 byte
    Bytes b = make_bmp(bmp(w, 2, 24));
    // The top row is stored last, so it takes the cut: 1 byte of padding, 3 of the last pixel and
    // the red of the one before it. That makes 4 pixel bytes missing from the total.
    b.resize(b.size() - 5);  // the top row loses its padding, its last pixel and a byte
    Loaded l;
    load_into(l, write_temp("wide.bmp", b));
    ASSERT_EQ("", l.error);
    EXPECT_EQ(54u + w * 3 * 2 - 4, l.total);
    size_t row = static_cast<size_t>(w) * 3;
    expect_present_or_zero(l.surface, w, 2, 3, row + 1, b.size() - 54, true);
    // The pixel next to last in the top row keeps blue and green and has 0 for its lost red, the
    // same rule as for short rows.
    EXPECT_EQ(Bytes({0, kvtest::pattern(w - 2, 0, 1), kvtest::pattern(w - 2, 0, 2)}),
              Bytes(l.surface.pixels + row - 6, l.surface.pixels + row - 3));
}

// -------------------------------------------------------- dispatch by suffix

TEST(SurfaceLoad, ChoosesTheLoaderBySuffix) {
    Bytes t = make_tga(tga(2, 2, 24, 0));
    Bytes b = make_bmp(bmp(2, 2, 24));
    // A null outcome means that no loader takes the file. "walktga" shows that no dot is needed,
    // "walk.TGA" that case matters, and "ga" that a name shorter than the suffix is handled.
    struct Row {
        const char* name;
        const Bytes* content;
        const char* outcome;  // "targa", "bitmap" or the rejection text
    };
    const Row rows[] = {
        {"walk.tga", &t, "targa"},
        {"walk.bmp", &b, "bitmap"},
        {"walktga", &t, "targa"},
        {"a.tga.bmp", &b, "bitmap"},
        // A TGA named .bmp goes to the BMP loader, which refuses it.
        {"mislabelled.bmp", &t, "bitmap_load: invalid file header type"},
        {"walk.TGA", &t, nullptr},
        // A bitmap is known by its first bytes, whatever its name.
        {"walk.png", &b, "bitmap"},
        {"ga", &t, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string path = write_temp(r.name, *r.content);
        Loaded l;
        load_into(l, path);
        if (r.outcome == nullptr) {
            expect_message("surface", "sfc_load: don't know how to deal with file: " + path, l.error);
            // An empty log shows that no loader got as far as reporting a load before the file was
            // refused.
            EXPECT_EQ("", l.log);
        } else if (std::string(r.outcome) == "targa" || std::string(r.outcome) == "bitmap") {
            EXPECT_EQ("", l.error);
            // A loader is recognised by its module prefix in the log, for instance "targa(",
            // because the surface does not record which one filled it.
            EXPECT_NE(std::string::npos, l.log.find(std::string(r.outcome) + "(")) << l.log;
        } else {
            expect_message("bitmap", r.outcome, l.error);
        }
    }
    // The file is opened first: a missing file says so whatever its suffix.
    for (const char* name : {"/absent.png", "/absent.bmp", "/absent.xyz"}) {
        Loaded missing;
        load_into(missing, temp_dir() + name);
        expect_message("file", std::string("file_open: couldn't open file: ") + temp_dir() + name, missing.error);
    }
}

// A file is opened and read before any loader is chosen, so each problem is
// named as itself whatever the file is called.
TEST(SurfaceLoad, MissingUnreadableEmptyAndUnknownFilesEachSayWhatIsWrong) {
    // Does not start with "BM", so the content check cannot claim it and the suffix alone decides
    // who judges it.
    Bytes some = {'h', 'e', 'l', 'l', 'o', '\n'};
    std::string loop = temp_dir() + "/loop";
    (void)unlink(loop.c_str());
    // A link that points to itself exists but cannot be followed, so opening it fails for root
    // too, unlike the permission case below. A link left from an earlier run would make symlink
    // fail, hence the unlink before it.
    ASSERT_EQ(0, symlink(loop.c_str(), loop.c_str()));
    for (const char* suffix : {".png", ".jpg", ".bmp", ".tga", ".xyz", ""}) {
        SCOPED_TRACE(suffix);
        std::string missing = temp_dir() + "/absent" + suffix;
        std::string empty = write_temp(std::string("empty") + suffix, Bytes{});
        std::string unknown = write_temp(std::string("text") + suffix, some);
        Loaded a, b, c;
        load_into(a, missing);
        expect_message("file", "file_open: couldn't open file: " + missing, a.error);
        load_into(b, empty);
        expect_message("file", "file_read: the file is empty: " + empty, b.error);
        load_into(c, unknown);
        std::string s(suffix);
        // The suffix picks the loader for content nobody recognises: .bmp and .tga get their
        // loader's own complaint, the others the general one. For .tga only the module is checked.
        if (s == ".bmp")
            expect_message("bitmap", "bitmap_load: invalid file header type", c.error);
        else if (s == ".tga")
            EXPECT_EQ(0u, c.error.find("targa(")) << c.error;
        else
            expect_message("surface", "sfc_load: don't know how to deal with file: " + unknown, c.error);
        EXPECT_EQ(nullptr, a.surface.pixels);
        EXPECT_EQ(nullptr, b.surface.pixels);
    }
    // A path that exists but cannot be opened names the reason.
    Loaded l;
    load_into(l, loop);
    expect_message("file", "file_open: couldn't open file: " + loop + " (Too many levels of symbolic links)", l.error);
    (void)unlink(loop.c_str());
    // Root may read files regardless of their mode bits, so the open would succeed and the check
    // would fail.
    if (geteuid() != 0) {
        std::string locked = write_temp("locked.png", some);
        ASSERT_EQ(0, chmod(locked.c_str(), 0));
        Loaded p;
        load_into(p, locked);
        expect_message("file", "file_open: couldn't open file: " + locked + " (Permission denied)", p.error);
    }
}

TEST(SurfaceLoad, HasExtensionMatchesBytesAtTheEnd) {
    EXPECT_TRUE(has_extension("walk.tga", "tga"));
    EXPECT_TRUE(has_extension("walktga", "tga"));
    EXPECT_TRUE(has_extension("tga", "tga"));
    // An empty suffix matches any name, since zero bytes at the end always agree.
    EXPECT_TRUE(has_extension("x", ""));
    EXPECT_FALSE(has_extension("ga", "tga"));
    EXPECT_FALSE(has_extension("walk.TGA", "tga"));
    EXPECT_FALSE(has_extension("walk.tga ", "tga"));
    EXPECT_FALSE(has_extension("a.tga.bmp", "tga"));
}

TEST(SurfaceLoad, ErrorsAndStreamsClosedOnEveryPath) {
    Surface s{};
    try {
        sfc_load(nullptr, "x.bmp");
        // Reached only if the call returns, which would mean that the missing argument went
        // unnoticed.
        ADD_FAILURE();
    } catch (const KvError& e) {
        expect_message("surface", "sfc_load: invalid arguments", e.text);
    }
    try {
        sfc_load(&s, nullptr);
        ADD_FAILURE();
    } catch (const KvError& e) {
        expect_message("surface", "sfc_load: invalid arguments", e.text);
    }
    Loaded missing;
    std::string path = temp_dir() + "/no/such/walk.bmp";
    load_into(missing, path);
    expect_message("file", "file_open: couldn't open file: " + path, missing.error);

    // Failing and succeeding loads alike leave no stream open.
    std::string bad = write_temp("leak.bmp", bmp_with([](BmpSpec& x) { x.planes = 9; }));
    std::string seek = write_temp("leak2.bmp", bmp_with([](BmpSpec& x) { x.offset = 0x90000000ll; }));
    std::string good = write_temp("leak.tga", make_tga(tga(2, 2, 24, 0)));
    // Taken after the files are written, so only the loads can change the count. A single
    // descriptor lost per load would add up over the 64 rounds.
    int before = open_descriptors();
    for (int i = 0; i < 64; ++i) {
        Loaded a, b2, c;
        load_into(a, bad);
        load_into(b2, seek);
        load_into(c, good);
        ASSERT_NE("", a.error);
        ASSERT_NE("", b2.error);
        ASSERT_EQ("", c.error);
    }
    EXPECT_EQ(before, open_descriptors());

    // A second image in the same surface replaces the first (ASan's leak
    // check sees a block that was not freed).
    Loaded twice;
    load_into(twice, good);
    // Reuses the same Loaded on purpose. The new total is 54 + 4 * 4 * 3 = 102.
    load_into(twice, write_temp("second.bmp", make_bmp(bmp(4, 4, 24))));
    EXPECT_EQ(4.0f, twice.surface.width);
    EXPECT_EQ(102u, twice.total);
}

TEST(SurfaceLoad, LockedSurfaceIsRefused) {
    Loaded l;
    // Setting the flag by hand has the effect of a lock still held. Each loader needs its own
    // check, as both reach the surface by themselves.
    l.surface.lock_flags = SFC_LOCKED;
    load_into(l, write_temp("locked.tga", make_tga(tga(2, 2, 24, 0))));
    expect_message("surface", "Surface was already locked", l.error);
    Loaded b;
    b.surface.lock_flags = SFC_LOCKED;
    load_into(b, write_temp("locked.bmp", make_bmp(bmp(2, 2, 24))));
    expect_message("surface", "Surface was already locked", b.error);
}

// ------------------------------------------------------------------- surfaces

TEST(Surface, AllocLimitAndSizeError) {
    Surface s{};
    // 16384 * 16384 is 268435456, so the limit itself is allowed; one row more in the table below
    // is refused. This Surface has no owner object, so the test frees the pixels itself.
    EXPECT_EQ(268435456u, sfc_alloc(&s, 16384, 16384, 1));
    EXPECT_NE(nullptr, s.pixels);
    EXPECT_EQ(16384.0f, s.width);
    struct Row {
        uint32_t w, h, bpp;
        const char* requested;
    };
    const Row too_large[] = {
        {16384, 16385, 1, "268451840"},
        {65536, 65536, 1, "4294967296"},
        {4294967295u, 4294967295u, 4294967295u, "79228162458924105385300197375"},
    };
    for (const Row& r : too_large) {
        try {
            sfc_alloc(&s, r.w, r.h, r.bpp);
            ADD_FAILURE() << r.requested;
        } catch (const KvError& e) {
            EXPECT_EQ(KV_ERR_RUNTIME, e.cls);
            expect_message("surface",
                           std::string("Max surface size: 268435456 bytes exceeded (requested: ") + r.requested + ")",
                           e.text);
        }
        // The surface is unchanged by a refused size.
        EXPECT_EQ(16384.0f, s.height);
        EXPECT_NE(nullptr, s.pixels);
    }
    // A smaller request replaces the large block and the fields with it. The zero-sized request
    // after it returns 0 and leaves a null pointer, which the closing free accepts.
    EXPECT_EQ(24u, sfc_alloc(&s, 2, 4, 3));
    EXPECT_EQ(3u, s.bpp);
    EXPECT_EQ(4.0f, s.height);
    EXPECT_EQ(0u, sfc_alloc(&s, 0, 4, 3));
    EXPECT_EQ(nullptr, s.pixels);
    EXPECT_EQ(0.0f, s.width);
    free(s.pixels);
}

TEST(Surface, LockTwiceRaisesUnlockIsIdempotent) {
    Surface s{};
    sfc_alloc(&s, 1, 1, 4);
    // The lock hands out the pixel pointer itself, and the refused second lock must not disturb
    // the first. Two unlocks in a row leave the flag at zero, and the surface can be locked again.
    EXPECT_EQ(s.pixels, sfc_lock(&s));
    try {
        sfc_lock(&s);
        ADD_FAILURE();
    } catch (const KvError& e) {
        expect_message("surface", "Surface was already locked", e.text);
    }
    sfc_unlock(&s);
    sfc_unlock(&s);
    EXPECT_EQ(0u, s.lock_flags);
    EXPECT_EQ(s.pixels, sfc_lock(&s));
    sfc_unlock(&s);
    free(s.pixels);
}

TEST(Surface, RowHelpersKeepEveryByte) {
    // Pixel counts around the four-at-a-time step, in place and copied.
    for (uint32_t bpp : {3u, 4u}) {
        // 0 to 12 pixels give zero to three full steps of four, with each possible remainder.
        for (size_t n = 0; n < 13; ++n) {
            Bytes src(n * bpp);
            for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 11 + 5);
            Bytes want = src;
            // The reference exchanges bytes 0 and 2 of a pixel one at a time; byte 1, and byte 3
            // when there is one, keep their place.
            for (size_t p = 0; p < n; ++p) std::swap(want[p * bpp], want[p * bpp + 2]);
            Bytes out(src.size());
            sfc_swap_rb(out.data(), src.data(), n, bpp);
            EXPECT_EQ(want, out) << bpp << " " << n;
            // Source and destination may be the same buffer, so a step must read its bytes before
            // writing over them.
            sfc_swap_rb(src.data(), src.data(), n, bpp);
            EXPECT_EQ(want, src) << bpp << " " << n;
        }
    }
    // Rows longer than the exchange buffer, odd and even row counts.
    for (uint64_t rows : {1u, 2u, 5u}) {
        size_t row = 5000 * 3;
        Bytes data(row * rows);
        // i * 7 alone repeats every 256 bytes. The slowly growing second term tells distant blocks
        // apart, so a block copied to the wrong place shows up.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 4093);
        Bytes want(data.size());
        for (uint64_t r = 0; r < rows; ++r)
            std::copy_n(data.begin() + static_cast<long>(r * row), row,
                        want.begin() + static_cast<long>((rows - 1 - r) * row));
        Bytes swapped = want;
        for (size_t p = 0; p < swapped.size(); p += 3) std::swap(swapped[p], swapped[p + 2]);
        Bytes a = data;
        sfc_flip_rows(a.data(), row, rows, 0);
        EXPECT_EQ(want, a);
        Bytes b = data;
        // The last argument is the pixel size for exchanging red and blue on the way, and 0 turns
        // that off. With one row nothing moves, but the exchange must still be done.
        sfc_flip_rows(b.data(), row, rows, 3);
        EXPECT_EQ(swapped, b);
    }
}

TEST(Targa, FixupTurnsRowsOnlyForSmallStrides) {
    // Three rows of two 2-byte pixels: first and last exchange, middle stays.
    Bytes rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Bytes data = rows;
    testing::internal::CaptureStdout();
    _fixup_targa_data(data.data(), 2, 3, 2, 1);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Bytes({9, 10, 11, 12, 5, 6, 7, 8, 1, 2, 3, 4}), data);
    EXPECT_NE(std::string::npos, log.find("width: 2, height: 3, stride: 2, flipY: 1, scanlinesz: 4\n")) << log;
    // Strides outside 1 to 4 leave the data alone even when a flip is asked for, but the line is
    // still logged. Width 1 at stride 5 keeps two rows at 10 bytes, inside the 12-byte buffer.
    for (uint32_t stride : {0u, 5u}) {
        data = rows;
        testing::internal::CaptureStdout();
        _fixup_targa_data(data.data(), stride == 0 ? 2 : 1, 2, stride, 1);
        log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rows, data);
        EXPECT_NE(std::string::npos, log.find("_fixup_targa_data: ")) << log;
    }
    // Same size and stride as the first call with the flip off, so only that argument can account
    // for the unchanged data.
    data = rows;
    testing::internal::CaptureStdout();
    _fixup_targa_data(data.data(), 2, 3, 2, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rows, data);
}

// ---------------------------------------------------------------- file access

TEST(File, OpenReadSeekClose) {
    std::string path = write_temp("ten.bin", Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    FILE* f = file_open(path.c_str());
    uint8_t buf[16] = {};
    EXPECT_EQ(4, file_read(f, buf, 4));
    EXPECT_EQ(3, buf[3]);
    // file_seek returns the new absolute position whatever the origin, so the seek from the end
    // below gives 10 - 3 = 7.
    EXPECT_EQ(8, file_seek(f, 8, SEEK_SET));
    EXPECT_EQ(2, file_read(f, buf, 16));  // across the end: what was there
    EXPECT_EQ(9, buf[1]);
    EXPECT_EQ(0, file_read(f, buf, 16));  // at the end
    EXPECT_EQ(0, file_read(f, buf, 0));
    EXPECT_EQ(1000, file_seek(f, 1000, SEEK_SET));  // past the end is allowed
    EXPECT_EQ(1005, file_seek(f, 5, SEEK_CUR));
    EXPECT_EQ(7, file_seek(f, -3, SEEK_END));
    try {
        file_seek(f, -1, SEEK_SET);
        ADD_FAILURE();
    } catch (const KvError& e) {
        expect_message("file", std::string("file_seek: failed: (22) ") + strerror(EINVAL), e.text);
    }
    EXPECT_EQ(7, file_seek(f, 0, SEEK_CUR));  // a failed seek leaves the stream
    file_close(f);
}

TEST(File, ArgumentAndStreamErrors) {
    // Expects a KvError of the runtime class from the file module. The call is passed as a lambda
    // so that it runs inside the try block.
    auto raises = [](auto&& call, const std::string& text) {
        try {
            call();
            ADD_FAILURE() << text;
        } catch (const KvError& e) {
            EXPECT_EQ(KV_ERR_RUNTIME, e.cls);
            expect_message("file", text, e.text);
        }
    };
    std::string missing = temp_dir() + "/missing.bmp";
    raises([&] { file_open(missing.c_str()); }, "file_open: couldn't open file: " + missing);
    raises([] { file_close(nullptr); }, "file_close: couldn't close file, handle invalid");
    raises([] { file_seek(nullptr, 0, SEEK_SET); }, "file_seek: invalid arguments");
    uint8_t buf[4];
    // Pointers appear in the message as their low 32 bits in eight hex digits, a null one as
    // zeros. The text is built at run time because the address of buf is not known before.
    raises([&] { file_read(nullptr, buf, 4); }, "file_read: invalid arguments (file: 00000000, dst: " +
                                                    [&] {
                                                        char t[16];
                                                        snprintf(t, sizeof t, "%08x",
                                                                 static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buf)));
                                                        return std::string(t);
                                                    }() + ")");
    std::string path = write_temp("four.bin", Bytes{1, 2, 3, 4});
    FILE* f = file_open(path.c_str());
    raises([&] { file_read(f, nullptr, 4); }, [&] {
        char t[80];
        snprintf(t, sizeof t, "file_read: invalid arguments (file: %08x, dst: 00000000)",
                 static_cast<uint32_t>(reinterpret_cast<uintptr_t>(f)));
        return std::string(t);
    }());
    file_close(f);
    // A directory opens as a stream but cannot be read: that is a failure,
    // not an empty image.
    FILE* d = file_open(temp_dir().c_str());
    raises([&] { file_read(d, buf, 4); }, "file_read: read failed");
    file_close(d);
    // Loading one by name refuses it before reading, naming it.
    mkdir((temp_dir() + "/dir.bmp").c_str(), 0700);
    Loaded l;
    load_into(l, temp_dir() + "/dir.bmp");
    expect_message("file", "file_read: read failed: " + temp_dir() + "/dir.bmp is a directory", l.error);
}

// ------------------------------------------------------------- fuzz seeds

// With KELVANE_FUZZ_SEEDS set, writes the small files of the tables above into
// <dir>/bmp and <dir>/tga: the fuzz targets start from them.
TEST(FuzzSeeds, WriteTableFiles) {
    // Skipped in a normal run. Only the last part of the given path is created, as mkdir makes one
    // level, and its result is ignored so that existing directories can be used again.
    const char* dir = getenv("KELVANE_FUZZ_SEEDS");
    if (dir == nullptr) GTEST_SKIP() << "KELVANE_FUZZ_SEEDS not set";
    std::string root = dir;
    mkdir(root.c_str(), 0755);
    mkdir((root + "/bmp").c_str(), 0755);
    mkdir((root + "/tga").c_str(), 0755);
    auto put = [&](const std::string& suffix, const std::string& name, const Bytes& bytes) {
        // Keeps large files out of the seeds: bmp24_tall_padded alone has 54 + 16 * 20000 = 320054
        // bytes.
        if (bytes.size() > 16384) return;
        ASSERT_TRUE(kvtest::write_file(root + "/" + suffix + "/" + name, bytes));
    };
    // The suffix doubles as the subdirectory name, so a table row with a suffix other than bmp or
    // tga would need its directory created above.
    for (const ValidCase& c : valid_cases()) put(c.suffix, c.name, c.bytes);
    for (const RejectCase& c : reject_cases()) put(c.suffix, c.name, c.bytes);
    for (const TruncatedCase& c : truncated_cases()) put(c.suffix, c.name, Bytes(c.full.begin(), c.full.begin() + static_cast<long>(c.keep)));
}

}  // namespace
