// Image loading speed: a 4096 x 4096 24-bit BMP and 32-bit TGA through the
// engine's loaders, against the floor (read the whole file and copy its pixel
// bytes into a new block) and against stb_image, all measured in this run.
// Prints MB/s of file bytes and the ratios. Then 4096 x 4096 PNG (RGB and
// RGBA, zlib level 6) and JPEG (quality 90) files: the engine's load against
// stb_image and against the decoding library's own decode from memory into
// a reused block (libspng for PNG, with libpng's simplified reader beside it,
// TurboJPEG for JPEG), in MB/s of decoded pixels. Single-threaded, no window.
#include <benchmark/benchmark.h>
#include <spng.h>
#include <turbojpeg.h>
#include <unistd.h>
#ifdef KELVANE_BENCH_LIBPNG
#include <png.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "core/error.h"
#include "image/surface.h"
#include "test/unit/image_files.h"

namespace {

// Side of each image in pixels. It is a multiple of 64, so picture() fills a row with exactly 64
// whole tiles. Sizes built from it are computed as size_t: 4096 * 4096 * 4 gives 67,108,864 bytes.
constexpr uint32_t kSide = 4096;

// One uncompressed image on disk. The benchmarks get a pointer to it, so the two instances below
// are globals that outlive the registration and the runs.
struct Fixture {
    std::string path;
    size_t file_bytes = 0;
    size_t pixel_offset = 0;
    size_t pixel_bytes = 0;
};

// Set by main before the first image is written, since both write_fixture and save build their
// paths from it.
std::string bench_dir;
Fixture bmp_file, tga_file;

Fixture write_fixture(const std::string& name, const kvtest::Bytes& bytes, size_t pixel_bytes) {
    Fixture f;
    f.path = bench_dir + "/" + name;
    f.file_bytes = bytes.size();
    f.pixel_bytes = pixel_bytes;
    // Takes the pixels to be the last pixel_bytes of the file, so all that comes before them
    // counts as header. The subtraction is unsigned: bytes must hold at least pixel_bytes.
    f.pixel_offset = bytes.size() - pixel_bytes;
    if (!kvtest::write_file(f.path, bytes)) {
        fprintf(stderr, "cannot write %s\n", f.path.c_str());
        exit(1);
    }
    return f;
}

// Times a whole load from the path: opening, reading and a new pixel block each iteration, which
// is freed inside the timed loop just as the floor and stb_image runs free theirs.
void engine_load(benchmark::State& state, const Fixture* f) {
    for (auto _ : state) {
        Surface s{};
        try {
            sfc_load(&s, f->path.c_str());
        } catch (const KvError& e) {
            // A run marked this way must leave the loop at once. RatioReporter then records no
            // time for it, and main drops the format's ratio line.
            state.SkipWithError(e.text);
            break;
        }
        // Reads the first byte of the second pixel and hands it to the benchmark library, so the
        // compiler cannot treat the result as unused.
        benchmark::DoNotOptimize(s.pixels[s.bpp]);
        free(s.pixels);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f->file_bytes));
}

// The least any loader must do: read the file and put its pixels into a new block.
void floor_copy(benchmark::State& state, const Fixture* f) {
    // Allocated once, outside the timed loop, so an iteration pays only for the read, the pixel
    // block and the copy.
    auto* file_buffer = static_cast<uint8_t*>(malloc(f->file_bytes));
    for (auto _ : state) {
        FILE* fp = fopen(f->path.c_str(), "rb");
        size_t got = fread(file_buffer, 1, f->file_bytes, fp);
        fclose(fp);
        auto* block = static_cast<uint8_t*>(malloc(f->pixel_bytes));
        // After a full read got equals file_bytes, so the count comes out as pixel_bytes.
        memcpy(block, file_buffer + f->pixel_offset, got - f->pixel_offset);
        benchmark::DoNotOptimize(block[1]);
        free(block);
    }
    free(file_buffer);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f->file_bytes));
}

