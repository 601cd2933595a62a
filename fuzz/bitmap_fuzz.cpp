// libFuzzer target: the BMP loader on arbitrary bytes. Any input must load
// into a surface of exactly the announced size or fail with a KvError, and
// never leave the surface locked.
#include <cstdint>

#include "fuzz/fuzz_stream.h"
#include "image/bitmap.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kv_fuzz_quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t bits = kv_fuzz_le(data, size, 28, 2);
    if (kv_fuzz_too_slow(kv_fuzz_le(data, size, 18, 4), kv_fuzz_le(data, size, 22, 4), bits == 24 ? 3 : 1))
        return 0;
    return kv_fuzz_load(data, size, bitmap_load);
}
