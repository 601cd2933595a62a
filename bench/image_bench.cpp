// Image loading speed: a 4096 x 4096 24-bit BMP and 32-bit TGA through the
// engine's loaders, against the floor (read the whole file and copy its pixel
// bytes into a new block) and against stb_image, all measured in this run.
// Prints MB/s of file bytes and the ratios. Single-threaded, no window.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "core/error.h"
#include "image/surface.h"
#include "test/unit/image_files.h"

namespace {

constexpr uint32_t kSide = 4096;

struct Fixture {
    std::string path;
    size_t file_bytes = 0;
    size_t pixel_offset = 0;
    size_t pixel_bytes = 0;
};

std::string bench_dir;
Fixture bmp_file, tga_file;

Fixture write_fixture(const std::string& name, const kvtest::Bytes& bytes, size_t pixel_bytes) {
    Fixture f;
    f.path = bench_dir + "/" + name;
    f.file_bytes = bytes.size();
    f.pixel_bytes = pixel_bytes;
    f.pixel_offset = bytes.size() - pixel_bytes;
    if (!kvtest::write_file(f.path, bytes)) {
        fprintf(stderr, "cannot write %s\n", f.path.c_str());
        exit(1);
    }
    return f;
}

void engine_load(benchmark::State& state, const Fixture* f) {
    for (auto _ : state) {
        Surface s{};
        try {
            sfc_load(&s, f->path.c_str());
        } catch (const KvError& e) {
            state.SkipWithError(e.text);
            break;
        }
        benchmark::DoNotOptimize(s.pixels[s.bpp]);
        free(s.pixels);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f->file_bytes));
}

// The least any loader must do: read the file and put its pixels into a new block.
void floor_copy(benchmark::State& state, const Fixture* f) {
    auto* file_buffer = static_cast<uint8_t*>(malloc(f->file_bytes));
    for (auto _ : state) {
        FILE* fp = fopen(f->path.c_str(), "rb");
        size_t got = fread(file_buffer, 1, f->file_bytes, fp);
        fclose(fp);
        auto* block = static_cast<uint8_t*>(malloc(f->pixel_bytes));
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
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    std::map<std::string, double> seconds;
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
    bool same = ref != nullptr && static_cast<uint32_t>(n) == s.bpp &&
                memcmp(ref, s.pixels, static_cast<size_t>(w) * h * n) == 0;
    stbi_image_free(ref);
    free(s.pixels);
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    char templ[] = "/tmp/kelvane_image_bench_XXXXXX";
    if (mkdtemp(templ) == nullptr) return 1;
    bench_dir = templ;
    kvtest::BmpSpec b;
    b.width = kSide;
    b.height = kSide;
    b.bits = 24;
    bmp_file = write_fixture("sheet.bmp", kvtest::make_bmp(b), size_t{kSide} * kSide * 3);
    kvtest::TgaSpec t;
    t.width = kSide;
    t.height = kSide;
    t.depth = 32;
    tga_file = write_fixture("sheet.tga", kvtest::make_tga(t), size_t{kSide} * kSide * 4);

    // The loaders log every load on standard output; the figures go to the
    // original standard output instead.
    int report_fd = dup(STDOUT_FILENO);
    if (freopen("/dev/null", "w", stdout) == nullptr) return 1;
    // Appending: opened anew, a standard output that is a file would be
    // truncated, taking the figures printed before with it.
    std::ofstream report("/dev/fd/" + std::to_string(report_fd), std::ios::app);

    bool bmp_same = same_pixels(bmp_file);
    bool tga_same = same_pixels(tga_file);

    benchmark::RegisterBenchmark("bmp24/engine", engine_load, &bmp_file)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bmp24/floor", floor_copy, &bmp_file)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bmp24/stb_image", stb_load, &bmp_file)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tga32/engine", engine_load, &tga_file)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tga32/floor", floor_copy, &tga_file)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tga32/stb_image", stb_load, &tga_file)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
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
        double engine = reporter.seconds[base + "/engine"];
        double floor = reporter.seconds[base + "/floor"];
        double stb = reporter.seconds[base + "/stb_image"];
        if (engine <= 0 || floor <= 0 || stb <= 0) continue;
        double mb = static_cast<double>(fmt.f->file_bytes) / 1e6;
        char line[256];
        snprintf(line, sizeof line,
                 "%s: engine %.0f MB/s, floor %.0f MB/s, stb_image %.0f MB/s; engine/floor %.2f, "
                 "engine/stb_image %.2f; pixels agree with stb_image: %s\n",
                 fmt.name, mb / engine, mb / floor, mb / stb, floor / engine, stb / engine, fmt.same ? "yes" : "NO");
        report << line;
    }
    report.flush();
    unlink(bmp_file.path.c_str());
    unlink(tga_file.path.c_str());
    rmdir(bench_dir.c_str());
    return 0;
}