void stb_load(benchmark::State& state, const Fixture* f) {
    for (auto _ : state) {
        int w, h, n;
        // The final 0 asks for no channel conversion, so stb_image returns the channel count the
        // file has.
        stbi_uc* pixels = stbi_load(f->path.c_str(), &w, &h, &n, 0);
        if (pixels == nullptr) {
            state.SkipWithError("stb_image refused the file");
            break;
        }
        benchmark::DoNotOptimize(pixels[1]);
        stbi_image_free(pixels);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f->file_bytes));
}

// Keeps the seconds per iteration of every run for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Leaving out the colour option keeps terminal colour codes out of the report, which may be
    // going to a file.
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    // Keyed by the full benchmark name, such as "bmp24/engine". Main looks the times up by the
    // same strings, so a name changed there must change here too.
    std::map<std::string, double> seconds;
    // Stores wall-clock time divided by iterations, in seconds whatever display unit was
    // registered. A later run of the same name replaces the earlier figure. Failed runs are left
    // out of the map but still go on to the console table.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred && r.iterations > 0)
                seconds[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};

// The engine and stb_image must agree on every pixel, or the race is unfair.
bool same_pixels(const Fixture& f) {
    Surface s{};
    sfc_load(&s, f.path.c_str());
    int w, h, n;
    stbi_uc* ref = stbi_load(f.path.c_str(), &w, &h, &n, 0);
    // The order of the tests matters: memcmp may run only once stb_image has returned a block and
    // both sides have the same number of channels, because the length is taken from stb_image's w,
    // h and n.
    bool same = ref != nullptr && static_cast<uint32_t>(n) == s.bpp &&
                memcmp(ref, s.pixels, static_cast<size_t>(w) * h * n) == 0;
    stbi_image_free(ref);
    free(s.pixels);
    return same;
}


// ------------------------------------------------------------ PNG and JPEG

struct Compressed {
    // The engine and stb_image load through this path, so their times include reading the file;
    // the floors decode from the bytes held in memory.
    std::string path;
    std::vector<uint8_t> bytes;  // the file, for the decode floors
    uint32_t bpp = 3;            // of the decoded pixels
    size_t pixel_bytes = 0;
};

// The bpp of each must be set before save() is called, which derives pixel_bytes from it.
Compressed png_rgb, png_rgba, jpeg_q90;

// Pixels like a sheet of pixel-art sprites: 64 x 64 tiles, each a disc in
// three bands of its own colour with a dark outline on a background of the
// sheet's one colour (clear in RGBA, the outline half transparent), every
// fourth tile's disc dithered in a fixed pattern.
std::vector<uint8_t> picture(uint32_t bpp) {
    std::vector<uint8_t> px(size_t{kSide} * kSide * bpp);
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x) {
            // Tiles are numbered row by row, 64 to a row: x = 160, y = 96 lies in tile 1 * 64 + 2
            // = 66.
            uint32_t tile = (y / 64) * 64 + x / 64;
            // Offsets from the tile's centre, from -32 to 31. They are signed because the squared
            // distance below needs both sides of the centre.
            int dx = static_cast<int>(x % 64) - 32, dy = static_cast<int>(y % 64) - 32;
            int r2 = dx * dx + dy * dy;
            uint8_t* p = &px[(size_t{y} * kSide + x) * bpp];
            uint8_t alpha = 255;
            if (r2 < 24 * 24) {
                // Brightness by squared distance, which avoids a square root: 255 inside radius 8,
                // 200 inside 16, 150 out to 24.
                uint32_t band = r2 < 8 * 8 ? 255 : r2 < 16 * 16 ? 200 : 150;
                // Darkens every other pixel in a checkerboard. The lowest band is 150, so the
                // unsigned value cannot drop below 110.
                if (tile % 4 == 0 && (x + y) % 2 == 0) band -= 40;
                // The three moduli differ, so neighbouring tiles get different colours. At the
                // centre of tile 66 the band is 255 and the remainders are 3, 1 and 0, giving 255
                // * 4 / 8 = 127, 255 * 2 / 6 = 85 and 255 * 1 / 4 = 63. The fractions stay below
                // or at 1, so the results fit a byte.
                p[0] = static_cast<uint8_t>(band * (tile % 7 + 1) / 8);
                p[1] = static_cast<uint8_t>(band * (tile % 5 + 1) / 6);
                p[2] = static_cast<uint8_t>(band * (tile % 3 + 1) / 4);
            } else if (r2 < 26 * 26) {
                p[0] = p[1] = p[2] = 20;
                alpha = 128;
            } else {
                p[0] = 90;
                p[1] = 140;
                p[2] = 200;
                alpha = 0;
            }
            // With three channels p[3] would be the next pixel's red, and for the last pixel it
            // would lie past the end of the vector.
            if (bpp == 4) p[3] = alpha;
        }
    return px;
}

