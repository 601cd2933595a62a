// Keeps the MP3 decoder quiet. SDL2_mixer makes a decoder handle for every
// MP3 sound and track without asking it to be quiet, and the decoder then
// prints notes such as "Note: Illegal Audio-MPEG-Header ..." on the
// process's standard error for damaged frames, which the engine reports
// itself (or plays through, for music). The handle is made here, by the
// library's own function, and told to print nothing. Whichever thread
// loads a sound or streams music calls it (through SDL2_mixer).
#include <dlfcn.h>

#include "audio/audio.h"

namespace {
// The decoder's ABI: parameter MPG123_ADD_FLAGS is 2, flag MPG123_QUIET 0x20.
constexpr int ADD_FLAGS = 2;
constexpr long QUIET = 0x20;
using NewHandle = void* (*)(const char*, int*);
using SetParam = int (*)(void*, int, long, double);
}  // namespace

extern "C" __attribute__((visibility("default"))) void* mpg123_new(const char* decoder, int* error) {
    static auto real_new = reinterpret_cast<NewHandle>(dlsym(RTLD_NEXT, "mpg123_new"));
    static auto set_param = reinterpret_cast<SetParam>(dlsym(RTLD_NEXT, "mpg123_param"));
    if (real_new == nullptr) {
        if (error != nullptr) *error = -1;  // MPG123_ERR
        return nullptr;
    }
    void* handle = real_new(decoder, error);
    if (handle != nullptr && set_param != nullptr) set_param(handle, ADD_FLAGS, QUIET, 0.0);
    return handle;
}

bool audio_mp3_notes_quiet() {
    return dlsym(RTLD_DEFAULT, "mpg123_new") == reinterpret_cast<void*>(&mpg123_new);
}
