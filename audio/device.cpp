// The audio output: opens SDL's audio with SDL2_mixer once, chooses where
// the sound goes (the system's device, a WAV file named by KELVANE_AUDIO_WAV,
// or silence when there is no device), and writes the WAV file from the
// mixer's post-mix callback on SDL's audio thread. Opening runs on the
// script thread.
#include <SDL2/SDL.h>
#include <SDL2/SDL_mixer.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "audio/audio.h"
#include "core/atomic_word.h"
#include "core/error.h"
#include "core/log.h"
#include "core/platform.h"
#include "scene/event.h"

namespace {
enum : int32_t { OUTPUT_NONE = 0, OUTPUT_DEVICE, OUTPUT_FILE, OUTPUT_SILENCE };

int32_t output_kind = OUTPUT_NONE;
bool open_tried = false;
// Sounds may load on several script threads at once, each without the lock.
KvMutex open_lock = {PTHREAD_MUTEX_INITIALIZER};
int32_t scene_paused = 0;
int32_t follows_scene = 1;
int32_t end_events = 0;
int32_t last_id = 0;
uint64_t frames_mixed = 0;
// Set in a child made by fork after the output opened; owner_pid is the
// process whose mixer thread runs.
int32_t forked_copy = 0;
int32_t owner_pid = 0;
// errno of the first failed write of the WAV file (audio thread), and 1 once
// the script thread has logged it.
int32_t wav_write_error = 0;
int32_t wav_error_logged = 0;

void on_fork_child() { st(forked_copy, 1); }

// The WAV file: its header is rewritten after every buffer, so the file is a
// valid WAV whenever it is read, also while the process still runs.
int wav_fd = -1;
uint32_t wav_data_bytes = 0;
int wav_channels = 2;
int wav_bytes_per_frame = 4;
char wav_path[4096] = "";

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

bool write_all(int fd, const uint8_t* p, size_t n, off_t at) {
    while (n > 0) {
        ssize_t w = at < 0 ? write(fd, p, n) : pwrite(fd, p, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
        if (at >= 0) at += w;
    }
    return true;
}

void wav_header(uint8_t* h, int rate, int channels, uint32_t data_bytes) {
    static const uint8_t riff[4] = {'R', 'I', 'F', 'F'};
    static const uint8_t wave_fmt[8] = {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    static const uint8_t data_tag[4] = {'d', 'a', 't', 'a'};
    memcpy(h, riff, 4);
    put_le32(h + 4, 36 + data_bytes);
    memcpy(h + 8, wave_fmt, 8);
    put_le32(h + 16, 16);
    put_le16(h + 20, 1);  // integer PCM
    put_le16(h + 22, static_cast<uint16_t>(channels));
    put_le32(h + 24, static_cast<uint32_t>(rate));
    put_le32(h + 28, static_cast<uint32_t>(rate * channels * 2));
    put_le16(h + 32, static_cast<uint16_t>(channels * 2));
    put_le16(h + 34, 16);
    memcpy(h + 36, data_tag, 4);
    put_le32(h + 40, data_bytes);
}

// The file-writing driver sleeps whole milliseconds between buffers (10 for
// a buffer of 10.7 ms) and counts neither the mixing nor its own lateness:
// the rest is slept here against the clock, so that the output keeps the
// real-time rate over any length (a device's pace).
bool paced_here = false;
timespec pace_start{0, 0};

double seconds_since(const timespec& t0) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec - t0.tv_sec) + static_cast<double>(t.tv_nsec - t0.tv_nsec) * 1e-9;
}

void keep_real_time(uint64_t frames) {
    if (frames <= static_cast<uint64_t>(AUDIO_BUFFER_FRAMES)) {
        clock_gettime(CLOCK_MONOTONIC, &pace_start);
        return;
    }
    double ahead = static_cast<double>(frames - AUDIO_BUFFER_FRAMES) / AUDIO_RATE - seconds_since(pace_start);
    if (ahead <= 0.0) return;
    if (ahead > 0.005) ahead = 0.005;
    timespec nap{0, static_cast<long>(ahead * 1e9)};
    nanosleep(&nap, nullptr);
}

// Audio thread: after the mixer has filled a buffer.
void after_mix(void*, Uint8* stream, int len) {
    uint64_t frames = ld(frames_mixed) + static_cast<uint64_t>(len / wav_bytes_per_frame);
    st(frames_mixed, frames);
    if (paced_here) keep_real_time(frames);
    if (wav_fd < 0 || len <= 0 || ld(wav_write_error) != 0) return;
    if (wav_data_bytes > 0xFFFFFFFFu - 36u - static_cast<uint32_t>(len)) return;  // the format's 4 GiB limit
    if (!write_all(wav_fd, stream, static_cast<size_t>(len), -1)) {
        // A full disk, a file system gone read-only: the sound goes on into
        // silence, and the script thread says so once.
        st_release(wav_write_error, errno != 0 ? errno : EIO);
        return;
    }
    wav_data_bytes += static_cast<uint32_t>(len);
    uint8_t sizes[4];
    put_le32(sizes, 36 + wav_data_bytes);
    write_all(wav_fd, sizes, 4, 4);
    put_le32(sizes, wav_data_bytes);
    write_all(wav_fd, sizes, 4, 40);
}

// The system's sound library prints its own diagnostics on standard error
// when there is no sound card; the engine says why in its one log line.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

void silence_alsa_diagnostics() {
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (alsa == nullptr) return;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    auto set_handler = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (set_handler != nullptr) set_handler(quiet_alsa);
}

// driver null: SDL's choice (the environment's SDL_AUDIODRIVER or the first
// that works); otherwise that driver, above the environment's choice.
bool open_mixer(const char* driver, const char* device) {
    if (driver != nullptr) SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, driver, SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    if (Mix_OpenAudioDevice(AUDIO_RATE, AUDIO_S16SYS, 2, AUDIO_BUFFER_FRAMES, device, 0) != 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    return true;
}

// The file-writing driver, whose own output (the device name is its file)
// goes nowhere: it paces the mixer and the post-mix callback keeps the
// samples.
bool open_paced_silence() {
    if (SDL_WasInit(SDL_INIT_AUDIO) != 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    // Set before the audio thread starts, which reads it.
    paced_here = true;
    if (open_mixer("disk", "/dev/null")) return true;
    paced_here = false;
    return false;
}
}  // namespace

namespace {
bool open_output();
}  // namespace

bool audio_open() {
    if (ld(forked_copy) != 0) return false;
    if (ld_acquire(output_kind) != OUTPUT_NONE) return true;
    kv_mutex_lock(&open_lock);
    bool running = open_tried ? ld(output_kind) != OUTPUT_NONE : open_output();
    open_tried = true;
    kv_mutex_unlock(&open_lock);
    return running;
}

namespace {
bool open_output() {
    // The decoders are linked in; asking for them makes music loading work
    // for every format without a first-use delay.
    Mix_Init(MIX_INIT_OGG | MIX_INIT_FLAC | MIX_INIT_MP3);
    (void)audio_mp3_notes_quiet();
    // The file-writing driver announces itself on every open.
    SDL_LogSetPriority(SDL_LOG_CATEGORY_AUDIO, SDL_NUM_LOG_PRIORITIES);
    int32_t kind = OUTPUT_NONE;
    if (wav_path[0] != '\0') {
        // Without blocking: a FIFO nobody reads would hold the open for ever.
        // Only a regular file can take the header that is rewritten in place.
        char text[128];
        const char* problem = nullptr;
        wav_fd = open(wav_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
        struct stat info {};
        if (wav_fd < 0) {
            problem = errno == ENXIO ? "a FIFO that no process reads" : strerror_r(errno, text, sizeof text);
        } else if (fstat(wav_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            problem = "not a regular file";
        } else {
            uint8_t header[44];
            wav_header(header, AUDIO_RATE, 2, 0);
            errno = 0;
            if (!write_all(wav_fd, header, sizeof header, -1))
                problem = strerror_r(errno != 0 ? errno : EIO, text, sizeof text);
        }
        if (problem != nullptr) {
            if (wav_fd >= 0) close(wav_fd);
            wav_fd = -1;
            KV_LOG("audio", "Cannot write KELVANE_AUDIO_WAV file %s: %s; sound plays into silence\n", wav_path,
                   problem);
        }
        if (open_paced_silence()) kind = wav_fd >= 0 ? OUTPUT_FILE : OUTPUT_SILENCE;
    } else if (silence_alsa_diagnostics(), open_mixer(nullptr, nullptr)) {
        kind = OUTPUT_DEVICE;
    } else {
        char reason[256];
        (void)snprintf(reason, sizeof reason, "%s", SDL_GetError());
        if (open_paced_silence()) kind = OUTPUT_SILENCE;
        KV_LOG("audio", "No audio device (%s): sound plays into silence\n", reason);
    }
    if (kind == OUTPUT_NONE) {
        if (wav_fd >= 0) close(wav_fd);
        wav_fd = -1;
        KV_LOG("audio", "The audio mixer cannot run (%s): sound is off\n", SDL_GetError());
        return false;
    }
    int rate = 0, channels = 0;
    Uint16 format = 0;
    Mix_QuerySpec(&rate, &format, &channels);
    wav_channels = channels;
    wav_bytes_per_frame = channels * 2;
    if (wav_fd >= 0 && (rate != AUDIO_RATE || channels != 2 || format != AUDIO_S16SYS)) {
        uint8_t header[44];
        wav_header(header, rate, channels, 0);
        write_all(wav_fd, header, sizeof header, 0);
    }
    Mix_AllocateChannels(AUDIO_VOICES);
    Mix_SetPostMix(after_mix, nullptr);
    st(owner_pid, static_cast<int32_t>(getpid()));
    pthread_atfork(nullptr, nullptr, on_fork_child);
    st_release(output_kind, kind);
    return true;
}
}  // namespace

void audio_configure(const char* wav_file) {
    if (open_tried || wav_file == nullptr) return;
    (void)snprintf(wav_path, sizeof wav_path, "%s", wav_file);
}

bool audio_has_output() {
    if (ld(forked_copy) != 0) return false;
    int32_t kind = ld_acquire(output_kind);
    if (kind == OUTPUT_FILE) {
        int32_t err = ld_acquire(wav_write_error);
        if (err == 0) return true;
        if (ld(wav_error_logged) == 0) {
            st(wav_error_logged, 1);
            char text[128];
            KV_LOG("audio", "Cannot write KELVANE_AUDIO_WAV file %s: %s; sound plays into silence\n", wav_path,
                   strerror_r(err, text, sizeof text));
        }
        return false;
    }
    return kind == OUTPUT_DEVICE;
}

bool audio_forked_copy() { return ld(forked_copy) != 0; }

void audio_check_owner(const char* what) {
    if (ld(forked_copy) == 0) return;
    KV_THROW(KV_ERR_RUNTIME, "audio",
             "%s: the sound output belongs to process %d; a process made by fork has no sound of its own", what,
             static_cast<int>(ld(owner_pid)));
}

void audio_set_scene_paused(bool paused) {
    st(scene_paused, paused ? 1 : 0);
    if (ld_acquire(output_kind) == OUTPUT_NONE || ld(follows_scene) == 0 || ld(forked_copy) != 0) return;
    audio_voices_scene_pause(paused);
    audio_music_scene_pause(paused);
}

bool audio_scene_paused() { return ld(scene_paused) != 0 && ld(follows_scene) != 0; }

void audio_set_follows_scene(bool follows) {
    bool was_held = audio_scene_paused();
    st(follows_scene, follows ? 1 : 0);
    bool held = audio_scene_paused();
    if (held == was_held || ld_acquire(output_kind) == OUTPUT_NONE || ld(forked_copy) != 0) return;
    audio_voices_scene_pause(held);
    audio_music_scene_pause(held);
}

bool audio_follows_scene() { return ld(follows_scene) != 0; }

void audio_set_end_events(bool on) { st(end_events, on ? 1 : 0); }
bool audio_end_events() { return ld(end_events) != 0; }

void audio_post_end(int32_t id) {
    if (ld(end_events) != 0) event_post_values(EVENT_SOUND_END, id);
}

int32_t audio_next_id() {
    last_id = last_id == INT32_MAX ? 1 : last_id + 1;
    return last_id;
}