void save(Compressed& c, const std::string& name, const std::vector<uint8_t>& bytes) {
    c.path = bench_dir + "/" + name;
    // Keeps a copy in memory so that the decode floors never touch the disk.
    c.bytes = bytes;
    c.pixel_bytes = size_t{kSide} * kSide * c.bpp;
    if (!kvtest::write_file(c.path, bytes)) {
        fprintf(stderr, "cannot write %s\n", c.path.c_str());
        exit(1);
    }
}

// Compresses tightly packed 8-bit pixels into a PNG in memory. The result is empty if the encoder
// fails.
std::vector<uint8_t> encode_png(const std::vector<uint8_t>& px, uint32_t bpp) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    // Without this option the encoder has no internal buffer for spng_get_png_buffer to hand over
    // below.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 6);
    spng_ihdr ihdr{};
    ihdr.width = kSide;
    ihdr.height = kSide;
    ihdr.bit_depth = 8;
    ihdr.color_type = bpp == 4 ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx, &ihdr);
    std::vector<uint8_t> out;
    // SPNG_FMT_PNG says the pixels are already laid out as the header describes, so the header
    // must be set first. The finalize flag writes the closing chunk, which makes the buffer a
    // complete PNG.
    if (spng_encode_image(ctx, px.data(), px.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
        size_t len = 0;
        int err = 0;
        auto* buf = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &len, &err));
        if (buf != nullptr) out.assign(buf, buf + len);
        // The buffer belongs to the caller once fetched, so freeing the context would not release
        // it.
        free(buf);
    }
    spng_ctx_free(ctx);
    return out;
}

std::vector<uint8_t> encode_jpeg(const std::vector<uint8_t>& px) {
    tjhandle tj = tjInitCompress();
    unsigned char* buf = nullptr;
    unsigned long len = 0;
    std::vector<uint8_t> out;
    // A null buf with zero length lets TurboJPEG allocate the output itself, which is why tjFree
    // must release it. The pitch of 0 means rows packed at width * 3 bytes. Chroma is subsampled
    // 4:2:0.
    if (tjCompress2(tj, px.data(), static_cast<int>(kSide), 0, static_cast<int>(kSide), TJPF_RGB, &buf, &len, TJSAMP_420,
                    90, 0) == 0)
        out.assign(buf, buf + len);
    tjFree(buf);
    tjDestroy(tj);
    return out;
}

void engine_decode(benchmark::State& state, const Compressed* c) {
    for (auto _ : state) {
        Surface s{};
        try {
            sfc_load(&s, c->path.c_str());
        } catch (const KvError& e) {
            state.SkipWithError(e.text);
            break;
        }
        benchmark::DoNotOptimize(s.pixels[s.bpp]);
        free(s.pixels);
    }
    // Counts decoded bytes rather than file bytes, so the rate does not depend on how well the
    // picture compressed. For RGB that is 50,331,648 bytes per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->pixel_bytes));
}

