// Cost of text, in two tables. First 1,000 text shapes of 20 characters each
// drawn per frame by the batched renderer, against the same 20,000 quads as
// 1,000 plain textured shapes of 20 quads each (same places, same texture
// coordinates, one shared texture holding the same atlas, same blending)
// drawn by the same batched path: what text costs beyond its quads (goal:
// at most 1.2), on a still scene and one where every shape moves each frame.
// Then one 200-character string changed every frame once its glyphs are in
// the atlas: the script's layout call plus what the change adds to the
// frame that shows it (goal: at most 0.5 ms per change). Every figure is the
// fastest of interleaved rounds. Opens its own GLUT window; needs a display
// (scripts/run_benchmarks.sh provides one).
#include <GL/freeglut.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/atomic_word.h"
#include "render/compose_frame.h"
#include "render/gfx.h"
#include "render/test_hooks.h"
#include "render/view_commands.h"
#include "scene/view_state.h"
#include "scene/shape.h"
#include "scene/text_shape.h"
#include "text/font.h"

namespace {
constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr int ROUNDS = 5;
constexpr int SHAPES = 1000;

template <class Frame>
double ms_per_frame(int frames, Frame&& frame) {
    glFinish();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) frame(i);
    glFinish();
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    return took.count() / frames;
}

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void post(Shape* s) {
    if (shape_register(s) != 0) {
        fprintf(stderr, "shape list refused a record\n");
        exit(1);
    }
    s->listed = 1;
}

void release_all(const std::vector<Shape*>& shapes) {
    for (Shape* s : shapes) shape_release(s);
    gfx_render_frame();
    gfx_render_frame();
}

// Twenty characters with no spaces, so that each has a quad.
std::string label(int i) {
    std::string s = "Score" + std::to_string(100000 + i) + "Lives";
    while (s.size() < 20) s += static_cast<char>('a' + (i + static_cast<int>(s.size())) % 26);
    return s.substr(0, 20);
}

// Moves every shape a quarter pixel, back and forth; returns the time it
// took (the script's work, not the renderer's).
double nudge(const std::vector<Shape*>& shapes, int frame) {
    auto start = std::chrono::steady_clock::now();
    float dx = (frame & 1) != 0 ? 0.25f : -0.25f;
    for (Shape* s : shapes) st(s->pos[0], ld(s->pos[0]) + dx);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Timing {
    double still, moving;
};

Timing time_scene(const std::vector<Shape*>& shapes, int frames) {
    Timing t{};
    std::vector<double> still, moving;
    for (int round = 0; round < ROUNDS; ++round) {
        still.push_back(ms_per_frame(frames, [](int) { gfx_render_frame(); }));
        double spent = 0.0;
        double total = ms_per_frame(frames, [&](int f) {
            spent += nudge(shapes, f);
            gfx_render_frame();
        });
        moving.push_back(total - spent / frames);
    }
    t.still = fastest(still);
    t.moving = fastest(moving);
    return t;
}

void shapes_table(Font* font) {
    std::vector<Shape*> texts;
    for (int i = 0; i < SHAPES; ++i) {
        TextShape* t = text_shape_alloc(font);
        t->shape.pos[0] = static_cast<float>((i * 37) % (WIDTH - 150));
        t->shape.pos[1] = static_cast<float>((i * 13) % (HEIGHT - 12));
        std::string s = label(i);
        text_shape_set_string(t, s.data(), s.size());
        post(&t->shape);
        texts.push_back(&t->shape);
    }
    gfx_render_frame();  // takes the strings and uploads the atlas
    gfx_render_frame();

    // The same quads as plain shapes sharing one texture with the atlas's pixels.
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, static_cast<GLsizei>(font->atlas_width),
                 static_cast<GLsizei>(font->atlas_height), 0, GL_ALPHA, GL_UNSIGNED_BYTE, font->atlas);
    std::vector<Shape*> quads;
    uint32_t quad_count = 0;
    for (Shape* t : texts) {
        Shape* s = shape_alloc_record(sizeof(Shape));
        s->kind = SHAPE_KIND_CUSTOM;
        s->prim = SHAPE_PRIM_QUADS;
        uint32_t n = t->vertex_count;
        quad_count += n / 4;
        shape_alloc_arrays(s, n);
        for (uint32_t v = 0; v < n; ++v) {
            shape_set_vertex(s, v, t->vertices[3 * v], t->vertices[3 * v + 1], 0.0f);
            shape_set_texcoord(s, v, t->texcoords[2 * v], t->texcoords[2 * v + 1]);
            shape_set_color(s, v, 1.0, 1.0, 1.0, 1.0);
        }
        for (int k = 0; k < 3; ++k) s->pos[k] = t->pos[k];
        st(s->texture, static_cast<uint32_t>(texture));
        quads.push_back(s);
    }

    printf("text shapes: %d shapes of 20 characters (%u glyph quads) against the same quads as %d textured shapes\n",
           SHAPES, quad_count, SHAPES);
    printf("%12s %12s %12s %12s %12s %12s\n", "text still", "quads still", "ratio", "text moving", "quads moving",
           "ratio");
    const int frames = 40;
    // Each scene alone in the list, timed in alternation.
    std::vector<double> ts, qs, tm, qm;
    for (int round = 0; round < 2; ++round) {
        for (Shape* q : quads) bits_set(q->flags, SHAPE_HIDDEN);
        for (Shape* q : quads) post(q);
        gfx_render_frame();
        Timing text = time_scene(texts, frames);
        for (Shape* t : texts) bits_set(t->flags, SHAPE_HIDDEN);
        for (Shape* q : quads) bits_clear(q->flags, SHAPE_HIDDEN);
        gfx_render_frame();
        Timing plain = time_scene(quads, frames);
        for (Shape* t : texts) bits_clear(t->flags, SHAPE_HIDDEN);
        for (Shape* q : quads) q_remove(&shape_list, &q->link);
        ts.push_back(text.still), qs.push_back(plain.still), tm.push_back(text.moving), qm.push_back(plain.moving);
    }
    double a = fastest(ts), b = fastest(qs), c = fastest(tm), d = fastest(qm);
    printf("%9.3f ms %9.3f ms %12.3f %9.3f ms %9.3f ms %12.3f\n", a, b, a / b, c, d, c / d);
    printf("goal text/quads <= 1.2 (still and moving): %s\n", a / b <= 1.2 && c / d <= 1.2 ? "met" : "NOT met");
    // The same text scene composed on the CPU, against GL's batches of it.
    std::vector<double> gs, gm, cs, cm;
    for (int round = 0; round < 2; ++round) {
        Timing gl = time_scene(texts, frames);
        gfx_set_software(true);
        Timing composed = time_scene(texts, frames);
        bool was_composed = gfx_frame_renderer() == RENDERER_SOFTWARE;
        gfx_set_software(false);
        if (!was_composed) {
            printf("the compositor left the text scene to GL\n");
            break;
        }
        gs.push_back(gl.still), gm.push_back(gl.moving), cs.push_back(composed.still), cm.push_back(composed.moving);
    }
    if (!cs.empty()) {
        double e = fastest(cs), f = fastest(cm), g = fastest(gs), h = fastest(gm);
        printf("%12s %12s %12s %12s %12s %12s\n", "composed", "GL", "ratio", "composed mv", "GL moving", "ratio");
        printf("%9.3f ms %9.3f ms %12.3f %9.3f ms %9.3f ms %12.3f\n", e, g, e / g, f, h, f / h);
    }
    printf("\n");
    fflush(stdout);
    for (Shape* q : quads) {
        q->listed = 0;
        shape_release(q);
    }
    glDeleteTextures(1, &texture);
    release_all(texts);
}

