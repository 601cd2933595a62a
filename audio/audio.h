// The engine's sound: effects decoded into memory and mixed on up to
// AUDIO_VOICES voices, one streamed music track, all played by SDL2_mixer on
// SDL's audio thread. The script thread calls every function here (loading
// with the interpreter lock released); the audio thread only runs the
// mixer's callbacks defined in these files. No interpreter headers.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int32_t AUDIO_VOICES = 32;
constexpr int32_t AUDIO_RATE = 48000;
// Frames per device buffer: 10.7 ms at AUDIO_RATE.
constexpr int32_t AUDIO_BUFFER_FRAMES = 512;

// --- device (device.cpp) ---

// Where the output goes when it opens: wav_file (KELVANE_AUDIO_WAV, read by
// the binding when the extension loads) or, when null or empty, a device.
void audio_configure(const char* wav_file);
// Opens the output once (later calls return at once). KELVANE_AUDIO_WAV=path
// sends the output to a WAV file at the device's pace; without a device the
// mixer runs into silence and one log line says why. Returns true when the
// mixer runs (into a device, a file or silence).
bool audio_open();
// True when the output reaches a device or the WAV file (false once writing
// the file failed, and in a process made by fork). The first call after a
// failed write logs it (the audio thread cannot).
bool audio_has_output();
// A process made by fork after the output opened inherits the mixer's locks
// as the mixer thread, which the child lacks, held them: nothing there may
// touch the mixer. audio_forked_copy tells such a child; audio_check_owner
// throws RuntimeError naming `what` and fork there.
bool audio_forked_copy();
void audio_check_owner(const char* what);
// Pause with the scene (Kelvane.pause / resume), unless the script said no.
void audio_set_scene_paused(bool paused);
void audio_set_follows_scene(bool follows);
bool audio_follows_scene();
bool audio_scene_paused();
// End events (off until the script asks for them).
void audio_set_end_events(bool on);
bool audio_end_events();
void audio_post_end(int32_t id);
// A new id for a voice or a music track: 1 .. 2^31-1, then round again.
int32_t audio_next_id();

// --- the MP3 decoder's notes (mp3_notes.cpp) ---

// True when the MP3 decoder's own notes on standard error are silenced
// (damaged frames are the engine's to report). Referenced by the output's
// opening, which links the silencer in.
bool audio_mp3_notes_quiet();

// --- effects (sound.cpp) ---

struct AudioClip;

// Reads, checks and decodes a whole file. Without the interpreter lock;
// cancel is polled between blocks (the unblock function sets it). Throws
// KvError naming the file. The clip starts with one reference (the script's).
AudioClip* audio_clip_load(const char* path, const int32_t* cancel);
// Decodes a buffer the same way (the fuzz target's entry).
AudioClip* audio_clip_decode(const uint8_t* data, size_t len, const char* name);
// Drops the script's reference; the clip is freed once no voice plays it.
// Safe inside the collector: it allocates nothing and never blocks for long.
void audio_clip_release(AudioClip* clip);
// Another owner for the clip (a copied Sound object).
void audio_clip_retain(AudioClip* clip);
double audio_clip_seconds(const AudioClip* clip);
// Native bytes the clip holds (its decoded samples and itself).
size_t audio_clip_bytes(const AudioClip* clip);

struct AudioVoice {
    int32_t channel;
    int32_t id;
};

// Starts an instance; the oldest voice is cut when all are busy.
AudioVoice audio_play(AudioClip* clip, float volume, float pan, bool loop);
bool audio_voice_playing(AudioVoice voice);
void audio_voice_stop(AudioVoice voice);
void audio_voice_pause(AudioVoice voice);
void audio_voice_resume(AudioVoice voice);
// Frees the clips whose last voice ended on the audio thread.
void audio_collect_clips();
// Scene pause over every voice, keeping the ones the script paused itself.
void audio_voices_scene_pause(bool paused);

// --- music (music.cpp) ---

// Opens and checks a track without the interpreter lock; throws KvError.
struct AudioTrack;
AudioTrack* audio_track_open(const char* path);
// Plays the opened track (stopping the current one); returns its id.
int32_t audio_music_play(AudioTrack* track, bool loop);
void audio_music_stop();
void audio_music_pause();
void audio_music_resume();
bool audio_music_playing();
void audio_music_set_volume(float volume);
float audio_music_volume();
void audio_music_scene_pause(bool paused);
