// The container checks of sound files on small files built here: whole
// files of each format pass and report what they declare, cut and damaged
// ones are refused with "truncated" or "corrupt", and no prefix of a good
// file reads out of bounds. Also writes the sound fuzzer's seeds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_format.h"
#include "core/error.h"
#include "test/unit/image_files.h"

using kvtest::Bytes;

namespace {
// Appends the low n bytes of v, least significant first. v has 32 bits, so n must stay at 4 or
// below; higher bytes are dropped, which wav relies on for its samples.
void put_le(Bytes& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The big-endian counterpart. It takes 64 bits so that FLAC's packed eight-byte field goes out in
// one call: n = 3 with v = 34 gives 00 00 22.
void put_be(Bytes& b, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Adds the characters without their terminating zero, since chunk names and marks are followed
// directly by binary fields.
void put_text(Bytes& b, const char* s) { b.insert(b.end(), s, s + strlen(s)); }

// Mono 16-bit PCM at 8000 Hz with a 44-byte header, so wav(100) is 244 bytes. The cases in
// refused_cases depend on this layout: the channel count sits at offset 22 and the format chunk
// ends at 36.
Bytes wav(uint32_t frames) {
    Bytes b;
    put_text(b, "RIFF");
    // The RIFF size leaves out the first 8 bytes: for 100 frames 36 + 200 = 236, of 244 in all.
    put_le(b, 36 + frames * 2, 4);
    put_text(b, "WAVEfmt ");
    put_le(b, 16, 4);
    put_le(b, 1, 2);
    put_le(b, 1, 2);
    put_le(b, 8000, 4);
    put_le(b, 16000, 4);
    put_le(b, 2, 2);
    put_le(b, 16, 2);
    put_text(b, "data");
    put_le(b, frames * 2, 4);
    for (uint32_t i = 0; i < frames; ++i) put_le(b, i * 977, 2);
    return b;
}

// One page: a 27-byte header, the segment table and a counting body. Position, serial, sequence
// and checksum stay zero, and the tests still expect such pages to pass. The segment count is one
// byte, which limits body to 65024.
void ogg_page(Bytes& b, int flags, size_t body) {
    put_text(b, "OggS");
    b.push_back(0);
    b.push_back(static_cast<uint8_t>(flags));
    for (int i = 0; i < 20; ++i) b.push_back(0);
    // Segment lengths of 255 mean "continued", so a packet ends with a shorter one: 300 bytes
    // become 255 and 45, and an exact multiple of 255 needs a closing 0.
    size_t segments = body / 255 + 1;
    b.push_back(static_cast<uint8_t>(segments));
    for (size_t i = 0; i + 1 < segments; ++i) b.push_back(255);
    b.push_back(static_cast<uint8_t>(body % 255));
    for (size_t i = 0; i < body; ++i) b.push_back(static_cast<uint8_t>(i));
}

// Pages of 58, 329 and 68 bytes, 455 together. Flag 0x02 marks the stream's first page and 0x04
// its last; passing 0 for last_flags gives a stream that never ends although every page is
// complete.
Bytes ogg(int last_flags = 0x04) {
    Bytes b;
    ogg_page(b, 0x02, 30);
    ogg_page(b, 0x00, 300);
    ogg_page(b, last_flags, 40);
    return b;
}

// FLAC's frame checksum (polynomial 0x8005, start value 0) over everything from `from` to the
// current end, so it must be computed before the checksum itself is appended.
uint16_t crc16(const Bytes& b, size_t from) {
    uint32_t crc = 0;
    for (size_t i = from; i < b.size(); ++i) {
        crc ^= uint32_t{b[i]} << 8;
        // Bits above the 16th pile up in the wider variable, but the test looks only at bit 15 and
        // the final cast drops them.
        for (int k = 0; k < 8; ++k) crc = (crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1;
    }
    return static_cast<uint16_t>(crc);
}

// Stream information (8000 Hz, 4000 frames) and two frames with their CRC.
Bytes flac() {
    Bytes b;
    put_text(b, "fLaC");
    b.push_back(0x80);  // last block, STREAMINFO
    put_be(b, 34, 3);
    put_be(b, 4096, 2);
    put_be(b, 4096, 2);
    put_be(b, 0, 3);
    put_be(b, 100, 3);  // largest frame
    // Packs 20 bits of sample rate, 3 bits of channels minus one, 5 bits of sample size minus one
    // and 36 bits of total frames: here mono, 16 bits, 4000 frames.
    put_be(b, (uint64_t{8000} << 44) | (uint64_t{0} << 41) | (uint64_t{15} << 36) | 4000, 8);
    for (int i = 0; i < 16; ++i) b.push_back(0);
    for (int frame = 0; frame < 2; ++frame) {
        size_t start = b.size();
        b.push_back(0xFF);
        b.push_back(0xF8);
        // A plain count follows the sync bytes instead of a coded frame header; flac_with_frames
        // supplies those. Each frame is 2 + 40 + 2 = 44 bytes, the first starting at offset 42.
        for (int i = 0; i < 40; ++i) b.push_back(static_cast<uint8_t>(frame * 7 + i));
        put_be(b, crc16(b, start), 2);
    }
    return b;
}

// FLAC's header checksum (polynomial 0x07, start value 0), again over all bytes from start to the
// current end.
uint8_t crc8(const Bytes& b, size_t start) {
    uint8_t crc = 0;
    for (size_t i = start; i < b.size(); ++i) {
        crc ^= b[i];
        for (int k = 0; k < 8; ++k) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// Stream info for 8000 Hz, 16-bit, `channels` channels, then two frames
// whose headers are real ones of `frame_channels` channels (4096 samples each).
Bytes flac_with_frames(int channels, int frame_channels) {
    Bytes b;
    put_text(b, "fLaC");
    b.push_back(0x80);
    put_be(b, 34, 3);
    put_be(b, 4096, 2);
    put_be(b, 4096, 2);
    put_be(b, 0, 3);
    put_be(b, 100, 3);
    // The channel field has three bits, so channels must be 1 to 8. The total of 8192 is the two
    // frames of 4096 samples.
    put_be(b, (uint64_t{8000} << 44) | (uint64_t(channels - 1) << 41) | (uint64_t{15} << 36) | 8192, 8);
    for (int i = 0; i < 16; ++i) b.push_back(0);
    for (int frame = 0; frame < 2; ++frame) {
        size_t start = b.size();
        b.push_back(0xFF);
        b.push_back(0xF8);
        b.push_back(0xC4);  // 4096 samples, 8000 Hz
        b.push_back(static_cast<uint8_t>((frame_channels - 1) << 4 | 4 << 1));  // 16 bits
        // The frame number takes a single byte as long as it is below 128.
        b.push_back(static_cast<uint8_t>(frame));
        // The argument is evaluated before the push, so the checksum covers just the five header
        // bytes before it.
        b.push_back(crc8(b, start));
        for (int i = 0; i < 40; ++i) b.push_back(static_cast<uint8_t>(frame * 7 + i));
        put_be(b, crc16(b, start), 2);
    }
    return b;
}

// The same stream with a comment block after its stream info: a vendor
// string and the given comments (lengths as declared, bytes as far as given).
Bytes flac_with_comments(const std::vector<std::pair<uint32_t, std::string>>& comments) {
    Bytes b = flac();
    Bytes block;
    put_le(block, 6, 4);
    put_text(block, "vendor");
    put_le(block, static_cast<uint32_t>(comments.size()), 4);
    for (const auto& [length, text] : comments) {
        // The declared length may differ from the text: {500, "TITLE"} announces 500 bytes and
        // supplies five. The block's own size below counts the real bytes, so only the comment
        // overruns.
        put_le(block, length, 4);
        put_text(block, text.c_str());
    }
    b[4] = 0x00;  // the stream info is no longer the last block
    // Type 4, a comment block, with the top bit set because it is now the last block before the
    // audio.
    Bytes header{0x84};
    put_be(header, block.size(), 3);
    header.insert(header.end(), block.begin(), block.end());
    // Offset 42, after the mark, the block header and the 34 bytes of stream information, puts the
    // block directly ahead of the first frame.
    b.insert(b.begin() + 4 + 4 + 34, header.begin(), header.end());
    return b;
}

// MPEG-1 layer III, 128 kbit/s, 44100 Hz: 417-byte frames.
Bytes mp3(int frames, int declared = 0) {
    Bytes b;
    auto frame = [&](bool info) {
        size_t start = b.size();
        put_be(b, 0xFFFB9064u, 4);
        if (info) {
            // The tag follows the 4-byte header and the 32 bytes of side information of a stereo
            // MPEG-1 frame. The 1 written after "Info" is the flag saying that a frame count
            // follows.
            b.resize(start + 4 + 32, 0);
            put_text(b, "Info");
            put_be(b, 1, 4);
            put_be(b, static_cast<uint32_t>(declared), 4);
        }
        b.resize(start + 417, 0x11);
    };
    if (declared != 0) frame(true);
    for (int i = 0; i < frames; ++i) frame(false);
    return b;
}

// keep must not exceed the size, or resize would pad with zeros instead of cutting.
Bytes cut(Bytes b, size_t keep) {
    b.resize(keep);
    return b;
}

// Overwrites in place without changing the length; at() throws if a case's offset lies outside the
// file.
Bytes with(Bytes b, size_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t v : bytes) b.at(at++) = v;
    return b;
}

// Turns the outcome into text: empty when the check passes, otherwise the error's message.
// Exceptions of other types go through and fail the test.
std::string check_message(const Bytes& b) {
    try {
        audio_check_container(b.data(), b.size(), "x.snd");
    } catch (const KvError& e) {
        return e.text;
    }
    return "";
}

// `name` labels failures and also serves as the seed's file name, so it must be unique and differ
// from wav, ogg, flac and mp3. `expected` is the text right after "x.snd: ".
struct Refused {
    const char* name;
    Bytes bytes;
    const char* expected;
};

// Offsets follow from the builders' layouts. Cutting 60 bytes from the Ogg file leaves 8 of its
// last page's 27-byte header; offset 60 falls inside the second page's mark, which starts at 58.
// Keeping 417 * 4 bytes of the MP3 ends on a frame boundary, so only the declared count reveals
// the loss.
std::vector<Refused> refused_cases() {
    Bytes w = wav(100), o = ogg(), f = flac(), m = mp3(6, 6);
    return {
        {"wav_half", cut(w, w.size() / 2), "WAV file is truncated (its data chunk runs past the end)"},
        {"wav_header", cut(w, 30), "WAV file is truncated (in its format chunk)"},
        {"wav_no_data", cut(w, 36), "WAV file is truncated (no data chunk)"},
        {"wav_no_channels", with(w, 22, {0, 0}), "WAV file is corrupt (zero channels, rate or block size)"},
        {"ogg_no_end", ogg(0x00), "Ogg file is truncated (its stream has no end page)"},
        {"ogg_cut_page", cut(o, o.size() - 1), "Ogg file is truncated (a page is cut off)"},
        {"ogg_cut_header", cut(o, o.size() - 60), "Ogg file is truncated (a page header is cut off)"},
        {"ogg_out_of_step", with(o, 57 + 3, {'X'}), "Ogg file is corrupt (page out of step)"},
        {"flac_cut", cut(f, f.size() - 5), "FLAC file is truncated (its last frame is cut off)"},
        {"flac_last_byte", with(f, f.size() - 1, {static_cast<uint8_t>(f.back() ^ 1)}),
         "FLAC file is truncated (its last frame is cut off)"},
        {"flac_no_info", with(f, 4, {0x81}), "FLAC file is corrupt (no stream info first)"},
        {"flac_no_frames", cut(f, 42), "FLAC file is truncated (no audio frames)"},
        {"flac_empty_comment", flac_with_comments({{5, "TITLE"}, {0, ""}}), "FLAC file is corrupt (an empty comment)"},
        {"flac_frame_channels", flac_with_frames(8, 1), "FLAC file is corrupt (a frame does not match its stream information)"},
        {"flac_comment_overrun", flac_with_comments({{500, "TITLE"}}),
         "FLAC file is corrupt (its comments run past their block)"},
        {"mp3_cut", cut(m, m.size() - 10), "MP3 file is truncated (a frame is cut off)"},
        {"mp3_frames_missing", cut(m, 417 * 4), "MP3 file is truncated (frames are missing)"},
        {"mp3_damaged", with(m, 417 * 3, {0x00}), "MP3 file is corrupt (a frame header is damaged)"},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, "not a WAV, Ogg Vorbis, FLAC or MP3 file"},
        {"empty", Bytes{}, "the file is empty"},
    };
}
}  // namespace

TEST(AudioFormat, WholeFilesPassWithWhatTheyDeclare) {
    struct Whole {
        Bytes bytes;
        AudioFormat format;
        uint64_t frames;
        uint32_t rate;
    } cases[] = {
        {wav(100), AUDIO_FORMAT_WAV, 100, 8000},
        {ogg(), AUDIO_FORMAT_OGG, 0, 0},
        {flac(), AUDIO_FORMAT_FLAC, 4000, 8000},
        {flac_with_comments({{5, "TITLE"}, {9, "ARTIST=me"}}), AUDIO_FORMAT_FLAC, 4000, 8000},
        {flac_with_frames(2, 2), AUDIO_FORMAT_FLAC, 8192, 8000},
        {mp3(6, 6), AUDIO_FORMAT_MP3, 0, 44100},
        {mp3(3), AUDIO_FORMAT_MP3, 0, 44100},
    };
    for (const Whole& c : cases) {
        EXPECT_EQ(c.format, audio_sniff(c.bytes.data(), c.bytes.size()));
        AudioDeclared d = audio_check_container(c.bytes.data(), c.bytes.size(), "x.snd");
        EXPECT_EQ(c.format, d.format) << audio_format_name(c.format);
        EXPECT_EQ(c.frames, d.frames) << audio_format_name(c.format);
        EXPECT_EQ(c.rate, d.sample_rate) << audio_format_name(c.format);
    }
    // An ID3v1 tag is 128 bytes, "TAG" and 125 more. It must not be taken for a damaged or cut
    // frame.
    Bytes tagged = mp3(3);
    put_text(tagged, "TAG");
    tagged.resize(tagged.size() + 125, ' ');
    EXPECT_EQ("", check_message(tagged)) << "an ID3v1 tag after the frames";
}

TEST(AudioFormat, CutAndDamagedFilesAreRefusedNamingTheProblem) {
    for (const Refused& c : refused_cases())
        EXPECT_EQ(std::string("audio(") , check_message(c.bytes).substr(0, 6)) << c.name;
    for (const Refused& c : refused_cases()) {
        std::string message = check_message(c.bytes);
        EXPECT_NE(std::string::npos, message.find(std::string("x.snd: ") + c.expected)) << c.name << ": " << message;
    }
}

// Every prefix of every good file is refused and never read past its end
// (the address sanitizer build runs this too). A FLAC file cut between two
// frames holds together; loading compares its decoded length with the
// stream information instead.
TEST(AudioFormat, EveryPrefixIsCheckedWithinBounds) {
    const Bytes flac_file = flac();
    const size_t flac_first_frame_end = 42 + 44;
    // The MP3 declares its frame count because a cut between two frames would otherwise look like
    // a shorter whole file.
    for (const Bytes& good : {wav(40), ogg(), flac_file, mp3(4, 4)}) {
        for (size_t keep = 0; keep < good.size(); ++keep) {
            // A new vector holds just the prefix. Shrinking a copy would keep the larger
            // allocation, where a read past the end could go unnoticed.
            std::vector<uint8_t> prefix(good.begin(), good.begin() + static_cast<long>(keep));
            std::string message = check_message(prefix);
            if (good == flac_file && keep == flac_first_frame_end) {
                EXPECT_EQ("", message);
                continue;
            }
            EXPECT_NE("", message) << "a cut file passed at " << keep << " of " << good.size() << " bytes";
        }
    }
}

TEST(AudioFormat, StreamChecksLookAtHeadAndTail) {
    Bytes w = wav(100), o = ogg();
    EXPECT_EQ(AUDIO_FORMAT_WAV, audio_check_stream(w.data(), 44, w.data() + w.size() - 16, 16, w.size(), "m"));
    // The total is one byte less than the data chunk needs, so the size alone must cause the
    // refusal.
    EXPECT_THROW(audio_check_stream(w.data(), 44, w.data(), 16, w.size() - 1, "m"), KvError);
    // The last page is 68 bytes, so an 80-byte tail begins 12 bytes earlier, inside the previous
    // page's body, and the end page has to be found within it.
    EXPECT_EQ(AUDIO_FORMAT_OGG, audio_check_stream(o.data(), 64, o.data() + o.size() - 80, 80, o.size(), "m"));
    Bytes open_ended = ogg(0x00);
    EXPECT_THROW(audio_check_stream(open_ended.data(), 64, open_ended.data() + open_ended.size() - 80, 80,
                                    open_ended.size(), "m"),
                 KvError);
}

TEST(FuzzSeeds, WriteSoundFiles) {
    const char* dir = getenv("KELVANE_FUZZ_SEEDS");
    if (dir == nullptr) GTEST_SKIP() << "KELVANE_FUZZ_SEEDS not set";
    std::string root = std::string(dir) + "/sound";
    // Results are ignored since the directories may already exist; if one can't be made, the
    // writes below fail their assertions. The parent of `dir` must exist.
    mkdir(dir, 0755);
    mkdir(root.c_str(), 0755);
    ASSERT_TRUE(kvtest::write_file(root + "/wav", wav(100)));
    ASSERT_TRUE(kvtest::write_file(root + "/ogg", ogg()));
    ASSERT_TRUE(kvtest::write_file(root + "/flac", flac()));
    ASSERT_TRUE(kvtest::write_file(root + "/mp3", mp3(6, 6)));
    for (const Refused& c : refused_cases()) ASSERT_TRUE(kvtest::write_file(root + "/" + c.name, c.bytes));
}
