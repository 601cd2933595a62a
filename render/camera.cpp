// The camera's matrices (see camera.h). The steps follow the GL library's
// matrix code: each call multiplies the current matrix by the call's own
// matrix, with the shortened product while the matrix is known affine and
// the full one once a general matrix joined it, or updates it in place
// (translation, scale). GLU works out a perspective in double precision and
// hands it over as doubles, which the library rounds to floats.
// Rendering thread only.
#include "render/camera.h"

#include <cmath>
#include <cstring>

#include "render/batch_transform.h"
#include "scene/view_state.h"

#include "render/gl_rounding.h"

namespace {
constexpr float IDENTITY[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A matrix on GL's stack, and whether its last row is still 0 0 0 1.
struct StackMatrix {
    float m[16];
    bool affine;
};

StackMatrix identity() {
    StackMatrix s{};
    memcpy(s.m, IDENTITY, sizeof s.m);
    s.affine = true;
    return s;
}

// Multiplied by an affine matrix (glOrtho's).
void multiply_affine(StackMatrix& s, const float* m) {
    if (s.affine) {
        pipeline_matmul34(s.m, s.m, m);
    } else {
        pipeline_matmul4(s.m, s.m, m);
    }
}

// Multiplied by any matrix (glMultMatrix).
void multiply_general(StackMatrix& s, const float* m) {
    pipeline_matmul4(s.m, s.m, m);
    s.affine = false;
}

void translate(StackMatrix& s, float x, float y, float z) {
    float* m = s.m;
    m[12] = m[0] * x + m[4] * y + m[8] * z + m[12];
    m[13] = m[1] * x + m[5] * y + m[9] * z + m[13];
    m[14] = m[2] * x + m[6] * y + m[10] * z + m[14];
    m[15] = m[3] * x + m[7] * y + m[11] * z + m[15];
}

void scale(StackMatrix& s, float x, float y, float z) {
    float* m = s.m;
    for (int i = 0; i < 4; ++i) {
        m[i] *= x;
        m[4 + i] *= y;
        m[8 + i] *= z;
    }
}

// glOrtho: its arguments rounded to floats; a flat volume is refused.
void ortho(StackMatrix& s, double left, double right, double bottom, double top, double near_val, double far_val) {
    if (left == right || bottom == top || near_val == far_val) return;
    const auto l = static_cast<float>(left), r = static_cast<float>(right);
    const auto b = static_cast<float>(bottom), t = static_cast<float>(top);
    const auto n = static_cast<float>(near_val), f = static_cast<float>(far_val);
    float m[16] = {};
    m[0] = 2.0f / (r - l);
    m[12] = -(r + l) / (r - l);
    m[5] = 2.0f / (t - b);
    m[13] = -(t + b) / (t - b);
    m[10] = -2.0f / (f - n);
    m[14] = -(f + n) / (f - n);
    m[15] = 1.0f;
    multiply_affine(s, m);
}

// gluPerspective, which leaves the matrix alone for a volume it cannot make.
void perspective(StackMatrix& s, double fovy, double aspect, double z_near, double z_far) {
    const double radians = fovy / 2 * M_PI / 180;
    const double delta_z = z_far - z_near;
    const double sine = sin(radians);
    if (delta_z == 0 || sine == 0 || aspect == 0) return;
    const double cotangent = cos(radians) / sine;
    double d[16] = {};
    d[0] = cotangent / aspect;
    d[5] = cotangent;
    d[10] = -(z_far + z_near) / delta_z;
    d[11] = -1;
    d[14] = -2 * z_near * z_far / delta_z;
    float m[16];
    for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(d[i]);
    multiply_general(s, m);
}

void cross(const float a[3], const float b[3], float out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

void normalize(float v[3]) {
    const float r = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (r == 0.0f) return;
    for (int k = 0; k < 3; ++k) v[k] /= r;
}

// gluLookAt from the origin towards +z with y up, in GLU's float steps.
void look_down_z(StackMatrix& s) {
    float forward[3] = {0.0f, 0.0f, 1.0f};
    float up[3] = {0.0f, 1.0f, 0.0f};
    float side[3];
    normalize(forward);
    cross(forward, up, side);
    normalize(side);
    cross(side, forward, up);
    float m[16];
    memcpy(m, IDENTITY, sizeof m);
    for (int k = 0; k < 3; ++k) {
        m[k * 4 + 0] = side[k];
        m[k * 4 + 1] = up[k];
        m[k * 4 + 2] = -forward[k];
    }
    multiply_general(s, m);
    translate(s, -0.0f, -0.0f, -0.0f);
}

// The frame's cameras, and the projection they start from.
struct CameraState {
    float applied_proj[16];
    CameraMatrices scene;
    CameraMatrices screen;
};

CameraState cameras = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}, {}};
}  // namespace

void camera_projection(int32_t projection, float width, float height, float fov, float aspect, float z_near,
                       float z_far, float proj[16]) {
    StackMatrix s = identity();
    if (projection == PROJ_ORTHO) {
        ortho(s, 0, width, 0, height, -1, 1);
    } else if (projection == PROJ_PERSPECTIVE) {
        if (aspect == 0.0f) aspect = width / height;
        perspective(s, fov, aspect, z_near, z_far);
        look_down_z(s);
    }
    memcpy(proj, s.m, sizeof s.m);
}

void camera_modelview(const float scale_by[3], const float translation[3], float modelview[16]) {
    StackMatrix s = identity();
    scale(s, scale_by[0], scale_by[1], scale_by[2]);
    translate(s, -translation[0], -translation[1], -translation[2]);
    memcpy(modelview, s.m, sizeof s.m);
}

void camera_screen_space(float width, float height, CameraMatrices* out) {
    StackMatrix s = identity();
    ortho(s, 0, width, 0, height, -1, 1);
    memcpy(out->proj, s.m, sizeof s.m);
    memcpy(out->modelview, IDENTITY, sizeof IDENTITY);
}

void camera_set_projection(const float proj[16]) { memcpy(cameras.applied_proj, proj, sizeof cameras.applied_proj); }

void camera_begin_frame(const float scale_by[3], const float translation[3], float width, float height) {
    memcpy(cameras.scene.proj, cameras.applied_proj, sizeof cameras.scene.proj);
    camera_modelview(scale_by, translation, cameras.scene.modelview);
    camera_screen_space(width, height, &cameras.screen);
}

const CameraMatrices& camera_scene() { return cameras.scene; }

const CameraMatrices& camera_screen() { return cameras.screen; }
