// libFuzzer target: the TGA loader on arbitrary bytes. Any input must load
// into a surface of exactly the announced size or fail with a KvError, and
// never leave the surface locked.
#include <cstdint>

#include "fuzz/fuzz_stream.h"
#include "image/targa.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kv_fuzz_quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (kv_fuzz_too_slow(kv_fuzz_le(data, size, 12, 2), kv_fuzz_le(data, size, 14, 2),
                         kv_fuzz_le(data, size, 16, 1) >> 3))
        return 0;
    return kv_fuzz_load(data, size, targa_load);
}
