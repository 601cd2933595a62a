// The fixed pipeline's vertex arithmetic, reproduced on the CPU bit for bit:
// the matrix products and updates of the GL library's own matrix code, the
// modelview-projection matrix the per-shape path leaves in GL, and the vertex
// stage's product. The batched renderer writes clip coordinates with these,
// so the rasteriser sees the very numbers the per-shape path gives it.
// Rendering thread only (pure functions).
#pragma once
#include <cstdint>

// The camera's matrices for one frame (render/camera.h).
struct PipelineView {
    const float* proj;      // projection
    const float* camera;    // modelview after the camera's scale and translation
    const float* cam_proj;  // proj * camera
};

// Column-major 4x4 product, left to right and unfused, as GL evaluates it.
void pipeline_matmul4(float* product, const float* a, const float* b);
// The same product, for a right-hand matrix whose last row is 0 0 0 1 (a
// rotation, a scale, a translation), as GL's own matrix code takes it.
void pipeline_matmul34(float* product, const float* a, const float* b);
// The 4x4 product in double precision.
void pipeline_matmul4_double(double* product, const float* a, const float* b);
// The shape's modelview-projection matrix, as glTranslatef and glRotatef
// about x, y and z leave it.
void pipeline_shape_matrix(const PipelineView& view, const float pos[3], const float rot[3], bool rotated, float* mvp);
// Clip coordinates (4 floats each) of `n` vertices (3 floats each) under
// `mvp`: the vertex stage's product for w = 1, a multiply, then three unfused
// multiply-adds, row by row. `vertices` may be written by another thread:
// each float is read relaxed.
void pipeline_clip_coordinates(const float* mvp, const float* vertices, uint32_t n, float* out);

// Bits of the view volume's sides that a clip-space vertex lies beyond.
inline uint32_t pipeline_outcode(const float* clip) {
    float w = clip[3];
    return (clip[0] > w ? 1u : 0u) | (clip[0] < -w ? 2u : 0u) | (clip[1] > w ? 4u : 0u) | (clip[1] < -w ? 8u : 0u) |
           (clip[2] > w ? 16u : 0u) | (clip[2] < -w ? 32u : 0u);
}
