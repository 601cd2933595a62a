// Pixel surfaces and the image-loader dispatch: PNG and JPEG by their
// signature, BMP and TGA by file-name suffix. Script thread, or a loading
// thread without the interpreter lock (inside image-loading calls); the
// renderer only reads them.
#pragma once
#include <cstdint>
#include <cstdio>

struct Surface {
    uint8_t* pixels;      // owned block, rows top first, no gap; null when none
    float width;          // pixels
    float height;         // pixels
    uint32_t bpp;         // bytes per pixel
    uint32_t lock_flags;  // bit 0 while a loader fills the block
};

constexpr uint32_t SFC_MAX_BYTES = 268435456u;  // 256 MiB
constexpr uint32_t SFC_LOCKED = 0x1u;

uint32_t sfc_alloc(Surface* surface, uint32_t width, uint32_t height, uint32_t bpp);
// sfc_alloc for a decoder that writes the whole block at once (PNG, JPEG):
// the same limit and messages; a large block is placed in huge pages, which
// the first writes fault in far faster. Freed with free() like any other.
uint32_t sfc_alloc_decoded(Surface* surface, uint32_t width, uint32_t height, uint32_t bpp);
uint8_t* sfc_lock(Surface* surface);
void sfc_unlock(Surface* surface);
bool has_extension(const char* name, const char* suffix);
uint32_t sfc_load(Surface* surface, const char* path);
// sfc_load that stops with an error once *cancel becomes non-zero (another
// thread sets it to interrupt a load that reads or decodes for long).
uint32_t sfc_load_cancellable(Surface* surface, const char* path, const uint32_t* cancel);

// Holds a surface's fill lock for one scope; the lock is released also when
// the fill throws, so a failed load never leaves the surface locked.
class SfcLock {
public:
    explicit SfcLock(Surface* surface) : surface_(surface), pixels_(sfc_lock(surface)) {}
    ~SfcLock() { sfc_unlock(surface_); }
    SfcLock(const SfcLock&) = delete;
    SfcLock& operator=(const SfcLock&) = delete;
    uint8_t* pixels() const { return pixels_; }

private:
    Surface* surface_;
    uint8_t* pixels_;
};

// Pixel-row helpers shared by the loaders.
// Copies count pixels of bpp bytes (3 or 4) from src to dst, exchanging the
// first and third byte of each; dst may equal src.
void sfc_swap_rb(uint8_t* dst, const uint8_t* src, size_t count, uint32_t bpp);
// Turns rows of row_bytes upside down in place; with swap_bpp 3 or 4 it also
// exchanges the first and third byte of every pixel in the same pass.
void sfc_flip_rows(uint8_t* data, size_t row_bytes, uint64_t rows, uint32_t swap_bpp);
