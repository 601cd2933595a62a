// Font atlases as GL textures and text shapes' arrays, on the rendering
// thread. An atlas is one coverage byte per pixel, uploaded as an alpha
// texture: drawn with the default modulation, each glyph pixel takes the
// text's colour with its alpha scaled by the glyph's coverage, and the
// shape's blend pair (by default source alpha over the rest) lays it over
// what lies behind. New glyphs upload only the rows they touched; a grown
// atlas is uploaded whole, and every text shape of that font rewrites its
// texture coordinates when it is next drawn. Rendering thread only.
#include "render/texture_facts.h"
#include "render/text_draw.h"

#include <GL/freeglut.h>

#include "core/atomic_word.h"
#include "scene/text_shape.h"

namespace {
TextShape* text_of(Shape* shape) { return reinterpret_cast<TextShape*>(shape); }
}  // namespace

bool gfx_text_atlas_stale(const Shape* shape) {
    const Font* font = reinterpret_cast<const TextShape*>(shape)->font;
    return font->texture == 0 || ld(font->atlas_changes) != font->uploaded_changes;
}

void gfx_text_upload_atlas(Shape* shape) {
    Font* font = text_of(shape)->font;
    kv_mutex_lock(&font->atlas_lock);
    GLuint name = font->texture;
    if (name == 0) {
        glGenTextures(1, &name);
        st(font->texture, static_cast<uint32_t>(name));
    }
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    uint32_t w = font->atlas_width, h = font->atlas_height;
    if (font->texture_width != w || font->texture_height != h) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_ALPHA,
                     GL_UNSIGNED_BYTE, font->atlas);
        font->texture_width = w;
        font->texture_height = h;
    } else if (font->dirty_top < font->dirty_bottom) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, static_cast<GLint>(font->dirty_top), static_cast<GLsizei>(w),
                        static_cast<GLsizei>(font->dirty_bottom - font->dirty_top), GL_ALPHA, GL_UNSIGNED_BYTE,
                        font->atlas + size_t{font->dirty_top} * w);
    }
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(GL_MODULATE));
    font->dirty_top = font->dirty_bottom = 0;
    font->uploaded_changes = ld(font->atlas_changes);
    kv_mutex_unlock(&font->atlas_lock);
}

void gfx_text_sync(Shape* shape) {
    TextShape* text = text_of(shape);
    const Font* font = text->font;
    text_shape_sync(text, font->texture_width, font->texture_height);
    // The font's atlas is the texture every text shape of it draws with.
    if (ld(shape->texture) != font->texture) handover_set_texture_name(shape, font->texture);
}

void gfx_text_prepare(Shape* shape) {
    if (gfx_text_atlas_stale(shape)) gfx_text_upload_atlas(shape);
    gfx_text_sync(shape);
}

void gfx_text_reap_fonts() {
    Font* font = font_take_dead();
    while (font != nullptr) {
        Font* next = font->next_dead;
        texture_delete(font->texture);
        font_destroy(font);
        font = next;
    }
}
