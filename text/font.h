// TrueType fonts through FreeType, found by family name through fontconfig
// or opened from a file: one face at one pixel size, its glyphs rasterised
// once each into a coverage atlas that grows when full, and the layout of
// UTF-8 strings into glyph quads. No GL here: the renderer uploads the atlas
// (render/text_draw.cpp).
// Script thread: opening, glyph rasterisation, layout and measuring.
// Rendering thread: reads the atlas under atlas_lock to upload it, and frees
// a dropped font whose atlas became a texture (font_reap_dead).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/platform.h"

constexpr uint32_t FONT_MIN_PIXELS = 1;
constexpr uint32_t FONT_MAX_PIXELS = 1024;
constexpr uint32_t FONT_ATLAS_MAX_SIDE = 4096;
constexpr uint32_t FONT_NAME_SIZE = 256;    // bytes of a family name, NUL included
constexpr uint32_t FONT_PATH_SIZE = 4096;   // bytes of a path, NUL included
constexpr size_t FONT_MAX_FILE = size_t{256} << 20;  // bytes of a font file read into memory
constexpr uint32_t FONT_TAB_SPACES = 4;     // a tab advances to the next multiple of this many spaces

// One rasterised glyph: where its coverage lies in the atlas and how it sits
// on the pen position (bitmap offsets and advance in whole pixels).
struct FontGlyph {
    uint32_t index_plus_one;  // glyph index + 1; 0 marks an empty slot
    int32_t left, top;        // bitmap origin from the pen, y upwards
    uint16_t width, height;   // bitmap size
    uint16_t atlas_x, atlas_y;
    int32_t advance;
};

struct Font {
    void* face;  // FT_Face
    // The whole file, read once at opening: the face reads its tables from
    // here, so a file changed or truncated on disk later cannot reach it.
    uint8_t* file_data;
    size_t file_size;
    char path[FONT_PATH_SIZE];
    char family[FONT_NAME_SIZE];
    uint32_t pixel_size;
    int32_t ascender, descender;  // whole pixels above (positive) and below (negative) the baseline
    int32_t line_height;          // baseline to baseline
    int32_t kerning;              // 1 when the face carries kerning pairs
    int32_t refs;                 // script object + text shapes using it (count_add)

    // Glyph table, script thread only: open addressing on the glyph index.
    FontGlyph* glyphs;
    uint32_t glyph_capacity;  // power of two
    uint32_t glyph_count;
    int32_t space_advance;

    // Coverage atlas, one byte per pixel, rows top first. The script thread
    // writes it and the renderer reads it, both under atlas_lock.
    KvMutex atlas_lock;
    uint8_t* atlas;
    uint32_t atlas_width, atlas_height;
    uint32_t shelf_x, shelf_y, shelf_height;
    uint32_t dirty_top, dirty_bottom;  // rows written since the last upload (top < bottom)
    uint32_t atlas_changes;            // bumped with every write; the renderer compares

    // Rendering thread only: the texture the atlas was uploaded into.
    uint32_t texture;  // GL name, 0 until the first upload (read by font_unref)
    uint32_t texture_width, texture_height;
    uint32_t uploaded_changes;

    Font* next_dead;
    // Script thread only: the native bytes last reported to the collector.
    size_t reported_bytes;
};

// One glyph's quad of a laid-out string: scene units relative to the text's
// lower-left corner, and the atlas pixels it shows.
struct GlyphQuad {
    float x0, y0, x1, y1;
    uint16_t u0, v0, u1, v1;
};

struct TextMetrics {
    int32_t width, height;  // the box of the string: widest line, lines times line height
    uint32_t lines;
    uint32_t quads;  // glyphs with coverage
};

// Where a name leads: the file fontconfig picks for a family name, or the
// path itself when the name names a file. Throws a RuntimeError naming the
// font when there is none.
void font_locate(const char* name, char* path_out, size_t path_size);
// The file of the default font (DejaVu Sans).
void font_default_path(char* path_out, size_t path_size);

// Opens the face at a pixel size; throws RuntimeError for an unreadable file
// or one FreeType cannot read, ArgumentError for a size out of range. The
// font starts with one reference.
Font* font_open(const char* path, uint32_t pixel_size);
void font_ref(Font* font);
// Native bytes the font owns now: its file, glyph table and atlas (these two
// grow as text is laid out). Script thread.
size_t font_native_bytes(const Font* font);
// Drops a reference. The last one frees the font at once unless its atlas
// became a texture, which only the renderer can delete: then the font is
// left for font_reap_dead. Safe inside the collector (no allocation).
void font_unref(Font* font);
// Rendering thread: hands over the dropped fonts that own a texture; the
// caller deletes each texture and then calls font_destroy.
Font* font_take_dead();
void font_destroy(Font* font);

// Lays out `length` bytes of UTF-8: lines top first, each starting at x 0,
// the last line's descender at y 0. Invalid bytes and characters the face
// lacks show its missing-glyph box. `quads` may be null (measuring only);
// otherwise it has room for one quad per byte. Rasterises what the atlas
// lacks; throws only when memory runs out.
TextMetrics font_layout(Font* font, const char* text, size_t length, GlyphQuad* quads);

// Decodes one UTF-8 character at `text` (at most `length` bytes); returns
// the bytes it took (at least 1) and stores the code point, or 0xFFFFFFFF
// for an invalid sequence.
size_t utf8_decode(const char* text, size_t length, uint32_t* codepoint);
