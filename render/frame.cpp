// Draws one frame: pending view commands, the camera, then every listed shape
// in draw order (scene/draw_order.h: by layer, screen-fixed shapes after the
// scene's of their layer, creation order within), and frees released shapes
// as it meets them. Shapes go
// through the batched path (batch.cpp) unless the internal switch selects the
// per-shape reference path kept here: each shape with its own client arrays,
// texture, blending, placement and label. The frame tick's frames skip the
// clear and the swap while an empty scene cannot change on screen; while
// paused, the tick only frees released shapes.
// Rendering thread only (GLUT display callback and the frame tick).
#include <GL/freeglut.h>

#include <cstdlib>
#include <cstring>

#include "compose/compose.h"
#include "core/atomic_word.h"
#include "core/platform.h"
#include "image/texture_fit.h"
#include "render/camera.h"
#include "render/compose_frame.h"
#include "render/texture_facts.h"
#include "render/gfx.h"
#include "render/screenshot.h"
#include "render/shape_draw.h"
#include "render/test_hooks.h"
#include "render/text_draw.h"
#include "scene/draw_order.h"
#include "scene/handover.h"
#include "scene/input_state.h"
#include "scene/shape.h"
#include "scene/sprite.h"
#include "scene/view_state.h"

static_assert(SHAPE_PRIM_POINTS == GL_POINTS && SHAPE_PRIM_LINES == GL_LINES &&
              SHAPE_PRIM_LINE_STRIP == GL_LINE_STRIP && SHAPE_PRIM_TRIANGLES == GL_TRIANGLES &&
              SHAPE_PRIM_TRIANGLE_STRIP == GL_TRIANGLE_STRIP && SHAPE_PRIM_TRIANGLE_FAN == GL_TRIANGLE_FAN &&
              SHAPE_PRIM_QUADS == GL_QUADS);

// The renderer's copy of the shape list, refreshed only when the list changed.
Shape* render_shapes[SHAPE_LIST_CAPACITY];
int32_t render_count = 0;
uint32_t render_changes = 0;

namespace {
// The copy was refreshed since the draw order was last worked out.
bool copy_refreshed = true;

void refresh_copy() {
    int32_t copied = q_snapshot(&shape_list, &render_changes, [](int32_t i, QueueItem* item) {
        render_shapes[i] = reinterpret_cast<Shape*>(item);
    });
    if (copied < 0) return;
    render_count = copied;
    copy_refreshed = true;
}
}  // namespace

void gfx_enter_screen_space() {
    // The scene's own orthographic pixels, whatever its projection: under a
    // scaled scene they scale with it.
    const CameraMatrices& screen = camera_screen();
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(screen.proj);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(screen.modelview);
}

void gfx_leave_screen_space() {
    const CameraMatrices& scene = camera_scene();
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(scene.proj);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(scene.modelview);
}

void gfx_draw_each(Shape* const* shapes, int32_t count) {
    bool screen = false;
    for (int32_t i = 0; i < count; ++i) {
        Shape* s = shapes[i];
        const uint32_t flags = ld_acquire(s->flags);
        const bool wants_screen = (flags & SHAPE_SCREEN_SPACE) != 0;
        if ((flags & (SHAPE_RELEASED | SHAPE_HIDDEN)) == 0 && wants_screen != screen) {
            screen = wants_screen;
            if (screen) {
                gfx_enter_screen_space();
            } else {
                gfx_leave_screen_space();
            }
        }
        gfx_draw_shape(s);
    }
    if (screen) gfx_leave_screen_space();
}

namespace {
constexpr float LABEL_LINE_STEP = 20.0f;

// The texture and sampling bits last set by gfx_set_sampling; an upload or a
// deletion (whose name may come back) forgets them.
uint32_t sampled_texture = 0;
uint32_t sampled_bits = 0;

// The renderer owns the GL context, so GL names die here with their record.
void release_gl_resources(Shape* shape) {
    // A text shape draws with its font's atlas, which the font owns.
    if (!shape_ops(shape).owns_texture) return;
    GLuint name = ld(shape->texture);
    if (name != 0) texture_delete(name);
    sampled_texture = 0;
}

}  // namespace

