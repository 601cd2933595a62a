// Uncompressed BMP loader (40-byte information header, 8 or 24 bits per
// pixel). Called by sfc_load with the file open, on the script thread or a
// loading thread.
#pragma once
#include <cstdint>
#include <cstdio>

struct Surface;

// Fills surface from the stream; returns the bytes read into the header and
// the pixel rows (padding and skipped bytes not counted).
uint32_t bitmap_load(FILE* file, Surface* surface);
