// The camera's matrices worked out on the CPU against the ones GL itself
// builds from the same calls (glOrtho, gluPerspective and gluLookAt,
// glScalef and glTranslatef), bit for bit, over a table of views:
// orthographic and perspective, moved, zoomed (a zero depth scale
// included), mirrored, odd sizes, degenerate volumes GL refuses, and the
// screen-fixed shapes' pixels. Then frames drawn through the engine under
// such views, scaled to the window too, hand the batched walk and the
// compositor that very camera, and GL draws under it. Uses the window of the batch
// pixel test (one GL window per process; run under an X server).
#include <GL/freeglut.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/atomic_word.h"
#include "render/camera.h"
#include "render/gfx.h"
#include "render/test_hooks.h"
#include "render/view_commands.h"
#include "scene/input_state.h"
#include "scene/view_state.h"
#include "test/render/gl_test_window.h"

namespace {
// Each table row runs twice: once through GL calls on a pushed matrix that is read back and
// popped, once through the camera functions, and the two sets of sixteen floats are compared. The
// first two tests call the camera functions directly. The last one sets the shared view state,
// posts the apply command and renders a frame, then compares what the camera hands out with GL's
// rebuild and with the projection the present hook stored during that frame. That test changes the
// view and the hook for the whole process, so it puts both back at its end.
std::string describe(const float* m) {
    std::string out;
    char cell[32];
    for (int i = 0; i < 16; ++i) {
        // %a writes the float exactly in hexadecimal, so values one bit apart print differently
        // and a negative zero keeps its sign; a decimal format could show a failed pair as equal.
        snprintf(cell, sizeof cell, "%s%a", i == 0 ? "" : " ", static_cast<double>(m[i]));
        out += cell;
    }
    return out;
}

// Bit for bit, signed zeros included.
void expect_same_bits(const float* gl, const float* cpu, const std::string& what) {
    // memcmp tells 0.0 from -0.0, which == would not. EXPECT rather than ASSERT lets the remaining
    // rows run after a mismatch.
    EXPECT_EQ(memcmp(gl, cpu, sizeof(float) * 16), 0) << what << "\n  GL:  " << describe(gl)
                                                      << "\n  CPU: " << describe(cpu);
}

// Orthographic rows leave the last four values at zero, since only width and height are read for
// them. A zero aspect means it is taken from the size.
struct ProjectionCase {
    const char* name;
    int32_t projection;
    float width, height, fov, aspect, z_near, z_far;
};

// What GL holds after the projection calls the view used to make.
void gl_projection(const ProjectionCase& c, float out[16]) {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    // The identity is also the expected answer for a volume GL refuses or a projection that is
    // neither kind, as nothing usable is multiplied onto it.
    glLoadIdentity();
    if (c.projection == PROJ_ORTHO) {
        glOrtho(0, c.width, 0, c.height, -1, 1);
    } else if (c.projection == PROJ_PERSPECTIVE) {
        // 320x240 with no aspect gives 1.333; a given 1.5 is used as it is. A zero height divides
        // to infinity, and that case is in the table too.
        float aspect = c.aspect == 0.0f ? c.width / c.height : c.aspect;
        gluPerspective(c.fov, aspect, c.z_near, c.z_far);
        // Looks from the origin along +z instead of GL's own -z, which negates x and z ahead of
        // the perspective matrix.
        gluLookAt(0, 0, 0, 0, 0, 1, 0, 1, 0);
    }
    glGetFloatv(GL_PROJECTION_MATRIX, out);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    // A refused glOrtho leaves an error flag behind; draining it keeps it from showing up in a
    // later, unrelated check.
    while (glGetError() != GL_NO_ERROR) {
    }
}

void gl_modelview(const float scale[3], const float translation[3], float out[16]) {
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // Scale comes before translate, so a vertex is moved first and then scaled. With scale 2 and
    // translation 10 the matrix holds 2 * -10 = -20, and a zero depth scale wipes out the depth
    // offset as well.
    glScalef(scale[0], scale[1], scale[2]);
    glTranslatef(-translation[0], -translation[1], -translation[2]);
    glGetFloatv(GL_MODELVIEW_MATRIX, out);
    glPopMatrix();
}

TEST(CameraMatrices, ProjectionsAsGlBuildsThem) {
    const ProjectionCase cases[] = {
        {"ortho 320x240", PROJ_ORTHO, 320, 240, 0, 0, 0, 0},
        {"ortho 640x480", PROJ_ORTHO, 640, 480, 0, 0, 0, 0},
        {"ortho odd size", PROJ_ORTHO, 333, 77, 0, 0, 0, 0},
        {"ortho huge", PROJ_ORTHO, 7680, 4320, 0, 0, 0, 0},
        {"ortho fractional", PROJ_ORTHO, 100.5f, 0.75f, 0, 0, 0, 0},
        {"ortho zero width (refused)", PROJ_ORTHO, 0, 240, 0, 0, 0, 0},
        {"ortho zero height (refused)", PROJ_ORTHO, 320, 0, 0, 0, 0, 0},
        {"perspective 60", PROJ_PERSPECTIVE, 320, 240, 60, 0, 0.1f, 100},
        {"perspective 45 aspect given", PROJ_PERSPECTIVE, 320, 240, 45, 1.5f, 1, 1000},
        {"perspective 90 odd size", PROJ_PERSPECTIVE, 333, 77, 90, 0, 0.01f, 10},
        {"perspective narrow", PROJ_PERSPECTIVE, 640, 480, 1.5f, 0, 0.5f, 50000},
        {"perspective wide", PROJ_PERSPECTIVE, 640, 480, 170, 0, 2, 3},
        {"perspective negative near", PROJ_PERSPECTIVE, 320, 240, 60, 0, -1, 1},
        {"perspective flat depth (refused)", PROJ_PERSPECTIVE, 320, 240, 60, 0, 5, 5},
        {"perspective zero fov (refused)", PROJ_PERSPECTIVE, 320, 240, 0, 0, 1, 10},
        {"perspective zero height", PROJ_PERSPECTIVE, 320, 0, 60, 0, 1, 10},
        {"unknown projection", 7, 320, 240, 60, 0, 1, 10},
    };
    for (const ProjectionCase& c : cases) {
        float gl[16];
        float cpu[16];
        gl_projection(c, gl);
        camera_projection(c.projection, c.width, c.height, c.fov, c.aspect, c.z_near, c.z_far, cpu);
        expect_same_bits(gl, cpu, c.name);
    }
}

TEST(CameraMatrices, ModelviewsAndScreenSpaceAsGlBuildsThem) {
    struct Case {
        const char* name;
        float scale[3];
        float translation[3];
    };
    // The mirrored row passes -0.0 as a translation, which the negation turns into +0.0, so the
    // sign of zero is tested along with the values.
    const Case cases[] = {
        {"identity", {1, 1, 1}, {0, 0, 0}},
        {"translated", {1, 1, 1}, {6.5f, -3, 0}},
        {"translated in depth", {1, 1, 1}, {0.1f, 0.2f, -7.3f}},
        {"zoomed", {1.25f, 1.25f, 1}, {0, 0, 0}},
        {"orthographic zoom (no depth scale)", {2, 3, 0}, {10, 20, 0}},
        {"zoomed and moved", {0.37f, 1.9f, 1}, {-123.456f, 78.9f, 0.5f}},
        {"mirrored", {-1, 1, -1}, {-0.0f, 5, 0}},
        {"flattened", {0, 0, 0}, {1, 2, 3}},
        {"tiny and far", {1e-6f, 1e-6f, 1}, {1e6f, -1e6f, 0}},
    };
    for (const Case& c : cases) {
        float gl[16];
        float cpu[16];
        gl_modelview(c.scale, c.translation, gl);
        camera_modelview(c.scale, c.translation, cpu);
        expect_same_bits(gl, cpu, c.name);
    }
    // The last size has no width, so GL refuses it and the screen-space projection must come out
    // as the identity.
    const float sizes[][2] = {{320, 240}, {640, 480}, {333, 77}, {1, 1}, {0, 240}};
    for (const auto& size : sizes) {
        const ProjectionCase ortho{"screen space", PROJ_ORTHO, size[0], size[1], 0, 0, 0, 0};
        float gl[16];
        gl_projection(ortho, gl);
        CameraMatrices screen{};
        camera_screen_space(size[0], size[1], &screen);
        const std::string what = "screen space " + std::to_string(size[0]) + "x" + std::to_string(size[1]);
        expect_same_bits(gl, screen.proj, what);
        float identity[16];
        const float one[3] = {1, 1, 1}, none[3] = {0, 0, 0};
        gl_modelview(one, none, identity);
        expect_same_bits(identity, screen.modelview, what + " modelview");
    }
}

// GL's projection as a frame is presented.
float presented_proj[16];

// The hook takes no arguments and returns nothing, so the matrix goes through a global that each
// rendered frame overwrites.
void read_projection() { glGetFloatv(GL_PROJECTION_MATRIX, presented_proj); }

TEST(CameraMatrices, FramesHandOutTheCameraGlBuilds) {
    struct Case {
        const char* name;
        int32_t projection;
        float scale[3];
        float translation[3];
        bool scale_to_window;
    };
    const Case cases[] = {
        {"orthographic", PROJ_ORTHO, {1, 1, 1}, {0, 0, 0}, false},
        {"translated", PROJ_ORTHO, {1, 1, 1}, {6.5f, -3, 0}, false},
        {"zoomed", PROJ_ORTHO, {1.25f, 0.8f, 0}, {-4, 2.5f, 0}, false},
        {"perspective", PROJ_PERSPECTIVE, {1, 1, 1}, {0, 0, -5}, false},
        {"perspective zoomed", PROJ_PERSPECTIVE, {1.5f, 1.5f, 2}, {3, 1, -5}, false},
        {"scaled to the window", PROJ_ORTHO, {2, 2, 1}, {1, 1, 0}, true},
        {"perspective scaled to the window", PROJ_PERSPECTIVE, {1, 1, 1}, {0, 0, -5}, true},
    };
    gfx_set_present_hook(read_projection);
    for (const Case& c : cases) {
        // Defaults go in first so that a field of view or projection set by the previous row
        // cannot carry over.
        view_defaults();
        st(view.projection, c.projection);
        if (c.projection == PROJ_PERSPECTIVE) st(view.fov, 60.0f);
        view_set_scale(c.scale[0], c.scale[1], c.scale[2]);
        view_set_translation(c.translation[0], c.translation[1], c.translation[2]);
        input_set_scale_to_window(c.scale_to_window);
        // Posted after all the view's values are set and before the frame is rendered, so the
        // frame is drawn under this row's view.
        gfx_post_command(CMD_APPLY_VIEW);
        gfx_render_frame();
        const std::string name = c.name;
        // Read back from the view, because the aspect and depth range come from its defaults and
        // not from the table. The size is the view's even when scaling to the window, so that
        // scaling must not change the projection.
        const ProjectionCase as_set{c.name, c.projection, ld(view.width), ld(view.height), ld(view.fov),
                                    ld(view.aspect), ld(view.z_near), ld(view.z_far)};
        float gl[16];
        gl_projection(as_set, gl);
        expect_same_bits(gl, camera_scene().proj, name + ": projection");
        // Catches a frame in which the camera reports the right matrix but GL draws under another.
        expect_same_bits(presented_proj, camera_scene().proj, name + ": projection GL drew with");
        gl_modelview(c.scale, c.translation, gl);
        expect_same_bits(gl, camera_scene().modelview, name + ": modelview");
        // Screen-fixed shapes stay orthographic in the perspective rows too.
        const ProjectionCase screen{c.name, PROJ_ORTHO, ld(view.width), ld(view.height), 0, 0, 0, 0};
        gl_projection(screen, gl);
        expect_same_bits(gl, camera_screen().proj, name + ": screen space");
    }
    // Puts back the capture hook and a plain view, then renders once so the view is applied before
    // another test uses the same window.
    gfx_set_present_hook(kvtest::capture_back_buffer);
    input_set_scale_to_window(false);
    view_defaults();
    view_set_scale(1, 1, 1);
    view_set_translation(0, 0, 0);
    gfx_post_command(CMD_APPLY_VIEW);
    gfx_render_frame();
}
}  // namespace
