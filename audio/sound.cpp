// Effects: whole files decoded into memory (clips) and the voices that play
// them, one per mixer channel. A clip carries a count of its owners (the
// script's object and each voice playing it), so a sound the script dropped
// keeps playing until its voices end; the last owner frees it. Loading and
// every voice command run on the script thread; channel_done runs on SDL's
// audio thread when a voice ends by itself, or on the script thread when the
// script stops or cuts it.
#include <SDL2/SDL.h>
#include <SDL2/SDL_mixer.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/audio.h"
#include "audio/audio_format.h"
#include "core/atomic_word.h"
#include "core/error.h"

struct AudioClip {
    Mix_Chunk* chunk;
    int32_t refs;
    AudioClip* next_dead;
};

namespace {
struct VoiceSlot {
    int32_t id;  // 0: the channel is free
    int32_t user_paused;
    AudioClip* clip;
    uint64_t started;
};

VoiceSlot slots[AUDIO_VOICES];
uint64_t plays_started = 0;
// Clips whose last voice ended on the audio thread, freed by the script thread.
AudioClip* dead_clips = nullptr;

constexpr size_t MAX_SOUND_FILE = size_t{256} << 20;
constexpr size_t READ_BLOCK = size_t{1} << 20;

void clip_free(AudioClip* clip) {
    // A process made by fork must not take the mixer's lock, which freeing
    // a chunk does: its copy of the samples is left to the process's end.
    if (audio_forked_copy()) return;
    Mix_FreeChunk(clip->chunk);
    free(clip);
}

void clip_unref_from_mixer(AudioClip* clip) {
    if (count_add(clip->refs, -1) != 0) return;
    list_push(dead_clips, clip, clip->next_dead);
}

// Either thread, with the mixer's lock held.
void channel_done(int channel) {
    if (channel < 0 || channel >= AUDIO_VOICES) return;
    VoiceSlot& slot = slots[channel];
    int32_t id = ld_acquire(slot.id);
    AudioClip* clip = ld(slot.clip);
    st(slot.clip, static_cast<AudioClip*>(nullptr));
    st_release(slot.id, 0);
    if (id != 0) audio_post_end(id);
    if (clip != nullptr) clip_unref_from_mixer(clip);
}

bool callbacks_set = false;

void ensure_callbacks() {
    if (callbacks_set) return;
    Mix_ChannelFinished(channel_done);
    callbacks_set = true;
}

struct FileBytes {
    uint8_t* data;
    size_t len;
};

[[noreturn]] void throw_errno(const char* path, const char* what, int err) {
    char text[128];
    KV_THROW(KV_ERR_RUNTIME, "audio", "%s: %s (%s)", path, what, strerror_r(err, text, sizeof text));
}

// A plain file read whole in blocks; a FIFO or device would block or never
// end, so only regular files are read.
FileBytes read_whole_file(const char* path, const int32_t* cancel) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw_errno(path, "cannot open the sound file", errno);
    struct stat info;
    if (fstat(fd, &info) != 0) {
        int err = errno;
        close(fd);
        throw_errno(path, "cannot read the sound file", err);
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        KV_THROW(KV_ERR_RUNTIME, "audio", "%s: not a regular file", path);
    }
    if (static_cast<uint64_t>(info.st_size) > MAX_SOUND_FILE) {
        close(fd);
        KV_THROW(KV_ERR_RUNTIME, "audio", "%s: too large for a sound (%lld bytes, at most %zu); play it as music",
                 path, static_cast<long long>(info.st_size), MAX_SOUND_FILE);
    }
    size_t size = static_cast<size_t>(info.st_size);
    auto* data = static_cast<uint8_t*>(malloc(size == 0 ? 1 : size));
    if (data == nullptr) {
        close(fd);
        KV_THROW(KV_ERR_NO_MEMORY, "audio", "%s: out of memory reading %zu bytes", path, size);
    }
    size_t got = 0;
    while (got < size) {
        if (cancel != nullptr && ld(*cancel) != 0) {
            free(data);
            close(fd);
            return FileBytes{nullptr, 0};
        }
        size_t want = size - got < READ_BLOCK ? size - got : READ_BLOCK;
        ssize_t n = read(fd, data + got, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            free(data);
            close(fd);
            throw_errno(path, "cannot read the sound file", err);
        }
        if (n == 0) break;  // shrank while being read: check what is there
        got += static_cast<size_t>(n);
    }
    close(fd);
    return FileBytes{data, got};
}

