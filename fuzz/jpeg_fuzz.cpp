// libFuzzer target: the JPEG loader (with its EXIF reading) on arbitrary
// bytes. Any input must load into a surface of exactly the announced size or
// fail with a KvError, and never leave the surface locked.
#include <turbojpeg.h>

#include <cstdint>

#include "fuzz/fuzz_stream.h"
#include "image/jpeg.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kv_fuzz_quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The frame size is read the way the loader reads it.
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, ss = 0, cs = 0;
    bool sized = tjDecompressHeader3(tj, data, static_cast<unsigned long>(size), &w, &h, &ss, &cs) == 0;
    tjDestroy(tj);
    if (sized && kv_fuzz_too_slow(static_cast<uint64_t>(w), static_cast<uint64_t>(h), 3)) return 0;
    return kv_fuzz_load_memory(data, size, [](const uint8_t* d, size_t n, Surface* s) {
        return jpeg_load(d, n, "fuzz.jpg", s);
    });
}
