// PNG loader over libspng. The library reports every failure as a return
// code (it never long-jumps), so the decoder context lives in an ordinary
// scoped holder. The announced size goes through sfc_alloc before any pixel
// memory exists, so a small file announcing a huge image is refused first.
// Rows are decoded one at a time, which lets a cancelled load stop between
// them. libspng rather than libpng's simplified reader: on the loader
// benchmark's files it decodes faster (it can leave the zlib checksum to the
// chunk CRCs), it keeps samples as stored where the simplified reader would
// convert 16-bit data through its gamma handling, and it never long-jumps.
// Script thread, or a loading thread without the interpreter lock.
#include "image/png.h"

#include <spng.h>

#include <cstring>

#include "core/atomic_word.h"
#include "core/error.h"
#include "core/log.h"

namespace {
// Ancillary chunks beyond these sizes are refused rather than buffered:
// no real image needs megabytes of text or colour profile.
constexpr size_t kChunkLimit = size_t{1} << 24;
constexpr size_t kChunkCacheLimit = size_t{1} << 26;

// The zlib stream's own checksum is not verified: every chunk, the pixel
// data included, already carries a CRC-32 that is, so a corrupt file still
// fails, and the second sum over the decoded bytes costs a tenth of the load.
struct SpngContext {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_IGNORE_ADLER32);
    SpngContext() = default;
    ~SpngContext() { spng_ctx_free(ctx); }
    SpngContext(const SpngContext&) = delete;
    SpngContext& operator=(const SpngContext&) = delete;
};

[[noreturn]] void refuse(const char* path, int code) {
    KV_THROW(KV_ERR_RUNTIME, "png", "png_load: could not decode %s: %s", path, spng_strerror(code));
}
}  // namespace

uint32_t png_load(const uint8_t* data, size_t size, const char* path, Surface* surface, const uint32_t* cancel) {
    SpngContext png;
    if (png.ctx == nullptr) KV_THROW(KV_ERR_NO_MEMORY, "png", "png_load: out of memory for %s", path);
    int rc = spng_set_chunk_limits(png.ctx, kChunkLimit, kChunkCacheLimit);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Mutated inputs rarely keep their checksums right: the fuzz build reads
    // past them, so that the fuzzer reaches the decoding behind them.
    if (rc == 0) rc = spng_set_crc_action(png.ctx, SPNG_CRC_USE, SPNG_CRC_USE);
#endif
    if (rc == 0) rc = spng_set_png_buffer(png.ctx, data, size);
    spng_ihdr ihdr{};
    if (rc == 0) rc = spng_get_ihdr(png.ctx, &ihdr);
    if (rc != 0) refuse(path, rc);

    // spng_get_trns reads every chunk before the pixel data; a broken one
    // among them is an error like any other, a missing tRNS is not.
    spng_trns trns{};
    rc = spng_get_trns(png.ctx, &trns);
    if (rc != 0 && rc != SPNG_ECHUNKAVAIL) refuse(path, rc);
    bool has_alpha = rc == 0 || ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                     ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    uint32_t bpp = has_alpha ? 4 : 3;
    int format = has_alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;

    uint32_t bytes = sfc_alloc_decoded(surface, ihdr.width, ihdr.height, bpp);
    if (bytes == 0)
        KV_THROW(KV_ERR_RUNTIME, "png", "png_load: could not allocate pixel data [%u bytes] for %s",
                 static_cast<uint32_t>(static_cast<uint64_t>(ihdr.width) * ihdr.height * bpp), path);

    SfcLock lock(surface);
    uint8_t* block = lock.pixels();
    size_t row_bytes = static_cast<size_t>(ihdr.width) * bpp;
    rc = spng_decode_image(png.ctx, nullptr, 0, format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    if (rc != 0) refuse(path, rc);
    // Interlaced images come in seven passes over the same rows; each call
    // puts its pixels into their places in the row it names.
    for (uint32_t n = 0;; ++n) {
        if (cancel != nullptr && (n & 15u) == 0 && ld(*cancel) != 0)
            KV_THROW(KV_ERR_RUNTIME, "png", "png_load: interrupted while decoding %s", path);
        spng_row_info row{};
        rc = spng_get_row_info(png.ctx, &row);
        if (rc == 0) rc = spng_decode_row(png.ctx, block + static_cast<size_t>(row.row_num) * row_bytes, row_bytes);
        if (rc == SPNG_EOI) break;
        if (rc != 0) refuse(path, rc);
    }
    KV_LOG("png", "png_load: width: %u, height: %u, bpp: %u\n", ihdr.width, ihdr.height, bpp);
    return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}
