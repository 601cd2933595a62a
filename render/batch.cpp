// Batched drawing. Consecutive shapes of a frame that share a primitive
// class, a texture (or none) and a blend pair are drawn with one glDrawArrays
// from a vertex store that lives across frames. Each shape's vertices are
// written in clip coordinates, computed on the CPU with exactly the
// single-precision steps the fixed pipeline takes for the per-shape path
// (camera, translate, rotate about x, y, z, projection times modelview, then
// the matrix-vector product in the vertex stage's order), and the batch is
// drawn under identity matrices: the rasteriser sees the very same numbers,
// so a batched frame is pixel for pixel the per-shape frame.
//
// The pipeline treats a draw with a vertex outside the view volume apart: it
// goes through the clipping stages, which also cut quads along the other
// diagonal (1-3 instead of 0-2) and are much slower. So shapes wholly inside
// and shapes reaching outside never share a batch, and a filled polygon that
// lies wholly beyond one side of the view volume, which cannot reach a pixel,
// adds no vertices at all. Strips and fans become triangles and line strips
// lines, in the order the pipeline itself splits them; quads stay quads, or
// become the two triangles of their diagonal when they join a batch of
// triangles. A single-coloured quad that covers a square of whole pixels is
// drawn as one point of that size, which covers the same pixels at a quarter
// of the vertices and half the rasteriser's set-up. Anything else (other
// modes, shapes without colour arrays, rotated shapes under lighting) is
// drawn by the per-shape path in its turn.
//
// A shape whose placement, arrays and view are unchanged since the last frame
// and which lands at the same place in the store keeps the vertices it wrote
// there. Rendering thread only.
//
// This file walks the frame's shapes, keeps the vertex store and the open
// batch and writes vertices; batch_transform holds the fixed pipeline's
// arithmetic, batch_classify how a shape is judged (reach, colours, pixel
// squares), batch_cache the per-slot cache, batch_gl_state the GL state
// record. The per-shape reference path is frame.cpp's.
#include <GL/freeglut.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/atomic_word.h"
#include "render/batch_cache.h"
#include "render/batch_classify.h"
#include "render/batch_gl_state.h"
#include "render/batch_shape.h"
#include "render/batch_transform.h"
#include "render/camera.h"
#include "render/gfx.h"
#include "render/shape_draw.h"
#include "render/text_draw.h"
#include "render/texture_facts.h"
#include "scene/handover.h"
#include "scene/shape.h"
#include "scene/sprite.h"

#include "render/gl_rounding.h"

using namespace batching;

FrameView batching::frame;