// Frames of the mixer's format in a decoded chunk.
uint64_t chunk_frames(const Mix_Chunk* chunk) {
    int rate = 0, channels = 0;
    Uint16 format = 0;
    if (Mix_QuerySpec(&rate, &format, &channels) == 0 || channels == 0) return 0;
    return chunk->alen / (static_cast<uint64_t>(channels) * (SDL_AUDIO_BITSIZE(format) / 8));
}
}  // namespace

AudioClip* audio_clip_decode(const uint8_t* data, size_t len, const char* name) {
    if (!audio_open()) KV_THROW(KV_ERR_RUNTIME, "audio", "%s: the audio mixer cannot run", name);
    AudioDeclared declared = audio_check_container(data, len, name);
    if (declared.frames != 0 && declared.sample_rate != 0) {
        // Decoded for the mixer: 16-bit stereo at its rate. A small file of
        // 8-bit mono at a low rate can grow thirty-fold.
        double decoded = static_cast<double>(declared.frames) * AUDIO_RATE / declared.sample_rate * 4.0;
        if (decoded > static_cast<double>(MAX_SOUND_FILE))
            KV_THROW(KV_ERR_RUNTIME, "audio", "%s: too large for a sound (%.0f bytes, at most %zu); play it as music",
                     name, decoded, MAX_SOUND_FILE);
    }
    SDL_RWops* rw = SDL_RWFromConstMem(data, static_cast<int>(len));
    if (rw == nullptr) KV_THROW(KV_ERR_NO_MEMORY, "audio", "%s: out of memory", name);
    Mix_Chunk* chunk = Mix_LoadWAV_RW(rw, 1);
    if (chunk == nullptr)
        KV_THROW(KV_ERR_RUNTIME, "audio", "%s: cannot decode the %s file (%s)", name,
                 audio_format_name(declared.format), Mix_GetError());
    // The converter leaves the samples in its work buffer, several times
    // their size and all of it touched: a buffer of their own size is kept.
    if (chunk->allocated != 0 && chunk->alen > 0) {
        auto* fitted = static_cast<Uint8*>(SDL_malloc(chunk->alen));
        if (fitted != nullptr) {
            memcpy(fitted, chunk->abuf, chunk->alen);
            SDL_free(chunk->abuf);
            chunk->abuf = fitted;
        }
    }
    uint64_t frames = chunk_frames(chunk);
    bool short_of_declared = false;
    if (declared.frames != 0 && declared.sample_rate != 0) {
        // Resampling to the mixer's rate, and the decoders' last block, move
        // the count by up to a few thousand frames.
        double expected = static_cast<double>(declared.frames) * AUDIO_RATE / declared.sample_rate;
        short_of_declared = static_cast<double>(frames) < expected * 0.95 - 8192.0;
    }
    bool no_sound = frames == 0 && declared.format != AUDIO_FORMAT_WAV;
    if (short_of_declared || no_sound) {
        Mix_FreeChunk(chunk);
        KV_THROW(KV_ERR_RUNTIME, "audio", "%s: %s file is %s", name, audio_format_name(declared.format),
                 no_sound ? "corrupt (no sound could be decoded)" : "truncated (shorter than it declares)");
    }
    auto* clip = static_cast<AudioClip*>(calloc(1, sizeof(AudioClip)));
    if (clip == nullptr) {
        Mix_FreeChunk(chunk);
        KV_THROW(KV_ERR_NO_MEMORY, "audio", "%s: out of memory", name);
    }
    clip->chunk = chunk;
    clip->refs = 1;
    return clip;
}

