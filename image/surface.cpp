// Pixel surfaces: allocation under the size limit, the fill lock, and loading
// an image file: PNG, JPEG and BMP files are known by their first bytes
// whatever their name; every other file goes to the loader its suffix names.
// Script thread, or a loading thread without the interpreter lock.
#include "image/surface.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "image/bitmap.h"
#include "image/file.h"
#include "image/jpeg.h"
#include "image/png.h"
#include "image/targa.h"

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
constexpr uint32_t kHugeFrom = 8u << 20;

// Decimal text of a byte count that may exceed 64 bits (three 32-bit factors).
void format_count(unsigned __int128 value, char (&out)[48]) {
    char digits[48];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    out[n] = '\0';
}
}  // namespace

namespace {
uint32_t alloc_block(Surface* surface, uint32_t width, uint32_t height, uint32_t bpp, bool huge) {
    unsigned __int128 bytes = static_cast<unsigned __int128>(width) * height * bpp;
    if (bytes > SFC_MAX_BYTES) {
        // The requested count is shown whole, also when it does not fit in
        // 32 bits, so a wrapped product never reads as a small image.
        char text[48];
        format_count(bytes, text);
        KV_THROW(KV_ERR_RUNTIME, "surface", "Max surface size: %u bytes exceeded (requested: %s)", SFC_MAX_BYTES,
                 text);
    }
    uint32_t count = static_cast<uint32_t>(bytes);
    free(surface->pixels);
    surface->pixels = nullptr;
    if (count != 0 && huge && count >= kHugeFrom) {
        // Whole huge pages: a fresh block of small pages costs one fault per
        // 4 KiB as the decoder first writes it, a fifth of a PNG's decode.
        size_t rounded = (static_cast<size_t>(count) + kHugePage - 1) / kHugePage * kHugePage;
        surface->pixels = static_cast<uint8_t*>(aligned_alloc(kHugePage, rounded));
        if (surface->pixels != nullptr) (void)madvise(surface->pixels, rounded, MADV_HUGEPAGE);
    } else if (count != 0) {
        surface->pixels = static_cast<uint8_t*>(malloc(count));
    }
    surface->width = static_cast<float>(width);
    surface->height = static_cast<float>(height);
    surface->bpp = bpp;
    return surface->pixels != nullptr ? count : 0;
}
}  // namespace

uint32_t sfc_alloc(Surface* surface, uint32_t width, uint32_t height, uint32_t bpp) {
    return alloc_block(surface, width, height, bpp, false);
}

uint32_t sfc_alloc_decoded(Surface* surface, uint32_t width, uint32_t height, uint32_t bpp) {
    return alloc_block(surface, width, height, bpp, true);
}

uint8_t* sfc_lock(Surface* surface) {
    if ((surface->lock_flags & SFC_LOCKED) != 0) KV_THROW(KV_ERR_RUNTIME, "surface", "Surface was already locked");
    surface->lock_flags |= SFC_LOCKED;
    return surface->pixels;
}

void sfc_unlock(Surface* surface) { surface->lock_flags &= ~SFC_LOCKED; }

bool has_extension(const char* name, const char* suffix) {
    size_t name_len = strlen(name);
    size_t suffix_len = strlen(suffix);
    if (name_len < suffix_len) return false;
    return memcmp(name + name_len - suffix_len, suffix, suffix_len) == 0;
}

namespace {
enum class Signature { kNone, kPng, kJpeg, kBitmap };

Signature sniff(int fd) {
    uint8_t head[8] = {};
    ssize_t got = pread(fd, head, sizeof head, 0);
    if (got == static_cast<ssize_t>(sizeof head) && memcmp(head, PNG_SIGNATURE, sizeof head) == 0)
        return Signature::kPng;
    if (got >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff) return Signature::kJpeg;
    // No valid Targa file starts so: its second byte would be a colour-map type of 77.
    if (got >= 2 && head[0] == 'B' && head[1] == 'M') return Signature::kBitmap;
    return Signature::kNone;
}

// A stream loader (BMP, TGA) on the open descriptor, which it closes.
uint32_t load_stream(Surface* surface, const char* path, int fd, uint32_t (*loader)(FILE*, Surface*)) {
    FILE* file = file_stream(fd, path);
    uint32_t count = 0;
    try {
        count = loader(file, surface);
    } catch (...) {
        // The stream must not outlive a failed load; closing a stream that
        // is known to be open cannot raise.
        file_close(file);
        throw;
    }
    file_close(file);
    return count;
}

uint32_t load_from_memory(Surface* surface, const char* path, int fd, Signature kind, const uint32_t* cancel) {
    size_t size = 0;
    uint8_t* data = nullptr;
    try {
        data = file_read_all(fd, path, &size);
    } catch (...) {
        close(fd);
        throw;
    }
    close(fd);
    uint32_t count = 0;
    try {
        file_check_cancel(path);
        count = kind == Signature::kPng ? png_load(data, size, path, surface, cancel)
                                        : jpeg_load(data, size, path, surface);
    } catch (...) {
        free(data);
        throw;
    }
    free(data);
    return count;
}
}  // namespace

