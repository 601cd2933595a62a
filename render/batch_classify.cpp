// The classification of a shape for the batched renderer (see
// batch_classify.h). Rendering thread only.
#include "render/batch_classify.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/atomic_word.h"
#include "render/batch_transform.h"

#include "render/gl_rounding.h"

namespace batching {

float* scratch;

namespace {
uint32_t scratch_capacity;

bool reserve_scratch(uint32_t vertices) {
    if (vertices <= scratch_capacity) return true;
    uint32_t capacity = scratch_capacity < 256 ? 256 : scratch_capacity;
    while (capacity < vertices) capacity *= 2;
    void* bigger = realloc(scratch, sizeof(float) * 4 * capacity);
    if (bigger == nullptr) return false;
    scratch = static_cast<float*>(bigger);
    scratch_capacity = capacity;
    return true;
}

// The class a shape's primitive joins, or CLASS_NONE for the per-shape path.
BatchClass class_of(uint32_t prim) {
    switch (prim) {
    case SHAPE_PRIM_POINTS: return CLASS_POINTS;
    case SHAPE_PRIM_LINES:
    case SHAPE_PRIM_LINE_STRIP: return CLASS_LINES;
    case SHAPE_PRIM_TRIANGLES:
    case SHAPE_PRIM_TRIANGLE_STRIP:
    case SHAPE_PRIM_TRIANGLE_FAN: return frame.polygons_merge ? CLASS_TRIANGLES : CLASS_NONE;
    case SHAPE_PRIM_QUADS: return frame.polygons_merge ? CLASS_QUADS : CLASS_NONE;
    default: return CLASS_NONE;
    }
}

// A quad both of whose diagonals cut it into the same two halves' union: its
// corners turn the same way, each by a clear angle, along edges of a fair
// length (so that snapping to the rasteriser's grid cannot undo it).
bool quads_convex(const Work& w) {
    uint32_t whole = w.n / 4 * 4;
    for (uint32_t q = 0; q < whole; q += 4) {
        float px[4], py[4];
        for (int k = 0; k < 4; ++k) {
            px[k] = scratch[size_t{4} * (q + k)] * frame.half_viewport[0];
            py[k] = scratch[size_t{4} * (q + k) + 1] * frame.half_viewport[1];
        }
        int sign = 0;
        for (int k = 0; k < 4; ++k) {
            float ax = px[(k + 1) & 3] - px[k], ay = py[(k + 1) & 3] - py[k];
            float bx = px[(k + 2) & 3] - px[(k + 1) & 3], by = py[(k + 2) & 3] - py[(k + 1) & 3];
            float la = ax * ax + ay * ay, lb = bx * bx + by * by;
            if (!(la >= 1.0f / 256) || !(lb >= 1.0f / 256)) return false;
            float cross = ax * by - ay * bx;
            // sin of the turn at least 0.05 (about three degrees).
            if (!(cross * cross >= 0.0025f * la * lb)) return false;
            int s = cross > 0 ? 1 : -1;
            if (sign != 0 && s != sign) return false;
            sign = s;
        }
    }
    return true;
}

// A pixel is covered when its centre lies inside, so a quad whose edges are
// axis-aligned and keep clear of every pixel centre (by far more than the
// rasteriser's sub-pixel step, so that no rule for centres on an edge comes
// into play) covers a rectangle of whole pixels; a point of that side centred
// on that rectangle covers exactly the same pixels.
// The pixels between axis-aligned edges at window coordinates x0 < x1 and
// y0 < y1, when they form a square and no edge comes near a pixel centre.
PixelSquare square_between(double x0, double x1, double y0, double y1) {
    PixelSquare none{0, 0, 0, 0.0f};
    constexpr double clear = 1.0 / 64;  // how far edges keep from pixel centres
    // Shifted to be positive, truncation floors; every coordinate of a shape
    // inside the view lies well within the shift.
    constexpr double shift = 1048576.0;
    long px[4];
    const double edges[4] = {x0, x1, y0, y1};
    for (int k = 0; k < 4; ++k) {
        double e = edges[k] + shift;
        long whole = static_cast<long>(e);
        double from_centre = e - static_cast<double>(whole) - 0.5;
        if (!(std::fabs(from_centre) >= clear)) return none;
        // Covered: the pixels whose centres i + 0.5 lie between the edges.
        px[k] = whole + (from_centre > 0 ? 1 : 0) - static_cast<long>(shift);
    }
    long px0 = px[0], py0 = px[2];
    long side = px[1] - px0;
    if (side < 1 || side != px[3] - py0 || side > static_cast<long>(frame.max_point_side)) return none;
    return PixelSquare{static_cast<uint8_t>(side), px0, py0, 0.0f};
}

// From the window coordinates of the quad's four corners.
PixelSquare square_of_corners(const double* x, const double* y) {
    PixelSquare none{0, 0, 0, 0.0f};
    constexpr double aligned = 1.0 / 1024;  // an edge's ends this close count as one line
    // Edges alternate between horizontal and vertical, whichever comes first.
    bool first_horizontal = std::fabs(y[1] - y[0]) <= aligned;
    for (int k = 0; k < 4; ++k) {
        int j = (k + 1) & 3;
        bool horizontal = ((k & 1) == 0) == first_horizontal;
        if (!(std::fabs(horizontal ? y[j] - y[k] : x[j] - x[k]) <= aligned)) return none;
    }
    double x0 = std::min(std::min(x[0], x[1]), std::min(x[2], x[3]));
    double x1 = std::max(std::max(x[0], x[1]), std::max(x[2], x[3]));
    double y0 = std::min(std::min(y[0], y[1]), std::min(y[2], y[3]));
    double y1 = std::max(std::max(y[0], y[1]), std::max(y[2], y[3]));
    return square_between(x0, x1, y0, y1);
}

}  // namespace

PixelSquare pixel_square(const Work& w) {
    PixelSquare none{0, 0, 0, 0.0f};
    if (w.prim != SHAPE_PRIM_QUADS || w.n != 4 || !frame.affine) return none;
    double x[4], y[4];
    for (int k = 0; k < 4; ++k) {
        const float* c = scratch + size_t{4} * k;
        x[k] = static_cast<double>(c[0]) * frame.half_viewport[0] + frame.half_viewport[0] + frame.viewport_origin[0];
        y[k] = static_cast<double>(c[1]) * frame.half_viewport[1] + frame.half_viewport[1] + frame.viewport_origin[1];
        if (!(std::fabs(x[k]) < 1e5) || !(std::fabs(y[k]) < 1e5)) return none;
    }
    PixelSquare sq = square_of_corners(x, y);
    sq.z = (scratch[2] + scratch[10]) * 0.5f;
    return sq;
}

namespace {
// The pixel square of an unrotated quad that was one last frame, under the
// same view and with the same arrays, and has only moved: straight from its
// corners and its new place in double precision, without the exact
// transform. That differs from GL's single-precision result by far less
// than the margins square_of_corners keeps from every pixel centre, and
// here from the edges of the view volume, so the answer is the one the
// exact corners would give. Side 0 when it is no longer a square wholly
// inside (the exact path then decides).
PixelSquare moved_square(const Work& w) {
    PixelSquare none{0, 0, 0, 0.0f};
    constexpr double inside = 1.0 - 1.0 / 4096;  // clip units kept from the view volume's sides
    const double* cp = frame.cam_proj_d;
    const float* v = w.shape->vertices;
    double cx[4], cy[4], z = 0.0;
    for (int k = 0; k < 4; ++k) {
        double px = static_cast<double>(ld(v[size_t{3} * k])) + w.pos[0];
        double py = static_cast<double>(ld(v[size_t{3} * k + 1])) + w.pos[1];
        double pz = static_cast<double>(ld(v[size_t{3} * k + 2])) + w.pos[2];
        cx[k] = cp[0] * px + cp[4] * py + cp[8] * pz + cp[12];
        cy[k] = cp[1] * px + cp[5] * py + cp[9] * pz + cp[13];
        double cz = cp[2] * px + cp[6] * py + cp[10] * pz + cp[14];
        if (!(std::fabs(cz) <= inside)) return none;
        if (k == 0 || k == 2) z += 0.5 * cz;
    }
    // Unrotated and unchanged, its edges are still axis-aligned: corners 0
    // and 2 are opposite and span it.
    double x0 = std::min(cx[0], cx[2]), x1 = std::max(cx[0], cx[2]);
    double y0 = std::min(cy[0], cy[2]), y1 = std::max(cy[0], cy[2]);
    if (!(x0 >= -inside) || !(x1 <= inside) || !(y0 >= -inside) || !(y1 <= inside)) return none;
    const double hx = frame.half_viewport[0], hy = frame.half_viewport[1];
    const double ox = frame.viewport_origin[0] + hx, oy = frame.viewport_origin[1] + hy;
    PixelSquare sq = square_between(x0 * hx + ox, x1 * hx + ox, y0 * hy + oy, y1 * hy + oy);
    sq.z = static_cast<float>(z);
    return sq;
}

void colour_stats(Work& w) {
    uint32_t drawn = drawn_vertices(w.prim, w.n);
    const uint32_t* colors = w.shape->colors;
    uint32_t first = drawn != 0 ? ld(*colors) : 0xffffffffu;
    uint32_t all = first;
    bool uniform = true;
    for (uint32_t i = 1; i < drawn; ++i) {
        uint32_t c = ld(colors[i]);
        all &= c;
        uniform = uniform && c == first;
    }
    w.opaque = (all >> 24) == 0xffu;
    w.uniform = uniform;
    w.white = all == 0xffffffffu;
}

}  // namespace

bool transform(Work& w) {
    if (!reserve_scratch(w.n)) return false;
    float m[16];
    pipeline_shape_matrix(PipelineView{frame.proj, frame.camera, frame.cam_proj}, w.pos, w.rot, w.rotated, m);
    pipeline_clip_coordinates(m, w.shape->vertices, w.n, scratch);
    w.transformed = true;
    return true;
}

namespace {
Reach reach_of(const Work& w) {
    uint32_t drawn = drawn_vertices(w.prim, w.n);
    uint32_t any = 0, all = drawn != 0 ? 0x3fu : 0u;
    for (uint32_t i = 0; i < drawn; ++i) {
        uint32_t code = pipeline_outcode(scratch + size_t{4} * i);
        any |= code;
        all &= code;
    }
    // Only a filled polygon is certain to leave no pixel: a line or point on
    // the very edge may still touch the last pixel row.
    if (all != 0 && is_polygon(w.prim) && !frame.polygons_line) return REACH_NONE;
    return any != 0 ? REACH_OUTSIDE : REACH_INSIDE;
}
}  // namespace

BatchClass mergeable(const Shape* s, bool rotated) {
    BatchClass cls = class_of(s->prim);
    if (cls == CLASS_NONE || s->vertices == nullptr || s->colors == nullptr) return CLASS_NONE;
    // Under lighting, rotated normals would need the library's general
    // inverse of the modelview.
    if (frame.lighting && (s->normals == nullptr || !frame.normals_exact || rotated)) return CLASS_NONE;
    return cls;
}

namespace {
// Where the shape's vertices lie, whether its quads are convex, and its
// colours.
bool judge(Work& w, const SlotCache& c, Verdict& v) {
    v.known = cache_matches(c, w);
    bool arrays_kept = same_arrays(c, w);
    v.convex = v.known || (arrays_kept && !w.rotated) ? static_cast<uint8_t>(c.convex)
                                                      : static_cast<uint8_t>(CONVEX_UNKNOWN);
    // A square drawn as a point last frame that has only moved usually
    // stays one: then neither its exact corners nor its reach are needed.
    bool moved_point = !v.known && arrays_kept && !w.rotated && c.as_point != 0 && c.side != 0 && frame.affine &&
                       c.textured == static_cast<uint8_t>(w.textured);
    if (moved_point) {
        w.square = moved_square(w);
        w.square_placed = w.square.side != 0;
    }
    if (v.known) {
        v.reach = static_cast<Reach>(c.reach);
    } else if (w.square_placed) {
        v.reach = REACH_INSIDE;
    } else {
        if (!transform(w)) return false;
        v.reach = reach_of(w);
    }
    if (arrays_kept) {
        w.opaque = c.opaque != 0;
        w.uniform = c.uniform != 0;
        w.white = c.white != 0;
    } else {
        colour_stats(w);
    }
    // Only a quad that may be drawn flat needs the answer (no is always safe).
    if (v.convex == CONVEX_UNKNOWN && w.prim == SHAPE_PRIM_QUADS && v.reach == REACH_INSIDE && w.opaque &&
        w.uniform && !w.textured && frame.affine && !frame.lighting && !frame.polygons_line) {
        if (!w.transformed && !transform(w)) return false;
        v.convex = quads_convex(w) ? CONVEX_YES : CONVEX_NO;
    }
    w.convex = v.convex == CONVEX_YES;
    return true;
}

// Single-coloured squares on the pixel grid may be drawn as points; the
// cache keeps the answer for a shape that did not change.
void place_square(Work& w, BatchClass cls, const SlotCache& c, const Verdict& v) {
    bool square_candidate = cls == CLASS_QUADS && v.reach == REACH_INSIDE && w.uniform && !w.textured &&
                            !frame.lighting && !frame.polygons_line;
    if (!square_candidate) {
        w.square.side = 0;
        w.square_placed = false;
    } else if (v.known) {
        w.square.side = c.side;
    } else if (!w.square_placed) {
        w.square = pixel_square(w);  // transformed by judge
        w.square_placed = true;
    }
}

}  // namespace

bool classify(Work& w, BatchClass cls, const SlotCache& c, Verdict& v) {
    if (!judge(w, c, v)) return false;
    place_square(w, cls, c, v);
    return true;
}

}  // namespace batching
