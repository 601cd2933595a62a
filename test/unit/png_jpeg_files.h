// Small PNG and JPEG files written by the tests themselves. PNGs are built
// chunk by chunk (any colour type, depth, interlacing and tRNS, the samples
// given by the caller), compressed with zlib; JPEGs come from TurboJPEG's
// encoder, with an EXIF orientation segment put in front when asked. Also
// used by the benchmark and to seed the fuzz targets.
#pragma once
#include <turbojpeg.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kvtest {

using PngBytes = std::vector<uint8_t>;

inline void put_be32(PngBytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

inline void png_chunk(PngBytes& out, const char* type, const PngBytes& body) {
    put_be32(out, static_cast<uint32_t>(body.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
    put_be32(out, static_cast<uint32_t>(crc));
}

struct PngLayout {
    uint32_t width = 2;
    uint32_t height = 2;
    uint8_t colour_type = 2;  // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
    uint8_t depth = 8;
    bool interlaced = false;
    std::vector<uint16_t> samples;  // channels of every pixel, top row first
    PngBytes palette;               // PLTE body (RGB triples)
    PngBytes trns;                  // tRNS body; empty: no chunk
    int level = 6;                  // zlib level
};

inline uint32_t png_channels(uint8_t colour_type) {
    switch (colour_type) {
        case 2: return 3;
        case 4: return 2;
        case 6: return 4;
        default: return 1;
    }
}

// The filtered (filter 0) scanlines of the pixels (x0 + i*dx, y0 + j*dy).
inline void png_pass(PngBytes& raw, const PngLayout& s, uint32_t x0, uint32_t y0, uint32_t dx, uint32_t dy) {
    uint32_t ch = png_channels(s.colour_type);
    for (uint32_t y = y0; y < s.height; y += dy) {
        if (x0 >= s.width) return;
        raw.push_back(0);
        uint32_t acc = 0, bits = 0;
        for (uint32_t x = x0; x < s.width; x += dx) {
            for (uint32_t c = 0; c < ch; ++c) {
                uint16_t v = s.samples[(static_cast<size_t>(y) * s.width + x) * ch + c];
                if (s.depth == 16) {
                    raw.push_back(static_cast<uint8_t>(v >> 8));
                    raw.push_back(static_cast<uint8_t>(v));
                } else if (s.depth == 8) {
                    raw.push_back(static_cast<uint8_t>(v));
                } else {
                    acc = (acc << s.depth) | (v & ((1u << s.depth) - 1));
                    bits += s.depth;
                    if (bits == 8) {
                        raw.push_back(static_cast<uint8_t>(acc));
                        acc = bits = 0;
                    }
                }
            }
        }
        if (bits != 0) raw.push_back(static_cast<uint8_t>(acc << (8 - bits)));
    }
}

inline PngBytes make_png(const PngLayout& s) {
    PngBytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    PngBytes ihdr;
    put_be32(ihdr, s.width);
    put_be32(ihdr, s.height);
    ihdr.push_back(s.depth);
    ihdr.push_back(s.colour_type);
    ihdr.push_back(0);
    ihdr.push_back(0);
    ihdr.push_back(s.interlaced ? 1 : 0);
    png_chunk(out, "IHDR", ihdr);
    if (!s.palette.empty()) png_chunk(out, "PLTE", s.palette);
    if (!s.trns.empty()) png_chunk(out, "tRNS", s.trns);
    PngBytes raw;
    if (s.interlaced) {
        const uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& p : passes) png_pass(raw, s, p[0], p[1], p[2], p[3]);
    } else {
        png_pass(raw, s, 0, 0, 1, 1);
    }
    uLongf packed_len = compressBound(static_cast<uLong>(raw.size()));
    PngBytes packed(packed_len);
    compress2(packed.data(), &packed_len, raw.data(), static_cast<uLong>(raw.size()), s.level);
    packed.resize(packed_len);
    png_chunk(out, "IDAT", packed);
    png_chunk(out, "IEND", {});
    return out;
}

// A JPEG of w x h pixels (3 bytes each, or 1 for grey) at the given quality.
inline PngBytes make_jpeg(const uint8_t* pixels, uint32_t w, uint32_t h, bool grey, int quality,
                          int subsampling, bool progressive) {
    tjhandle tj = tjInitCompress();
    unsigned char* buf = nullptr;
    unsigned long len = 0;
    int flags = progressive ? TJFLAG_PROGRESSIVE : 0;
    int rc = tjCompress2(tj, pixels, static_cast<int>(w), 0, static_cast<int>(h), grey ? TJPF_GRAY : TJPF_RGB, &buf,
                         &len, grey ? TJSAMP_GRAY : subsampling, quality, flags);
    PngBytes out;
    if (rc == 0) out.assign(buf, buf + len);
    tjFree(buf);
    tjDestroy(tj);
    return out;
}

// The file with an APP1 EXIF segment holding only an orientation tag put
// right after its start-of-image marker.
inline PngBytes with_exif_orientation(const PngBytes& jpeg, uint16_t orientation, bool big_endian = false) {
    PngBytes tiff;
    auto p16 = [&](uint32_t v) {
        if (big_endian) {
            tiff.push_back(static_cast<uint8_t>(v >> 8));
            tiff.push_back(static_cast<uint8_t>(v));
        } else {
            tiff.push_back(static_cast<uint8_t>(v));
            tiff.push_back(static_cast<uint8_t>(v >> 8));
        }
    };
    auto p32 = [&](uint32_t v) {
        if (big_endian) {
            p16(v >> 16);
            p16(v & 0xffff);
        } else {
            p16(v & 0xffff);
            p16(v >> 16);
        }
    };
    const char* order = big_endian ? "MM" : "II";
    tiff.insert(tiff.end(), order, order + 2);
    p16(42);
    p32(8);
    p16(2);  // two entries: a resolution unit first, then the orientation
    p16(0x0128), p16(3), p32(1), p16(2), p16(0);
    p16(0x0112), p16(3), p32(1), p16(orientation), p16(0);
    p32(0);
    PngBytes seg = {0xff, 0xe1};
    uint32_t len = static_cast<uint32_t>(2 + 6 + tiff.size());
    seg.push_back(static_cast<uint8_t>(len >> 8));
    seg.push_back(static_cast<uint8_t>(len));
    const char exif[6] = {'E', 'x', 'i', 'f', 0, 0};
    seg.insert(seg.end(), exif, exif + 6);
    seg.insert(seg.end(), tiff.begin(), tiff.end());
    PngBytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), seg.begin(), seg.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

}  // namespace kvtest
