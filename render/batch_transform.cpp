// The fixed pipeline's vertex arithmetic on the CPU (see batch_transform.h).
// Rendering thread only.
#include "render/batch_transform.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "core/atomic_word.h"

#include "render/gl_rounding.h"

namespace {
// Builds a shape's matrix in GL's order and applies it to vertices. pipeline_shape_matrix starts
// from the camera, updates it in place for the translation, multiplies in the rotations and puts
// the projection on the left; pipeline_clip_coordinates then takes the result. Regrouping or
// fusing the float sums can change their last bits, and the results would no longer match GL's.
void translate(float* m, float x, float y, float z) {
    m[12] = m[0] * x + m[4] * y + m[8] * z + m[12];
    m[13] = m[1] * x + m[5] * y + m[9] * z + m[13];
    m[14] = m[2] * x + m[6] * y + m[10] * z + m[14];
    m[15] = m[3] * x + m[7] * y + m[11] * z + m[15];
}

// glRotatef about one axis: sine and cosine of the single-precision radian
// angle, and the axis-aligned matrix the library builds for a unit axis.
void rotate(float* m, float degrees, int axis) {
    // The angle is converted in double and rounded to float once. At 90 degrees the cosine
    // therefore comes out near -4.4e-8, not 0.
    float s = sinf(static_cast<float>(degrees * M_PI / 180.0));
    float c = cosf(static_cast<float>(degrees * M_PI / 180.0));
    float r[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (axis == 0) {
        r[5] = c;
        r[10] = c;
        r[9] = -s;
        r[6] = s;
    } else if (axis == 1) {
        r[0] = c;
        r[10] = c;
        r[8] = s;
        r[2] = -s;
    } else {
        r[0] = c;
        r[5] = c;
        r[4] = -s;
        r[1] = s;
    }
    pipeline_matmul34(m, m, r);
}
}  // namespace

// The last row of `a` is never read either, so it too must be 0 0 0 1. The product is built in a
// local array, which lets rotate pass the same matrix as input and output.
void pipeline_matmul34(float* product, const float* a, const float* b) {
    float r[16];
    for (int i = 0; i < 3; ++i) {
        float ai0 = a[i], ai1 = a[4 + i], ai2 = a[8 + i], ai3 = a[12 + i];
        for (int j = 0; j < 3; ++j) r[j * 4 + i] = ai0 * b[j * 4 + 0] + ai1 * b[j * 4 + 1] + ai2 * b[j * 4 + 2];
        r[12 + i] = ai0 * b[12] + ai1 * b[13] + ai2 * b[14] + ai3;
    }
    r[3] = r[7] = r[11] = 0.0f;
    r[15] = 1.0f;
    memcpy(product, r, sizeof r);
}

void pipeline_matmul4(float* product, const float* a, const float* b) {
    float r[16];
    for (int i = 0; i < 4; ++i) {
        float ai0 = a[i], ai1 = a[4 + i], ai2 = a[8 + i], ai3 = a[12 + i];
        for (int j = 0; j < 4; ++j)
            r[j * 4 + i] = ai0 * b[j * 4 + 0] + ai1 * b[j * 4 + 1] + ai2 * b[j * 4 + 2] + ai3 * b[j * 4 + 3];
    }
    memcpy(product, r, sizeof r);
}

void pipeline_matmul4_double(double* product, const float* a, const float* b) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double sum = 0.0;
            // A product of two floats is exact in a double, so only the additions can round.
            // Results go straight to `product`, which must not overlap the inputs.
            for (int k = 0; k < 4; ++k) sum += static_cast<double>(a[k * 4 + r]) * static_cast<double>(b[c * 4 + k]);
            product[c * 4 + r] = sum;
        }
}

void pipeline_shape_matrix(const PipelineView& view, const float pos[3], const float rot[3], bool rotated, float* mvp) {
    // -0 compares equal to 0 and counts as not moved.
    bool moved = pos[0] != 0.0f || pos[1] != 0.0f || pos[2] != 0.0f;
    if (!moved && !rotated) {
        memcpy(mvp, view.cam_proj, sizeof(float) * 16);
        return;
    }
    float m[16];
    memcpy(m, view.camera, sizeof m);
    if (moved) translate(m, pos[0], pos[1], pos[2]);
    if (!rotated) {
        // Only the last column differs from the camera's own product.
        memcpy(mvp, view.cam_proj, sizeof(float) * 12);
        // Sums in the same order as pipeline_matmul4, so this column has the bits the full product
        // would give.
        const float* p = view.proj;
        for (int i = 0; i < 4; ++i)
            mvp[12 + i] = p[i] * m[12] + p[4 + i] * m[13] + p[8 + i] * m[14] + p[12 + i] * m[15];
        return;
    }
    // Each rotation multiplies on the right, so a vertex is turned about z first, then y, then x,
    // and moved last.
    rotate(m, rot[0], 0);
    rotate(m, rot[1], 1);
    rotate(m, rot[2], 2);
    pipeline_matmul4(mvp, view.proj, m);
}

void pipeline_clip_coordinates(const float* mvp, const float* vertices, uint32_t n, float* out) {
    float m[16];  // a copy the compiler may keep in registers (out cannot alias it)
    memcpy(m, mvp, sizeof m);
    for (uint32_t i = 0; i < n; ++i) {
        const float* v = vertices + size_t{3} * i;
        // Each coordinate is read once, so all four outputs use the same value even if another
        // thread writes meanwhile.
        float x = ld(*v), y = ld(v[1]), z = ld(v[2]);
        float* o = out + size_t{4} * i;
        // With w = 1 the last column is added as it is: for x = 3, y = z = 0, m[0] = 0.5 and m[12]
        // = -1, clip x is 0.5.
        for (int k = 0; k < 4; ++k) o[k] = ((x * m[k] + y * m[4 + k]) + z * m[8 + k]) + m[12 + k];
    }
}
