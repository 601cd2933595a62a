// Shared pieces of the loader fuzz targets: the input as a read-only stream,
// silenced log lines, the checks every accepted image must pass and one run
// of a loader under them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/error.h"
#include "image/surface.h"

inline void kv_fuzz_quiet_log() {
    // The loaders log every accepted image; the fuzzer's own output is on stderr.
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
}

// An empty input still has to behave like an empty file.
inline FILE* kv_fuzz_stream(const uint8_t* data, size_t size) {
    if (size == 0) return fopen("/dev/null", "rb");
    return fmemopen(const_cast<uint8_t*>(data), size, "rb");
}

inline uint32_t kv_fuzz_le(const uint8_t* data, size_t size, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        if (at + i < size) v |= static_cast<uint32_t>(data[at + i]) << (8 * i);
    return v;
}

// Legal images of many megabytes only cost time here (the unit tests load
// the largest legal size); sizes above the limit still go through, since
// refusing them is the loaders' job.
inline bool kv_fuzz_too_slow(uint64_t width, uint64_t height, uint64_t bpp) {
    unsigned __int128 bytes = static_cast<unsigned __int128>(width) * height * bpp;
    return bytes > (4u << 20) && bytes <= SFC_MAX_BYTES;
}

// An accepted image owns a readable block of exactly width x height x bpp
// bytes: AddressSanitizer checks its first and last byte.
inline void kv_fuzz_check_surface(const Surface& s) {
    uint64_t bytes = static_cast<uint64_t>(s.width) * static_cast<uint64_t>(s.height) * s.bpp;
    if (bytes > SFC_MAX_BYTES) abort();
    if (bytes == 0) return;
    if (s.pixels == nullptr) abort();
    volatile uint8_t edge = s.pixels[0];
    edge = s.pixels[bytes - 1];
    (void)edge;
}

// Loads the input from memory with `load` (the PNG and JPEG loaders), under
// the same checks as kv_fuzz_load below.
template <class Load>
inline int kv_fuzz_load_memory(const uint8_t* data, size_t size, Load load) {
    Surface surface{};
    try {
        load(data, size, &surface);
        kv_fuzz_check_surface(surface);
    } catch (const KvError&) {
    }
    if (surface.lock_flags != 0) abort();
    free(surface.pixels);
    return 0;
}

// Loads the input with `load` (bitmap_load, targa_load): an accepted image
// must pass the checks above, a refused one may only throw a KvError, and
// neither may leave the surface locked.
inline int kv_fuzz_load(const uint8_t* data, size_t size, uint32_t (*load)(FILE*, Surface*)) {
    FILE* file = kv_fuzz_stream(data, size);
    if (file == nullptr) return 0;
    Surface surface{};
    try {
        load(file, &surface);
        kv_fuzz_check_surface(surface);
    } catch (const KvError&) {
    }
    if (surface.lock_flags != 0) abort();
    fclose(file);
    free(surface.pixels);
    return 0;
}