uint32_t sfc_load(Surface* surface, const char* path) { return sfc_load_cancellable(surface, path, nullptr); }

uint32_t sfc_load_cancellable(Surface* surface, const char* path, const uint32_t* cancel) {
    if (surface == nullptr || path == nullptr) KV_THROW(KV_ERR_RUNTIME, "surface", "sfc_load: invalid arguments");
    FileCancelScope scope(cancel);
    // Opened first, whatever the name: a missing, unreadable or empty file
    // is named as such. Then the contents choose the loader, and for what no
    // signature identifies (Targa files, damaged bitmaps) the suffix does.
    int fd = file_open_regular(path);
    Signature kind = sniff(fd);
    if (kind == Signature::kPng || kind == Signature::kJpeg) return load_from_memory(surface, path, fd, kind, cancel);
    if (kind == Signature::kBitmap || has_extension(path, "bmp")) return load_stream(surface, path, fd, bitmap_load);
    if (has_extension(path, "tga")) return load_stream(surface, path, fd, targa_load);
    close(fd);
    KV_THROW(KV_ERR_RUNTIME, "surface", "sfc_load: don't know how to deal with file: %s", path);
}

void sfc_swap_rb(uint8_t* dst, const uint8_t* src, size_t count, uint32_t bpp) {
    if (bpp == 4) {
        // Whole 32-bit words: the compiler turns this into vector shuffles.
        for (size_t i = 0; i < count; ++i) {
            uint32_t v;
            memcpy(&v, src + i * 4, 4);
            v = (v & 0xff00ff00u) | ((v >> 16) & 0xffu) | ((v & 0xffu) << 16);
            memcpy(dst + i * 4, &v, 4);
        }
        return;
    }
    size_t i = 0;
    // Four 3-byte pixels at a time as three 32-bit words.
    for (; i + 4 <= count; i += 4) {
        uint32_t a, b, c;
        memcpy(&a, src + i * 3, 4);      // b0 g0 r0 b1
        memcpy(&b, src + i * 3 + 4, 4);  // g1 r1 b2 g2
        memcpy(&c, src + i * 3 + 8, 4);  // r2 b3 g3 r3
        uint32_t na = ((a >> 16) & 0xffu) | (a & 0xff00u) | ((a & 0xffu) << 16) | (((b >> 8) & 0xffu) << 24);
        uint32_t nb = (b & 0xffu) | ((a >> 24) << 8) | ((c & 0xffu) << 16) | (b & 0xff000000u);
        uint32_t nc = (((b >> 16) & 0xffu)) | ((c >> 24) << 8) | (c & 0xff0000u) | (((c >> 8) & 0xffu) << 24);
        memcpy(dst + i * 3, &na, 4);
        memcpy(dst + i * 3 + 4, &nb, 4);
        memcpy(dst + i * 3 + 8, &nc, 4);
    }
    for (; i < count; ++i) {
        uint8_t b0 = src[i * 3], g = src[i * 3 + 1], r = src[i * 3 + 2];
        dst[i * 3] = r;
        dst[i * 3 + 1] = g;
        dst[i * 3 + 2] = b0;
    }
}

void sfc_flip_rows(uint8_t* data, size_t row_bytes, uint64_t rows, uint32_t swap_bpp) {
    bool swap = swap_bpp == 3 || swap_bpp == 4;
    // Exchanges go through a small stack buffer, whole pixels at a time.
    constexpr size_t kChunk = 4096;
    uint8_t tmp[kChunk];
    size_t unit = swap ? swap_bpp : 1;
    size_t step = (kChunk / 12) * 12;  // a multiple of 1, 3 and 4
    for (uint64_t i = 0; i < rows / 2; ++i) {
        uint8_t* top = data + i * row_bytes;
        uint8_t* bottom = data + (rows - 1 - i) * row_bytes;
        for (size_t off = 0; off < row_bytes; off += step) {
            size_t n = row_bytes - off < step ? row_bytes - off : step;
            if (swap) {
                sfc_swap_rb(tmp, top + off, n / unit, swap_bpp);
                sfc_swap_rb(top + off, bottom + off, n / unit, swap_bpp);
            } else {
                memcpy(tmp, top + off, n);
                memcpy(top + off, bottom + off, n);
            }
            memcpy(bottom + off, tmp, n);
        }
    }
    if (swap && rows % 2 == 1) {
        uint8_t* middle = data + (rows / 2) * row_bytes;
        sfc_swap_rb(middle, middle, row_bytes / unit, swap_bpp);
    }
}
