// JPEG loader over libjpeg-turbo's TurboJPEG interface: decodes a file
// already read into memory into an RGB surface, turned the way its EXIF
// orientation says. Script thread, or a thread of its own while the
// interpreter lock is released (it touches only the surface it is given).
#pragma once
#include <cstddef>
#include <cstdint>

#include "image/surface.h"

// Decodes size bytes at data (named path in messages) into surface: baseline
// and progressive, grey, colour and print (CMYK, YCCK), always 3 bytes a
// pixel. Returns the
// bytes of the file (size, at most UINT32_MAX).
uint32_t jpeg_load(const uint8_t* data, size_t size, const char* path, Surface* surface);

// The EXIF orientation tag (1 to 8) of a JPEG file; 1 when it has none.
uint32_t jpeg_exif_orientation(const uint8_t* data, size_t size);

// Copies a w x h image of bpp bytes a pixel from src into dst, turned by
// EXIF orientation 1..8 (5 to 8 exchange width and height).
void jpeg_orient(uint8_t* dst, const uint8_t* src, uint32_t w, uint32_t h, uint32_t bpp, uint32_t orientation);

// Whether the file carries an Adobe (APP14) segment: its CMYK values are
// then stored inverted, as Adobe's tools write them.
bool jpeg_adobe_marker(const uint8_t* data, size_t size);
// Turns count CMYK pixels (4 bytes) into RGB (3 bytes): each colour is the
// light its ink and the black let through.
void jpeg_cmyk_to_rgb(uint8_t* dst, const uint8_t* src, size_t count, bool inverted);
