// View state storage and its plain setters (no GL here).
#include "scene/view_state.h"

#include <cstring>

#include "core/atomic_word.h"

// Holds the single global view record and copies values in and out of it one component at a time,
// so no call updates several fields as a unit.
ViewState view;

int view_set_window(float x, float y, float width, float height, const char* title, uint64_t title_len) {
    st(view.x, x);
    st(view.y, y);
    st(view.width, width);
    st(view.height, height);
    // Counts bytes up to title_len, 128 or a NUL, whichever comes first: a 200-byte title keeps
    // 128, and its terminator takes title[128], the last element.
    uint64_t n = 0;
    while (n < title_len && n < static_cast<uint64_t>(VIEW_TITLE_MAX) && title[n] != '\0') ++n;
    memcpy(view.title, title, n);
    view.title[n] = '\0';
    return 0;
}

// Leaves the window rectangle, title, lighting, scale and translation as they were.
void view_defaults() {
    st(view.fov, 90.0f);
    st(view.z_near, 1.0f);
    st(view.z_far, 1000.0f);
    st(view.aspect, 0.0f);
    st(view.projection, static_cast<int32_t>(PROJ_ORTHO));
    st(view.poly_mode, 1);
}

void view_set_scale(float x, float y, float z) {
    st(view.scale[0], x);
    st(view.scale[1], y);
    st(view.scale[2], z);
}

void view_get_scale(float out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = ld(view.scale[i]);
}

void view_set_translation(float x, float y, float z) {
    st(view.translation[0], x);
    st(view.translation[1], y);
    st(view.translation[2], z);
}

void view_get_translation(float out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = ld(view.translation[i]);
}