AudioClip* audio_clip_load(const char* path, const int32_t* cancel) {
    FileBytes bytes = read_whole_file(path, cancel);
    if (bytes.data == nullptr) return nullptr;
    AudioClip* clip = nullptr;
    try {
        clip = audio_clip_decode(bytes.data, bytes.len, path);
    } catch (...) {
        free(bytes.data);
        throw;
    }
    free(bytes.data);
    return clip;
}

void audio_clip_release(AudioClip* clip) {
    if (clip != nullptr && count_add(clip->refs, -1) == 0) clip_free(clip);
}

void audio_clip_retain(AudioClip* clip) { count_add(clip->refs, 1); }

double audio_clip_seconds(const AudioClip* clip) {
    return static_cast<double>(chunk_frames(clip->chunk)) / AUDIO_RATE;
}

size_t audio_clip_bytes(const AudioClip* clip) {
    return sizeof(AudioClip) + sizeof(Mix_Chunk) + clip->chunk->alen;
}

void audio_collect_clips() {
    AudioClip* clip = list_take_all(dead_clips);
    while (clip != nullptr) {
        AudioClip* next = clip->next_dead;
        clip_free(clip);
        clip = next;
    }
}

AudioVoice audio_play(AudioClip* clip, float volume, float pan, bool loop) {
    ensure_callbacks();
    int channel = -1;
    for (int c = 0; c < AUDIO_VOICES && channel < 0; ++c)
        if (ld_acquire(slots[c].id) == 0) channel = c;
    if (channel < 0) {
        // Every voice is busy: the one playing longest makes room.
        int oldest = 0;
        for (int c = 1; c < AUDIO_VOICES; ++c)
            if (slots[c].started < slots[oldest].started) oldest = c;
        Mix_HaltChannel(oldest);
        channel = oldest;
    }
    VoiceSlot& slot = slots[channel];
    int32_t id = audio_next_id();
    count_add(clip->refs, 1);
    st(slot.clip, clip);
    slot.user_paused = 0;
    slot.started = ++plays_started;
    st_release(slot.id, id);

    auto left = static_cast<Uint8>(std::lround(255.0f * (pan > 0.0f ? 1.0f - pan : 1.0f)));
    auto right = static_cast<Uint8>(std::lround(255.0f * (pan < 0.0f ? 1.0f + pan : 1.0f)));
    Mix_SetPanning(channel, left, right);
    int level = static_cast<int>(std::lround(volume * MIX_MAX_VOLUME));
    bool held = audio_scene_paused();
    Mix_Volume(channel, held ? 0 : level);
    if (Mix_PlayChannel(channel, clip->chunk, loop ? -1 : 0) < 0) {
        channel_done(channel);
        audio_collect_clips();
        return AudioVoice{channel, 0};
    }
    if (held) {
        Mix_Pause(channel);
        Mix_Volume(channel, level);
    }
    return AudioVoice{channel, id};
}

bool audio_voice_playing(AudioVoice voice) {
    return voice.id != 0 && ld_acquire(slots[voice.channel].id) == voice.id;
}

void audio_voice_stop(AudioVoice voice) {
    // A voice only ends meanwhile, it never changes hands: new ones start on
    // this thread.
    if (audio_voice_playing(voice)) Mix_HaltChannel(voice.channel);
}

void audio_voice_pause(AudioVoice voice) {
    if (!audio_voice_playing(voice)) return;
    slots[voice.channel].user_paused = 1;
    Mix_Pause(voice.channel);
}

void audio_voice_resume(AudioVoice voice) {
    if (!audio_voice_playing(voice)) return;
    slots[voice.channel].user_paused = 0;
    if (!audio_scene_paused()) Mix_Resume(voice.channel);
}

void audio_voices_scene_pause(bool paused) {
    for (int c = 0; c < AUDIO_VOICES; ++c) {
        if (ld_acquire(slots[c].id) == 0) continue;
        if (paused)
            Mix_Pause(c);
        else if (slots[c].user_paused == 0)
            Mix_Resume(c);
    }
}
