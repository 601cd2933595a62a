// Shape records, their vertex arrays, the global shape list and the release
// protocol between the interpreter's collector and the renderer.
// Script thread: allocation, arrays, field writes, registration, release.
// Rendering thread: shape_reap / shape_free.
//
// Release protocol. The collector's free function (shape_release) only marks
// a record: SHAPE_RELEASED stops its drawing and SHAPE_CANCEL_ANIMS ends its
// animations at their next step. A listed record is freed by the renderer the
// next time it meets it and nothing refers to it any more (no animation
// targets it, no undelivered event names it); until then it stays in the
// list, undrawn. A record that was never listed is freed by the free function
// at once when nothing refers to it; when animations or events still reach it
// it is handed to the renderer through the list, like any other.
#include "scene/shape.h"

#include <cstring>

#include "core/alloc.h"
#include "core/atomic_word.h"
#include "core/error.h"
#include "image/shared_image.h"
#include "scene/query.h"
#include "scene/sprite.h"
#include "scene/text_shape.h"

Queue shape_list;

namespace {
int32_t shapes_initialised = 0;
uint64_t next_serial = 0;

void check_index(const Shape* shape, uint32_t index) {
    // A listed text shape's arrays belong to the renderer, which rebuilds
    // them with every string (scene/text_shape.h).
    if (shape->kind == SHAPE_KIND_TEXT)
        KV_THROW(KV_ERR_TYPE, "shape", "the vertices of a text shape cannot be written one by one");
    uint32_t count = shape->vertex_count;
    if (index >= count) KV_THROW(KV_ERR_INDEX, "shape", "index out of bounds %u >= %u", index, count);
}

// Release: a renderer that sees the new count with an acquire load also sees
// the array writes before it, so it never keeps stale vertices under a fresh
// count. Array elements are relaxed atomic words: the renderer may read them
// while they are being rewritten (a frame can show a half-applied change).
void bump_geometry(Shape* shape) { st_release(shape->geometry_changes, ld(shape->geometry_changes) + 1u); }

// The four arrays share one block, which starts with the vertices.
void free_arrays(Shape* shape) {
    kv_free(shape->vertices);
    shape->vertices = nullptr;
    shape->normals = nullptr;
    shape->texcoords = nullptr;
    shape->colors = nullptr;
}

// Everything the record owns, then the record.
void free_record(Shape* shape) {
    kv_free(shape->label);
    free_arrays(shape);
    shape_ops(shape).free_parts(shape);
    if (shape->shared_image != nullptr) image_unref(shape->shared_image);
    kv_free(shape);
}

// Clamped to 0..1 so that no component spills into its neighbours' bytes;
// NaN counts as 0.
uint32_t color_byte(double v) {
    if (!(v > 0.0)) return 0u;
    if (v > 1.0) v = 1.0;
    return static_cast<uint32_t>(v * 255.0);
}
}  // namespace

int shapes_init() {
    kv_mutex_guard_fork(&texture_upload_lock);
    query_init();
    int rc = q_init(&shape_list, SHAPE_LIST_CAPACITY);
    if (rc == 0) st_release(shapes_initialised, 1);
    return rc;
}

bool shapes_ready() { return ld_acquire(shapes_initialised) != 0; }

Shape* shape_alloc_record(uint64_t size) {
    auto* shape = static_cast<Shape*>(kv_calloc(1, size));
    shape->serial = ++next_serial;
    return shape;
}

void shape_alloc_arrays(Shape* shape, uint32_t count) {
    free_arrays(shape);
    shape->vertex_count = 0;
    size_t n = count;
    // Zero-filled: normals and texture coordinates that nothing writes reach
    // GL as zeros.
    // One block for the four arrays: a sprite's four corners cost one
    // allocation's overhead, not four.
    auto* block = static_cast<float*>(kv_calloc(n, 8 * sizeof(float) + sizeof(uint32_t)));
    shape->vertices = block;
    shape->normals = block + 3 * n;
    shape->texcoords = block + 6 * n;
    shape->colors = reinterpret_cast<uint32_t*>(block + 8 * n);
    shape->vertex_count = count;
    bump_geometry(shape);
}

