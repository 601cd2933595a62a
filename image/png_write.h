// PNG encoder over libspng: writes 8-bit RGB pixels to a file. Any thread
// (the screenshot call runs it without the interpreter lock).
#pragma once
#include <cstdint>

// Writes `width` x `height` RGB pixels, rows bottom first as GL reads them,
// to `path` as a PNG with the rows top first. Returns 0, an errno value when
// the file cannot be created or written, or -1 when the encoder failed;
// `message` gets a description of a failure.
int png_write_rgb(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height, char* message,
                  uint64_t message_size);