namespace {
// Into the currently bound texture.
void upload_pixels(const Surface* surface) {
    if (surface != nullptr && surface->pixels != nullptr) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // Each draw then sets the wrap and filters its sprite needs.
        sampled_texture = 0;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_MODULATE));
        GLenum format = 0;
        if (surface->bpp == 3) format = GL_RGB;
        if (surface->bpp == 4) format = GL_RGBA;
        if (format == 0) return;
        auto w = static_cast<uint32_t>(surface->width);
        auto h = static_cast<uint32_t>(surface->height);
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        const auto name = static_cast<uint32_t>(bound);
        texture_facts_forget(name);
        // An image larger than the display's largest texture would show as
        // a plain white box: it goes up scaled down to fit instead.
        static GLint max_side = 0;
        if (max_side == 0) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
        if (sfc_needs_fit(w, h, static_cast<uint32_t>(max_side))) {
            TextureFit fit = sfc_fit_within(surface->pixels, w, h, surface->bpp, static_cast<uint32_t>(max_side));
            if (fit.pixels == nullptr) return;
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(fit.width), static_cast<GLsizei>(fit.height), 0,
                         format, GL_UNSIGNED_BYTE, fit.pixels);
            free(fit.pixels);
            return;
        }
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, format,
                     GL_UNSIGNED_BYTE, surface->pixels);
        texture_facts_note(name, w, h, alpha_facts(surface->pixels, w, h, surface->bpp));
    }
}

// A shared image's texture, made and filled at its first draw; the binding
// the caller had is restored, so neither drawing path sees a change of state.
uint32_t image_texture(SharedImage* image) {
    GLuint texture = image->texture;
    if (texture != 0) return texture;
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Its pixels never change once loaded: no lock is needed to read them.
    upload_pixels(&image->surface);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    image->texture = texture;
    return texture;
}

void release_image_texture(SharedImage* image) {
    compose_forget_runs(image->surface.pixels);
    GLuint name = image->texture;
    if (name != 0) texture_delete(name);
    sampled_texture = 0;
}
}  // namespace

void gfx_upload_surface(Shape* shape) {
    upload_pixels(handover_upload_begin(shape));
    handover_upload_end();
}

void gfx_draw_label(const Shape* shape, const char* label) {
    // Labels are plain text: a sprite's texture left enabled under the bitmap
    // text makes the software rasteriser crash at the next shape's draw.
    glDisable(GL_TEXTURE_2D);
    glColor4ub(255, 255, 255, 255);
    float lx = ld(shape->pos[0]) + ld(shape->label_dx);
    float ly = ld(shape->pos[1]) + ld(shape->label_dy);
    glRasterPos3f(lx, ly, 0.0f);
    // The script thread may rewrite the text meanwhile; the buffer's size
    // bounds the walk whatever it holds.
    for (uint32_t i = 0; i < SHAPE_LABEL_SIZE; ++i) {
        char c = ld(label[i]);
        if (c == '\0') break;
        if (c == '\n') {
            ly += LABEL_LINE_STEP;
            glRasterPos3f(lx, ly, 0.0f);
        } else {
            glutBitmapCharacter(GLUT_BITMAP_HELVETICA_10, static_cast<unsigned char>(c));
        }
    }
}

void gfx_set_sampling(uint32_t texture, uint32_t sampling) {
    if (sampling == 0 || (texture == sampled_texture && sampling == sampled_bits)) return;
    // Clamped inside the image: a frame on the image's border must not blend
    // in texels from the opposite border. Repeated where the rectangle shown
    // reaches past it, so a sprite larger than its image shows it tiled.
    GLint wrap = (sampling & SAMPLE_REPEAT) != 0 ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    GLint filter = (sampling & SAMPLE_NEAREST) != 0 ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    sampled_texture = texture;
    sampled_bits = sampling;
}

uint32_t gfx_shape_texture(Shape* shape, uint32_t flags) {
    SharedImage* image = ld_acquire(shape->shared_image);
    if (image != nullptr) return image_texture(image);
    GLuint texture = ld(shape->texture);
    if ((flags & SHAPE_NEEDS_TEXTURE_NAME) != 0 && texture == 0) {
        glGenTextures(1, &texture);
        handover_set_texture_name(shape, static_cast<uint32_t>(texture));
    }
    return texture;
}

