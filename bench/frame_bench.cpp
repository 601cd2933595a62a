// Frame cost of the renderer on N 8x8 rectangles in a 640x480 window, in two
// tables. First the per-shape reference path (one glDrawArrays per shape)
// against a bare loop issuing the same GL calls over the same arrays: the
// engine's bookkeeping around those calls (goal: at most 1.10). Then the
// batched renderer against the floor of the same GL, a bare loop drawing all
// quads with one glDrawArrays from a prepared array (goal at 100,000: at most
// 1.5), and against SDL2's software renderer filling the same rectangles with
// blending in its own window on the same display (goal: faster), through GL
// and composed on the CPU as the engine draws by default without a GPU. The batched
// engine is timed on a still scene (every shape keeps last frame's vertices)
// and on one where every shape moves each frame (the time spent moving them
// is not counted: it is the script's work). Every figure is the fastest
// of interleaved rounds. A last table draws 20,000 of the rectangles spread
// over four layers against the same rectangles in one layer (goal: at most
// 1.10, still and moving: the order is worked out when layers change, not
// per frame), and shows what a frame costs when a layer changes every frame
// (the order worked out again each time). Runs on its own thread with its own GLUT window;
// needs a display (scripts/run_benchmarks.sh provides one).
#include <GL/freeglut.h>
#include <GL/glx.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#ifdef KELVANE_BENCH_SDL2
#include <SDL2/SDL.h>
#endif

#include "core/atomic_word.h"
#include "render/compose_frame.h"
#include "render/gfx.h"
#include "render/test_hooks.h"
#include "render/view_commands.h"
#include "scene/shape.h"
#include "scene/view_state.h"

namespace {
constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr float SIDE = 8.0f;
constexpr int ROUNDS = 5;

float rect_x(int i) { return static_cast<float>((i * 13) % (WIDTH - 8)); }
float rect_y(int i) { return static_cast<float>((i * 7) % (HEIGHT - 8)); }
double rect_shade(int i) { return (i % 17) / 16.0; }

std::vector<Shape*> build_rects(int n) {
    std::vector<Shape*> shapes;
    shapes.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        Shape* s = shape_alloc_record(sizeof(Shape));
        s->kind = SHAPE_KIND_RECT;
        s->prim = SHAPE_PRIM_QUADS;
        s->inv_mass = 1.0f;
        shape_alloc_arrays(s, 4);
        s->pos[0] = rect_x(i);
        s->pos[1] = rect_y(i);
        s->width = s->height = SIDE;
        shape_set_vertex(s, 0, 0, 0, 0);
        shape_set_vertex(s, 1, SIDE, 0, 0);
        shape_set_vertex(s, 2, SIDE, SIDE, 0);
        shape_set_vertex(s, 3, 0, SIDE, 0);
        double shade = rect_shade(i);
        for (uint32_t v = 0; v < 4; ++v) shape_set_color(s, v, shade, 1.0 - shade, 0.5, 1.0);
        if (shape_register(s) != 0) {
            fprintf(stderr, "shape list refused record %d\n", i);
            break;
        }
        s->listed = 1;
        shapes.push_back(s);
    }
    return shapes;
}

void release_rects(const std::vector<Shape*>& shapes) {
    for (Shape* s : shapes) shape_release(s);
    gfx_render_frame();
    if (q_count(&shape_list) != 0) {
        fprintf(stderr, "released shapes were not freed\n");
        exit(1);
    }
}

// The renderer's per-shape calls for a visible, untextured, unrotated shape
// with default blending, written out without any of the engine's bookkeeping.
void bare_frame(const std::vector<Shape*>& shapes) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glPushMatrix();
    glScalef(1.0f, 1.0f, 1.0f);
    glTranslatef(-0.0f, -0.0f, -0.0f);
    for (Shape* s : shapes) {
        glVertexPointer(3, GL_FLOAT, 0, s->vertices);
        glEnableClientState(GL_VERTEX_ARRAY);
        glNormalPointer(GL_FLOAT, 0, s->normals);
        glEnableClientState(GL_NORMAL_ARRAY);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisable(GL_TEXTURE_2D);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, s->colors);
        glEnableClientState(GL_COLOR_ARRAY);
        glPushMatrix();
        glTranslatef(s->pos[0], s->pos[1], s->pos[2]);
        glDrawArrays(GL_QUADS, 0, 4);
        glPopMatrix();
    }
    glPopMatrix();
    glutSwapBuffers();
}

// The floor: every quad already placed in one prepared array, one draw.
struct Floor {
    std::vector<float> vertices;
    std::vector<uint32_t> colors;

