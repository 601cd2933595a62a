// Text shapes: a shape record followed by its font and its laid-out glyph
// quads. The script thread lays a string out (rasterising the glyphs the
// font's atlas lacks) into a quad list of its own and hands it over; the
// renderer takes the latest list when it meets the shape and writes the
// shape's arrays itself, so the arrays of a listed text shape are only ever
// touched by the rendering thread and a string can change size at any time.
#pragma once
#include <cstdint>

#include "core/platform.h"
#include "scene/shape.h"
#include "text/font.h"

struct QuadList {
    GlyphQuad* quads;
    uint32_t count;
    uint32_t capacity;
};

struct TextShape {
    Shape shape;
    Font* font;          // counted reference, fixed for the record's life
    uint32_t color;      // packed like Shape::colors, every glyph alike

    // Script thread only: the list being built.
    QuadList building;

    // Handover, under lock: the newest finished list and its flag.
    KvMutex lock;
    QuadList handed;
    int32_t fresh;

    // Rendering thread only: the list the arrays show, the atlas size its
    // texture coordinates were divided by, and the colour they carry.
    QuadList shown;
    uint32_t shown_width, shown_height;
    uint32_t shown_color;
    uint32_t vertex_capacity;
};

constexpr uint64_t TEXT_MAX_BYTES = 1u << 20;

// A zeroed record holding a reference to `font`, white, with no string yet.
// A null font makes the empty record a copy starts from (text_shape_copy).
TextShape* text_shape_alloc(Font* font);
// Gives the fresh fontless record `dst` src's font (a reference of its own),
// colour, placement, motion, blending, layer, label and flags; its string is
// set afterwards. Script thread.
void text_shape_copy(TextShape* dst, const TextShape* src);
// Lays out the string and hands it to the renderer; sets the shape's width
// and height to the string's box. Throws ArgumentError for a string longer
// than TEXT_MAX_BYTES and NoMemoryError when memory runs out.
void text_shape_set_string(TextShape* text, const char* bytes, uint64_t length);
void text_shape_set_color(TextShape* text, double r, double g, double b, double a);

// Rendering thread: takes the newest handed-over list and brings the arrays
// in line with it, with the atlas size `atlas_width` x `atlas_height` the
// font's texture has, and with the colour. Returns false when nothing was
// written. Needs memory only for a string longer than any before it; when
// there is none the shape keeps what it showed.
bool text_shape_sync(TextShape* text, uint32_t atlas_width, uint32_t atlas_height);

// Everything the record owns beyond the shape's own arrays, and its font
// reference (called by the shape module as the record is freed).
void text_shape_free_parts(TextShape* text);

// The text shape's entry in the shape operations (scene/shape.h).
extern const ShapeOps text_shape_ops;
