// GL side of the rendering thread: view application, frame rendering and the
// window-input callbacks. Rendering thread only.
#pragma once

// Carries out the view requests made since the last frame (one view
// application for any number of setters, every full-screen toggle in turn);
// nonzero when there were any.
int gfx_process_commands();
void gfx_apply_view();
// Draws and presents one frame (also the display callback: a repaint always
// draws).
void gfx_render_frame();
// A new window: the next frame sets GL up again (rendering thread).
void gfx_forget_first_frame();
// The frame tick's frame: the same, except that a frame which cannot differ
// from what the window already shows (an empty scene whose view has not
// changed, presented at least twice so both buffers hold it) is neither
// cleared nor swapped. Commands, the first-frame view application and the
// snapshot still happen. Returns true when it drew.
bool gfx_render_tick_frame();
// Draws the frame into the back buffer without presenting it (a screenshot
// while no frames are made).
void gfx_render_unpresented();
// Draws one shape, or frees it when it was released and nothing refers to it.
struct Shape;
void gfx_draw_shape(Shape* shape);
// The frame tick while paused: frees the released shapes nothing refers to
// any more (no frame is drawn then, yet the collector goes on releasing).
void gfx_reap_released();
// The batched renderer's record of GL's blend, texture and enables is no
// longer what GL has (a texture name was deleted outside its frames).
void gfx_batch_forget_gl_state();

void gfx_on_keyboard(unsigned char key, int x, int y);
void gfx_on_special_key(int key, int x, int y);
void gfx_on_mouse(int button, int state, int x, int y);
void gfx_on_motion(int x, int y);
void gfx_on_passive_motion(int x, int y);
// Releases and the server-side key records (input.cpp); gfx_input_init runs
// once the window exists.
void gfx_input_init();
void gfx_on_keyboard_up(unsigned char key, int x, int y);
void gfx_on_special_key_up(int key, int x, int y);
void gfx_on_entry(int state);
// The idle tick: takes the key records no callback reported.
void gfx_input_idle();
