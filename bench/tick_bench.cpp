// Cost of the simulation tick (snapshot, animation steps, integration, as the
// frame tick runs them) with 1,000, 100,000 and 524,288 active endless move
// animations, one per shape, against the floor: a bare semi-implicit Euler
// loop doing the move step's and the integration's arithmetic over the same
// heap-scattered shape records in the same order. Also the tick with the
// snapshot copied anew (as after any start or end) and the tick as two plain
// passes (every step, then the integration). Prints ns per animation and the
// ratios to the floor (goal: tick/floor at most 1.5 at 100,000), fastest of
// interleaved rounds, and the spread of the ratio over the rounds.
// Single-threaded, no window.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "scene/animation.h"
#include "scene/event.h"
#include "scene/physics.h"
#include "scene/shape.h"

namespace {

constexpr float kDt = 0.016f;
const int32_t kSizes[] = {1000, 100000, ANIM_POOL_SIZE};
constexpr int kRounds = 9;

// N shapes allocated between blocks of other sizes (so they do not sit in one
// run of memory), visited in a shuffled order, each with an endless move.
struct World {
    int32_t n = 0;
    std::vector<Shape*> order;  // animation order = snapshot order
    std::vector<void*> filler;
    std::vector<float> target;  // the move velocity per shape (x, y, z)
};

World world;

void tear_down() {
    while (QueueItem* item = q_get(&anim_start)) {
        auto* anim = reinterpret_cast<Animation*>(item);
        anim->target->anim_count = 0;
        q_post(&anim_end, item);
    }
    anim_snapshot();
    phys_clear_collided();  // forget the old shapes before they are freed
    for (Shape* s : world.order) free(s);
    for (void* f : world.filler) free(f);
    world = World{};
}

void build(int32_t n) {
    tear_down();
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> filler_size(16, 480);
    std::uniform_real_distribution<float> speed(-200.0f, 200.0f);
    world.n = n;
    for (int32_t i = 0; i < n; ++i) {
        world.filler.push_back(malloc(static_cast<size_t>(filler_size(rng))));
        auto* s = static_cast<Shape*>(calloc(1, sizeof(Shape)));
        s->kind = SHAPE_KIND_RECT;
        s->width = s->height = 10.0f;
        s->inv_mass = 1.0f;
        s->pos[0] = static_cast<float>(i % 1000);
        s->pos[1] = static_cast<float>(i / 1000);
        world.order.push_back(s);
    }
    std::shuffle(world.order.begin(), world.order.end(), rng);
    for (Shape* s : world.order) {
        const float vx = speed(rng), vy = speed(rng);
        world.target.push_back(vx);
        world.target.push_back(vy);
        world.target.push_back(0.0f);
        anim_new_move(s, ANIM_MOVE, vx, vy, 0.0f, -1.0f);
    }
    anim_snapshot();
}

void tick() {
    anim_snapshot();
    phys_clear_collided();
    phys_step_and_integrate(kDt);
}

void tick_with_copy() {
    anim_snap_changes -= 1u;
    tick();
}

void tick_two_passes() {
    anim_snapshot();
    phys_clear_collided();
    for (int32_t i = 0; i < anim_snap_count; ++i) anim_step(anim_snap[i].anim, kDt);
    phys_integrate(kDt);
}

// The floor: per shape, the move step's force (a - v) / dt / m and the
// integration (acc = f m, v += acc dt, p += v dt), in one pass.
void floor_loop() {
    const size_t n = world.order.size();
    Shape* const* shapes = world.order.data();
    const float* target = world.target.data();
    for (size_t i = 0; i < n; ++i) {
        Shape* s = shapes[i];
        const float im = s->inv_mass;
        for (int c = 0; c < 3; ++c) {
            const float v = s->vel[c];
            const float f = (target[3 * i + c] - v) / kDt / im;
            const float nv = f * im * kDt + v;
            s->vel[c] = nv;
            s->pos[c] = nv * kDt + s->pos[c];
        }
    }
    asm volatile("" ::: "memory");
}

// Nanoseconds per animation for `ticks` calls of f.
template <class F>
double ns_per_animation(int ticks, F f) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < ticks; ++i) f();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / ticks / world.n;
}

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    anim_init();
    event_init();
    printf("one tick with N move animations (ns per animation, fastest of %d interleaved rounds;\n"
           "goal: tick/floor at most 1.5 at 100000; spread: the ratio's lowest, median and highest round)\n",
           kRounds);
    for (int32_t n : kSizes) {
        build(n);
        const int ticks = std::max(3, 20000000 / n);
        std::vector<double> t, f, c, two, ratio;
        tick();
        floor_loop();
        for (int round = 0; round < kRounds; ++round) {
            t.push_back(ns_per_animation(ticks, tick));
            f.push_back(ns_per_animation(ticks, floor_loop));
            c.push_back(ns_per_animation(std::max(2, ticks / 4), tick_with_copy));
            two.push_back(ns_per_animation(ticks, tick_two_passes));
            ratio.push_back(t.back() / f.back());
        }
        const double ft = fastest(t), ff = fastest(f);
        printf("N = %6d: tick %6.2f ns, floor %6.2f ns, tick/floor %.2f (spread %.2f %.2f %.2f); "
               "fresh snapshot %6.2f ns (%.2f); two passes %6.2f ns (%.2f)\n",
               n, ft, ff, ft / ff, fastest(ratio), median(ratio), *std::max_element(ratio.begin(), ratio.end()),
               fastest(c), fastest(c) / ff, fastest(two), fastest(two) / ff);
        fflush(stdout);
    }
    tear_down();
    return 0;
}
