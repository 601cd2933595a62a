// PNG encoding over libspng (see png_write.h). The file is opened here so
// that a path that cannot be written reports its errno, and removed again
// when encoding fails half-way, so no truncated picture is left behind.
#include "image/png_write.h"

#include <spng.h>

#include <cerrno>
#include <cstdio>

namespace {
struct Encoder {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    FILE* file = nullptr;
    Encoder() = default;
    ~Encoder() {
        spng_ctx_free(ctx);
        if (file != nullptr) (void)fclose(file);
    }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
};

int fail(Encoder& enc, const char* path, int code, char* message, uint64_t size, const char* what) {
    (void)snprintf(message, size, "%s", what);
    if (enc.file != nullptr) {
        (void)fclose(enc.file);
        enc.file = nullptr;
        (void)remove(path);
    }
    return code;
}
}  // namespace

int png_write_rgb(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height, char* message,
                  uint64_t message_size) {
    Encoder enc;
    if (enc.ctx == nullptr) return fail(enc, path, -1, message, message_size, "out of memory");
    enc.file = fopen(path, "wb");
    if (enc.file == nullptr) {
        const int code = errno;
        return fail(enc, path, code, message, message_size, "the file could not be created");
    }
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    int rc = spng_set_png_file(enc.ctx, enc.file);
    if (rc == 0) rc = spng_set_ihdr(enc.ctx, &ihdr);
    if (rc == 0) rc = spng_encode_image(enc.ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    const size_t stride = size_t{3} * width;
    for (uint32_t row = 0; rc == 0 && row < height; ++row) {
        rc = spng_encode_row(enc.ctx, rgb + stride * (height - 1u - row), stride);
    }
    // The last row ends the image (SPNG_EOI) and, finalised, the file's last
    // chunk is written.
    if (rc == SPNG_EOI) rc = 0;
    if (rc != 0) return fail(enc, path, -1, message, message_size, spng_strerror(rc));
    FILE* file = enc.file;
    enc.file = nullptr;
    if (fflush(file) != 0 || ferror(file) != 0) {
        const int code = errno != 0 ? errno : EIO;
        (void)fclose(file);
        (void)remove(path);
        (void)snprintf(message, message_size, "the file could not be written");
        return code;
    }
    if (fclose(file) != 0) {
        const int code = errno;
        (void)remove(path);
        (void)snprintf(message, message_size, "the file could not be written");
        return code;
    }
    return 0;
}
