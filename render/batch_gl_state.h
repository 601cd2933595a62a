// What the batched renderer left in GL's state, so that a batch sets only what
// differs from the one before (each change costs the pipeline a
// revalidation), and the calls that change it. Whoever draws by another path
// in between forgets the record (`gl.known = false`, `gl.pointers = false`).
// Rendering thread only.
#pragma once
#include <cstdint>

namespace batching {

struct GlState {
    bool identity;     // projection and modelview pushed and set to identity
    bool pointers;     // the store's arrays are the current client arrays
    const float* pointer_base;
    bool known;        // the four below are what GL has (not after another path drew)
    int32_t src, dst;  // the pair last passed to glBlendFunc (0, 0: the default pair)
    uint32_t texture;  // bound to GL_TEXTURE_2D
    bool textured;     // GL_TEXTURE_2D and the texture coordinate array enabled
    bool unblended;    // GL_BLEND turned off for opaque batches
    bool flat;         // GL_FLAT shading for single-colour batches
    bool replace;      // GL_REPLACE texturing for batches of white vertices
    bool alpha_tested; // GL_ALPHA_TEST (alpha above 0 drawn) for batches of opaque-or-clear texels
};

extern GlState gl;

// The client arrays the batches draw from.
struct StoreArrays {
    const float* pos;
    const uint32_t* color;
    const float* tex;
    const float* normal;
    bool lighting;  // the normal array is enabled
};

// Identity projection and modelview (pushed), once per run of batches.
void gl_push_identity();
// Back to the camera's matrices, exactly as they were (popped, not reloaded),
// and to the blending and shading every other drawing expects.
void gl_pop_identity();
void gl_set_pointers(const StoreArrays& arrays);
// The blend pair (0, 0: the default pair), the bound texture and texturing of
// a batch. Passing the same pair again changes nothing, whether GL took it or
// refused it the first time, so a known pair is not passed again.
void gl_set_look(int32_t src, int32_t dst, uint32_t texture, bool textured);
// GL_BLEND off for `unblended`, GL_FLAT shading for `flat`.
void gl_set_blend_and_shading(bool unblended, bool flat);
// The texture environment GL_REPLACE for `replace`, else GL_MODULATE (what
// every other drawing expects; restored by gl_pop_identity).
void gl_set_texture_replace(bool replace);
// The alpha test that draws only fragments of alpha above 0, for `on`
// (off again by gl_pop_identity).
void gl_set_alpha_test(bool on);

}  // namespace batching
