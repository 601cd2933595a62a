// libFuzzer target: the BMP loader on arbitrary bytes. Any input must load
// into a surface of exactly the announced size or fail with a KvError, and
// never leave the surface locked.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/error.h"
#include "fuzz/fuzz_stream.h"
#include "image/bitmap.h"
#include "image/surface.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kv_fuzz_quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t bits = kv_fuzz_le(data, size, 28, 2);
    if (kv_fuzz_too_slow(kv_fuzz_le(data, size, 18, 4), kv_fuzz_le(data, size, 22, 4), bits == 24 ? 3 : 1))
        return 0;
    FILE* file = kv_fuzz_stream(data, size);
    if (file == nullptr) return 0;
    Surface surface{};
    try {
        bitmap_load(file, &surface);
        kv_fuzz_check_surface(surface);
    } catch (const KvError&) {
    }
    if (surface.lock_flags != 0) abort();
    fclose(file);
    free(surface.pixels);
    return 0;
}
