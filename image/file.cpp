// Byte-exact file access for the image loaders. Script thread only.
#include "image/file.h"

#include <cerrno>
#include <cstring>

#include "core/error.h"

namespace {
// Handles are shown as 8 hex digits: the low half of the address.
uint32_t low_bits(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
}  // namespace

FILE* file_open(const char* path) {
    FILE* file = fopen(path, "rb");
    if (file == nullptr) KV_THROW(KV_ERR_RUNTIME, "file", "file_open: couldn't open file: %s", path);
    return file;
}

void file_close(FILE* file) {
    if (file == nullptr) KV_THROW(KV_ERR_RUNTIME, "file", "file_close: couldn't close file, handle invalid");
    // A stream only read from has nothing left to lose when closing fails.
    (void)fclose(file);
}

int32_t file_read(FILE* file, void* dst, int32_t len) {
    // A negative count would become a huge size_t for fread.
    if (file == nullptr || dst == nullptr || len < 0)
        KV_THROW(KV_ERR_RUNTIME, "file", "file_read: invalid arguments (file: %08x, dst: %08x)", low_bits(file),
                 low_bits(dst));
    if (len == 0) return 0;
    size_t got = fread(dst, 1, static_cast<size_t>(len), file);
    // A short count is normally the end of the file; a stream error (a
    // directory opened by name, an I/O fault) must not pass for one, or the
    // caller would take missing bytes for an image that simply ends early.
    if (got < static_cast<size_t>(len) && ferror(file)) {
        clearerr(file);
        KV_THROW(KV_ERR_RUNTIME, "file", "file_read: read failed");
    }
    return static_cast<int32_t>(got);
}

int32_t file_seek(FILE* file, int32_t offset, int whence) {
    if (file == nullptr) KV_THROW(KV_ERR_RUNTIME, "file", "file_seek: invalid arguments");
    // strerror_r: strerror's text lives in storage shared by every thread,
    // and the rendering thread's libraries may be using it meanwhile.
    char text[128];
    if (fseek(file, offset, whence) != 0) {
        int err = errno;
        KV_THROW(KV_ERR_RUNTIME, "file", "file_seek: failed: (%d) %s", err, strerror_r(err, text, sizeof text));
    }
    long pos = ftell(file);
    if (pos < 0) {
        int err = errno;
        KV_THROW(KV_ERR_RUNTIME, "file", "file_seek: failed: (%d) %s", err, strerror_r(err, text, sizeof text));
    }
    // Positions beyond the 32-bit range cannot equal any offset a caller
    // asked for; they report as the largest position instead of wrapping.
    return pos > INT32_MAX ? INT32_MAX : static_cast<int32_t>(pos);
}