void stb_decode(benchmark::State& state, const Compressed* c) {
    for (auto _ : state) {
        int w, h, n;
        // Passing bpp fixes the output at that many channels, so the block matches pixel_bytes; n
        // still receives the file's own count.
        stbi_uc* pixels = stbi_load(c->path.c_str(), &w, &h, &n, static_cast<int>(c->bpp));
        if (pixels == nullptr) {
            state.SkipWithError("stb_image refused the file");
            break;
        }
        benchmark::DoNotOptimize(pixels[1]);
        stbi_image_free(pixels);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->pixel_bytes));
}

// libspng alone, decoding as the engine asks it to: the file already in
// memory, the pixels into a block kept from one run to the next.
void spng_floor(benchmark::State& state, const Compressed* c) {
    std::vector<uint8_t> out(c->pixel_bytes);
    // The format must agree with bpp, because out is sized for exactly that many bytes per pixel.
    int fmt = c->bpp == 4 ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    for (auto _ : state) {
        // A context decodes one image, so each iteration needs its own. The flag skips the
        // Adler-32 check of the decompressed data.
        spng_ctx* ctx = spng_ctx_new(SPNG_CTX_IGNORE_ADLER32);
        spng_set_png_buffer(ctx, c->bytes.data(), c->bytes.size());
        int rc = spng_decode_image(ctx, out.data(), out.size(), fmt, SPNG_DECODE_TRNS);
        // Freed before rc is tested, so the error path releases it too; spng_strerror needs only
        // the code.
        spng_ctx_free(ctx);
        if (rc != 0) {
            state.SkipWithError(spng_strerror(rc));
            break;
        }
        benchmark::DoNotOptimize(out[1]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->pixel_bytes));
}

#ifdef KELVANE_BENCH_LIBPNG
// libpng's simplified reader under the same conditions: the other candidate.
void libpng_floor(benchmark::State& state, const Compressed* c) {
    std::vector<uint8_t> out(c->pixel_bytes);
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (png_image_begin_read_from_memory(&image, c->bytes.data(), c->bytes.size()) == 0) {
            state.SkipWithError(image.message);
            break;
        }
        // Must come between the two calls: the begin call fills in the file's own format, and the
        // finish call converts to whatever is set here.
        image.format = c->bpp == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
        // The row stride of 0 means tightly packed rows, which is how out is sized. No background
        // or colour map is needed for these formats.
        if (png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) == 0) {
            state.SkipWithError(image.message);
            break;
        }
        benchmark::DoNotOptimize(out[1]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->pixel_bytes));
}
#endif

void turbojpeg_floor(benchmark::State& state, const Compressed* c) {
    std::vector<uint8_t> out(c->pixel_bytes);
    // One handle serves all iterations, so its setup is not timed. A failed decode breaks out of
    // the loop and still reaches tjDestroy.
    tjhandle tj = tjInitDecompress();
    for (auto _ : state) {
        if (tjDecompress2(tj, c->bytes.data(), static_cast<unsigned long>(c->bytes.size()), out.data(),
                          static_cast<int>(kSide), 0, static_cast<int>(kSide), TJPF_RGB, 0) != 0) {
            state.SkipWithError(tjGetErrorStr2(tj));
            break;
        }
        benchmark::DoNotOptimize(out[1]);
    }
    tjDestroy(tj);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->pixel_bytes));
}

// The largest difference of any channel between the engine's pixels and
// stb_image's (0 for PNG; JPEG decoders may round differently).
int largest_difference(const Compressed& c) {
    Surface s{};
    sfc_load(&s, c.path.c_str());
    int w, h, n;
    stbi_uc* ref = stbi_load(c.path.c_str(), &w, &h, &n, static_cast<int>(c.bpp));
    // 256 is above any possible channel difference, so it marks a failed load or a channel
    // mismatch. It also stops the loop below before it touches either block.
    int worst = ref == nullptr || s.bpp != c.bpp ? 256 : 0;
    // Bytes are promoted to int before the subtraction, so 10 - 250 gives -240 and counts as 240.
    for (size_t i = 0; worst < 256 && i < c.pixel_bytes; ++i) worst = std::max(worst, std::abs(ref[i] - s.pixels[i]));
    stbi_image_free(ref);
    free(s.pixels);
    return worst;
}
}  // namespace