namespace {
// Client arrays of the batches, in parallel; grown on demand, never shrunk.
struct VertexStore {
    float* pos;        // 4 per vertex: clip coordinates
    uint32_t* color;   // packed r, g, b, a bytes
    float* tex;        // 2 per vertex
    float* normal;     // 3 per vertex: eye-space normals (lighting only, sized on demand)
    uint32_t capacity;
    uint32_t normal_capacity;
};

struct Batch {
    bool open;
    BatchClass cls;
    uint8_t reach;        // REACH_INSIDE or REACH_OUTSIDE
    bool textured;
    uint32_t texture;
    uint32_t sampling;    // a sprite texture's filter and wrap (sprite_sampling)
    int32_t src, dst;
    uint32_t first, count;
    bool opaque;          // every vertex drawn has alpha 255
    bool uniform;         // each shape in it has a single colour
    bool white;           // every vertex in it is opaque white
    bool convex;          // every quad in it is clearly convex
    uint8_t side;         // CLASS_SQUARES: the point size
    // A linear sprite batch whose quads all show their texels one to a
    // pixel, upright, each texel's centre on a pixel's centre: nearest
    // sampling gives the same pixels there, and fills faster. texel_step is
    // the texture coordinate per pixel its quads share, across and up.
    bool on_texel_centres;
    float texel_step[2];
};

VertexStore store;
Batch batch;
unsigned long square_points_drawn;
unsigned long batch_draw_calls;
unsigned long nearest_draws;
unsigned long alpha_tested_draws;
unsigned long trimmed_quads;

bool same_floats(const float* a, const float* b, int n) { return memcmp(a, b, sizeof(float) * n) == 0; }

bool grow(void** block, size_t bytes) {
    void* bigger = realloc(*block, bytes);
    if (bigger == nullptr) return false;
    *block = bigger;
    return true;
}

bool reserve_normals();
bool steps_are_one_texel();

// Room for `count` vertices in the store; false when memory ran out.
bool reserve_vertices(uint64_t count) {
    if (count <= store.capacity) return !frame.lighting || reserve_normals();
    if (count > 0xffffffffull / 2) return false;
    uint32_t capacity = store.capacity < 4096 ? 4096 : store.capacity;
    while (capacity < count) capacity *= 2;
    if (!grow(reinterpret_cast<void**>(&store.pos), sizeof(float) * 4 * capacity) ||
        !grow(reinterpret_cast<void**>(&store.color), sizeof(uint32_t) * capacity) ||
        !grow(reinterpret_cast<void**>(&store.tex), sizeof(float) * 2 * capacity))
        return false;
    store.capacity = capacity;
    gl.pointers = false;
    return !frame.lighting || reserve_normals();
}

// Normals are written only under lighting: their array follows the store's
// size only then.
bool reserve_normals() {
    if (store.normal_capacity >= store.capacity) return true;
    if (!grow(reinterpret_cast<void**>(&store.normal), sizeof(float) * 3 * store.capacity)) return false;
    store.normal_capacity = store.capacity;
    gl.pointers = false;
    return true;
}

// Vertices the shape writes into the store.
uint32_t emitted_count(uint32_t prim, uint32_t n, bool as_triangles) {
    switch (prim) {
    case SHAPE_PRIM_POINTS: return n;
    case SHAPE_PRIM_LINES: return n / 2 * 2;
    case SHAPE_PRIM_LINE_STRIP: return n < 2 ? 0 : 2 * (n - 1);
    case SHAPE_PRIM_TRIANGLES: return n / 3 * 3;
    case SHAPE_PRIM_TRIANGLE_STRIP:
    case SHAPE_PRIM_TRIANGLE_FAN: return n < 3 ? 0 : 3 * (n - 2);
    case SHAPE_PRIM_QUADS: return as_triangles ? n / 4 * 6 : n / 4 * 4;
    default: return 0;
    }
}

GLenum gl_mode(BatchClass cls) {
    switch (cls) {
    case CLASS_POINTS: return GL_POINTS;
    case CLASS_LINES: return GL_LINES;
    case CLASS_QUADS: return GL_QUADS;
    case CLASS_SQUARES: return GL_POINTS;
    default: return GL_TRIANGLES;
    }
}

// The camera's matrices and the modes GL has this frame.
FrameView read_view(const CameraMatrices& camera) {
    FrameView next{};
    memcpy(next.proj, camera.proj, sizeof next.proj);
    memcpy(next.camera, camera.modelview, sizeof next.camera);
    pipeline_matmul4(next.cam_proj, next.proj, next.camera);
    pipeline_matmul4_double(next.cam_proj_d, next.proj, next.camera);
    GLint modes[2] = {GL_FILL, GL_FILL};
    glGetIntegerv(GL_POLYGON_MODE, modes);
    next.polygons_line = modes[0] == GL_LINE;
    next.polygons_merge = modes[0] == modes[1] && (modes[0] == GL_LINE || modes[0] == GL_FILL);
    next.lighting = glIsEnabled(GL_LIGHTING) == GL_TRUE;
    next.blending = glIsEnabled(GL_BLEND) == GL_TRUE;
    const float* p = next.proj;
    next.affine = p[3] == 0.0f && p[7] == 0.0f && p[11] == 0.0f && p[15] == 1.0f && next.camera[3] == 0.0f &&
                  next.camera[7] == 0.0f && next.camera[11] == 0.0f && next.camera[15] == 1.0f;
    GLint shade = GL_SMOOTH;
    glGetIntegerv(GL_SHADE_MODEL, &shade);
    next.smooth = shade == GL_SMOOTH;
    // The camera is a scale and a translation, whose inverse the library
    // takes as the reciprocal diagonal; a singular one it replaces by the
    // identity, which only the per-shape path reproduces.
    const float* c = next.camera;
    next.normals_exact = c[0] != 0.0f && c[5] != 0.0f && c[10] != 0.0f && c[1] == 0.0f && c[2] == 0.0f &&
                         c[4] == 0.0f && c[6] == 0.0f && c[8] == 0.0f && c[9] == 0.0f;
    if (next.normals_exact) {
        next.inv_scale[0] = 1.0f / c[0];
        next.inv_scale[1] = 1.0f / c[5];
        next.inv_scale[2] = 1.0f / c[10];
    }
    return next;
}

// The window's pixels against clip units, and the widest point GL draws.
void read_pixel_grid(FrameView& next) {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    next.half_viewport[0] = 0.5f * static_cast<float>(viewport[2]);
    next.half_viewport[1] = 0.5f * static_cast<float>(viewport[3]);
    next.viewport_origin[0] = static_cast<float>(viewport[0]);
    next.viewport_origin[1] = static_cast<float>(viewport[1]);
    for (int k = 0; k < 2; ++k)
        next.pixels_to_clip[k] = next.half_viewport[k] > 0.0f ? 1.0 / static_cast<double>(next.half_viewport[k]) : 0.0;
    static uint32_t max_point_side = 0;
    if (max_point_side == 0) {
        GLfloat range[2] = {1.0f, 1.0f};
        glGetFloatv(GL_POINT_SIZE_RANGE, range);
        max_point_side = range[1] >= 255.0f ? 255u : range[1] >= 1.0f ? static_cast<uint32_t>(range[1]) : 1u;
    }
    next.max_point_side = max_point_side;
}

// The last view each space was drawn under (0: the scene's, 1: the screen's),
// and the epochs both draw from, so that no two views share one.
FrameView space_views[2];
uint32_t epochs_given = 0;

// Makes the space's camera, and the modes GL has now, the view of the shapes
// that follow.
void begin_view(int space, uint64_t serial) {
    FrameView next = read_view(space == 0 ? camera_scene() : camera_screen());
    read_pixel_grid(next);
    FrameView& last = space_views[space];
    bool same = same_floats(next.proj, last.proj, 16) && same_floats(next.camera, last.camera, 16) &&
                next.polygons_line == last.polygons_line && next.polygons_merge == last.polygons_merge &&
                next.lighting == last.lighting && last.epoch != 0;
    next.epoch = same ? last.epoch : ++epochs_given;
    next.serial = serial;
    last = next;
    frame = next;
    // Lit shapes whose normals find no room go the per-shape way.
    if (frame.lighting && !reserve_normals()) frame.normals_exact = false;
}

void begin_frame() {
    begin_view(0, frame.serial + 1);
    batch = Batch{};
    gl = GlState{};
}

// Draws the open batch with the state the per-shape path would have set for
// its last shape. A batch that wrote no vertex still sets its blend pair: the
// per-shape path does for every shape, and a pair GL refuses keeps the one
// before it.
void flush() {
    if (!batch.open) return;
    batch.open = false;
    gl_set_look(batch.src, batch.dst, batch.texture, batch.textured);
    bool nearest = batch.count != 0 && batch.on_texel_centres && steps_are_one_texel();
    if (batch.textured) gfx_set_sampling(batch.texture, nearest ? batch.sampling | SAMPLE_NEAREST : batch.sampling);
    nearest_draws += nearest ? 1 : 0;
    gl_set_pointers(StoreArrays{store.pos, store.color, store.tex, store.normal, frame.lighting});
    if (batch.count == 0) return;
    gl_push_identity();
    // Source alpha 1 with the default pair leaves each colour exactly as drawn,
    // so the blend (a read of every covered pixel) can be left out.
    bool plain = batch.opaque && frame.blending && !batch.textured && !frame.lighting && batch.src == 0;
    // A colour that is the same at every vertex of a primitive interpolates
    // to itself exactly where there is no perspective division; flat
    // shading then gives the same pixels and spares the rasteriser the
    // interpolation set-up of every triangle.
    // With flat shading the pipeline cuts quads along the other diagonal,
    // which changes what a quad covers unless it is convex (and unclipped:
    // the clipping stages cut each half on its own).
    bool flat_cut_safe = batch.cls == CLASS_TRIANGLES || (batch.convex && batch.reach == REACH_INSIDE);
    bool flat = plain && batch.uniform && flat_cut_safe && frame.affine && frame.smooth && batch.cls != CLASS_SQUARES;
    // White under GL_REPLACE, texels of alpha 0 or 255 sampled whole: each
    // pixel shows its texel or keeps what is under it, which the alpha test
    // decides without the blend's read of every covered pixel.
    const TextureFacts* facts = nearest ? texture_facts(batch.texture) : nullptr;
    bool alpha_tested =
        facts != nullptr && facts->alpha.binary && batch.white && batch.src == 0 && frame.blending && !frame.lighting;
    gl_set_blend_and_shading(plain || alpha_tested, flat);
    gl_set_alpha_test(alpha_tested);
    alpha_tested_draws += alpha_tested ? 1 : 0;
    // Texels times a white that interpolates to exactly 1 are the texels:
    // replacing spares the rasteriser the multiply at every pixel.
    gl_set_texture_replace(batch.textured && batch.white && !frame.lighting);
    if (batch.cls == CLASS_SQUARES) {
        // Every other point (custom shapes of GL_POINTS) is one pixel wide.
        ++batch_draw_calls;
        glPointSize(static_cast<GLfloat>(batch.side));
        glDrawArrays(GL_POINTS, static_cast<GLint>(batch.first), static_cast<GLsizei>(batch.count));
        glPointSize(1.0f);
        square_points_drawn += batch.count;
        return;
    }
    ++batch_draw_calls;
    glDrawArrays(gl_mode(batch.cls), static_cast<GLint>(batch.first), static_cast<GLsizei>(batch.count));
}

inline void put(uint32_t at, const Work& w, uint32_t v) {
    const Shape* s = w.shape;
    memcpy(store.pos + size_t{4} * at, scratch + size_t{4} * v, sizeof(float) * 4);
    store.color[at] = ld(s->colors[v]);
    if (w.textured) {
        store.tex[size_t{2} * at] = ld(s->texcoords[size_t{2} * v]);
        store.tex[size_t{2} * at + 1] = ld(s->texcoords[size_t{2} * v + 1]);
    }
    if (frame.lighting) {
        const float* n = s->normals + size_t{3} * v;
        store.normal[size_t{3} * at] = ld(*n) * frame.inv_scale[0];
        store.normal[size_t{3} * at + 1] = ld(n[1]) * frame.inv_scale[1];
        store.normal[size_t{3} * at + 2] = ld(n[2]) * frame.inv_scale[2];
    }
}

// The point standing for a pixel square: at the centre of its pixels (whose
// distance from any rounding boundary of the point rules is half a pixel),
// with the shape's only colour.
void write_square_point(const Work& w, uint32_t at) {
    PixelSquare sq = w.square_placed ? w.square : pixel_square(w);
    double half = 0.5 * sq.side;
    float* out = store.pos + size_t{4} * at;
    out[0] = static_cast<float>((static_cast<double>(sq.x) + half - frame.viewport_origin[0] - frame.half_viewport[0]) *
                                frame.pixels_to_clip[0]);
    out[1] = static_cast<float>((static_cast<double>(sq.y) + half - frame.viewport_origin[1] - frame.half_viewport[1]) *
                                frame.pixels_to_clip[1]);
    out[2] = sq.z;
    out[3] = 1.0f;
    store.color[at] = ld(*w.shape->colors);
}

// Writes the shape's regrouped vertices at `at`.
void write_shape(const Work& w, Reach reach, bool as_triangles, uint32_t at) {
    uint32_t n = w.n;
    switch (w.prim) {
    case SHAPE_PRIM_POINTS:
    case SHAPE_PRIM_TRIANGLES:
    case SHAPE_PRIM_LINES: {
        uint32_t m = emitted_count(w.prim, n, false);
        for (uint32_t i = 0; i < m; ++i) put(at++, w, i);
        break;
    }
    case SHAPE_PRIM_LINE_STRIP:
        for (uint32_t i = 0; i + 1 < n; ++i) {
            put(at++, w, i);
            put(at++, w, i + 1);
        }
        break;
    case SHAPE_PRIM_TRIANGLE_STRIP:
        // Every other triangle swaps its first two vertices, keeping the
        // last one last, as the pipeline's own decomposition does.
        for (uint32_t i = 0; i + 2 < n; ++i) {
            put(at++, w, i + (i & 1u));
            put(at++, w, i + 1 - (i & 1u));
            put(at++, w, i + 2);
        }
        break;
    case SHAPE_PRIM_TRIANGLE_FAN:
        for (uint32_t i = 0; i + 2 < n; ++i) {
            put(at++, w, 0);
            put(at++, w, i + 1);
            put(at++, w, i + 2);
        }
        break;
    case SHAPE_PRIM_QUADS: {
        uint32_t whole = n / 4 * 4;
        if (!as_triangles) {
            for (uint32_t i = 0; i < whole; ++i) put(at++, w, i);
            break;
        }
        static const uint8_t along02[6] = {0, 1, 2, 0, 2, 3};
        static const uint8_t along13[6] = {0, 1, 3, 1, 2, 3};
        const uint8_t* order = reach == REACH_OUTSIDE ? along13 : along02;
        for (uint32_t q = 0; q < whole; q += 4)
            for (int k = 0; k < 6; ++k) put(at++, w, q + order[k]);
        break;
    }
    default: break;
    }
}

void draw_alone(Shape* s, uint32_t flags) {
    flush();
    gl_pop_identity();
    gfx_draw_visible_shape(s, flags);
    // It set its own arrays, enables, blend pair and texture.
    gl.pointers = false;
    gl.known = false;
}

// What a batch shares besides its class and reach: shapes of one texture
// (their own or a shared image's, text of one font atlas) and one blend pair
// draw together.
struct Look {
    bool textured;
    uint32_t texture;
    uint32_t sampling;
    int32_t src, dst;
};

Look look_of(const Work& w) {
    int32_t src = ld(w.shape->src_blend);
    int32_t dst = ld(w.shape->dst_blend);
    // A pair with an unset factor means the default pair.
    if (src == 0 || dst == 0) src = dst = 0;
    // Untextured shapes draw alike whatever texture name they hold.
    return Look{w.textured, w.textured ? w.texture : 0, w.textured ? sprite_sampling(w.shape) : 0, src, dst};
}

// How the shape's vertices go into its batch.
struct Placement {
    bool as_triangles;  // quads written as triangles
    bool as_point;      // a pixel square written as one point
};

void open_batch(BatchClass cls, uint8_t reach, const Look& look, uint32_t cursor, uint8_t side) {
    flush();
    bool may_be_nearest = look.textured && cls == CLASS_QUADS && reach == REACH_INSIDE &&
                          (look.sampling & (SAMPLE_SPRITE | SAMPLE_NEAREST | SAMPLE_REPEAT)) == SAMPLE_SPRITE &&
                          frame.affine && !frame.lighting && !frame.polygons_line;
    batch = Batch{true, cls, reach, look.textured, look.texture, look.sampling, look.src, look.dst, cursor, 0, true, true,
                  true, true, side, may_be_nearest, {0.0f, 0.0f}};
}

// Window pixels of a vertex in the store.
double window_x(const float* v) {
    return static_cast<double>(v[0]) * frame.half_viewport[0] + frame.half_viewport[0] + frame.viewport_origin[0];
}
double window_y(const float* v) {
    return static_cast<double>(v[1]) * frame.half_viewport[1] + frame.half_viewport[1] + frame.viewport_origin[1];
}

// Whether the quad at `at` in the store shows its texels one to a pixel with
// their centres on pixel centres, at the batch's step (the first quad sets
// it): an upright rectangle whose edges run along its corner order (0 to 1
// and 3 to 2 across, 0 to 3 and 1 to 2 up), whatever the flips.
bool quad_on_texel_centres(uint32_t at) {
    const float* p = store.pos + size_t{4} * at;
    const float* t = store.tex + size_t{2} * at;
    double x[4], y[4];
    for (size_t k = 0; k < 4; ++k) {
        const float* v = p + 4 * k;
        if (v[3] != 1.0f) return false;
        x[k] = window_x(v);
        y[k] = window_y(v);
        // Within what the rasteriser's subpixel grid and a texel's 8-bit
        // weights both round away.
        if (std::fabs(x[k] - std::nearbyint(x[k])) > 1e-4 || std::fabs(y[k] - std::nearbyint(y[k])) > 1e-4) return false;
        x[k] = std::nearbyint(x[k]);
        y[k] = std::nearbyint(y[k]);
    }
    if (x[0] != x[3] || x[1] != x[2] || y[0] != y[1] || y[2] != y[3] || x[0] == x[1] || y[0] == y[3]) return false;
    if (t[0] != t[6] || t[2] != t[4] || t[1] != t[3] || t[5] != t[7]) return false;
    auto step = [](float from, float to, double pixels) { return std::fabs(static_cast<float>((to - from) / pixels)); };
    float across = step(t[0], t[2], x[1] - x[0]), up = step(t[1], t[7], y[3] - y[0]);
    if (batch.texel_step[0] == 0.0f) {
        batch.texel_step[0] = across;
        batch.texel_step[1] = up;
    }
    if (across != batch.texel_step[0] || up != batch.texel_step[1] || across == 0.0f || up == 0.0f) return false;
    // Each corner on a texel boundary: its coordinate a whole number of steps.
    auto whole_steps = [](float c, float per) {
        double n = static_cast<double>(c) / per;
        return std::fabs(n - std::nearbyint(n)) <= 1e-4;
    };
    return whole_steps(t[0], across) && whole_steps(t[2], across) && whole_steps(t[1], up) && whole_steps(t[7], up);
}

// The batch's step is one texel of the texture it draws (bound by now).
bool steps_are_one_texel() {
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    return width > 0 && height > 0 && batch.texel_step[0] * static_cast<float>(width) == 1.0f &&
           batch.texel_step[1] * static_cast<float>(height) == 1.0f;
}

// Keeps the open batch when the shape fits it, or flushes it and opens one
// that does.
Placement choose_batch(const Work& w, BatchClass cls, Reach reach, uint32_t cursor) {
    Look look = look_of(w);
    bool same_look = batch.open && batch.textured == look.textured && batch.texture == look.texture &&
                     batch.sampling == look.sampling && batch.src == look.src && batch.dst == look.dst;
    if (reach == REACH_NONE) {
        // Nothing to draw; it only has to keep its place in the sequence of
        // blend pairs, so any open batch that looks the same will do.
        if (!same_look) open_batch(cls, REACH_OUTSIDE, look, cursor, 0);
        return Placement{false, false};
    }
    // Outlines always take the clipping path, so there reach splits nothing.
    uint8_t key_reach = static_cast<uint8_t>(frame.polygons_line ? REACH_OUTSIDE : reach);
    // Quads become triangles to join an open batch of triangles, or when the
    // batch may be drawn flat and they are not plain convex quads (see flush).
    bool may_be_flat = w.opaque && w.uniform && !w.textured && look.src == 0 && frame.blending && frame.affine &&
                       frame.smooth && !frame.lighting;
    bool flat_as_quads = w.convex && reach == REACH_INSIDE;
    // A square joins an open batch of quads (or triangles) as a quad rather
    // than splitting it.
    bool polygons_open =
        same_look && batch.reach == key_reach && (batch.cls == CLASS_QUADS || batch.cls == CLASS_TRIANGLES);
    Placement placed{false, false};
    if (w.square.side != 0 && !polygons_open) {
        cls = CLASS_SQUARES;
        placed.as_point = true;
    } else if (cls == CLASS_QUADS && !frame.polygons_line &&
               ((may_be_flat && !flat_as_quads) ||
                (same_look && batch.cls == CLASS_TRIANGLES && batch.reach == key_reach))) {
        cls = CLASS_TRIANGLES;
        placed.as_triangles = true;
    }
    if (!same_look || batch.cls != cls || batch.reach != key_reach ||
        (placed.as_point && batch.side != w.square.side))
        open_batch(cls, key_reach, look, cursor, placed.as_point ? w.square.side : uint8_t{0});
    return placed;
}

// Writes the shape's vertices at `at`, as a point or regrouped.
bool write_vertices(Work& w, Reach reach, const Placement& placed, uint32_t at) {
    if (placed.as_point && w.square_placed) {
        write_square_point(w, at);
        return true;
    }
    if (!w.transformed && !transform(w)) return false;
    if (placed.as_point) {
        write_square_point(w, at);
    } else {
        write_shape(w, reach, placed.as_triangles, at);
    }
    return true;
}

// A sprite quad that shows its image one texel to a pixel on pixel centres,
// under the default pair with blending on and one colour: the parts of it
// over wholly clear texels change no pixel, so it is cut down to the box of
// texels that are not (the rasteriser then fills far fewer pixels of a
// sprite with a clear surround). Its corners stay on whole pixels and texel
// borders, so each pixel left samples what it sampled before.
void trim_to_shown_texels(const Work& w, uint32_t at) {
    const Shape* s = w.shape;
    if (!w.uniform || !frame.blending || !frame.affine || frame.lighting || frame.polygons_line) return;
    if (ld(s->src_blend) != 0 && ld(s->dst_blend) != 0) return;
    uint32_t sampling = sprite_sampling(s);
    if ((sampling & (SAMPLE_SPRITE | SAMPLE_REPEAT)) != SAMPLE_SPRITE) return;
    const TextureFacts* facts = texture_facts(w.texture);
    if (facts == nullptr) return;
    const AlphaFacts& box = facts->alpha;
    if (box.x0 >= box.x1 || (box.x0 == 0 && box.y0 == 0 && box.x1 == facts->width && box.y1 == facts->height)) return;
    float* p = store.pos + size_t{4} * at;
    float* t = store.tex + size_t{2} * at;
    // Upright, its texels one to a pixel: corners 0 and 1 differ across,
    // 0 and 3 up (as quad_on_texel_centres requires).
    double x0 = window_x(p), x1 = window_x(p + 4), y0 = window_y(p), y3 = window_y(p + 12);
    double u0 = static_cast<double>(t[0]) * facts->width, u1 = static_cast<double>(t[2]) * facts->width;
    double v0 = static_cast<double>(t[1]) * facts->height, v3 = static_cast<double>(t[7]) * facts->height;
    auto whole = [](double a) { return std::fabs(a - std::nearbyint(a)) <= 1e-4; };
    if (!whole(x0) || !whole(x1) || !whole(y0) || !whole(y3) || !whole(u0) || !whole(u1) || !whole(v0) || !whole(v3))
        return;
    if (window_x(p + 12) != window_x(p) || window_x(p + 8) != window_x(p + 4) || window_y(p + 4) != window_y(p) ||
        window_y(p + 8) != window_y(p + 12) || t[0] != t[6] || t[2] != t[4] || t[1] != t[3] || t[5] != t[7])
        return;
    x0 = std::nearbyint(x0), x1 = std::nearbyint(x1), y0 = std::nearbyint(y0), y3 = std::nearbyint(y3);
    u0 = std::nearbyint(u0), u1 = std::nearbyint(u1), v0 = std::nearbyint(v0), v3 = std::nearbyint(v3);
    if (std::fabs(x1 - x0) != std::fabs(u1 - u0) || std::fabs(y3 - y0) != std::fabs(v3 - v0) || x1 == x0 || y3 == y0) return;
    // The texel range shown, cut to the box, on each axis.
    auto cut = [](double a, double b, double lo, double hi, double& na, double& nb) {
        na = a < b ? std::max(a, lo) : std::min(a, hi);
        nb = a < b ? std::min(b, hi) : std::max(b, lo);
        return a < b ? na < nb : nb < na;
    };
    double nu0 = 0, nu1 = 0, nv0 = 0, nv3 = 0;
    if (!cut(u0, u1, box.x0, box.x1, nu0, nu1) || !cut(v0, v3, box.y0, box.y1, nv0, nv3)) return;
    if (nu0 == u0 && nu1 == u1 && nv0 == v0 && nv3 == v3) return;
    const double across = (x1 - x0) / (u1 - u0), up = (y3 - y0) / (v3 - v0);  // +1 or -1
    const double nx0 = x0 + (nu0 - u0) * across, nx1 = x0 + (nu1 - u0) * across;
    const double ny0 = y0 + (nv0 - v0) * up, ny3 = y0 + (nv3 - v0) * up;
    auto clip_x = [](double x) {
        return static_cast<float>((x - frame.viewport_origin[0] - frame.half_viewport[0]) * frame.pixels_to_clip[0]);
    };
    auto clip_y = [](double y) {
        return static_cast<float>((y - frame.viewport_origin[1] - frame.half_viewport[1]) * frame.pixels_to_clip[1]);
    };
    const float xs[4] = {clip_x(nx0), clip_x(nx1), clip_x(nx1), clip_x(nx0)};
    const float ys[4] = {clip_y(ny0), clip_y(ny0), clip_y(ny3), clip_y(ny3)};
    const auto s0 = static_cast<float>(nu0 / facts->width), s1 = static_cast<float>(nu1 / facts->width);
    const auto t0 = static_cast<float>(nv0 / facts->height), t3 = static_cast<float>(nv3 / facts->height);
    const float ss[4] = {s0, s1, s1, s0}, ts[4] = {t0, t0, t3, t3};
    for (size_t k = 0; k < 4; ++k) {
        p[4 * k] = xs[k];
        p[4 * k + 1] = ys[k];
        t[2 * k] = ss[k];
        t[2 * k + 1] = ts[k];
    }
    ++trimmed_quads;
}

void remember(SlotCache& c, const Work& w, const Verdict& v, const Placement& placed, uint32_t first,
              uint32_t count) {
    c.shape = w.shape;
    c.serial = static_cast<uint32_t>(w.shape->serial);
    c.frame = static_cast<uint32_t>(frame.serial);
    c.stamp = w.stamp;
    c.epoch = frame.epoch;
    memcpy(c.pos, w.pos, sizeof c.pos);
    memcpy(c.rot, w.rot, sizeof c.rot);
    c.prim = static_cast<uint8_t>(w.prim);
    c.vertex_count = w.n;
    c.first = first;
    c.count = count;
    c.textured = w.textured ? 1 : 0;
    c.reach = static_cast<uint8_t>(v.reach) & 3u;
    c.as_triangles = placed.as_triangles ? 1 : 0;
    c.opaque = w.opaque ? 1 : 0;
    c.uniform = w.uniform ? 1 : 0;
    c.convex = v.convex & 3u;
    c.side = w.square.side;
    c.as_point = placed.as_point ? 1 : 0;
    c.white = w.white ? 1 : 0;
}

void join_batch(const Work& w, bool as_triangles, uint32_t count, uint32_t& cursor) {
    if (batch.on_texel_centres && count != 0)
        batch.on_texel_centres = count == 4 && !as_triangles && quad_on_texel_centres(cursor);
    cursor += count;
    batch.count += count;
    batch.opaque = batch.opaque && w.opaque;
    batch.uniform = batch.uniform && w.uniform;
    batch.white = batch.white && w.white;
    batch.convex = batch.convex && (w.convex || w.prim != SHAPE_PRIM_QUADS || as_triangles);
}

// Adds the shape to the open batch, or flushes it and opens one that fits.
// Returns false when memory ran out (the shape is then drawn alone).
bool add_shape(Work& w, BatchClass cls, uint32_t slot, uint32_t& cursor) {
    SlotCache& c = slots[slot];
    Verdict v{};
    if (!classify(w, cls, c, v)) return false;
    Placement placed = choose_batch(w, cls, v.reach, cursor);
    uint32_t count = v.reach == REACH_NONE ? 0 : placed.as_point ? 1 : emitted_count(w.prim, w.n, placed.as_triangles);
    uint32_t this_frame = static_cast<uint32_t>(frame.serial);
    // Where it wrote the same vertices to the same place last frame, they stay.
    bool kept = v.known && c.frame + 1u == this_frame && c.first == cursor && c.count == count &&
                c.as_triangles == static_cast<uint8_t>(placed.as_triangles) &&
                c.as_point == static_cast<uint8_t>(placed.as_point);
    if (kept) {
        c.frame = this_frame;
    } else {
        if (count != 0) {
            if (!reserve_vertices(static_cast<uint64_t>(cursor) + count)) return false;
            if (!write_vertices(w, v.reach, placed, cursor)) return false;
            if (w.textured && count == 4 && !placed.as_triangles && v.reach == REACH_INSIDE)
                trim_to_shown_texels(w, cursor);
        }
        remember(c, w, v, placed, cursor, count);
    }
    join_batch(w, placed.as_triangles, count, cursor);
    return true;
}

// A text shape takes its newest string, and its font's atlas uploads what
// it lacks, before anything reads the shape's arrays. The upload binds the
// atlas (and may resize it), so what is batched is drawn first.
void prepare_text(Shape* s) {
    if (gfx_text_atlas_stale(s)) {
        flush();
        gfx_text_upload_atlas(s);
        gl.known = false;
    }
    gfx_text_sync(s);
}
// A still scene costs one pass over every record and its slot; those lie far
// apart in memory, so they are fetched a few shapes ahead.
inline void fetch_ahead(Shape* const* shapes, int32_t i, int32_t count) {
    constexpr int32_t AHEAD = 12;
    if (i + AHEAD >= count) return;
    const char* ahead = reinterpret_cast<const char*>(shapes[i + AHEAD]);
    for (size_t line = 0; line < sizeof(Shape); line += 64) __builtin_prefetch(ahead + line);
    const char* slot = reinterpret_cast<const char*>(slots + i + AHEAD);
    __builtin_prefetch(slot);
}

void reap(Shape* s) {
    // Its texture name dies with it: what was batched before is drawn
    // first, as the per-shape path would have.
    if (ld(s->texture) != 0) {
        flush();
        // Deleting a bound name binds 0 in its place.
        gl.known = false;
    }
    shape_reap(s);
}

// The shape's placement and texture for this frame.
Work read_work(Shape* s, uint32_t flags) {
    Work w{};
    w.shape = s;
    uint32_t texture = gfx_shape_texture(s, flags);
    w.textured = s->texcoords != nullptr && texture != 0;
    w.texture = texture;
    for (int k = 0; k < 3; ++k) {
        w.pos[k] = ld(s->pos[k]);
        w.rot[k] = ld(s->rot[k]);
    }
    w.rotated = w.rot[0] != 0.0f || w.rot[1] != 0.0f || w.rot[2] != 0.0f;
    return w;
}

// What is batched is drawn under the old matrices; the shapes that follow
// are transformed under the new ones.
void switch_space(bool screen) {
    flush();
    gl_pop_identity();
    if (screen) {
        gfx_enter_screen_space();
    } else {
        gfx_leave_screen_space();
    }
    begin_view(screen ? 1 : 0, frame.serial);
}

// One listed shape that is neither released nor hidden.
void draw_listed(Shape* s, uint32_t flags, uint32_t slot, uint32_t& cursor) {
    if (s->kind == SHAPE_KIND_TEXT) prepare_text(s);
    Work w = read_work(s, flags);
    BatchClass cls = mergeable(s, w.rotated);
    if (cls == CLASS_NONE) {
        draw_alone(s, flags);
        return;
    }
    if (w.textured && handover_upload_pending(s)) {
        flush();
        glBindTexture(GL_TEXTURE_2D, w.texture);
        gfx_upload_surface(s);
        gl.known = false;
    }
    w.stamp = ld_acquire(s->geometry_changes);
    w.prim = s->prim;
    w.n = ld(s->vertex_count);
    if (!add_shape(w, cls, slot, cursor)) {
        // Out of memory for the store: this shape goes the per-shape way.
        slots[slot].shape = nullptr;
        draw_alone(s, flags);
        return;
    }
    const char* label = ld_acquire(s->label);
    if (label != nullptr) {
        flush();
        gl_pop_identity();
        gfx_draw_label(s, label);
        gl.known = false;  // texturing off
    }
}
}  // namespace

