// A frame composed on the CPU (see compose_frame.h): each listed shape becomes
// a quad in window pixels (a text shape, one a glyph over its font's atlas),
// through the same vertex arithmetic the batched walk gives GL
// (batch_transform), and the picture goes to GL as one textured quad over the
// viewport. Where the GL library rasterises on the CPU anyway, this spares it
// the per-pixel shading of every sprite.
// Rendering thread only.
#include "render/compose_frame.h"

#include <GL/freeglut.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

#include "compose/compose_pool.h"
#include "core/atomic_word.h"
#include "core/platform.h"
#include "image/surface.h"
#include "image/shared_image.h"
#include "render/batch_transform.h"
#include "render/camera.h"
#include "render/gfx.h"
#include "render/test_hooks.h"
#include "render/text_draw.h"
#include "scene/handover.h"
#include "scene/input_state.h"
#include "scene/shape.h"
#include "scene/sprite.h"
#include "scene/text_shape.h"
#include "scene/view_state.h"

#include "render/gl_rounding.h"

namespace {
bool software = false;
int32_t last_renderer = RENDERER_NONE;

// Grown on demand, never shrunk.
ComposeQuad* quads;
ComposeImage* images;
uint32_t quad_capacity, image_capacity;
uint32_t* picture;
uint32_t picture_words;

bool reserve_quads(uint32_t count) {
    if (count <= quad_capacity) return true;
    uint32_t capacity = quad_capacity < 64 ? 64 : quad_capacity;
    while (capacity < count) capacity *= 2;
    void* q = realloc(quads, sizeof(ComposeQuad) * capacity);
    if (q == nullptr) return false;
    quads = static_cast<ComposeQuad*>(q);
    quad_capacity = capacity;
    return true;
}

// One image record a shape, which its quads point at: sized before the walk,
// never moved during it.
bool reserve_images(uint32_t count) {
    if (count <= image_capacity) return true;
    uint32_t capacity = image_capacity < 64 ? 64 : image_capacity;
    while (capacity < count) capacity *= 2;
    void* im = realloc(images, sizeof(ComposeImage) * capacity);
    if (im == nullptr) return false;
    images = static_cast<ComposeImage*>(im);
    image_capacity = capacity;
    return true;
}

bool reserve_picture(uint32_t words) {
    if (words <= picture_words) return true;
    void* p = realloc(picture, sizeof(uint32_t) * words);
    if (p == nullptr) return false;
    picture = static_cast<uint32_t*>(p);
    picture_words = words;
    return true;
}

bool names_software_rasteriser(const char* name) {
    return name != nullptr &&
           (strstr(name, "llvmpipe") != nullptr || strstr(name, "softpipe") != nullptr || strstr(name, "swrast") != nullptr);
}

// The view the frame's shapes are drawn under, when the compositor can draw
// under it.
struct View {
    float proj[16], camera[16], cam_proj[16];
    // Screen-fixed shapes': the view's pixels, no camera.
    float screen_proj[16], screen_camera[16], screen_cam_proj[16];
    float half[2], origin[2];
    uint32_t width, height;
};

bool read_view(View& v) {
    if (ld(view.projection) != PROJ_ORTHO || input_scale_to_window()) return false;
    if (glIsEnabled(GL_LIGHTING) == GL_TRUE || glIsEnabled(GL_BLEND) != GL_TRUE) return false;
    GLint modes[2] = {GL_LINE, GL_LINE};
    glGetIntegerv(GL_POLYGON_MODE, modes);
    if (modes[0] != GL_FILL || modes[1] != GL_FILL) return false;
    const CameraMatrices& camera = camera_scene();
    memcpy(v.proj, camera.proj, sizeof v.proj);
    memcpy(v.camera, camera.modelview, sizeof v.camera);
    const float* p = v.proj;
    const float* c = v.camera;
    if (p[3] != 0.0f || p[7] != 0.0f || p[11] != 0.0f || p[15] != 1.0f || c[3] != 0.0f || c[7] != 0.0f ||
        c[11] != 0.0f || c[15] != 1.0f)
        return false;
    pipeline_matmul4(v.cam_proj, v.proj, v.camera);
    const CameraMatrices& screen = camera_screen();
    memcpy(v.screen_proj, screen.proj, sizeof v.screen_proj);
    memcpy(v.screen_camera, screen.modelview, sizeof v.screen_camera);
    pipeline_matmul4(v.screen_cam_proj, v.screen_proj, v.screen_camera);
    GLint box[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, box);
    // A picture past 8K would cost more memory than the compositor saves.
    if (box[2] <= 0 || box[3] <= 0 || box[2] > 8192 || box[3] > 8192 ||
        static_cast<int64_t>(box[2]) * box[3] > int64_t{7680} * 4320)
        return false;
    v.width = static_cast<uint32_t>(box[2]);
    v.height = static_cast<uint32_t>(box[3]);
    v.half[0] = 0.5f * static_cast<float>(box[2]);
    v.half[1] = 0.5f * static_cast<float>(box[3]);
    v.origin[0] = static_cast<float>(box[0]);
    v.origin[1] = static_cast<float>(box[1]);
    return true;
}

// The shape's model-to-window matrix, as the batched walk computes it.
void shape_matrix(const Shape* s, bool screen, bool rotated, const View& v, float* mvp) {
    float pos[3], rot[3];
    for (int k = 0; k < 3; ++k) {
        pos[k] = ld(s->pos[k]);
        rot[k] = ld(s->rot[k]);
    }
    pipeline_shape_matrix(screen ? PipelineView{v.screen_proj, v.screen_camera, v.screen_cam_proj}
                                 : PipelineView{v.proj, v.camera, v.cam_proj},
                          pos, rot, rotated, mvp);
}

bool is_rotated(const Shape* s) { return ld(s->rot[0]) != 0.0f || ld(s->rot[1]) != 0.0f || ld(s->rot[2]) != 0.0f; }

// Four vertices (and their texture coordinates, or null) as a quad in window
// pixels; false where GL would cut it at the near or far plane.
bool window_quad(const float* mvp, const float* vertices, const float* texcoords, const View& v, ComposeQuad& q) {
    float clip[16];
    pipeline_clip_coordinates(mvp, vertices, 4, clip);
    for (int k = 0; k < 4; ++k) {
        const float* c = clip + size_t{4} * static_cast<size_t>(k);
        if (c[3] != 1.0f || !(c[2] >= -1.0f && c[2] <= 1.0f)) return false;
        q.x[k] = c[0] * v.half[0] + (v.half[0] + v.origin[0]) - v.origin[0];
        q.y[k] = c[1] * v.half[1] + (v.half[1] + v.origin[1]) - v.origin[1];
        if (texcoords != nullptr) {
            q.s[k] = ld(texcoords[size_t{2} * static_cast<size_t>(k)]);
            q.t[k] = ld(texcoords[size_t{2} * static_cast<size_t>(k) + 1]);
        } else {
            q.s[k] = q.t[k] = 0.0f;
        }
    }
    return true;
}

// The shape's blend pair, each word read once; a pair with an unset factor
// is the default pair.
void blend_pair(const Shape* s, int32_t& src, int32_t& dst) {
    src = ld(s->src_blend);
    dst = ld(s->dst_blend);
    if (src == 0 || dst == 0) src = dst = 0;
}

// The shape as a quad, or false when only GL draws it.
bool shape_quad(Shape* s, uint32_t flags, const View& v, ComposeQuad& q, ComposeImage& image) {
    if (s->prim != SHAPE_PRIM_QUADS || ld(s->vertex_count) != 4) return false;
    const bool screen = (flags & SHAPE_SCREEN_SPACE) != 0;
    if (s->vertices == nullptr || s->colors == nullptr || ld_acquire(s->label) != nullptr) return false;
    uint32_t color = ld(s->colors[0]);
    for (int k = 1; k < 4; ++k)
        if (ld(s->colors[k]) != color) return false;
    SharedImage* shared = ld_acquire(s->shared_image);
    const Surface* sf = nullptr;
    if (shared != nullptr) {
        sf = &shared->surface;
    } else if (ld(s->texture) != 0 || (flags & SHAPE_NEEDS_TEXTURE_NAME) != 0) {
        // An image of its own, read under the upload lock the caller holds.
        sf = ld(s->surface);
        if (sf == nullptr) return false;
    }
    bool textured = sf != nullptr && s->texcoords != nullptr;
    uint8_t filter = COMPOSE_LINEAR;
    if (textured) {
        // Sprites set their sampling at each draw; a repeated image, or a
        // texture that keeps whatever it was last given, is left to GL.
        uint32_t sampling = sprite_sampling(s);
        if ((sampling & SAMPLE_SPRITE) == 0 || (sampling & SAMPLE_REPEAT) != 0) return false;
        if ((sampling & SAMPLE_NEAREST) != 0) filter = COMPOSE_NEAREST;
        if (sf->pixels == nullptr || (sf->bpp != 4 && sf->bpp != 3)) return false;
        auto w = static_cast<uint32_t>(sf->width), h = static_cast<uint32_t>(sf->height);
        // A shared image's pixels never change; its table goes with it.
        const ComposeRuns* runs = shared != nullptr && sf->bpp == 4 ? compose_runs_for(sf->pixels, w, h) : nullptr;
        image = ComposeImage{sf->pixels, w, h, sf->bpp, runs};
    }
    bool rotated = is_rotated(s);
    // Turned, nearest sampling meets texel borders anywhere, where the last
    // bit of GL's own interpolation picks the texel: left to GL.
    if (rotated && filter == COMPOSE_NEAREST) return false;
    float mvp[16];
    shape_matrix(s, screen, rotated, v, mvp);
    if (!window_quad(mvp, s->vertices, textured ? s->texcoords : nullptr, v, q)) return false;
    q.image = textured ? &image : nullptr;
    q.color = color;
    blend_pair(s, q.src, q.dst);
    q.filter = filter;
    return compose_quad_supported(q);
}

// Fonts whose atlas the frame's quads read in place: each locked once, from
// before the walk until the picture is done, so that no glyph the script
// thread adds meanwhile can move or grow it. Gathered first and locked in
// address order, the same order every frame.
constexpr uint32_t MAX_FRAME_FONTS = 16;
Font* frame_fonts[MAX_FRAME_FONTS];
uint32_t frame_font_count;

// False when the frame has more fonts than are locked for one.
bool note_font(Font* font) {
    for (uint32_t k = 0; k < frame_font_count; ++k)
        if (frame_fonts[k] == font) return true;
    if (frame_font_count == MAX_FRAME_FONTS) return false;
    frame_fonts[frame_font_count++] = font;
    return true;
}

bool font_locked(const Font* font) {
    for (uint32_t k = 0; k < frame_font_count; ++k)
        if (frame_fonts[k] == font) return true;
    return false;
}

void lock_fonts() {
    std::sort(frame_fonts, frame_fonts + frame_font_count, std::less<Font*>());
    for (uint32_t k = 0; k < frame_font_count; ++k) kv_mutex_lock(&frame_fonts[k]->atlas_lock);
}

void unlock_fonts() {
    for (uint32_t k = frame_font_count; k > 0; --k) kv_mutex_unlock(&frame_fonts[k - 1]->atlas_lock);
    frame_font_count = 0;
}

// A text shape's glyphs as quads over its font's atlas, appended at `n`;
// false when only GL draws it. Its arrays were brought up to date for this
// frame (gfx_text_prepare); they hold texture coordinates for an atlas of
// the size they were written for, which the atlas must still have.
bool text_quads(Shape* s, uint32_t flags, const View& v, ComposeImage& image, uint32_t& n) {
    auto* text = reinterpret_cast<TextShape*>(s);
    if (s->prim != SHAPE_PRIM_QUADS || ld_acquire(s->label) != nullptr) return false;
    uint32_t vertices = ld(s->vertex_count);
    if (vertices == 0) return true;
    if (vertices % 4 != 0 || s->vertices == nullptr || s->texcoords == nullptr || s->colors == nullptr) return false;
    Font* font = text->font;
    // A shape shown since the fonts were gathered is left to GL.
    if (!font_locked(font)) return false;
    if (font->atlas == nullptr || font->atlas_width != text->shown_width || font->atlas_height != text->shown_height ||
        font->texture_width != text->shown_width || font->texture_height != text->shown_height)
        return false;
    if (!reserve_quads(n + vertices / 4)) return false;
    image = ComposeImage{font->atlas, font->atlas_width, font->atlas_height, 1, nullptr};
    uint32_t color = ld(s->colors[0]);
    int32_t src = 0, dst = 0;
    blend_pair(s, src, dst);
    float mvp[16];
    shape_matrix(s, (flags & SHAPE_SCREEN_SPACE) != 0, is_rotated(s), v, mvp);
    for (uint32_t k = 0; k < vertices; k += 4) {
        ComposeQuad& q = quads[n];
        if (!window_quad(mvp, s->vertices + size_t{3} * k, s->texcoords + size_t{2} * k, v, q)) return false;
        q.image = &image;
        q.color = color;
        q.src = src;
        q.dst = dst;
        q.filter = COMPOSE_LINEAR;
        if (!compose_quad_supported(q)) return false;
        ++n;
    }
    return true;
}

uint32_t clear_pixel() {
    GLfloat c[4] = {0, 0, 0, 0};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, c);
    auto byte = [](float f) {
        float x = f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f;
        return static_cast<uint32_t>(std::lround(x * 255.0f));
    };
    return 0xff000000u | (byte(c[0]) << 16) | (byte(c[1]) << 8) | byte(c[2]);
}

