// Music: one track at a time, streamed by SDL2_mixer from its file in small
// blocks while it plays. Opening and every command run on the script
// thread; music_done runs on SDL's audio thread when a track ends by itself
// (or on the script thread when the script stops it).
#include <SDL2/SDL.h>
#include <SDL2/SDL_mixer.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/audio.h"
#include "audio/audio_format.h"
#include "core/atomic_word.h"
#include "core/error.h"

struct AudioTrack {
    Mix_Music* music;
};

namespace {
AudioTrack* current = nullptr;
int32_t current_id = 0;
int32_t user_paused = 0;
float music_volume = 1.0f;
bool hook_set = false;

void music_done() {
    int32_t id = ld(current_id);
    st(current_id, 0);
    if (id != 0) audio_post_end(id);
}

constexpr size_t PROBE = size_t{64} * 1024;

// Reads up to len bytes at offset; returns the count.
size_t read_at(int fd, uint8_t* dst, size_t len, off_t offset) {
    size_t got = 0;
    while (got < len) {
        ssize_t n = pread(fd, dst + got, len - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// The track's file as the decoders read it, through one descriptor opened
// with the track: a file renamed over later does not reach it, and one
// truncated underneath ends the track instead of looping what is left. Read
// on SDL's audio thread while the track plays.
struct TrackFile {
    int fd;
    int64_t pos;
    int64_t size;      // at opening
    int32_t truncated;  // 1 once a read came up short of `size`
};

TrackFile* file_of(SDL_RWops* rw) { return static_cast<TrackFile*>(rw->hidden.unknown.data1); }

Sint64 track_size(SDL_RWops* rw) { return file_of(rw)->size; }

Sint64 track_seek(SDL_RWops* rw, Sint64 offset, int whence) {
    TrackFile* file = file_of(rw);
    // Looping starts over with a seek: refusing it ends a truncated track.
    if (file->truncated != 0) return SDL_SetError("the music file was truncated while playing");
    Sint64 base = whence == RW_SEEK_SET ? 0 : whence == RW_SEEK_CUR ? file->pos : file->size;
    if (base + offset < 0) return SDL_SetError("seek before the start of the music file");
    file->pos = base + offset;
    return file->pos;
}

size_t track_read(SDL_RWops* rw, void* dst, size_t size, size_t count) {
    TrackFile* file = file_of(rw);
    if (size == 0 || count == 0 || file->truncated != 0) return 0;
    size_t want = size * count;
    size_t got = 0;
    while (got < want) {
        ssize_t n = pread(file->fd, static_cast<uint8_t*>(dst) + got, want - got, file->pos + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < want && file->pos + static_cast<int64_t>(got) < file->size) file->truncated = 1;
    file->pos += static_cast<int64_t>(got);
    return got / size;
}

size_t track_write(SDL_RWops*, const void*, size_t, size_t) { return 0; }

int track_close(SDL_RWops* rw) {
    TrackFile* file = file_of(rw);
    close(file->fd);
    free(file);
    SDL_FreeRW(rw);
    return 0;
}

Mix_MusicType music_type(AudioFormat format) {
    switch (format) {
        case AUDIO_FORMAT_WAV: return MUS_WAV;
        case AUDIO_FORMAT_OGG: return MUS_OGG;
        case AUDIO_FORMAT_FLAC: return MUS_FLAC;
        case AUDIO_FORMAT_MP3: return MUS_MP3;
        default: return MUS_NONE;
    }
}

// Checks the file's container; returns its descriptor (the caller owns it),
// its format and its size.
int check_track_file(const char* path, AudioFormat* format, int64_t* file_size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    char text[128];
    if (fd < 0) KV_THROW(KV_ERR_RUNTIME, "audio", "%s: cannot open the music file (%s)", path,
                         strerror_r(errno, text, sizeof text));
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        KV_THROW(KV_ERR_RUNTIME, "audio", "%s: not a regular file", path);
    }
    auto size = static_cast<uint64_t>(info.st_size);
    auto* head = static_cast<uint8_t*>(malloc(PROBE));
    auto* tail = static_cast<uint8_t*>(malloc(PROBE));
    if (head == nullptr || tail == nullptr) {
        free(head);
        free(tail);
        close(fd);
        KV_THROW(KV_ERR_NO_MEMORY, "audio", "%s: out of memory", path);
    }
    size_t head_len = read_at(fd, head, PROBE, 0);
    off_t tail_at = size > PROBE ? static_cast<off_t>(size - PROBE) : 0;
    size_t tail_len = read_at(fd, tail, PROBE, tail_at);
    try {
        if (size <= PROBE)
            *format = audio_check_container(head, head_len, path).format;
        else
            *format = audio_check_stream(head, head_len, tail, tail_len, size, path);
    } catch (...) {
        free(head);
        free(tail);
        close(fd);
        throw;
    }
    free(head);
    free(tail);
    *file_size = static_cast<int64_t>(size);
    return fd;
}

// The decoders' reader over the descriptor; closes it when none can be made.
SDL_RWops* track_reader(int fd, int64_t size, const char* path) {
    auto* file = static_cast<TrackFile*>(calloc(1, sizeof(TrackFile)));
    SDL_RWops* rw = file != nullptr ? SDL_AllocRW() : nullptr;
    if (rw == nullptr) {
        free(file);
        close(fd);
        KV_THROW(KV_ERR_NO_MEMORY, "audio", "%s: out of memory", path);
    }
    file->fd = fd;
    file->size = size;
    rw->type = SDL_RWOPS_UNKNOWN;
    rw->size = track_size;
    rw->seek = track_seek;
    rw->read = track_read;
    rw->write = track_write;
    rw->close = track_close;
    rw->hidden.unknown.data1 = file;
    return rw;
}

void free_current() {
    if (current == nullptr) return;
    Mix_HaltMusic();
    Mix_FreeMusic(current->music);
    free(current);
    current = nullptr;
}
}  // namespace

AudioTrack* audio_track_open(const char* path) {
    if (!audio_open()) KV_THROW(KV_ERR_RUNTIME, "audio", "%s: the audio mixer cannot run", path);
    AudioFormat format = AUDIO_FORMAT_UNKNOWN;
    int64_t size = 0;
    int fd = check_track_file(path, &format, &size);
    // The reader is closed by the decoder, also when it fails.
    Mix_Music* music = Mix_LoadMUSType_RW(track_reader(fd, size, path), music_type(format), 1);
    if (music == nullptr) KV_THROW(KV_ERR_RUNTIME, "audio", "%s: cannot decode the music file (%s)", path, Mix_GetError());
    auto* track = static_cast<AudioTrack*>(calloc(1, sizeof(AudioTrack)));
    if (track == nullptr) {
        Mix_FreeMusic(music);
        KV_THROW(KV_ERR_NO_MEMORY, "audio", "%s: out of memory", path);
    }
    track->music = music;
    return track;
}

int32_t audio_music_play(AudioTrack* track, bool loop) {
    if (!hook_set) {
        Mix_HookMusicFinished(music_done);
        hook_set = true;
    }
    free_current();
    current = track;
    user_paused = 0;
    int32_t id = audio_next_id();
    st(current_id, id);
    bool held = audio_scene_paused();
    Mix_VolumeMusic(held ? 0 : static_cast<int>(std::lround(music_volume * MIX_MAX_VOLUME)));
    if (Mix_PlayMusic(track->music, loop ? -1 : 1) != 0) {
        st(current_id, 0);
        free_current();
        return 0;
    }
    if (held) {
        Mix_PauseMusic();
        Mix_VolumeMusic(static_cast<int>(std::lround(music_volume * MIX_MAX_VOLUME)));
    }
    return id;
}

void audio_music_stop() { free_current(); }

void audio_music_pause() {
    if (current == nullptr) return;
    user_paused = 1;
    Mix_PauseMusic();
}

void audio_music_resume() {
    if (current == nullptr) return;
    user_paused = 0;
    if (!audio_scene_paused()) Mix_ResumeMusic();
}

bool audio_music_playing() { return current != nullptr && ld(current_id) != 0; }

void audio_music_set_volume(float volume) {
    music_volume = volume;
    Mix_VolumeMusic(static_cast<int>(std::lround(volume * MIX_MAX_VOLUME)));
}

float audio_music_volume() { return music_volume; }

void audio_music_scene_pause(bool paused) {
    if (current == nullptr) return;
    if (paused)
        Mix_PauseMusic();
    else if (user_paused == 0)
        Mix_ResumeMusic();
}
