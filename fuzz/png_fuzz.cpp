// libFuzzer target: the PNG loader on arbitrary bytes. Any input must load
// into a surface of exactly the announced size or fail with a KvError, and
// never leave the surface locked.
#include <cstdint>

#include "fuzz/fuzz_stream.h"
#include "image/png.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kv_fuzz_quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // IHDR: width and height, big-endian, at bytes 16 and 20.
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = v << 8 | (at + i < size ? data[at + i] : 0u);
        return v;
    };
    if (kv_fuzz_too_slow(be32(16), be32(20), 4)) return 0;
    return kv_fuzz_load_memory(data, size, [](const uint8_t* d, size_t n, Surface* s) {
        return png_load(d, n, "fuzz.png", s);
    });
}