void gfx_draw_shape(Shape* shape) {
    // Acquire: pairs with the release mark, so the script thread's last
    // writes to the record happen before the renderer frees it.
    uint32_t flags = ld_acquire(shape->flags);
    if ((flags & SHAPE_RELEASED) != 0) {
        // Undrawn until nothing refers to it any more, then freed.
        shape_reap(shape);
        return;
    }
    if ((flags & SHAPE_HIDDEN) != 0) return;
    gfx_draw_visible_shape(shape, flags);
}

void gfx_draw_visible_shape(Shape* shape, uint32_t flags) {
    if (shape->kind == SHAPE_KIND_TEXT) gfx_text_prepare(shape);
    if (shape->vertices != nullptr) {
        glVertexPointer(3, GL_FLOAT, 0, shape->vertices);
        glEnableClientState(GL_VERTEX_ARRAY);
    } else {
        glDisableClientState(GL_VERTEX_ARRAY);
    }
    if (shape->normals != nullptr) {
        glNormalPointer(GL_FLOAT, 0, shape->normals);
        glEnableClientState(GL_NORMAL_ARRAY);
    } else {
        glDisableClientState(GL_NORMAL_ARRAY);
    }
    GLuint texture = gfx_shape_texture(shape, flags);
    int32_t src = ld(shape->src_blend);
    int32_t dst = ld(shape->dst_blend);
    if (src != 0 && dst != 0) {
        glBlendFunc(static_cast<GLenum>(src), static_cast<GLenum>(dst));
    } else {
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    bool textured = shape->texcoords != nullptr && texture != 0;
    if (textured) {
        glEnable(GL_TEXTURE_2D);
        glTexCoordPointer(2, GL_FLOAT, 0, shape->texcoords);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        if (handover_upload_pending(shape)) gfx_upload_surface(shape);
        gfx_set_sampling(texture, sprite_sampling(shape));
    } else {
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisable(GL_TEXTURE_2D);
    }
    if (shape->colors != nullptr) {
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, shape->colors);
        glEnableClientState(GL_COLOR_ARRAY);
    } else {
        glDisableClientState(GL_COLOR_ARRAY);
    }

    float px = ld(shape->pos[0]);
    float py = ld(shape->pos[1]);
    float pz = ld(shape->pos[2]);
    float rx = ld(shape->rot[0]);
    float ry = ld(shape->rot[1]);
    float rz = ld(shape->rot[2]);
    glPushMatrix();
    if (px != 0.0f || py != 0.0f || pz != 0.0f) glTranslatef(px, py, pz);
    if (rx != 0.0f || ry != 0.0f || rz != 0.0f) {
        glRotatef(rx, 1.0f, 0.0f, 0.0f);
        glRotatef(ry, 0.0f, 1.0f, 0.0f);
        glRotatef(rz, 0.0f, 0.0f, 1.0f);
    }
    glDrawArrays(shape->prim, 0, static_cast<GLsizei>(shape->vertex_count));
    glPopMatrix();

    const char* label = ld_acquire(shape->label);
    if (label != nullptr) {
        // A label is plain white text, never textured. Drawing its bitmaps
        // with the shape's texture still enabled also leaves llvmpipe a
        // stale sampler for the next draw, which then crashes.
        if (textured) glDisable(GL_TEXTURE_2D);
        gfx_draw_label(shape, label);
    }
}

