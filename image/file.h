// Byte-exact file access for the image loaders: thin wrappers over buffered
// standard streams that turn every failure into a thrown KvError, so the
// loaders read headers and rows without checking each call. Script thread
// only (inside an image-loading call).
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
