// Cost of the collision phase (clearing the marks, integration and the box
// tests with their events) for N = 1,000, 5,000 and 20,000 animated moving
// boxes that take part in collisions: the engine as it runs (the grid),
// against the engine's all-pairs reference (the same code with the plain loop
// over every box, which yields the same events) and against a plain
// all-pairs loop over the same records with the marks in a local array and no
// events. Prints ms per tick, fastest of interleaved rounds, the speed-up
// (goal: grid at least 50 times faster than all-pairs at 20,000), and checks
// that all three agree on the marked boxes and the two engine paths on the
// events. Single-threaded.
//
// A last row times the script's point query: 10,000 lookups of what lies at a
// point (the snapshot's grid and exact tests, as Kelvane.shapes_at runs them
// before mapping serials to objects) against a snapshot of 20,000 shapes,
// printed against a 60 Hz frame period and against scanning every shape.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "scene/animation.h"
#include "scene/event.h"
#include "scene/physics.h"
#include "scene/query.h"
#include "scene/shape.h"
#include "scene/test_hooks.h"

namespace {

constexpr float kDt = 0.016f;
const int32_t kSizes[] = {1000, 5000, 20000};

struct Start {
    float x, y, vx, vy;
};

// Boxes of 10 x 10 on a grid of 16-unit cells, shifted by up to 4 units, so
// that some neighbours overlap; each moves with an endless move.
struct World {
    std::vector<Shape*> boxes;
    std::vector<Start> start;
};

World world;

using Pairs = std::vector<std::pair<Shape*, Shape*>>;

Pairs drain_events() {
    Pairs out;
    while (Event* e = event_next()) {
        if (e->type == EVENT_COLLISION) out.emplace_back(e->p[0].shape, e->p[1].shape);
        event_discard(e);
    }
    return out;
}

void tear_down() {
    while (QueueItem* item = q_get(&anim_start)) {
        auto* anim = reinterpret_cast<Animation*>(item);
        anim->target->anim_count = 0;
        q_post(&anim_end, item);
    }
    drain_events();
    anim_snapshot();
    phys_clear_collided();
    for (Shape* s : world.boxes) free(s);
    world = World{};
}

void reset_positions() {
    for (size_t i = 0; i < world.boxes.size(); ++i) {
        Shape* s = world.boxes[i];
        s->pos[0] = world.start[i].x;
        s->pos[1] = world.start[i].y;
        s->vel[0] = world.start[i].vx;
        s->vel[1] = world.start[i].vy;
    }
}

void build(int32_t n) {
    tear_down();
    std::mt19937 rng(777);
    std::uniform_real_distribution<float> jitter(-4.0f, 4.0f);
    std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
    std::uniform_real_distribution<float> speed(5.0f, 50.0f);
    const int32_t cols = static_cast<int32_t>(std::ceil(std::sqrt(static_cast<double>(n))));
    for (int32_t i = 0; i < n; ++i) {
        auto* s = static_cast<Shape*>(calloc(1, sizeof(Shape)));
        s->kind = SHAPE_KIND_RECT;
        s->width = s->height = 10.0f;
        s->inv_mass = 1.0f;
        s->flags = SHAPE_COLLIDE;
        const float a = angle(rng), v = speed(rng);
        world.start.push_back({static_cast<float>(i % cols) * 16.0f + jitter(rng),
                               static_cast<float>(i / cols) * 16.0f + jitter(rng), v * std::cos(a), v * std::sin(a)});
        world.boxes.push_back(s);
        anim_new_move(s, ANIM_MOVE, world.start.back().vx, world.start.back().vy, 0.0f, -1.0f);
    }
    reset_positions();
    anim_snapshot();
}

int32_t marked_boxes() {
    int32_t n = 0;
    for (Shape* s : world.boxes) n += (s->flags & SHAPE_COLLIDED) != 0;
    return n;
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Result {
    double ms = 1e300;  // fastest tick
    int32_t marked = 0;
    Pairs events;
};

// The engine's collision phase in the given mode, on the starting scene.
void engine_tick(PhysBroadPhase mode, Result& r) {
    reset_positions();
    drain_events();
    phys_set_broad_phase(mode);
    anim_snapshot();
    const auto start = std::chrono::steady_clock::now();
    phys_clear_collided();
    phys_integrate(kDt);
    r.ms = std::min(r.ms, ms_since(start));
    r.marked = marked_boxes();
    r.events = drain_events();
    phys_set_broad_phase(PHYS_BROAD_AUTO);
}

// The same integration and tests written plainly over the same records.
void plain_tick(Result& r) {
    reset_positions();
    const size_t n = world.boxes.size();
    std::vector<char> marked(n);
    Shape* const* boxes = world.boxes.data();
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < n; ++i) {
        Shape* s = boxes[i];
        float nv[3], np[3];
        for (int c = 0; c < 3; ++c) {
            nv[c] = s->force[c] * s->inv_mass * kDt + s->vel[c];
            np[c] = nv[c] * kDt + s->pos[c];
        }
        const double speed2 = static_cast<double>(s->vel[0]) * s->vel[0] +
                              static_cast<double>(s->vel[1]) * s->vel[1] +
                              static_cast<double>(s->vel[2]) * s->vel[2];
        if (speed2 > 0.001 && (s->flags & SHAPE_COLLIDE) != 0 && !marked[i]) {
            const float x1 = np[0] + s->width, y1 = np[1] + s->height;
            for (size_t j = 0; j < n; ++j) {
                const Shape* o = boxes[j];
                if (j == i || (o->flags & SHAPE_COLLIDE) == 0) continue;
                if (x1 >= o->pos[0] && o->pos[0] + o->width >= np[0] && y1 >= o->pos[1] &&
                    o->pos[1] + o->height >= np[1]) {
                    marked[i] = marked[j] = 1;
                }
            }
        }
        for (int c = 0; c < 3; ++c) {
            s->vel[c] = nv[c];
            s->pos[c] = np[c];
            s->force[c] = 0.0f;
        }
    }
    asm volatile("" ::: "memory");
    r.ms = std::min(r.ms, ms_since(start));
    r.marked = 0;
    for (char m : marked) r.marked += m;
}

// 10,000 point queries over the boxes of the last scene; the found shapes
// are summed so that both paths can be compared.
void query_row() {
    std::vector<const Shape*> shapes(world.boxes.begin(), world.boxes.end());
    for (size_t i = 0; i < world.boxes.size(); ++i) world.boxes[i]->serial = i + 1;
    reset_positions();
    double build_ms = 1e300;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        query_build_from(shapes.data(), static_cast<int32_t>(shapes.size()));
        build_ms = std::min(build_ms, ms_since(start));
    }
    constexpr int kQueries = 10000;
    std::mt19937 rng(99);
    const float side = std::sqrt(static_cast<float>(shapes.size())) * 16.0f;
    std::uniform_real_distribution<float> at(0.0f, side);
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i < kQueries; ++i) points.emplace_back(at(rng), at(rng));
    static uint64_t out[SHAPE_LIST_CAPACITY];
    const auto run = [&](PhysBroadPhase mode, int64_t& found) {
        phys_set_broad_phase(mode);
        found = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const auto& p : points) found += query_at(p.first, p.second, out, SHAPE_LIST_CAPACITY);
        const double ms = ms_since(start);
        phys_set_broad_phase(PHYS_BROAD_AUTO);
        return ms;
    };
    double grid_ms = 1e300, scan_ms = 1e300;
    int64_t grid_found = 0, scan_found = 0;
    for (int round = 0; round < 5; ++round) grid_ms = std::min(grid_ms, run(PHYS_BROAD_AUTO, grid_found));
    scan_ms = run(PHYS_BROAD_ALL_PAIRS, scan_found);
    const double frame_ms = 1000.0 / 60.0;
    printf("shapes_at: %d queries against %zu shapes: grid %.3f ms (%.1f%% of a %.2f ms frame), scanning every "
           "shape %.1f ms (%.0fx); snapshot build %.3f ms; shapes found %lld / %lld%s\n",
           kQueries, shapes.size(), grid_ms, 100.0 * grid_ms / frame_ms, frame_ms, scan_ms, scan_ms / grid_ms,
           build_ms, static_cast<long long>(grid_found), static_cast<long long>(scan_found),
           grid_found == scan_found ? "" : "  (DISAGREE)");
    fflush(stdout);
}

}  // namespace

