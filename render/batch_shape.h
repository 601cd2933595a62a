// What the batched renderer's parts share about one frame and one shape: the
// view the frame's shapes are transformed under, the classes a shape's
// primitive may join, and a shape's work for this frame. Rendering thread
// only.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>

#include "scene/shape.h"

namespace batching {

// The same for three floats, bit for bit (so -0 differs from 0 and a NaN
// equals itself), without a call per shape.
inline bool same_three(const float* a, const float* b) {
    uint32_t x[3], y[3];
    memcpy(x, a, sizeof x);
    memcpy(y, b, sizeof y);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2])) == 0;
}

// CLASS_SQUARES: single-coloured quads that cover a square of whole pixels,
// drawn as points as wide as the square (see pixel_square).
enum BatchClass : uint8_t { CLASS_NONE, CLASS_POINTS, CLASS_LINES, CLASS_TRIANGLES, CLASS_QUADS, CLASS_SQUARES };

// Where a shape's drawn vertices lie against the view volume.
enum Reach : uint8_t {
    REACH_INSIDE,   // all inside: the pipeline's direct path
    REACH_OUTSIDE,  // some outside: the clipping path
    REACH_NONE,     // a filled polygon wholly beyond one side: nothing to draw
};

enum : uint8_t { CONVEX_UNKNOWN, CONVEX_NO, CONVEX_YES };

// The view a frame's shapes are transformed under.
struct FrameView {
    float proj[16];
    float camera[16];     // modelview after the camera's scale and translation
    float cam_proj[16];   // proj * camera: the matrix of a shape at the origin
    double cam_proj_d[16];  // the same in double precision (moved_square)
    float inv_scale[3];   // diagonal of the camera's inverse (normals)
    bool polygons_line;   // polygons drawn as outlines
    bool polygons_merge;  // both faces share a mode the batches reproduce
    bool lighting;
    bool blending;        // GL_BLEND is on (the view application turns it on)
    bool affine;          // every clip w is 1 (orthographic): no perspective division
    bool smooth;          // GL's shade model is GL_SMOOTH, as nothing changes it
    float half_viewport[2];  // clip units to pixels
    float viewport_origin[2];
    double pixels_to_clip[2];  // 1 / half_viewport
    uint32_t max_point_side;  // the widest point GL draws
    bool normals_exact;   // unrotated normals can be transformed here
    uint32_t epoch;
    uint64_t serial;      // batched frames drawn so far, this one included
};

// The view of the frame being drawn (batch.cpp takes it from the camera and
// GL's modes).
extern FrameView frame;

// The pixels a single quad covers, when that is an axis-aligned square of
// them (see pixel_square): its side, 0 when it is not such a square, and its
// lower-left pixel.
struct PixelSquare {
    uint8_t side;
    long x, y;
    float z;  // the clip depth of its centre
};

// One shape's work for this frame.
struct Work {
    Shape* shape;
    uint32_t prim;
    uint32_t n;
    uint32_t stamp;
    float pos[3];
    float rot[3];
    bool rotated;
    bool textured;
    uint32_t texture;  // the name it draws with (its own or its shared image's)
    bool transformed;  // scratch holds its clip coordinates
    bool opaque;       // every drawn vertex's colour has alpha 255
    bool uniform;      // and all of them are the same colour
    bool white;        // every drawn vertex's colour is opaque white
    bool convex;       // every quad is clearly convex on screen
    PixelSquare square;
    bool square_placed;  // square.x and square.y are this frame's (not only the cached side)
};

inline bool is_polygon(uint32_t prim) {
    return prim == SHAPE_PRIM_TRIANGLES || prim == SHAPE_PRIM_TRIANGLE_STRIP || prim == SHAPE_PRIM_TRIANGLE_FAN ||
           prim == SHAPE_PRIM_QUADS;
}

// The vertices GL draws of a shape of `n` vertices (a trailing partial
// primitive is dropped before anything else happens to it).
inline uint32_t drawn_vertices(uint32_t prim, uint32_t n) {
    switch (prim) {
    case SHAPE_PRIM_LINES: return n / 2 * 2;
    case SHAPE_PRIM_LINE_STRIP: return n < 2 ? 0 : n;
    case SHAPE_PRIM_TRIANGLES: return n / 3 * 3;
    case SHAPE_PRIM_TRIANGLE_STRIP:
    case SHAPE_PRIM_TRIANGLE_FAN: return n < 3 ? 0 : n;
    case SHAPE_PRIM_QUADS: return n / 4 * 4;
    default: return n;
    }
}

}  // namespace batching