    explicit Floor(const std::vector<Shape*>& shapes) {
        for (Shape* s : shapes) {
            for (uint32_t v = 0; v < 4; ++v) {
                for (int k = 0; k < 3; ++k) vertices.push_back(s->vertices[3 * v + k] + s->pos[k]);
                colors.push_back(s->colors[v]);
            }
        }
    }

    void frame() const {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_NORMAL_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, vertices.data());
        glEnableClientState(GL_VERTEX_ARRAY);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, colors.data());
        glEnableClientState(GL_COLOR_ARRAY);
        glDrawArrays(GL_QUADS, 0, static_cast<GLsizei>(colors.size()));
        glutSwapBuffers();
    }
};

#ifdef KELVANE_BENCH_SDL2
// The same rectangles (y flipped: SDL counts rows from the top) filled by
// SDL2's software renderer, blending as the engine does, one call each.
struct SdlRects {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;

    // SDL would otherwise show its window's pixels through a GL context of
    // its own, made current on this thread: the engine's frames after that
    // would draw in SDL's context. Its own X11 framebuffer keeps it off GL,
    // and the engine's context is put back should it still change.
    bool open() {
        Display* display = glXGetCurrentDisplay();
        GLXDrawable drawable = glXGetCurrentDrawable();
        GLXContext context = glXGetCurrentContext();
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
        window = SDL_CreateWindow("frame benchmark (SDL2)", WIDTH + 16, 0, WIDTH, HEIGHT, 0);
        if (window == nullptr) return false;
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
        if (renderer == nullptr) return false;
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
        if (glXGetCurrentContext() != context) {
            printf("(SDL2 changed the current GL context; the engine's is restored)\n");
            glXMakeCurrent(display, drawable, context);
        }
        return true;
    }

    void frame(int n) const {
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        for (int i = 0; i < n; ++i) {
            SDL_Rect r = {static_cast<int>(rect_x(i)), HEIGHT - 8 - static_cast<int>(rect_y(i)), 8, 8};
            double shade = rect_shade(i);
            SDL_SetRenderDrawColor(renderer, static_cast<Uint8>(shade * 255.0), static_cast<Uint8>((1.0 - shade) * 255.0),
                                   127, 255);
            SDL_RenderFillRect(renderer, &r);
        }
        SDL_RenderPresent(renderer);
        SDL_PumpEvents();
    }
};
#endif

template <class Frame>
double ms_per_frame(int frames, Frame&& frame) {
    glFinish();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) frame(i);
    glFinish();
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    return took.count() / frames;
}

// The fastest of the interleaved rounds: the machine is shared, and other
// work only ever makes a round slower.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void per_shape_table() {
    printf("per-shape path: N 8x8 rectangles, one glDrawArrays each (llvmpipe, %dx%d window)\n", WIDTH, HEIGHT);
    printf("%10s %14s %14s %8s   (fastest of %d interleaved rounds)\n", "N", "engine ms", "bare ms", "ratio", ROUNDS);
    const int counts[] = {1000, 10000, 100000, SHAPE_LIST_CAPACITY};
    bool all_met = true;
    gfx_set_batching(false);
    for (int n : counts) {
        std::vector<Shape*> shapes = build_rects(n);
        gfx_render_frame();  // takes the snapshot of the new list
        bare_frame(shapes);
        int frames = std::max(2, 200000 / n);
        std::vector<double> engine, bare;
        for (int round = 0; round < ROUNDS; ++round) {
            engine.push_back(ms_per_frame(frames, [](int) { gfx_render_frame(); }));
            bare.push_back(ms_per_frame(frames, [&](int) { bare_frame(shapes); }));
        }
        double e = fastest(engine);
        double b = fastest(bare);
        double ratio = e / b;
        all_met = all_met && ratio <= 1.10;
        printf("%10d %14.3f %14.3f %8.3f\n", n, e, b, ratio);
        fflush(stdout);
        release_rects(shapes);
    }
    gfx_set_batching(true);
    printf("goal per-shape engine/bare <= 1.10 at every N: %s\n\n", all_met ? "met" : "NOT met");
}

