// PNG loader over libspng: decodes a file already read into memory into an
// RGB or RGBA surface. Script thread, or a thread of its own while the
// interpreter lock is released (it touches only the surface it is given).
#pragma once
#include <cstddef>
#include <cstdint>

#include "image/surface.h"

constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Decodes size bytes at data (named path in messages) into surface. Every
// colour type and depth loads: palette and grey become RGB, RGBA when the
// image has an alpha channel or a tRNS chunk; 16-bit samples keep their high
// byte; gamma stays as stored. When cancel is given and becomes non-zero the
// decode stops with an error. Returns the bytes of the file (size, at most
// UINT32_MAX).
uint32_t png_load(const uint8_t* data, size_t size, const char* path, Surface* surface,
                  const uint32_t* cancel = nullptr);