unsigned long gfx_batched_square_points() { return square_points_drawn; }

unsigned long gfx_batched_draw_calls() { return batch_draw_calls; }
unsigned long gfx_batched_nearest_draws() { return nearest_draws; }
unsigned long gfx_batched_alpha_tested_draws() { return alpha_tested_draws; }
unsigned long gfx_batched_trimmed_quads() { return trimmed_quads; }
void gfx_batch_forget_gl_state() { gl.known = false; }

void gfx_draw_batched(Shape* const* shapes, int32_t count) {
    begin_frame();
    if (count > 0 && !reserve_slots(static_cast<uint32_t>(count))) {
        gfx_draw_each(shapes, count);
        return;
    }
    uint32_t cursor = 0;
    bool screen = false;
    for (int32_t i = 0; i < count; ++i) {
        Shape* s = shapes[i];
        fetch_ahead(shapes, i, count);
        // Acquire: pairs with the release mark, so the script thread's last
        // writes to the record happen before the renderer frees it.
        uint32_t flags = ld_acquire(s->flags);
        if ((flags & SHAPE_RELEASED) != 0) {
            reap(s);
            continue;
        }
        if ((flags & SHAPE_HIDDEN) != 0) continue;
        const bool wants_screen = (flags & SHAPE_SCREEN_SPACE) != 0;
        if (wants_screen != screen) {
            screen = wants_screen;
            switch_space(screen);
        }
        draw_listed(s, flags, static_cast<uint32_t>(i), cursor);
    }
    flush();
    gl_pop_identity();
    if (screen) gfx_leave_screen_space();
}