namespace {
bool batching_enabled = true;
void (*present_hook)() = nullptr;

// Presented frames in a row that showed the empty scene under the current
// view; once two have been swapped, both buffers hold that picture.
int32_t empty_frames_shown = 0;
float shown_scale[3];
float shown_translation[3];

bool same3(const float a[3], const float b[3]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// A scene scaled to the window has black bars beside it; only the scene's
// own area takes the clear colour.
void clear_frame() {
    if (!input_scale_to_window()) {
        glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    GLint box[4];
    glGetIntegerv(GL_VIEWPORT, box);
    GLfloat colour[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, colour);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(colour[0], colour[1], colour[2], colour[3]);
    glEnable(GL_SCISSOR_TEST);
    glScissor(box[0], box[1], box[2], box[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

// Cleared when the window is made: the first frame after sets up GL.
bool first_frame_done = false;

bool render_frame(bool may_skip, bool present = true) {
    bool view_changed = gfx_process_commands() != 0;
    if (!first_frame_done) {
        shape_set_free_hook(release_gl_resources);
        gfx_apply_view();
        gfx_choose_renderer();
        first_frame_done = true;
        view_changed = true;
    }
    gfx_text_reap_fonts();
    // Images whose last reference went since the last frame: none of this
    // frame's shapes shows them any more.
    image_release_retired(release_image_texture);
    refresh_copy();
    Shape* const* order = draw_order_refresh(render_shapes, render_count, copy_refreshed);
    copy_refreshed = false;

    float scale[3];
    float translation[3];
    view_get_scale(scale);
    view_get_translation(translation);
    // An orthographic zoom leaves a z scale of 0, which would flatten a later
    // perspective view onto the eye; depth there keeps its own scale.
    if (ld(view.projection) == PROJ_PERSPECTIVE && scale[2] == 0.0f) scale[2] = 1.0f;
    // An empty scene shows the clear colour alone, and only a view command
    // changes that; a released shape is still in the copy, so its frame runs.
    bool empty = render_count == 0;
    if (view_changed || !empty || !same3(scale, shown_scale) || !same3(translation, shown_translation))
        empty_frames_shown = 0;
    if (may_skip && empty_frames_shown >= 2) return false;

    clear_frame();
    camera_begin_frame(scale, translation, ld(view.width), ld(view.height));
    glPushMatrix();
    glLoadMatrixf(camera_scene().modelview);
    // A shape freed by this loop leaves the list; its entry is not visited
    // again, and the next frame copies the list afresh.
    bool composed = batching_enabled && gfx_software_selected() && gfx_compose_shapes(order, render_count);
    if (composed) {
        // Drawn outside the batches' record of GL state.
        gfx_batch_forget_gl_state();
    } else if (batching_enabled) {
        gfx_draw_batched(order, render_count);
    } else {
        gfx_draw_each(order, render_count);
    }
    gfx_note_frame_renderer(composed ? RENDERER_SOFTWARE : RENDERER_GL);
    glPopMatrix();
    gfx_screenshot_read_back();
    // Drawn for a screenshot alone: the window keeps what it shows.
    if (!present) return true;
    if (present_hook != nullptr) present_hook();
    glutSwapBuffers();

    if (empty) {
        if (empty_frames_shown < 2) ++empty_frames_shown;
        for (int k = 0; k < 3; ++k) {
            shown_scale[k] = scale[k];
            shown_translation[k] = translation[k];
        }
    }
    return true;
}
}  // namespace

void gfx_render_frame() { render_frame(false); }

void gfx_forget_first_frame() { first_frame_done = false; }

namespace {
uint32_t releases_reaped = 0;
uint32_t last_reap_ms = 0;
constexpr uint32_t REAP_INTERVAL_MS = 10;
}  // namespace

void gfx_reap_released() {
    const uint32_t releases = shape_releases();
    const uint32_t now = kv_system_clock_ms();
    if (releases == releases_reaped || now - last_reap_ms < REAP_INTERVAL_MS) return;
    last_reap_ms = now;
    releases_reaped = releases;
    refresh_copy();
    bool textures_deleted = false;
    // A freed record leaves the list, so the next frame copies it afresh.
    for (int32_t i = 0; i < render_count; ++i) {
        Shape* s = render_shapes[i];
        if ((ld_acquire(s->flags) & SHAPE_RELEASED) == 0) continue;
        const bool textured = ld(s->texture) != 0;
        if (shape_reap(s)) {
            textures_deleted = textures_deleted || textured;
        } else {
            // Still named by an animation or an event: try again later.
            releases_reaped = releases - 1u;
        }
    }
    if (textures_deleted) gfx_batch_forget_gl_state();
}

bool gfx_render_tick_frame() { return render_frame(true); }

void gfx_render_unpresented() { render_frame(false, false); }

void gfx_set_batching(bool on) { batching_enabled = on; }

void gfx_set_present_hook(void (*hook)()) { present_hook = hook; }
