// Text shapes: the script thread lays strings out and hands the quad lists
// over; the renderer turns the newest list into the shape's vertex, texture
// coordinate and colour arrays when it meets the shape. Three lists rotate
// (being built, handed over, shown), so after the first strings of a size
// nothing is allocated on either side.
// Script thread: alloc, set_string, set_color. Rendering thread: sync.
// Either thread: free_parts (the collector's free or the renderer's reap).
#include "scene/text_shape.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/atomic_word.h"
#include "core/error.h"

namespace {
void free_list(QuadList& list) {
    free(list.quads);
    list = QuadList{};
}

// The four arrays for `count` vertices in one block, laid out as every
// shape's are (the vertices first, so that freeing them frees all), or
// nothing (rendering thread: the C library's allocator, never the
// interpreter's).
bool replace_arrays(Shape* shape, uint32_t count) {
    const size_t n = count;
    auto* block = static_cast<float*>(calloc(n == 0 ? 1 : n, 8 * sizeof(float) + sizeof(uint32_t)));
    if (block == nullptr) return false;
    free(shape->vertices);
    shape->vertices = block;
    shape->normals = block + 3 * n;
    shape->texcoords = block + 6 * n;
    shape->colors = reinterpret_cast<uint32_t*>(block + 8 * n);
    return true;
}
}  // namespace

TextShape* text_shape_alloc(Font* font) {
    auto* text = reinterpret_cast<TextShape*>(shape_alloc_record(sizeof(TextShape)));
    Shape* shape = &text->shape;
    shape->kind = SHAPE_KIND_TEXT;
    shape->prim = SHAPE_PRIM_QUADS;
    shape->inv_mass = 1.0f;
    kv_mutex_init(&text->lock);
    if (font != nullptr) font_ref(font);
    text->font = font;
    text->color = shape_pack_color(1.0, 1.0, 1.0, 1.0);
    return text;
}

void text_shape_set_string(TextShape* text, const char* bytes, uint64_t length) {
    if (length > TEXT_MAX_BYTES)
        KV_THROW(KV_ERR_ARGUMENT, "text", "Text too long: %llu bytes (at most %llu)",
                 static_cast<unsigned long long>(length), static_cast<unsigned long long>(TEXT_MAX_BYTES));
    QuadList& list = text->building;
    // At most one quad per byte.
    if (length > list.capacity) {
        auto* bigger = static_cast<GlyphQuad*>(realloc(list.quads, sizeof(GlyphQuad) * length));
        if (bigger == nullptr) KV_THROW(KV_ERR_NO_MEMORY, "text", "out of memory laying out %llu bytes",
                                        static_cast<unsigned long long>(length));
        list.quads = bigger;
        list.capacity = static_cast<uint32_t>(length);
    }
    TextMetrics m = font_layout(text->font, bytes, length, list.quads);
    list.count = m.quads;
    st(text->shape.width, static_cast<float>(m.width));
    st(text->shape.height, static_cast<float>(m.height));
    kv_mutex_lock(&text->lock);
    std::swap(text->building, text->handed);
    text->fresh = 1;
    kv_mutex_unlock(&text->lock);
}

void text_shape_copy(TextShape* dst, const TextShape* src) {
    font_ref(src->font);
    dst->font = src->font;
    st(dst->color, ld(src->color));
    Shape* to = &dst->shape;
    const Shape* from = &src->shape;
    // Placement, motion, look and flags; the glyph arrays are the
    // renderer's and come from the copy's own string.
    st(to->src_blend, ld(from->src_blend));
    st(to->dst_blend, ld(from->dst_blend));
    st(to->inv_mass, ld(from->inv_mass));
    st(to->label_dx, ld(from->label_dx));
    st(to->label_dy, ld(from->label_dy));
    st(to->layer, ld(from->layer));
    for (int c = 0; c < 3; ++c) {
        st(to->pos[c], ld(from->pos[c]));
        st(to->vel[c], ld(from->vel[c]));
        st(to->rot[c], ld(from->rot[c]));
    }
    bits_set(to->flags, ld(from->flags) & (SHAPE_HIDDEN | SHAPE_COLLIDE | SHAPE_SCREEN_SPACE));
    const char* label = ld(from->label);
    if (label != nullptr) shape_set_label_text(to, label, SHAPE_LABEL_SIZE);
}

