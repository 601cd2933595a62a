// The one record describing the window, the projection and the camera:
// engine state, read by the renderer, written by the binding and by the zoom
// animation.
// Written by view functions on the script thread and by the renderer; every
// field is a 32-bit word read and written through ld/st (no lock).
#pragma once
#include <cstdint>

enum : int32_t { PROJ_ORTHO = 0, PROJ_PERSPECTIVE = 1 };

constexpr int VIEW_TITLE_MAX = 128;

struct ViewState {
    float x, y;
    float width, height;
    char title[VIEW_TITLE_MAX + 1];
    float clear_color[4];
    int32_t projection;
    float fov;
    float aspect;
    float z_near, z_far;
    int32_t poly_mode;
    int32_t lighting;
    int32_t full_screen;
    float scale[3];
    float translation[3];
};

extern ViewState view;

int view_set_window(float x, float y, float width, float height, const char* title, uint64_t title_len);
void view_defaults();
void view_set_scale(float x, float y, float z);
void view_get_scale(float out[3]);
void view_set_translation(float x, float y, float z);
void view_get_translation(float out[3]);
