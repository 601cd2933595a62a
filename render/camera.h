// The view's camera as matrices, worked out on the CPU once per frame with
// the very single-precision steps the GL library takes for glOrtho,
// gluPerspective and gluLookAt, glScalef and glTranslatef, so that GL (given
// them with glLoadMatrixf), the batched walk and the compositor all draw
// under the same numbers, and none of them reads GL's matrices back.
// Rendering thread only (the functions that take their inputs are pure).
#pragma once
#include <cstdint>

// Column-major, as GL keeps them.
struct CameraMatrices {
    float proj[16];
    float modelview[16];
};

// The projection of a view: orthographic over width x height pixels, or a
// perspective of `fov` degrees looking down +z (an aspect of 0 takes the
// view's own); any other projection is the identity.
void camera_projection(int32_t projection, float width, float height, float fov, float aspect, float z_near,
                       float z_far, float proj[16]);
// The camera's modelview: scaled by `scale`, then moved by -translation.
void camera_modelview(const float scale[3], const float translation[3], float modelview[16]);
// Screen-fixed shapes: the view's orthographic pixels under the identity.
void camera_screen_space(float width, float height, CameraMatrices* out);

// The projection the view was last applied with (the identity before).
void camera_set_projection(const float proj[16]);
// The frame's two cameras from the applied projection, the camera's scale
// and translation, and the view's size.
void camera_begin_frame(const float scale[3], const float translation[3], float width, float height);
// The scene's camera of this frame.
const CameraMatrices& camera_scene();
// The screen-fixed shapes' camera of this frame.
const CameraMatrices& camera_screen();
