// Byte-exact file access for the image loaders. Script thread, or a
// loading thread without the interpreter lock; the cancel word is per thread.
#include "image/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/atomic_word.h"
#include "core/error.h"

namespace {
// Large reads go in pieces of this size, with a look at the cancel word
// between them.
constexpr size_t kReadPiece = size_t{8} << 20;
// A compressed image file larger than this holds no image that fits in a
// surface; reading it would only fill memory.
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 30;

thread_local const uint32_t* cancel_word = nullptr;

bool cancelled() { return cancel_word != nullptr && ld(*cancel_word) != 0; }

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "another kind of file";
}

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
    size_t want = static_cast<size_t>(len);
    size_t got = 0;
    while (got < want) {
        if (cancelled()) KV_THROW(KV_ERR_RUNTIME, "file", "file_read: interrupted");
        size_t piece = want - got < kReadPiece ? want - got : kReadPiece;
        size_t n = fread(static_cast<uint8_t*>(dst) + got, 1, piece, file);
        got += n;
        if (n < piece) break;
    }
    // A short count is normally the end of the file; a stream error (a
    // directory opened by name, an I/O fault) must not pass for one, or the
    // caller would take missing bytes for an image that simply ends early.
    if (got < want && ferror(file)) {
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

int file_open_regular(const char* path) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st{};
    // A socket cannot be opened at all, yet it is no regular file either.
    if (fd < 0) {
        int err = errno;
        if (stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            KV_THROW(KV_ERR_RUNTIME, "file", "file_open: not a regular file (%s): %s", kind_of(st.st_mode), path);
        // A missing file keeps its plain message; any other failure (no
        // permission, too many open files) names its reason.
        if (err == ENOENT || err == ENOTDIR)
            KV_THROW(KV_ERR_RUNTIME, "file", "file_open: couldn't open file: %s", path);
        char text[128];
        KV_THROW(KV_ERR_RUNTIME, "file", "file_open: couldn't open file: %s (%s)", path,
                 strerror_r(err, text, sizeof text));
    }
    bool known = fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        close(fd);
        // A directory used to fail at its first read; that message stays,
        // now with the path.
        if (known && S_ISDIR(st.st_mode))
            KV_THROW(KV_ERR_RUNTIME, "file", "file_read: read failed: %s is a directory", path);
        KV_THROW(KV_ERR_RUNTIME, "file", "file_open: not a regular file (%s): %s", known ? kind_of(st.st_mode) : "unknown",
                 path);
    }
    if (st.st_size == 0) {
        close(fd);
        KV_THROW(KV_ERR_RUNTIME, "file", "file_read: the file is empty: %s", path);
    }
    // Reads of a regular file never see EAGAIN; the flag is dropped so the
    // stream behaves exactly as one opened by name.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

FILE* file_stream(int fd, const char* path) {
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        close(fd);
        KV_THROW(KV_ERR_RUNTIME, "file", "file_open: couldn't open file: %s", path);
    }
    return file;
}

uint8_t* file_read_all(int fd, const char* path, size_t* size) {
    struct stat st{};
    if (fstat(fd, &st) != 0) KV_THROW(KV_ERR_RUNTIME, "file", "file_read: read failed: %s", path);
    if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes)
        KV_THROW(KV_ERR_RUNTIME, "file", "file_read: file too large (%lld bytes, at most %llu): %s",
                 static_cast<long long>(st.st_size), static_cast<unsigned long long>(kMaxFileBytes), path);
    size_t want = static_cast<size_t>(st.st_size);
    auto* block = static_cast<uint8_t*>(malloc(want == 0 ? 1 : want));
    if (block == nullptr) KV_THROW(KV_ERR_NO_MEMORY, "file", "file_read: out of memory for %s", path);
    size_t got = 0;
    // A file that shrinks meanwhile ends early; one that grows is read as
    // long as it was.
    while (got < want) {
        if (cancelled()) {
            free(block);
            KV_THROW(KV_ERR_RUNTIME, "file", "file_read: interrupted while reading %s", path);
        }
        size_t piece = want - got < kReadPiece ? want - got : kReadPiece;
        ssize_t n = pread(fd, block + got, piece, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            free(block);
            char text[128];
            KV_THROW(KV_ERR_RUNTIME, "file", "file_read: read failed: %s: (%d) %s", path, err,
                     strerror_r(err, text, sizeof text));
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    *size = got;
    return block;
}

FileCancelScope::FileCancelScope(const uint32_t* word) : saved_(cancel_word) { cancel_word = word; }
FileCancelScope::~FileCancelScope() { cancel_word = saved_; }

void file_check_cancel(const char* path) {
    if (cancelled()) KV_THROW(KV_ERR_RUNTIME, "file", "file_read: interrupted while reading %s", path);
}