void batched_table() {
    printf("batched path: the same rectangles against one glDrawArrays of all of them (the floor) and SDL2\n");
    printf("%10s %10s %10s %10s %10s %10s %10s %12s %12s\n", "N", "still ms", "moving ms", "floor ms", "SDL2 ms",
           "per-shape", "still/flr", "moving/flr", "still/SDL2");
#ifdef KELVANE_BENCH_SDL2
    SdlRects sdl;
    bool have_sdl = sdl.open();
    if (!have_sdl) printf("(SDL2 could not open a window: %s)\n", SDL_GetError());
#else
    bool have_sdl = false;
    printf("(built without SDL2: install libsdl2-dev and reconfigure for that column)\n");
#endif
    const int counts[] = {10000, 100000, SHAPE_LIST_CAPACITY};
    bool floor_met = true;
    bool sdl_met = true;
    bool composed_met = false;
    for (int n : counts) {
        std::vector<Shape*> shapes = build_rects(n);
        Floor floor_frame(shapes);
        gfx_render_frame();
        floor_frame.frame();
        int frames = std::max(3, 300000 / n);
        std::vector<double> still, moving, flr, sdl_ms, per_shape, composed_still, composed_moving;
        bool composed_declined = false;
        for (int round = 0; round < ROUNDS; ++round) {
            still.push_back(ms_per_frame(frames, [](int) { gfx_render_frame(); }));
            // Every shape a quarter pixel further each frame, back and forth:
            // nothing can be kept from the frame before. Moving them is the
            // script's (or the physics') work, not the renderer's, so that
            // loop's time is taken out.
            double moving_ms = 0.0;
            double total = ms_per_frame(frames, [&](int f) {
                float dx = (f & 1) != 0 ? 0.25f : -0.25f;
                auto start = std::chrono::steady_clock::now();
                for (Shape* s : shapes) st(s->pos[0], ld(s->pos[0]) + dx);
                moving_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                gfx_render_frame();
            });
            moving.push_back(total - moving_ms / frames);
            flr.push_back(ms_per_frame(frames, [&](int) { floor_frame.frame(); }));
            // What the engine draws by default where GL rasterises on the CPU:
            // the frame composed by its compositor.
            gfx_set_software(true);
            composed_still.push_back(ms_per_frame(frames, [](int) { gfx_render_frame(); }));
            double composed_moving_ms = 0.0;
            double composed_total = ms_per_frame(frames, [&](int f) {
                float dx = (f & 1) != 0 ? 0.25f : -0.25f;
                auto start = std::chrono::steady_clock::now();
                for (Shape* s : shapes) st(s->pos[0], ld(s->pos[0]) + dx);
                composed_moving_ms +=
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                gfx_render_frame();
            });
            composed_moving.push_back(composed_total - composed_moving_ms / frames);
            if (gfx_frame_renderer() != RENDERER_SOFTWARE) composed_declined = true;
            gfx_set_software(false);
#ifdef KELVANE_BENCH_SDL2
            if (have_sdl) sdl_ms.push_back(ms_per_frame(frames, [&](int) { sdl.frame(n); }));
#endif
            if (round < 2) {
                gfx_set_batching(false);
                per_shape.push_back(ms_per_frame(std::max(2, frames / 4), [](int) { gfx_render_frame(); }));
                gfx_set_batching(true);
            }
        }
        double s = fastest(still), m = fastest(moving), f = fastest(flr), p = fastest(per_shape);
        double q = have_sdl ? fastest(sdl_ms) : 0.0;
        if (n == 100000) {
            floor_met = s / f <= 1.5 && m / f <= 1.5;
            sdl_met = have_sdl && s < q && m < q;
        }
        if (have_sdl) {
            printf("%10d %10.3f %10.3f %10.3f %10.3f %10.3f %10.3f %12.3f %12.3f\n", n, s, m, f, q, p, s / f, m / f, s / q);
        } else {
            printf("%10d %10.3f %10.3f %10.3f %10s %10.3f %10.3f %12.3f %12s\n", n, s, m, f, "-", p, s / f, m / f, "-");
        }
        if (have_sdl) printf("%10s moving/SDL2 %.3f, per-shape/still %.1fx\n", "", m / q, p / s);
        if (!composed_declined) {
            double cs = fastest(composed_still), cm = fastest(composed_moving);
            printf("%10s composed on the CPU (the default without a GPU): still %.3f ms, moving %.3f ms", "", cs, cm);
            if (have_sdl) printf(" (/SDL2 %.3f and %.3f)", cs / q, cm / q);
            printf("\n");
            if (n == 100000) composed_met = have_sdl && cs < q && cm < q;
        } else {
            printf("%10s (the compositor left the frame to GL)\n", "");
        }
        fflush(stdout);
        release_rects(shapes);
    }
    printf("goal batched engine/floor <= 1.5 at 100000 (still and moving): %s\n", floor_met ? "met" : "NOT met");
    printf("goal batched engine faster than SDL2 at 100000 (still and moving): through GL %s, composed %s\n",
           sdl_met ? "met" : "NOT met", composed_met ? "met" : "NOT met");
}
void layers_table() {
    constexpr int N = 20000;
    printf("\nlayers: %d rectangles over 4 layers (every fourth shape in each) against all in one layer, batched\n", N);
    // Many short rounds: the layouts take turns often, so a busy spell of
    // the machine meets both alike.
    constexpr int LAYER_ROUNDS = 20;
    printf("%12s %10s %10s %10s   (fastest of %d interleaved rounds)\n", "", "one ms", "four ms", "ratio",
           LAYER_ROUNDS);
    std::vector<Shape*> shapes = build_rects(N);
    auto set_layers = [&](int spread) {
        // spread 1: all in layer 0; 4: every fourth shape in each of four
        // layers; -4: four layers of consecutive shapes.
        for (int i = 0; i < N; ++i) {
            int layer = spread == 1 ? 0 : spread > 0 ? i % spread : i * 4 / N;
            shape_set_layer(shapes[static_cast<size_t>(i)], layer);
        }
        gfx_render_frame();  // the new order's first frame
    };
    int frames = 10;
    std::vector<double> one_still, four_still, one_moving, four_moving, resorting, blocks_still, blocks_moving;
    auto moving = [&](std::vector<double>& out) {
        double moving_ms = 0.0;
        double total = ms_per_frame(frames, [&](int f) {
            float dx = (f & 1) != 0 ? 0.25f : -0.25f;
            auto start = std::chrono::steady_clock::now();
            for (Shape* sh : shapes) st(sh->pos[0], ld(sh->pos[0]) + dx);
            moving_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            gfx_render_frame();
        });
        out.push_back(total - moving_ms / frames);
    };
    for (int round = 0; round < LAYER_ROUNDS; ++round) {
        set_layers(1);
        one_still.push_back(ms_per_frame(frames, [](int) { gfx_render_frame(); }));
        moving(one_moving);
        set_layers(4);
        four_still.push_back(ms_per_frame(frames, [](int) { gfx_render_frame(); }));
        moving(four_moving);
        // Four layers in runs of creation order: drawn from the list itself.
        set_layers(-4);
        blocks_still.push_back(ms_per_frame(frames, [](int) { gfx_render_frame(); }));
        moving(blocks_moving);
        set_layers(4);
        // One shape changes layer before every frame: the whole order is
        // worked out again each time.
        resorting.push_back(ms_per_frame(frames, [&](int f) {
            shape_set_layer(shapes[0], f & 3);
            gfx_render_frame();
        }));
    }
    double os = fastest(one_still), fs = fastest(four_still), om = fastest(one_moving), fm = fastest(four_moving);
    double rs = fastest(resorting);
    double bs = fastest(blocks_still), bm = fastest(blocks_moving);
    printf("%12s %10.3f %10.3f %10.3f\n", "still", os, fs, fs / os);
    printf("%12s %10.3f %10.3f %10.3f\n", "moving", om, fm, fm / om);
    printf("%12s %10.3f %10.3f %10.3f   (four layers each made in one run: no reordering)\n", "runs still", os, bs,
           bs / os);
    printf("%12s %10.3f %10.3f %10.3f\n", "runs moving", om, bm, bm / om);
    printf("%12s %10s %10.3f %10.3f   (a layer changed before every frame, against four layers still)\n", "reordering",
           "-", rs, rs / fs);
    printf("goal four layers / one layer <= 1.10 (still and moving): %s\n",
           fs / os <= 1.10 && fm / om <= 1.10 ? "met" : "NOT met");
    release_rects(shapes);
}
}  // namespace

int main(int argc, char** argv) {
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH | GLUT_RGB);
    glutInitWindowPosition(0, 0);
    glutInitWindowSize(WIDTH, HEIGHT);
    glutCreateWindow("frame benchmark");
    static const char title[] = "frame benchmark";
    view_set_window(0, 0, WIDTH, HEIGHT, title, sizeof title - 1);
    view_defaults();
    view_set_scale(1, 1, 1);
    view_set_translation(0, 0, 0);
    if (gfx_commands_init() != 0 || shapes_init() != 0) {
        fprintf(stderr, "initialisation failed\n");
        return 1;
    }
    gfx_render_frame();  // the first frame applies the view
    if (argc > 1 && std::string(argv[1]) == "--layers") {
        layers_table();
        return 0;
    }
    per_shape_table();
    batched_table();
    layers_table();
    return 0;
}