int main() {
    anim_init();
    event_init();
    printf("collision phase with N moving boxes (ms per tick, fastest of interleaved rounds;\n"
           "goal: all-pairs/grid at least 50 at 20000)\n");
    for (int32_t n : kSizes) {
        build(n);
        const int rounds = n <= 5000 ? 15 : 3;
        Result grid, all_pairs, plain;
        std::vector<double> speedups;
        for (int round = 0; round < rounds; ++round) {
            Result g, a;
            engine_tick(PHYS_BROAD_AUTO, g);
            engine_tick(PHYS_BROAD_ALL_PAIRS, a);
            plain_tick(plain);
            // Several grid ticks per round: each is short next to the noise.
            for (int i = 0; i < 20; ++i) engine_tick(PHYS_BROAD_AUTO, g);
            speedups.push_back(a.ms / g.ms);
            grid.ms = std::min(grid.ms, g.ms);
            all_pairs.ms = std::min(all_pairs.ms, a.ms);
            grid.marked = g.marked;
            all_pairs.marked = a.marked;
            grid.events = std::move(g.events);
            all_pairs.events = std::move(a.events);
        }
        std::sort(speedups.begin(), speedups.end());
        const bool agree = grid.marked == all_pairs.marked && grid.marked == plain.marked &&
                           grid.events == all_pairs.events;
        printf("N = %5d: grid %8.3f ms, all-pairs %9.3f ms, plain all-pairs loop %9.3f ms; "
               "all-pairs/grid %7.1f (rounds %.1f .. %.1f); marked boxes %d / %d / %d, events %zu%s\n",
               n, grid.ms, all_pairs.ms, plain.ms, all_pairs.ms / grid.ms, speedups.front(), speedups.back(),
               grid.marked, all_pairs.marked, plain.marked, grid.events.size(), agree ? "" : "  (DISAGREE)");
        fflush(stdout);
    }
    query_row();
    tear_down();
    return 0;
}
