// libFuzzer target: the sound loading path on arbitrary bytes, from the
// container checks through SDL2_mixer's decoders, as Kelvane::Sound.new
// takes it after reading the file. Any input must decode into a clip or fail
// with a KvError. The mixer plays into silence (the output goes nowhere).
#include <cstdint>
#include <cstdlib>

#include "audio/audio.h"
#include "core/error.h"
#include "fuzz/fuzz_stream.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kv_fuzz_quiet_log();
    audio_configure("/dev/null");
    if (!audio_open()) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AudioClip* clip = nullptr;
    try {
        clip = audio_clip_decode(data, size, "fuzz input");
    } catch (const KvError&) {
        return 0;
    }
    audio_clip_release(clip);
    return 0;
}
