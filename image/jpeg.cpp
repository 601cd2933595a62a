// JPEG loader over TurboJPEG. libjpeg reports errors by long-jumping; the
// TurboJPEG layer catches that jump inside its own C frames and returns -1,
// so no jump ever crosses a frame of ours. The header is read first and the
// size goes through sfc_alloc before any pixel memory exists. Script thread,
// or a loading thread without the interpreter lock.
#include "image/jpeg.h"

#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/error.h"
#include "core/log.h"

namespace {
struct TurboHandle {
    tjhandle handle = tjInitDecompress();
    TurboHandle() = default;
    ~TurboHandle() {
        if (handle != nullptr) tjDestroy(handle);
    }
    TurboHandle(const TurboHandle&) = delete;
    TurboHandle& operator=(const TurboHandle&) = delete;
};

uint32_t be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

uint32_t tiff16(const uint8_t* p, bool big) {
    return big ? be16(p) : static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}
uint32_t tiff32(const uint8_t* p, bool big) {
    return big ? tiff16(p, true) << 16 | tiff16(p + 2, true) : tiff16(p, false) | tiff16(p + 2, false) << 16;
}

// The orientation entry of IDF0 in an APP1 "Exif" segment body; 0 when none.
uint32_t orientation_in_exif(const uint8_t* p, size_t len) {
    if (len < 14 || memcmp(p, "Exif\0\0", 6) != 0) return 0;
    const uint8_t* tiff = p + 6;
    size_t tiff_len = len - 6;
    bool big;
    if (memcmp(tiff, "II*\0", 4) == 0)
        big = false;
    else if (memcmp(tiff, "MM\0*", 4) == 0)
        big = true;
    else
        return 0;
    uint64_t ifd = tiff32(tiff + 4, big);
    if (ifd + 2 > tiff_len) return 0;
    uint32_t entries = tiff16(tiff + ifd, big);
    for (uint32_t i = 0; i < entries; ++i) {
        uint64_t at = ifd + 2 + uint64_t{12} * i;
        if (at + 12 > tiff_len) return 0;
        const uint8_t* e = tiff + at;
        // Orientation: tag 0x0112, type SHORT, one value.
        if (tiff16(e, big) == 0x0112 && tiff16(e + 2, big) == 3) {
            uint32_t v = tiff16(e + 8, big);
            return v >= 1 && v <= 8 ? v : 0;
        }
    }
    return 0;
}

// Warnings that leave every pixel decoded as the file means it; any other
// warning (data that ends early, broken entropy data) fills pixels with
// made-up grey, which must not pass for the image.
bool harmless_warning(const char* text) {
    return strstr(text, "extraneous bytes before marker") != nullptr;
}
}  // namespace

uint32_t jpeg_exif_orientation(const uint8_t* data, size_t size) {
    if (size < 4 || data[0] != 0xff || data[1] != 0xd8) return 1;
    size_t at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xff) return 1;
        uint8_t marker = data[at + 1];
        if (marker == 0xff) {  // fill byte
            ++at;
            continue;
        }
        // The pixel data or the end: EXIF comes before both.
        if (marker == 0xda || marker == 0xd9) return 1;
        size_t len = be16(data + at + 2);
        if (len < 2 || at + 2 + len > size) return 1;
        if (marker == 0xe1) {
            uint32_t v = orientation_in_exif(data + at + 4, len - 2);
            if (v != 0) return v;
        }
        at += 2 + len;
    }
    return 1;
}

void jpeg_orient(uint8_t* dst, const uint8_t* src, uint32_t w, uint32_t h, uint32_t bpp, uint32_t orientation) {
    bool swap = orientation >= 5 && orientation <= 8;
    uint32_t out_w = swap ? h : w;
    uint32_t out_h = swap ? w : h;
    for (uint32_t y = 0; y < out_h; ++y) {
        uint8_t* row = dst + static_cast<size_t>(y) * out_w * bpp;
        for (uint32_t x = 0; x < out_w; ++x) {
            uint32_t sx = x, sy = y;
            switch (orientation) {
                case 2: sx = w - 1 - x; break;
                case 3: sx = w - 1 - x; sy = h - 1 - y; break;
                case 4: sy = h - 1 - y; break;
                case 5: sx = y; sy = x; break;
                case 6: sx = y; sy = h - 1 - x; break;
                case 7: sx = w - 1 - y; sy = h - 1 - x; break;
                case 8: sx = w - 1 - y; sy = x; break;
                default: break;
            }
            memcpy(row + static_cast<size_t>(x) * bpp, src + (static_cast<size_t>(sy) * w + sx) * bpp, bpp);
        }
    }
}

