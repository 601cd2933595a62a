// Applies the view state to GL and carries out pending view commands.
// Rendering thread only.
#include <GL/freeglut.h>

#include <cmath>

#include "core/atomic_word.h"
#include "render/camera.h"
#include "render/gfx.h"
#include "render/view_commands.h"
#include "scene/input_state.h"
#include "scene/view_state.h"

void gfx_apply_view() {
    glClearColor(ld(view.clear_color[0]), ld(view.clear_color[1]), ld(view.clear_color[2]), ld(view.clear_color[3]));
    glMatrixMode(GL_PROJECTION);
    float width = ld(view.width);
    float height = ld(view.height);
    if (input_scale_to_window()) {
        int32_t ww = 0, wh = 0;
        input_window_size(&ww, &wh);
        SceneFit fit = input_scene_fit(width, height, static_cast<float>(ww), static_cast<float>(wh));
        glViewport(static_cast<GLint>(std::lround(fit.offset_x)), static_cast<GLint>(std::lround(fit.offset_y)),
                   static_cast<GLsizei>(std::lround(width * fit.scale)),
                   static_cast<GLsizei>(std::lround(height * fit.scale)));
    } else {
        glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    }
    float proj[16];
    camera_projection(ld(view.projection), width, height, ld(view.fov), ld(view.aspect), ld(view.z_near),
                      ld(view.z_far), proj);
    camera_set_projection(proj);
    glLoadMatrixf(proj);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    if (ld(view.lighting) != 0) {
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        const GLfloat ambient[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    } else {
        glDisable(GL_LIGHTING);
    }
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    int32_t poly_mode = ld(view.poly_mode);
    if (poly_mode == 0) {
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    } else if (poly_mode == 1) {
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    }
}

int gfx_process_commands() {
    uint32_t toggles = 0;
    bool apply = gfx_take_commands(&toggles);
    // Each application reads the view state of its moment, so one stands for
    // all the setters since the last frame.
    if (apply) gfx_apply_view();
    // Every two toggles leave the window as it was: a script that toggled a
    // million times between frames costs two or three.
    if (toggles > 3) toggles = 2u + (toggles & 1u);
    for (uint32_t i = 0; i < toggles; ++i) {
        if (ld(view.full_screen) == 1) {
            glutReshapeWindow(static_cast<int>(ld(view.width)), static_cast<int>(ld(view.height)));
            st(view.full_screen, 0);
        } else {
            glutFullScreen();
            st(view.full_screen, 1);
        }
    }
    return (apply ? 1 : 0) + static_cast<int>(toggles != 0);
}