// The picture as a texture on one quad over the viewport: nearest, replacing
// the colour, unblended, which the software rasteriser copies as a blit
// (much faster than glDrawPixels there).
GLuint picture_texture;
uint32_t texture_width, texture_height;

void present(const View& v) {
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    if (picture_texture == 0) glGenTextures(1, &picture_texture);
    glBindTexture(GL_TEXTURE_2D, picture_texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (texture_width != v.width || texture_height != v.height) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(v.width), static_cast<GLsizei>(v.height), 0,
                     GL_BGRA, GL_UNSIGNED_BYTE, picture);
        texture_width = v.width;
        texture_height = v.height;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(v.width), static_cast<GLsizei>(v.height), GL_BGRA,
                        GL_UNSIGNED_BYTE, picture);
    }
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    static const GLfloat corners[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
    static const GLfloat coords[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    glVertexPointer(2, GL_FLOAT, 0, corners);
    glTexCoordPointer(2, GL_FLOAT, 0, coords);
    glColor4ub(255, 255, 255, 255);
    glDrawArrays(GL_QUADS, 0, 4);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}
}  // namespace

void gfx_choose_renderer() {
    const char* choice = getenv("KELVANE_RENDERER");  // NOLINT(concurrency-mt-unsafe): read once, before any change
    if (choice != nullptr && strcmp(choice, "gl") == 0) {
        software = false;
    } else if (choice != nullptr && strcmp(choice, "software") == 0) {
        software = true;
    } else {
        software = names_software_rasteriser(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    }
}

bool gfx_software_selected() { return software; }

bool gfx_compose_shapes(Shape* const* shapes, int32_t count) {
    View v{};
    if (count <= 0 || !read_view(v) || !reserve_images(static_cast<uint32_t>(count)) ||
        !reserve_quads(static_cast<uint32_t>(count)) || !reserve_picture(v.width * v.height))
        return false;
    // Text takes its newest string, and its atlas's new glyphs go to GL,
    // as the GL walk does: a later frame may be GL's.
    bool uploaded = false;
    bool too_many_fonts = false;
    frame_font_count = 0;
    for (int32_t i = 0; i < count; ++i) {
        Shape* s = shapes[i];
        if (s->kind != SHAPE_KIND_TEXT || (ld_acquire(s->flags) & (SHAPE_RELEASED | SHAPE_HIDDEN)) != 0) continue;
        if (gfx_text_atlas_stale(s)) uploaded = true;
        gfx_text_prepare(s);
        if (!note_font(reinterpret_cast<TextShape*>(s)->font)) too_many_fonts = true;
    }
    // The uploads bound atlases behind the batches' record of GL state.
    if (uploaded) gfx_batch_forget_gl_state();
    if (too_many_fonts) {
        frame_font_count = 0;
        return false;
    }
    uint32_t n = 0;
    bool reaping = false;
    bool declined = false;
    // Images of shapes' own are swapped by the script thread under this
    // lock; held, none of them is freed until the picture is done.
    kv_mutex_lock(&texture_upload_lock);
    lock_fonts();
    for (int32_t i = 0; i < count && !declined; ++i) {
        Shape* s = shapes[i];
        uint32_t flags = ld_acquire(s->flags);
        if ((flags & SHAPE_RELEASED) != 0) {
            reaping = true;
            continue;
        }
        if ((flags & SHAPE_HIDDEN) != 0) continue;
        if (s->kind == SHAPE_KIND_TEXT) {
            declined = !text_quads(s, flags, v, images[i], n);
        } else if (reserve_quads(n + 1) && shape_quad(s, flags, v, quads[n], images[i])) {
            ++n;
        } else {
            declined = true;
        }
    }
    if (declined || (n == 0 && !reaping)) {
        unlock_fonts();
        kv_mutex_unlock(&texture_upload_lock);
        return false;
    }
    compose_frame(ComposeTarget{picture, v.width, v.height}, clear_pixel(), quads, n);
    unlock_fonts();
    kv_mutex_unlock(&texture_upload_lock);
    present(v);
    if (reaping) {
        // As the GL walk does, once nothing reads their images any more.
        for (int32_t i = 0; i < count; ++i)
            if ((ld_acquire(shapes[i]->flags) & SHAPE_RELEASED) != 0) shape_reap(shapes[i]);
    }
    return true;
}

int32_t gfx_frame_renderer() { return ld(last_renderer); }

void gfx_note_frame_renderer(int32_t renderer) {
    if (ld(last_renderer) != renderer) st(last_renderer, renderer);
    // The first frame of each renderer is when the GL library compiles its
    // code for that drawing; what it allocated to compile is freed by now,
    // and the C library would keep those pages to itself. Once each.
    static uint32_t renderers_seen = 0;
    uint32_t bit = 1u << (static_cast<uint32_t>(renderer) & 7u);
    if ((renderers_seen & bit) == 0) {
        renderers_seen |= bit;
        malloc_trim(0);
    }
}

void gfx_set_software(bool on) { software = on; }