bool jpeg_adobe_marker(const uint8_t* data, size_t size) {
    if (size < 4 || data[0] != 0xff || data[1] != 0xd8) return false;
    size_t at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xff) return false;
        uint8_t marker = data[at + 1];
        if (marker == 0xff) {
            ++at;
            continue;
        }
        if (marker == 0xda || marker == 0xd9) return false;
        size_t len = be16(data + at + 2);
        if (len < 2 || at + 2 + len > size) return false;
        if (marker == 0xee && len >= 2 + 5 && memcmp(data + at + 4, "Adobe", 5) == 0) return true;
        at += 2 + len;
    }
    return false;
}

void jpeg_cmyk_to_rgb(uint8_t* dst, const uint8_t* src, size_t count, bool inverted) {
    for (size_t i = 0; i < count; ++i, src += 4, dst += 3) {
        // Inverted files store 255 minus each amount of ink, so the stored
        // values are already the light each ink lets through.
        uint32_t k = inverted ? src[3] : 255u - src[3];
        for (int c = 0; c < 3; ++c) {
            uint32_t light = inverted ? src[c] : 255u - src[c];
            uint32_t v = light * k + 128u;
            dst[c] = static_cast<uint8_t>((v + (v >> 8)) >> 8);  // light * k / 255, rounded
        }
    }
}

uint32_t jpeg_load(const uint8_t* data, size_t size, const char* path, Surface* surface) {
    TurboHandle tj;
    if (tj.handle == nullptr) KV_THROW(KV_ERR_NO_MEMORY, "jpeg", "jpeg_load: out of memory for %s", path);
    if (size > UINT32_MAX) KV_THROW(KV_ERR_RUNTIME, "jpeg", "jpeg_load: file too large: %s", path);
    auto jpeg_size = static_cast<unsigned long>(size);
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(tj.handle, data, jpeg_size, &width, &height, &subsampling, &colourspace) != 0)
        KV_THROW(KV_ERR_RUNTIME, "jpeg", "jpeg_load: could not decode %s: %s", path, tjGetErrorStr2(tj.handle));
    if (width <= 0 || height <= 0)
        KV_THROW(KV_ERR_RUNTIME, "jpeg", "jpeg_load: could not decode %s: no pixels (%d x %d)", path, width, height);
    auto w = static_cast<uint32_t>(width);
    auto h = static_cast<uint32_t>(height);
    uint32_t orientation = jpeg_exif_orientation(data, size);
    bool swap = orientation >= 5;

    uint32_t bytes = sfc_alloc_decoded(surface, swap ? h : w, swap ? w : h, 3);
    if (bytes == 0)
        KV_THROW(KV_ERR_RUNTIME, "jpeg", "jpeg_load: could not allocate pixel data [%u bytes] for %s",
                 static_cast<uint32_t>(static_cast<uint64_t>(w) * h * 3), path);
    SfcLock lock(surface);
    // Upright files decode straight into the surface; turned ones go through
    // a block of their own first.
    std::unique_ptr<uint8_t[]> decoded;
    uint8_t* target = lock.pixels();
    if (orientation != 1) {
        decoded.reset(new uint8_t[bytes]);
        target = decoded.get();
    }
    // Print files hold ink amounts (CMYK, or YCCK which decodes to CMYK):
    // they decode as such and are turned into light afterwards.
    bool cmyk = colourspace == TJCS_CMYK || colourspace == TJCS_YCCK;
    std::unique_ptr<uint8_t[]> inks;
    if (cmyk) inks.reset(new uint8_t[static_cast<size_t>(w) * h * 4]);
    // Files with thousands of progressive scans take minutes for a few
    // pixels: TJFLAG_LIMITSCANS refuses them.
    if (tjDecompress2(tj.handle, data, jpeg_size, cmyk ? inks.get() : target, width, 0, height,
                      cmyk ? TJPF_CMYK : TJPF_RGB, TJFLAG_LIMITSCANS) != 0) {
        const char* text = tjGetErrorStr2(tj.handle);
        if (tjGetErrorCode(tj.handle) != TJERR_WARNING || !harmless_warning(text))
            KV_THROW(KV_ERR_RUNTIME, "jpeg", "jpeg_load: could not decode %s: %s", path, text);
    }
    if (cmyk) jpeg_cmyk_to_rgb(target, inks.get(), static_cast<size_t>(w) * h, jpeg_adobe_marker(data, size));
    if (orientation != 1) jpeg_orient(lock.pixels(), target, w, h, 3, orientation);
    KV_LOG("jpeg", "jpeg_load: width: %u, height: %u, orientation: %u\n", swap ? h : w, swap ? w : h, orientation);
    return static_cast<uint32_t>(size);
}