void shape_init_rect(Shape* shape, float x, float y, float w, float h) {
    shape->pos[0] = x;
    shape->pos[1] = y;
    shape->width = w;
    shape->height = h;
    shape->kind = SHAPE_KIND_RECT;
    shape->prim = SHAPE_PRIM_QUADS;
    shape_alloc_arrays(shape, 4);
    shape_set_vertex(shape, 0, 0.0f, 0.0f, 0.0f);
    shape_set_vertex(shape, 1, w, 0.0f, 0.0f);
    shape_set_vertex(shape, 2, w, h, 0.0f);
    shape_set_vertex(shape, 3, 0.0f, h, 0.0f);
    for (uint32_t i = 0; i < 4; ++i) shape_set_color(shape, i, 1.0, 1.0, 1.0, 1.0);
}

int shape_register(Shape* shape) { return q_post(&shape_list, &shape->link) == 0 ? 0 : 1; }

uint32_t shape_free(Shape* shape) {
    uint32_t rc = q_remove(&shape_list, &shape->link);
    handover_release_gl(shape);
    free_record(shape);
    return rc;
}

void shape_set_vertex(Shape* shape, uint32_t index, float x, float y, float z) {
    check_index(shape, index);
    float* v = shape->vertices + 3u * static_cast<size_t>(index);
    st(v[0], x);
    st(v[1], y);
    st(v[2], z);
    bump_geometry(shape);
}

void shape_set_normal(Shape* shape, uint32_t index, float x, float y, float z) {
    check_index(shape, index);
    float* n = shape->normals + 3u * static_cast<size_t>(index);
    st(n[0], x);
    st(n[1], y);
    st(n[2], z);
    bump_geometry(shape);
}

void shape_set_texcoord(Shape* shape, uint32_t index, float s, float t) {
    check_index(shape, index);
    float* tc = shape->texcoords + 2u * static_cast<size_t>(index);
    st(tc[0], s);
    st(tc[1], t);
    bump_geometry(shape);
}

uint32_t shape_pack_color(double r, double g, double b, double a) {
    return color_byte(r) | color_byte(g) << 8 | color_byte(b) << 16 | color_byte(a) << 24;
}

void shape_set_color(Shape* shape, uint32_t index, double r, double g, double b, double a) {
    check_index(shape, index);
    st(shape->colors[index], shape_pack_color(r, g, b, a));
    bump_geometry(shape);
}

void shape_set_src_blend(Shape* shape, int32_t factor) { st(shape->src_blend, factor); }
void shape_set_dst_blend(Shape* shape, int32_t factor) { st(shape->dst_blend, factor); }

void shape_set_label_text(Shape* shape, const char* text, uint64_t length) {
    char* buffer = ld(shape->label);
    bool fresh = buffer == nullptr;
    if (fresh) buffer = static_cast<char*>(kv_calloc(1, SHAPE_LABEL_SIZE));
    uint64_t n = 0;
    while (n < length && n < SHAPE_LABEL_SIZE - 1 && text[n] != '\0') {
        st(buffer[n], text[n]);
        ++n;
    }
    st(buffer[n], '\0');
    // A new buffer is published only once it holds its text.
    if (fresh) st_release(shape->label, buffer);
}

// Acquire loads: whatever the last holder of a reference did to the record
// happens before the record is freed.
bool shape_can_free(const Shape* shape) {
    return ld_acquire(shape->anim_count) <= 0 && ld_acquire(shape->event_refs) <= 0;
}

namespace {
uint32_t release_count = 0;
}

uint32_t shape_releases() { return ld_acquire(release_count); }

void shape_release(Shape* shape) {
    // Runs inside the collector: no allocation, no interpreter call.
    count_add(release_count, 1u);
    if (shape->listed != 0) {
        // From here on the renderer may free the record at any moment.
        bits_set(shape->flags, SHAPE_RELEASED | SHAPE_CANCEL_ANIMS);
        return;
    }
    if (shape_can_free(shape)) {
        free_record(shape);
        return;
    }
    // Only a started engine has animations or events that could still name
    // the record; hand it to the renderer so it is freed once they are gone.
    bits_set(shape->flags, SHAPE_RELEASED | SHAPE_CANCEL_ANIMS | SHAPE_HIDDEN);
    if (!shapes_ready()) return;
    shape->listed = 1;
    if (shape_register(shape) != 0) shape->listed = 0;  // list full: the record is kept, never freed
}

void shape_remove(Shape* shape) {
    // Hidden and out of every collision at once; the renderer frees the
    // record once no animation or event names it.
    bits_clear(shape->flags, SHAPE_COLLIDE);
    bits_set(shape->flags, SHAPE_HIDDEN);
    shape_release(shape);
}

bool shape_reap(Shape* shape) {
    if (!shape_can_free(shape)) return false;
    shape_free(shape);
    return true;
}

