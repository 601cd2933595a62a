// What the renderer knows of each sprite texture it uploaded, by GL name:
// its size in GL and the alpha facts of its pixels (image/alpha_facts.h).
// The batches read them to trim quads to what they show and to test alpha
// instead of blending. Rendering thread only.
#pragma once
#include <cstdint>

#include "image/alpha_facts.h"

struct TextureFacts {
    uint32_t width, height;
    AlphaFacts alpha;
};

// After an upload of exactly these pixels into the texture `name`.
void texture_facts_note(uint32_t name, uint32_t width, uint32_t height, const AlphaFacts& alpha);
// After anything else went into it.
void texture_facts_forget(uint32_t name);
// Deletes the GL texture `name` (not 0), and what is known of it: a later
// texture may get the same name.
void texture_delete(uint32_t name);
// Null when nothing is known.
const TextureFacts* texture_facts(uint32_t name);