void text_shape_set_color(TextShape* text, double r, double g, double b, double a) {
    st(text->color, shape_pack_color(r, g, b, a));
}

bool text_shape_sync(TextShape* text, uint32_t atlas_width, uint32_t atlas_height) {
    bool fresh = false;
    kv_mutex_lock(&text->lock);
    if (text->fresh != 0) {
        std::swap(text->handed, text->shown);
        text->fresh = 0;
        fresh = true;
    }
    kv_mutex_unlock(&text->lock);
    uint32_t color = ld(text->color);
    if (!fresh && text->shown_width == atlas_width && text->shown_height == atlas_height &&
        text->shown_color == color)
        return false;
    if (atlas_width == 0 || atlas_height == 0) return false;

    Shape* shape = &text->shape;
    const QuadList& list = text->shown;
    uint32_t n = 4 * list.count;
    if (n > text->vertex_capacity || shape->vertices == nullptr) {
        uint32_t capacity = n < 4 ? 4 : n;
        if (!replace_arrays(shape, capacity)) {
            // Kept as it was; the next frame tries again.
            text->shown_width = 0;
            return false;
        }
        text->vertex_capacity = capacity;
    }
    float su = 1.0f / static_cast<float>(atlas_width);
    float sv = 1.0f / static_cast<float>(atlas_height);
    float* v = shape->vertices;
    float* t = shape->texcoords;
    for (uint32_t i = 0; i < list.count; ++i) {
        const GlyphQuad& q = list.quads[i];
        const float corners[4][2] = {{q.x0, q.y0}, {q.x1, q.y0}, {q.x1, q.y1}, {q.x0, q.y1}};
        // Atlas rows run top first, like texture rows: the quad's upper edge
        // shows the glyph's first row.
        float s0 = static_cast<float>(q.u0) * su, s1 = static_cast<float>(q.u1) * su;
        float t0 = static_cast<float>(q.v0) * sv, t1 = static_cast<float>(q.v1) * sv;
        const float tex[4][2] = {{s0, t1}, {s1, t1}, {s1, t0}, {s0, t0}};
        for (int k = 0; k < 4; ++k) {
            size_t at = size_t{4} * i + static_cast<size_t>(k);
            v[3 * at] = corners[k][0];
            v[3 * at + 1] = corners[k][1];
            v[3 * at + 2] = 0.0f;
            t[2 * at] = tex[k][0];
            t[2 * at + 1] = tex[k][1];
        }
    }
    for (uint32_t i = 0; i < n; ++i) shape->colors[i] = color;
    st(shape->vertex_count, n);
    st_release(shape->geometry_changes, ld(shape->geometry_changes) + 1u);
    text->shown_width = atlas_width;
    text->shown_height = atlas_height;
    text->shown_color = color;
    return true;
}

void text_shape_free_parts(TextShape* text) {
    free_list(text->building);
    free_list(text->handed);
    free_list(text->shown);
    kv_mutex_destroy(&text->lock);
    if (text->font != nullptr) font_unref(text->font);
    text->font = nullptr;
}

namespace {
TextShape* as_text(Shape* shape) { return reinterpret_cast<TextShape*>(shape); }

// Counted as the shape record with its arrays and label, like a plain shape.
uint64_t text_bytes(const Shape* shape) { return shape_common_bytes(shape, sizeof(Shape)); }

void text_copy(Shape* dst, const Shape* src) { text_shape_copy(as_text(dst), reinterpret_cast<const TextShape*>(src)); }

void text_free_parts(Shape* shape) { text_shape_free_parts(as_text(shape)); }
}  // namespace

// A text shape draws with its font's atlas, which the font owns.
const ShapeOps text_shape_ops = {text_bytes, text_copy, text_free_parts, false};
