// Small BMP and TGA files written by the tests themselves, so every fixture
// says exactly what it is: a header built field by field and pixels from a
// pattern that gives each position and channel its own value. Also used by
// the benchmark and to seed the fuzz targets.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kvtest {

using Bytes = std::vector<uint8_t>;

// Channel k of the pixel at (x, y), counted from the image's top-left pixel,
// in red, green, blue, alpha order for 3- and 4-byte pixels.
inline uint8_t pattern(uint32_t x, uint32_t y, uint32_t k) {
    return static_cast<uint8_t>(x * 7u + y * 13u + k * 61u + 1u);
}

// The surface a loader should produce from a file made of the pattern: rows
// top first, channels in the pattern's order.
inline Bytes expected_pixels(uint32_t width, uint32_t height, uint32_t bpp) {
    Bytes out(static_cast<size_t>(width) * height * bpp);
    size_t i = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t k = 0; k < bpp; ++k) out[i++] = pattern(x, y, k);
    return out;
}

inline void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(Bytes& b, size_t at, uint32_t v) {
    put16(b, at, v & 0xffffu);
    put16(b, at + 2, v >> 16);
}

// The bytes of one stored pixel: blue, green, red (, alpha) for 3 and 4
// bytes, the pattern's own order otherwise.
inline void put_pixel(Bytes& b, uint32_t x, uint32_t y, uint32_t bpp) {
    for (uint32_t k = 0; k < bpp; ++k) {
        uint32_t channel = (bpp == 3 || bpp == 4) && k < 3 ? 2 - k : k;
        b.push_back(pattern(x, y, channel));
    }
}

struct BmpSpec {
    uint32_t width = 2;
    uint32_t height = 2;
    uint32_t bits = 24;
    char signature[2] = {'B', 'M'};
    uint32_t info_size = 40;
    uint32_t planes = 1;
    uint32_t compression = 0;
    uint32_t palette_entries = 0;  // 8-bit files get 256 unless set
    int64_t offset = -1;           // -1: right after the headers and palette
    bool pixels = true;            // false: headers only
};

inline Bytes make_bmp(const BmpSpec& s) {
    uint32_t palette = s.palette_entries != 0 ? s.palette_entries : (s.bits == 8 ? 256u : 0u);
    Bytes b(54 + palette * 4, 0);
    b[0] = static_cast<uint8_t>(s.signature[0]);
    b[1] = static_cast<uint8_t>(s.signature[1]);
    uint32_t offset = s.offset >= 0 ? static_cast<uint32_t>(s.offset) : static_cast<uint32_t>(b.size());
    put32(b, 10, offset);
    put32(b, 14, s.info_size);
    put32(b, 18, s.width);
    put32(b, 22, s.height);
    put16(b, 26, s.planes);
    put16(b, 28, s.bits);
    put32(b, 30, s.compression);
    for (uint32_t i = 0; i < palette; ++i) b[54 + i * 4] = static_cast<uint8_t>(255 - i);  // not pixels
    if (s.pixels) {
        uint32_t bpp = s.bits / 8;
        for (uint32_t r = 0; r < s.height; ++r) {
            uint32_t y = s.height - 1 - r;  // bottom row first
            for (uint32_t x = 0; x < s.width; ++x) put_pixel(b, x, y, bpp);
            for (uint32_t p = (s.width * bpp) % 4; p != 0 && p < 4; ++p) b.push_back(0xEE);
        }
    }
    put32(b, 2, static_cast<uint32_t>(b.size()));
    return b;
}

struct TgaSpec {
    uint32_t width = 2;
    uint32_t height = 2;
    uint32_t depth = 24;
    uint32_t descriptor = 0;  // 0x20: top row first
    uint32_t id_length = 0;
    uint32_t image_type = 2;
    uint32_t colour_map_type = 0;
    uint32_t map_first = 0, map_length = 0, map_entry_bits = 0;
    bool pixels = true;
};

inline Bytes make_tga(const TgaSpec& s) {
    Bytes b(18, 0);
    b[0] = static_cast<uint8_t>(s.id_length);
    b[1] = static_cast<uint8_t>(s.colour_map_type);
    b[2] = static_cast<uint8_t>(s.image_type);
    put16(b, 3, s.map_first);
    put16(b, 5, s.map_length);
    b[7] = static_cast<uint8_t>(s.map_entry_bits);
    put16(b, 12, s.width);
    put16(b, 14, s.height);
    b[16] = static_cast<uint8_t>(s.depth);
    b[17] = static_cast<uint8_t>(s.descriptor);
    for (uint32_t i = 0; i < s.id_length; ++i) b.push_back(static_cast<uint8_t>(0xA0 + i));
    if (s.colour_map_type == 1) {
        uint32_t map_bytes = s.map_length * ((s.map_entry_bits + 7) / 8);
        for (uint32_t i = 0; i < map_bytes; ++i) b.push_back(0xC5);
    }
    if (s.pixels) {
        uint32_t bpp = s.depth >> 3;
        bool top_first = (s.descriptor & 0x20) != 0;
        for (uint32_t r = 0; r < s.height; ++r) {
            uint32_t y = top_first ? r : s.height - 1 - r;
            for (uint32_t x = 0; x < s.width; ++x) put_pixel(b, x, y, bpp);
        }
    }
    return b;
}

inline bool write_file(const std::string& path, const Bytes& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

}  // namespace kvtest
