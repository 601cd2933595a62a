// Composition of one frame in parallel: the picture is cut into bands of
// rows, one per core the process may run on (its affinity mask), composed by
// the caller and by workers it starts at its first call and keeps. One caller
// at a time (the rendering thread).
#pragma once
#include <cstdint>

#include "compose/compose.h"

// Composes the whole target (compose_band over every row), waiting for all
// bands.
void compose_frame(const ComposeTarget& target, uint32_t clear, const ComposeQuad* quads, uint32_t count);
// Threads that compose a frame, the caller included.
uint32_t compose_threads();
