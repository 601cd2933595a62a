// Container checks for the sound files the engine loads: which of WAV, Ogg
// Vorbis, FLAC or MP3 a buffer holds, and whether its structure is whole, so
// that a truncated or damaged file is refused with a message naming what is
// wrong instead of playing as noise or silence. Pure functions over bytes;
// called on the script's thread (with the interpreter lock released).
#pragma once
#include <cstddef>
#include <cstdint>

enum AudioFormat : int32_t {
    AUDIO_FORMAT_UNKNOWN = 0,
    AUDIO_FORMAT_WAV,
    AUDIO_FORMAT_OGG,
    AUDIO_FORMAT_FLAC,
    AUDIO_FORMAT_MP3,
};

const char* audio_format_name(AudioFormat format);

AudioFormat audio_sniff(const uint8_t* data, size_t len);

// What the container declares about its length, where it does.
struct AudioDeclared {
    AudioFormat format;
    uint64_t frames;       // sample frames, 0 when the container does not say
    uint32_t sample_rate;  // of those frames, 0 when unknown
};

// Walks the container of a whole file held in memory. Throws KvError
// (RuntimeError, "module(line): <path>: <problem>") for an unknown format, a
// structure that runs past the end of the data (truncated) or one that does
// not hold together (corrupt).
AudioDeclared audio_check_container(const uint8_t* data, size_t len, const char* path);

// The same check on the head and tail of a file too long to read whole (a
// streamed track): head holds its first bytes, tail its last, file_size its
// length. Only what those parts can tell is checked.
AudioFormat audio_check_stream(const uint8_t* head, size_t head_len, const uint8_t* tail, size_t tail_len,
                               uint64_t file_size, const char* path);
