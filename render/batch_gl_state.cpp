// The batched renderer's record of GL state and the calls that change it (see
// batch_gl_state.h). Rendering thread only.
#include "render/batch_gl_state.h"

#include <GL/freeglut.h>

namespace batching {

// Each setter compares the request with this record, issues GL calls only for what differs, then
// records the result. It starts all zero: nothing known, no matrices pushed, blending on, smooth
// shading, GL_MODULATE and no alpha test. Clearing gl.known covers only the blend pair, texture
// and texturing; the other modes stay right because gl_pop_identity puts them back before other
// drawing.
GlState gl;

void gl_push_identity() {
    if (gl.identity) return;
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    gl.identity = true;
}

void gl_pop_identity() {
    if (gl.unblended) glEnable(GL_BLEND);
    if (gl.flat) glShadeModel(GL_SMOOTH);
    gl_set_texture_replace(false);
    gl_set_alpha_test(false);
    gl.unblended = false;
    gl.flat = false;
    if (!gl.identity) return;
    // Pops modelview first because gl_push_identity left that matrix mode current, and ends in it
    // again.
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    gl.identity = false;
}

void gl_set_pointers(const StoreArrays& arrays) {
    // The position array stands for the whole set: if the colours, normals or lighting change
    // under the same pos, gl.pointers must be cleared first.
    if (gl.pointers && gl.pointer_base == arrays.pos) return;
    glVertexPointer(4, GL_FLOAT, 0, arrays.pos);
    glEnableClientState(GL_VERTEX_ARRAY);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, arrays.color);
    glEnableClientState(GL_COLOR_ARRAY);
    // Only the pointer is set here; gl_set_look enables the array together with texturing.
    glTexCoordPointer(2, GL_FLOAT, 0, arrays.tex);
    glNormalPointer(GL_FLOAT, 0, arrays.normal);
    if (arrays.lighting) {
        glEnableClientState(GL_NORMAL_ARRAY);
    } else {
        glDisableClientState(GL_NORMAL_ARRAY);
    }
    gl.pointers = true;
    gl.pointer_base = arrays.pos;
}

void gl_set_look(int32_t src, int32_t dst, uint32_t texture, bool textured) {
    if (!gl.known || gl.src != src || gl.dst != dst) {
        // One zero factor is enough to select the default pair, so GL_ZERO, whose value is 0,
        // cannot be asked for.
        if (src != 0 && dst != 0) {
            glBlendFunc(static_cast<GLenum>(src), static_cast<GLenum>(dst));
        } else {
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        }
    }
    if (!gl.known || gl.texture != texture) glBindTexture(GL_TEXTURE_2D, texture);
    if (!gl.known || gl.textured != textured) {
        if (textured) {
            glEnable(GL_TEXTURE_2D);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        } else {
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
            glDisable(GL_TEXTURE_2D);
        }
    }
    gl.known = true;
    gl.src = src;
    gl.dst = dst;
    gl.texture = texture;
    gl.textured = textured;
}

void gl_set_blend_and_shading(bool unblended, bool flat) {
    if (unblended != gl.unblended) {
        if (unblended) {
            glDisable(GL_BLEND);
        } else {
            glEnable(GL_BLEND);
        }
        gl.unblended = unblended;
    }
    if (flat != gl.flat) {
        glShadeModel(flat ? GL_FLAT : GL_SMOOTH);
        gl.flat = flat;
    }
}

void gl_set_texture_replace(bool replace) {
    if (replace == gl.replace) return;
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, replace ? GL_REPLACE : GL_MODULATE);
    gl.replace = replace;
}

void gl_set_alpha_test(bool on) {
    if (on == gl.alpha_tested) return;
    if (on) {
        // Alpha 0 is dropped, while 1/255 still passes.
        glAlphaFunc(GL_GREATER, 0.0f);
        glEnable(GL_ALPHA_TEST);
    } else {
        glDisable(GL_ALPHA_TEST);
    }
    gl.alpha_tested = on;
}

}  // namespace batching