void change_table(Font* font) {
    TextShape* t = text_shape_alloc(font);
    t->shape.pos[0] = 4;
    t->shape.pos[1] = 200;
    post(&t->shape);
    // Two strings of 200 characters over the same glyphs, ten lines of twenty.
    std::string a, b;
    for (int i = 0; i < 200; ++i) {
        a += static_cast<char>(i % 20 == 19 ? '\n' : 'A' + i % 26);
        b += static_cast<char>(i % 20 == 19 ? '\n' : 'a' + (i * 7) % 26);
    }
    text_shape_set_string(t, a.data(), a.size());
    text_shape_set_string(t, b.data(), b.size());
    gfx_render_frame();
    std::vector<double> layout, changed, unchanged;
    const int frames = 200;
    for (int round = 0; round < ROUNDS; ++round) {
        double spent = 0.0;
        double with_change = ms_per_frame(frames, [&](int f) {
            const std::string& s = (f & 1) != 0 ? a : b;
            auto start = std::chrono::steady_clock::now();
            text_shape_set_string(t, s.data(), s.size());
            spent += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            gfx_render_frame();
        });
        layout.push_back(spent / frames);
        changed.push_back(with_change - spent / frames);
        unchanged.push_back(ms_per_frame(frames, [](int) { gfx_render_frame(); }));
    }
    double l = fastest(layout), c = fastest(changed), u = fastest(unchanged);
    double per_change = l + std::max(0.0, c - u);
    printf("changing one 200-character string every frame (glyphs already in the atlas)\n");
    printf("%14s %16s %16s %16s\n", "layout ms", "frame, changed", "frame, same", "per change ms");
    printf("%14.4f %16.4f %16.4f %16.4f\n", l, c, u, per_change);
    printf("goal per change <= 0.5 ms: %s\n", per_change <= 0.5 ? "met" : "NOT met");
    fflush(stdout);
    release_all({&t->shape});
}
}  // namespace

int main(int argc, char** argv) {
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH | GLUT_RGB);
    glutInitWindowPosition(0, 0);
    glutInitWindowSize(WIDTH, HEIGHT);
    glutCreateWindow("text benchmark");
    static const char title[] = "text benchmark";
    view_set_window(0, 0, WIDTH, HEIGHT, title, sizeof title - 1);
    view_defaults();
    view_set_scale(1, 1, 1);
    view_set_translation(0, 0, 0);
    if (gfx_commands_init() != 0 || shapes_init() != 0) {
        fprintf(stderr, "initialisation failed\n");
        return 1;
    }
    gfx_render_frame();
    char path[FONT_PATH_SIZE];
    font_default_path(path, sizeof path);
    Font* font = font_open(path, 12);
    shapes_table(font);
    change_table(font);
    font_unref(font);
    gfx_render_frame();
    return 0;
}
