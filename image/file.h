// Byte-exact file access for the image loaders: thin wrappers over buffered
// standard streams that turn every failure into a thrown KvError, so the
// loaders read headers and rows without checking each call. Script thread
// or a loading thread (inside an image-loading call).
#pragma once
#include <cstdint>
#include <cstdio>

// Opens path for reading bytes unchanged ("rb").
FILE* file_open(const char* path);
void file_close(FILE* file);
// Reads up to len bytes; a short count at the end of the file is not an error.
int32_t file_read(FILE* file, void* dst, int32_t len);
// Seeks like fseek; returns the position after the seek.
int32_t file_seek(FILE* file, int32_t offset, int whence);

// Opens path for reading without waiting (a FIFO would otherwise block until
// a writer comes) and returns the descriptor of a regular file that holds at
// least one byte. A path that cannot be opened, an empty file and any other
// kind of file (directory, FIFO, socket, device: reading one may block for
// ever or never end) are each refused with their own message naming the path.
int file_open_regular(const char* path);
// The stream of a descriptor from file_open_regular; closes it on failure.
FILE* file_stream(int fd, const char* path);
// Reads the whole of a regular file from its start into a new block (freed
// with free()); *size receives its length.
uint8_t* file_read_all(int fd, const char* path, size_t* size);

// While a scope of this kind is alive on a thread, the file reads of that
// thread stop with an error once *word becomes non-zero (checked between
// pieces of a read), so a read from a slow device can be cancelled.
class FileCancelScope {
public:
    explicit FileCancelScope(const uint32_t* word);
    ~FileCancelScope();
    FileCancelScope(const FileCancelScope&) = delete;
    FileCancelScope& operator=(const FileCancelScope&) = delete;

private:
    const uint32_t* saved_;
};
// Throws when the current thread's load has been cancelled.
void file_check_cancel(const char* path);