namespace {
uint64_t plain_bytes(const Shape* shape) { return shape_common_bytes(shape, sizeof(Shape)); }

void free_no_parts(Shape*) {}

const ShapeOps plain_shape_ops = {plain_bytes, shape_copy_common, free_no_parts, true};

const ShapeOps* const ops_by_kind[SHAPE_RECORD_KINDS] = {&plain_shape_ops, &sprite_shape_ops, &text_shape_ops};
}  // namespace

int32_t shape_record_kind(const Shape* shape) {
    if (shape->is_sprite == 1) return SHAPE_RECORD_SPRITE;
    return shape->kind == SHAPE_KIND_TEXT ? SHAPE_RECORD_TEXT : SHAPE_RECORD_PLAIN;
}

const ShapeOps& shape_ops(const Shape* shape) { return *ops_by_kind[shape_record_kind(shape)]; }

uint64_t shape_common_bytes(const Shape* shape, uint64_t record_size) {
    uint64_t bytes = record_size;
    uint64_t count = shape->vertex_count;
    bytes += count * (3 + 3 + 2) * sizeof(float) + count * sizeof(uint32_t);
    if (ld(shape->label) != nullptr) bytes += SHAPE_LABEL_SIZE;
    return bytes;
}

uint64_t shape_bytes(const Shape* shape) { return shape_ops(shape).bytes(shape); }

void shape_copy(Shape* dst, const Shape* src) {
    // A record of another kind gets only what every kind has.
    if (shape_record_kind(dst) != shape_record_kind(src)) {
        shape_copy_common(dst, src);
        return;
    }
    shape_ops(src).copy(dst, src);
}

void shape_copy_common(Shape* dst, const Shape* src) {
    dst->kind = src->kind;
    dst->prim = src->prim;
    st(dst->src_blend, ld(src->src_blend));
    st(dst->dst_blend, ld(src->dst_blend));
    st(dst->inv_mass, ld(src->inv_mass));
    st(dst->label_dx, ld(src->label_dx));
    st(dst->label_dy, ld(src->label_dy));
    dst->width = src->width;
    dst->height = src->height;
    dst->depth = src->depth;
    for (int c = 0; c < 3; ++c) {
        st(dst->pos[c], ld(src->pos[c]));
        st(dst->vel[c], ld(src->vel[c]));
        st(dst->rot[c], ld(src->rot[c]));
    }
    bits_set(dst->flags, ld(src->flags) & (SHAPE_HIDDEN | SHAPE_COLLIDE));
    st(dst->collision_shape, ld(src->collision_shape));
    bits_set(dst->flags, ld(src->flags) & (SHAPE_HIDDEN | SHAPE_COLLIDE | SHAPE_SCREEN_SPACE));
    st(dst->layer, ld(src->layer));
    const size_t count = src->vertex_count;
    shape_alloc_arrays(dst, src->vertex_count);
    // The script thread is the only writer of these arrays.
    memcpy(dst->vertices, src->vertices, count * 3 * sizeof(float));
    memcpy(dst->normals, src->normals, count * 3 * sizeof(float));
    memcpy(dst->texcoords, src->texcoords, count * 2 * sizeof(float));
    memcpy(dst->colors, src->colors, count * sizeof(uint32_t));
    bump_geometry(dst);
    const char* label = ld(src->label);
    if (label != nullptr) shape_set_label_text(dst, label, SHAPE_LABEL_SIZE);
}


namespace {
uint32_t order_changes = 0;
int32_t order_used = 0;

// Release: a renderer that sees the new count also sees the new value.
void order_changed() {
    st(order_used, 1);
    count_add(order_changes, 1u);
}
}  // namespace

void shape_set_layer(Shape* shape, int32_t layer) {
    if (ld(shape->layer) == layer) return;
    st(shape->layer, layer);
    order_changed();
}

void shape_set_screen_space(Shape* shape, bool on) {
    if (bits_test(shape->flags, SHAPE_SCREEN_SPACE) == on) return;
    if (on) {
        bits_set(shape->flags, SHAPE_SCREEN_SPACE);
    } else {
        bits_clear(shape->flags, SHAPE_SCREEN_SPACE);
    }
    order_changed();
}

uint32_t shape_order_changes() { return ld_acquire(order_changes); }

bool shape_order_used() { return ld_acquire(order_used) != 0; }

void shape_event_ref(Shape* shape) { count_add(shape->event_refs, 1); }
void shape_event_unref(Shape* shape) { count_add(shape->event_refs, -1); }
