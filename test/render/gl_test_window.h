// The window of the renderer's pixel tests: one GLUT window at the screen's
// origin, opened before the first test, whose frames are read back from the
// back buffer just before each swap. Test thread (which plays the rendering
// thread's part).
#pragma once
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "render/gfx.h"
#include "render/test_hooks.h"
#include "render/view_commands.h"
#include "scene/shape.h"
#include "scene/view_state.h"

namespace kvtest {
constexpr int GL_WIDTH = 320;
constexpr int GL_HEIGHT = 240;

inline std::vector<uint8_t>& last_frame() {
    static std::vector<uint8_t> frame;
    return frame;
}

inline void capture_back_buffer() {
    std::vector<uint8_t>& frame = last_frame();
    frame.assign(static_cast<size_t>(GL_WIDTH) * GL_HEIGHT * 4, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, GL_WIDTH, GL_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
}

// One frame, drawn by the batched renderer or the per-shape reference path,
// as RGBA rows from the bottom.
inline std::vector<uint8_t> render_frame_with(bool batched) {
    gfx_set_batching(batched);
    gfx_render_frame();
    gfx_set_batching(true);
    return last_frame();
}

// Opens the window and readies the engine's view, commands and shape list.
class GlTestWindow : public ::testing::Environment {
  public:
    explicit GlTestWindow(const char* title) : title_(title) {}
    void SetUp() override {
        static char name[] = "kelvane_pixel_test";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        glutInit(&argc, argv);
        glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH | GLUT_RGB);
        glutInitWindowPosition(0, 0);
        glutInitWindowSize(GL_WIDTH, GL_HEIGHT);
        glutCreateWindow(title_);
        view_set_window(0, 0, GL_WIDTH, GL_HEIGHT, title_, strlen(title_));
        view_defaults();
        view_set_scale(1, 1, 1);
        view_set_translation(0, 0, 0);
        ASSERT_EQ(gfx_commands_init(), 0);
        ASSERT_EQ(shapes_init(), 0);
        gfx_set_present_hook(capture_back_buffer);
        gfx_render_frame();
        // GL draws every frame unless a test asks for the CPU compositor.
        gfx_set_software(false);
    }

  private:
    const char* title_;
};
}  // namespace kvtest
