// Container checks over bytes in memory: RIFF chunks of WAV files, Ogg pages,
// FLAC metadata blocks and MPEG audio frame headers. Every read is bounded by
// the buffer's length. Script thread (without the interpreter lock).
#include "audio/audio_format.h"

#include <cstring>

#include "core/error.h"

namespace {
uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
uint32_t be24(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | uint32_t{p[2]}; }

bool starts_with(const uint8_t* data, size_t len, const char* magic) {
    size_t n = strlen(magic);
    return len >= n && memcmp(data, magic, n) == 0;
}

// Length of the ID3v2 tag at the start of an MP3 file, 0 when there is none.
size_t id3v2_length(const uint8_t* data, size_t len) {
    if (len < 10 || memcmp(data, "ID3", 3) != 0) return 0;
    if ((data[6] | data[7] | data[8] | data[9]) & 0x80) return 0;
    size_t size = size_t{data[6]} << 21 | size_t{data[7]} << 14 | size_t{data[8]} << 7 | size_t{data[9]};
    size_t footer = (data[5] & 0x10) ? 10 : 0;
    return 10 + size + footer;
}

// Length in bytes of the MPEG audio frame whose header is at p, 0 when p
// holds no valid header.
struct Mp3Frame {
    size_t length;
    uint32_t samples;
    uint32_t rate;
    bool mono;
    bool mpeg1;
};

Mp3Frame mp3_frame(const uint8_t* p) {
    Mp3Frame f{0, 0, 0, false, false};
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return f;
    int version = (p[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
    int layer = (p[1] >> 1) & 3;    // 1: III, 2: II, 3: I
    int bitrate_index = p[2] >> 4;
    int rate_index = (p[2] >> 2) & 3;
    int padding = (p[2] >> 1) & 1;
    if (version == 1 || layer == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return f;
    static const uint16_t v1_rates[3][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // layer III
    };
    static const uint16_t v2_rates[2][15] = {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},  // layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},       // layers II, III
    };
    static const uint32_t sample_rates[3] = {44100, 48000, 32000};
    bool mpeg1 = version == 3;
    int layer_number = 4 - layer;  // 1, 2 or 3
    uint32_t kbps = mpeg1 ? v1_rates[layer_number - 1][bitrate_index]
                          : v2_rates[layer_number == 1 ? 0 : 1][bitrate_index];
    uint32_t rate = sample_rates[rate_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    if (layer_number == 1) {
        f.length = size_t{12 * kbps * 1000 / rate + padding} * 4;
        f.samples = 384;
    } else {
        uint32_t samples = (layer_number == 3 && !mpeg1) ? 576 : 1152;
        f.length = size_t{samples / 8 * kbps * 1000 / rate + padding};
        f.samples = samples;
    }
    f.rate = rate;
    f.mono = ((p[3] >> 6) & 3) == 3;
    f.mpeg1 = mpeg1;
    return f;
}

// CRC-16 of FLAC frames: polynomial 0x8005, nothing reflected, start 0.
uint16_t flac_crc16(const uint8_t* p, size_t n) {
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint32_t{p[i]} << 8;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1;
    }
    return static_cast<uint16_t>(crc);
}

// A whole FLAC file ends with a complete frame, whose last two bytes are the
// CRC-16 of the frame before them: look for a frame start from which that
// holds, within the longest frame the stream declares.
bool flac_ends_with_frame(const uint8_t* data, size_t first_frame, size_t len, size_t max_frame) {
    if (len < first_frame + 4) return false;
    uint16_t stored = static_cast<uint16_t>(data[len - 2] << 8 | data[len - 1]);
    size_t window = max_frame == 0 ? (size_t{16} << 20) : max_frame + 16;
    size_t lowest = len - first_frame > window ? len - window : first_frame;
    for (size_t at = len - 4; at + 1 > lowest; --at) {
        if (data[at] != 0xFF || (data[at + 1] & 0xFE) != 0xF8) continue;
        if (flac_crc16(data + at, len - 2 - at) == stored) return true;
        if (at == 0) break;
    }
    return false;
}

[[noreturn]] void fail(const char* path, const char* format, const char* problem) {
    KV_THROW(KV_ERR_RUNTIME, "audio", "%s: %s file is %s", path, format, problem);
}

AudioDeclared check_wav(const uint8_t* data, size_t len, const char* path) {
    AudioDeclared out{AUDIO_FORMAT_WAV, 0, 0};
    if (len < 12) fail(path, "WAV", "truncated (no RIFF header)");
    uint32_t block_align = 0;
    bool have_format = false;
    size_t at = 12;
    for (;;) {
        if (at + 8 > len) fail(path, "WAV", "truncated (no data chunk)");
        uint32_t size = le32(data + at + 4);
        if (memcmp(data + at, "fmt ", 4) == 0) {
            if (size < 16) fail(path, "WAV", "corrupt (short format chunk)");
            if (len - at - 8 < 16) fail(path, "WAV", "truncated (in its format chunk)");
            const uint8_t* fmt = data + at + 8;
            uint32_t channels = fmt[2] | uint32_t{fmt[3]} << 8;
            out.sample_rate = le32(fmt + 4);
            block_align = fmt[12] | uint32_t{fmt[13]} << 8;
            if (channels == 0 || out.sample_rate == 0 || block_align == 0)
                fail(path, "WAV", "corrupt (zero channels, rate or block size)");
            have_format = true;
        } else if (memcmp(data + at, "data", 4) == 0) {
            if (!have_format) fail(path, "WAV", "corrupt (data before its format chunk)");
            if (size > len - at - 8) fail(path, "WAV", "truncated (its data chunk runs past the end)");
            out.frames = size / block_align;
            return out;
        }
        if (size > len - at - 8) fail(path, "WAV", "truncated (a chunk runs past the end)");
        at += 8 + size + (size & 1);
    }
}

// Walks the Ogg pages from the start; returns the header flags of the last.
AudioDeclared check_ogg(const uint8_t* data, size_t len, const char* path) {
    AudioDeclared out{AUDIO_FORMAT_OGG, 0, 0};
    size_t at = 0;
    int last_flags = 0;
    while (at < len) {
        if (len - at < 27) fail(path, "Ogg", "truncated (a page header is cut off)");
        if (memcmp(data + at, "OggS", 4) != 0 || data[at + 4] != 0) fail(path, "Ogg", "corrupt (page out of step)");
        size_t segments = data[at + 26];
        if (len - at - 27 < segments) fail(path, "Ogg", "truncated (a page header is cut off)");
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i) body += data[at + 27 + i];
        size_t page = 27 + segments + body;
        if (page > len - at) fail(path, "Ogg", "truncated (a page is cut off)");
        last_flags = data[at + 5];
        at += page;
    }
    if ((last_flags & 0x04) == 0) fail(path, "Ogg", "truncated (its stream has no end page)");
    return out;
}

// libFLAC hands an empty comment to its client as a null string, which the
// decoder library's tag reader then measures: such a file is refused here,
// as is a comment that runs past its block.
void check_flac_comments(const uint8_t* block, size_t size, const char* path) {
    size_t at = 0;
    auto field = [&](size_t n) {
        if (size - at < n) fail(path, "FLAC", "corrupt (its comments run past their block)");
        size_t start = at;
        at += n;
        return block + start;
    };
    field(le32(field(4)));
    uint32_t count = le32(field(4));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = le32(field(4));
        if (length == 0) fail(path, "FLAC", "corrupt (an empty comment)");
        field(length);
    }
}

// What the stream information says every frame holds.
struct FlacStream {
    uint32_t rate;
    uint32_t channels;
    uint32_t bits;
    uint32_t max_block;
};

uint8_t flac_crc8(const uint8_t* p, size_t n) {
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// A frame header at data[0..len) as the decoder would take it (its fields
// valid and its CRC-8 right): 1 when it disagrees with the stream
// information, 0 when it agrees, -1 when these bytes are no frame header.
// The decoder library trusts the stream information for its buffers and
// reads as many channels as it declares from every frame, so a frame of
// other channels, depth, rate or a longer block would be read past its end.
int flac_frame_disagrees(const uint8_t* data, size_t len, const FlacStream& info) {
    if (len < 6 || data[0] != 0xFF || (data[1] & 0xFE) != 0xF8) return -1;
    const uint32_t block_code = data[2] >> 4, rate_code = data[2] & 0x0F;
    const uint32_t channel_code = data[3] >> 4, size_code = (data[3] >> 1) & 0x07;
    if (block_code == 0 || rate_code == 15 || channel_code > 10 || size_code == 3 || (data[3] & 1) != 0) return -1;
    size_t at = 4;
    // The frame or sample number, UTF-8 coded in up to seven bytes.
    int extra = 0;
    for (uint8_t lead = data[at]; extra < 7 && (lead & (0x80 >> extra)) != 0; ++extra) {}
    if (extra == 1 || extra == 7) return -1;
    const size_t number_bytes = extra == 0 ? 1 : static_cast<size_t>(extra);
    if (len - at < number_bytes) return -1;
    for (size_t i = 1; i < number_bytes; ++i)
        if ((data[at + i] & 0xC0) != 0x80) return -1;
    at += number_bytes;
    uint32_t block = 0;
    if (block_code == 1) block = 192;
    else if (block_code <= 5) block = 576u << (block_code - 2);
    else if (block_code >= 8) block = 256u << (block_code - 8);
    const size_t block_bytes = block_code == 6 ? 1 : block_code == 7 ? 2 : 0;
    const size_t rate_bytes = rate_code == 12 ? 1 : (rate_code == 13 || rate_code == 14) ? 2 : 0;
    if (len - at < block_bytes + rate_bytes + 1) return -1;
    if (block_bytes == 1) block = data[at] + 1u;
    if (block_bytes == 2) block = (uint32_t{data[at]} << 8 | data[at + 1]) + 1u;
    at += block_bytes;
    static const uint32_t rates[12] = {0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
    uint32_t rate = rate_code < 12 ? rates[rate_code] : 0;
    if (rate_code == 12) rate = data[at] * 1000u;
    if (rate_code == 13) rate = uint32_t{data[at]} << 8 | data[at + 1];
    if (rate_code == 14) rate = (uint32_t{data[at]} << 8 | data[at + 1]) * 10u;
    at += rate_bytes;
    if (flac_crc8(data, at) != data[at]) return -1;
    static const uint32_t sizes[8] = {0, 8, 12, 0, 16, 20, 24, 32};
    const uint32_t channels = channel_code < 8 ? channel_code + 1 : 2;
    if (channels != info.channels) return 1;
    if (size_code != 0 && sizes[size_code] != info.bits) return 1;
    if (rate != 0 && rate != info.rate) return 1;
    if (info.max_block != 0 && block > info.max_block) return 1;
    return 0;
}

AudioDeclared check_flac(const uint8_t* data, size_t len, const char* path) {
    AudioDeclared out{AUDIO_FORMAT_FLAC, 0, 0};
    size_t at = 4;
    bool first = true;
    size_t max_frame = 0;
    FlacStream stream{};
    for (;;) {
        if (len - at < 4) fail(path, "FLAC", "truncated (in its metadata)");
        int type = data[at] & 0x7F;
        bool last = (data[at] & 0x80) != 0;
        size_t size = be24(data + at + 1);
        if (size > len - at - 4) fail(path, "FLAC", "truncated (in its metadata)");
        if (first) {
            if (type != 0 || size < 34) fail(path, "FLAC", "corrupt (no stream info first)");
            const uint8_t* info = data + at + 4;
            out.sample_rate = be24(info + 10) >> 4;
            out.frames = (uint64_t{info[13]} & 0x0F) << 32 | be32(info + 14);
            max_frame = be24(info + 7);
            if (out.sample_rate == 0) fail(path, "FLAC", "corrupt (sample rate 0)");
            stream.rate = out.sample_rate;
            stream.channels = ((info[12] >> 1) & 0x07) + 1u;
            stream.bits = ((uint32_t{info[12]} & 1u) << 4 | info[13] >> 4) + 1u;
            stream.max_block = uint32_t{info[2]} << 8 | info[3];
            first = false;
        }
        if (type == 4) check_flac_comments(data + at + 4, size, path);
        at += 4 + size;
        if (last) break;
    }
    if (len - at < 2 || data[at] != 0xFF || (data[at + 1] & 0xFE) != 0xF8)
        fail(path, "FLAC", len - at < 2 ? "truncated (no audio frames)" : "corrupt (no frame after its metadata)");
    if (!flac_ends_with_frame(data, at, len, max_frame)) fail(path, "FLAC", "truncated (its last frame is cut off)");
    for (size_t i = at; i + 1 < len; ++i)
        if (data[i] == 0xFF && flac_frame_disagrees(data + i, len - i, stream) == 1)
            fail(path, "FLAC", "corrupt (a frame does not match its stream information)");
    return out;
}

AudioDeclared check_mp3(const uint8_t* data, size_t len, const char* path) {
    AudioDeclared out{AUDIO_FORMAT_MP3, 0, 0};
    size_t at = id3v2_length(data, len);
    if (at > len) fail(path, "MP3", "truncated (in its ID3 tag)");
    uint64_t frames = 0;
    uint64_t declared_frames = 0;
    bool first = true;
    while (at < len) {
        if (len - at < 4) fail(path, "MP3", "truncated (a frame header is cut off)");
        Mp3Frame f = mp3_frame(data + at);
        if (f.length == 0) {
            // Tags may follow the last frame.
            if (frames > 0 && len - at == 128 && memcmp(data + at, "TAG", 3) == 0) break;
            if (frames > 0 && len - at >= 8 && memcmp(data + at, "APETAGEX", 8) == 0) break;
            fail(path, "MP3", frames == 0 ? "corrupt (no audio frame)" : "corrupt (a frame header is damaged)");
        }
        if (f.length < 4 || f.length > len - at) fail(path, "MP3", "truncated (a frame is cut off)");
        out.sample_rate = f.rate;
        at += f.length;
        if (first) {
            first = false;
            // An information frame written by the encoder counts the frames
            // that follow it and holds no sound itself.
            size_t side = f.mpeg1 ? (f.mono ? 17 : 32) : (f.mono ? 9 : 17);
            const uint8_t* tag = data + at - f.length + 4 + side;
            if (4 + side + 12 <= f.length && (memcmp(tag, "Xing", 4) == 0 || memcmp(tag, "Info", 4) == 0) &&
                (tag[7] & 1) != 0) {
                declared_frames = be32(tag + 8);
                continue;
            }
        }
        ++frames;
    }
    if (frames == 0) fail(path, "MP3", "truncated (no audio frame)");
    if (frames < declared_frames) fail(path, "MP3", "truncated (frames are missing)");
    return out;
}
}  // namespace

const char* audio_format_name(AudioFormat format) {
    switch (format) {
        case AUDIO_FORMAT_WAV: return "WAV";
        case AUDIO_FORMAT_OGG: return "Ogg";
        case AUDIO_FORMAT_FLAC: return "FLAC";
        case AUDIO_FORMAT_MP3: return "MP3";
        default: return "unknown";
    }
}

AudioFormat audio_sniff(const uint8_t* data, size_t len) {
    if (len >= 12 && memcmp(data, "RIFF", 4) == 0 && memcmp(data + 8, "WAVE", 4) == 0) return AUDIO_FORMAT_WAV;
    if (starts_with(data, len, "OggS")) return AUDIO_FORMAT_OGG;
    if (starts_with(data, len, "fLaC")) return AUDIO_FORMAT_FLAC;
    if (starts_with(data, len, "ID3")) return AUDIO_FORMAT_MP3;
    if (len >= 4 && mp3_frame(data).length != 0) return AUDIO_FORMAT_MP3;
    return AUDIO_FORMAT_UNKNOWN;
}

AudioDeclared audio_check_container(const uint8_t* data, size_t len, const char* path) {
    if (len == 0) KV_THROW(KV_ERR_RUNTIME, "audio", "%s: the file is empty", path);
    switch (audio_sniff(data, len)) {
        case AUDIO_FORMAT_WAV: return check_wav(data, len, path);
        case AUDIO_FORMAT_OGG: return check_ogg(data, len, path);
        case AUDIO_FORMAT_FLAC: return check_flac(data, len, path);
        case AUDIO_FORMAT_MP3: return check_mp3(data, len, path);
        default: break;
    }
    KV_THROW(KV_ERR_RUNTIME, "audio", "%s: not a WAV, Ogg Vorbis, FLAC or MP3 file", path);
}

AudioFormat audio_check_stream(const uint8_t* head, size_t head_len, const uint8_t* tail, size_t tail_len,
                               uint64_t file_size, const char* path) {
    if (file_size == 0) KV_THROW(KV_ERR_RUNTIME, "audio", "%s: the file is empty", path);
    AudioFormat format = audio_sniff(head, head_len);
    switch (format) {
        case AUDIO_FORMAT_WAV: {
            uint32_t riff = le32(head + 4);
            if (uint64_t{riff} + 8 > file_size) fail(path, "WAV", "truncated (shorter than its RIFF size)");
            break;
        }
        case AUDIO_FORMAT_OGG: {
            // The last page starts at the last capture pattern of the tail.
            size_t at = tail_len;
            while (at >= 4 && !(memcmp(tail + at - 4, "OggS", 4) == 0)) --at;
            if (at < 4 || tail_len - (at - 4) < 27) fail(path, "Ogg", "truncated (its last page is cut off)");
            const uint8_t* page = tail + at - 4;
            if ((page[5] & 0x04) == 0) fail(path, "Ogg", "truncated (its stream has no end page)");
            break;
        }
        case AUDIO_FORMAT_FLAC:
        case AUDIO_FORMAT_MP3: break;
        default: KV_THROW(KV_ERR_RUNTIME, "audio", "%s: not a WAV, Ogg Vorbis, FLAC or MP3 file", path);
    }
    return format;
}