int main(int argc, char** argv) {
    // A writable array, because mkdtemp replaces the X characters in place with the name it
    // created.
    char templ[] = "/tmp/kelvane_image_bench_XXXXXX";
    if (mkdtemp(templ) == nullptr) return 1;
    bench_dir = templ;
    kvtest::BmpSpec b;
    b.width = kSide;
    b.height = kSide;
    b.bits = 24;
    // A row of 4096 * 3 = 12,288 bytes is already a multiple of 4, so BMP row padding adds nothing
    // and the pixel size is exact.
    bmp_file = write_fixture("sheet.bmp", kvtest::make_bmp(b), size_t{kSide} * kSide * 3);
    kvtest::TgaSpec t;
    t.width = kSide;
    t.height = kSide;
    t.depth = 32;
    tga_file = write_fixture("sheet.tga", kvtest::make_tga(t), size_t{kSide} * kSide * 4);

    // The loaders log every load on standard output; the figures go to the
    // original standard output instead.
    int report_fd = dup(STDOUT_FILENO);
    // Comes after the dup above, which keeps the original output reachable through report_fd once
    // stdout points elsewhere.
    if (freopen("/dev/null", "w", stdout) == nullptr) return 1;
    // Appending: opened anew, a standard output that is a file would be
    // truncated, taking the figures printed before with it.
    std::ofstream report("/dev/fd/" + std::to_string(report_fd), std::ios::app);

    bool bmp_same = same_pixels(bmp_file);
    bool tga_same = same_pixels(tga_file);

    png_rgb.bpp = 3;
    png_rgba.bpp = 4;
    jpeg_q90.bpp = 3;
    save(png_rgb, "sheet_rgb.png", encode_png(picture(3), 3));
    save(png_rgba, "sheet_rgba.png", encode_png(picture(4), 4));
    save(jpeg_q90, "photo_q90.jpg", encode_jpeg(picture(3)));
    // Building this table already loads each file twice to compare decoders, so the three save()
    // calls must come first. The comparison also stays outside the timed runs.
    const struct {
        const char* name;
        const Compressed* c;
        const char* floor_name;
        double stb_goal;
        int difference;
    } decoders[] = {{"png_rgb", &png_rgb, "libspng", 1.3, largest_difference(png_rgb)},
                    {"png_rgba", &png_rgba, "libspng", 1.3, largest_difference(png_rgba)},
                    {"jpeg_q90", &jpeg_q90, "turbojpeg", 1.5, largest_difference(jpeg_q90)}};

    benchmark::RegisterBenchmark("bmp24/engine", engine_load, &bmp_file)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bmp24/floor", floor_copy, &bmp_file)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bmp24/stb_image", stb_load, &bmp_file)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tga32/engine", engine_load, &tga_file)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tga32/floor", floor_copy, &tga_file)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tga32/stb_image", stb_load, &tga_file)->Unit(benchmark::kMillisecond);
    for (const auto& d : decoders) {
        std::string base = d.name;
        benchmark::RegisterBenchmark((base + "/engine").c_str(), engine_decode, d.c)->Unit(benchmark::kMillisecond);
        // The JPEG entry is recognised by its address; both PNG entries get the libspng floor.
        benchmark::RegisterBenchmark((base + "/floor").c_str(), d.c == &jpeg_q90 ? turbojpeg_floor : spng_floor, d.c)
            ->Unit(benchmark::kMillisecond);
#ifdef KELVANE_BENCH_LIBPNG
        if (d.c != &jpeg_q90)
            benchmark::RegisterBenchmark((base + "/libpng").c_str(), libpng_floor, d.c)->Unit(benchmark::kMillisecond);
#endif
        benchmark::RegisterBenchmark((base + "/stb_image").c_str(), stb_decode, d.c)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // The console reporter would otherwise write to standard output, which now leads to /dev/null.
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    report << "\nimage loading, " << kSide << " x " << kSide << " (MB/s of file bytes; goal: engine faster than "
           << "stb_image and at least 0.5 of the floor)\n";
    const struct {
        const char* name;
        const Fixture* f;
        bool same;
    } formats[] = {{"bmp24", &bmp_file, bmp_same}, {"tga32", &tga_file, tga_same}};
    for (const auto& fmt : formats) {
        std::string base = fmt.name;
        // Looking up a name with no recorded run, such as one filtered out on the command line,
        // inserts 0, and the check below skips the format instead of dividing by it.
        double engine = reporter.seconds[base + "/engine"];
        double floor = reporter.seconds[base + "/floor"];
        double stb = reporter.seconds[base + "/stb_image"];
        if (engine <= 0 || floor <= 0 || stb <= 0) continue;
        double mb = static_cast<double>(fmt.f->file_bytes) / 1e6;
        char line[256];
        // The ratios divide times, so they read as relative speed: an engine at 20 ms against a
        // floor of 10 ms and stb_image at 50 ms prints 0.50 and 2.50.
        snprintf(line, sizeof line,
                 "%s: engine %.0f MB/s, floor %.0f MB/s, stb_image %.0f MB/s; engine/floor %.2f, "
                 "engine/stb_image %.2f; pixels agree with stb_image: %s\n",
                 fmt.name, mb / engine, mb / floor, mb / stb, floor / engine, stb / engine, fmt.same ? "yes" : "NO");
        report << line;
    }

    report << "\nPNG and JPEG decoding, " << kSide << " x " << kSide
           << " (MB/s of decoded pixels; goals: PNG engine at least 1.3x stb_image and within 1.1x of libspng's own "
              "decode, JPEG engine at least 1.5x stb_image and within 1.1x of TurboJPEG's own decode)\n";
    for (const auto& d : decoders) {
        std::string base = d.name;
        double engine = reporter.seconds[base + "/engine"];
        double floor = reporter.seconds[base + "/floor"];
        double stb = reporter.seconds[base + "/stb_image"];
        if (engine <= 0 || floor <= 0 || stb <= 0) continue;
        double mb = static_cast<double>(d.c->pixel_bytes) / 1e6;
        bool stb_met = stb / engine >= d.stb_goal;
        // This ratio runs the other way from the table above: engine time over floor time, where
        // lower is better. With engine 50 ms, floor 47 ms and stb_image 70 ms it is about 1.064,
        // which meets the goal, and the stb_image ratio is 1.40, enough for PNG's 1.3 but not
        // JPEG's 1.5.
        bool floor_met = engine / floor <= 1.1;
        char line[512];
        snprintf(line, sizeof line,
                 "%s (%zu-byte file): engine %.0f MB/s, %s floor %.0f MB/s, stb_image %.0f MB/s; "
                 "engine time / floor time %.3f (goal <= 1.10: %s), stb_image time / engine time %.2f (goal >= %.1f: "
                 "%s); largest channel difference from stb_image: %d\n",
                 d.name, d.c->bytes.size(), mb / engine, d.floor_name, mb / floor, mb / stb, engine / floor,
                 floor_met ? "met" : "NOT met", stb / engine, d.stb_goal, stb_met ? "met" : "NOT met", d.difference);
        report << line;
        // Stays 0 for JPEG, and for PNG when the libpng reader is not built in or did not run, so
        // the extra line is printed only with a real time.
        double libpng = reporter.seconds[base + "/libpng"];
        if (libpng > 0) {
            snprintf(line, sizeof line, "%s: libpng simplified reader %.0f MB/s; libpng time / libspng time %.3f\n",
                     d.name, mb / libpng, libpng / floor);
            report << line;
        }
    }
    report.flush();
    // The files go first, because rmdir removes only an empty directory.
    for (const Compressed* c : {&png_rgb, &png_rgba, &jpeg_q90}) unlink(c->path.c_str());
    unlink(bmp_file.path.c_str());
    unlink(tga_file.path.c_str());
    rmdir(bench_dir.c_str());
    return 0;
}
