// Uncompressed true-colour TGA loader (image type 2). Called by sfc_load
// with the file open, on the script thread or a loading thread.
#pragma once
#include <cstdint>
#include <cstdio>

struct Surface;

// Fills surface from the stream; returns the bytes read: header, image ID
// field and pixel data.
uint32_t targa_load(FILE* file, Surface* surface);

// Turns the rows of a pixel block upside down when flipY is nonzero (for
// strides of 1 to 4 bytes per pixel); logs its arguments either way.
void _fixup_targa_data(uint8_t* data, uint32_t width, uint32_t height, uint32_t stride, int flipY);
