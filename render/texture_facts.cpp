/*
 * Keeps a table indexed by texture name that grows only when facts are noted; names past its end
 * count as unknown.
 */
#include "render/texture_facts.h"

#include <GL/gl.h>

#include <cstdlib>

namespace {
struct Entry {
    bool known;
    TextureFacts facts;
};
// Indexed by name; GL hands out small names and reuses them.
Entry* entries = nullptr;
uint32_t entry_count = 0;
}  // namespace

void texture_facts_note(uint32_t name, uint32_t width, uint32_t height, const AlphaFacts& alpha) {
    if (name >= entry_count) {
        // Doubling from 64 gives name 200 a table of 256; the bound stops count before it wraps to
        // 0.
        uint32_t count = entry_count < 64 ? 64 : entry_count;
        while (count <= name && count < 0x80000000u) count *= 2;
        if (count <= name) return;
        auto* grown = static_cast<Entry*>(realloc(entries, sizeof(Entry) * count));
        if (grown == nullptr) return;  // unknown, as before
        // realloc leaves the added tail uninitialised, and lookups read known there.
        for (uint32_t k = entry_count; k < count; ++k) grown[k] = Entry{};
        entries = grown;
        entry_count = count;
    }
    entries[name] = Entry{true, TextureFacts{width, height, alpha}};
}

void texture_facts_forget(uint32_t name) {
    if (name < entry_count) entries[name].known = false;
}

// The pointer aims into the table, so a later note that grows it can leave it dangling.
const TextureFacts* texture_facts(uint32_t name) {
    return name < entry_count && entries[name].known ? &entries[name].facts : nullptr;
}

void texture_delete(uint32_t name) {
    GLuint gl_name = name;
    glDeleteTextures(1, &gl_name);
    texture_facts_forget(name);
}
