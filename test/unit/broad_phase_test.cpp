// The collision grid and the one-pass tick against the plain reference: the
// same seeded random scenes run with the all-pairs loop after two plain
// passes (every step, then the integration) and with the engine's tick, and
// must give the same event stream and the same fields, bit for bit, tick by
// tick. Scenes mix boxes, circles and lines, touching edges, flags on and
// off, shapes with several animations, animations that jump or set the
// position, zero, negative and huge sizes, NaN and infinite positions. Some
// scenes give shapes circle or turned-box collision shapes, some track
// contacts (begin and end events) instead of posting every contact, and after
// every tick the query snapshot answers points, rectangles, touching and
// overlaps, through its grid and by scanning every shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "anim_support.h"
#include "scene/collision_geom.h"
#include "scene/query.h"
#include "scene/test_hooks.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct BodySpec {
    int32_t kind;
    float x, y, w, h, vx, vy, inv_mass;
    bool collide;
    uint32_t collision_shape = COLLISION_BOX;
    bool hidden = false;
};

struct AnimSpec {
    int32_t body;  // -1: a zoom
    int32_t type;
    float duration;
    Vec3f a, b;
};

enum ActionKind { TOGGLE_COLLIDE, CANCEL, START, PLACE, TOGGLE_HIDDEN };

struct Action {
    int32_t tick;
    ActionKind kind;
    int32_t body;
    AnimSpec anim;  // START
    float x, y;     // PLACE
};

struct SceneSpec {
    std::vector<BodySpec> bodies;
    std::vector<AnimSpec> anims;
    std::vector<Action> actions;
    std::vector<float> dts;
    bool exact = false;     // some collision shapes are not boxes
    bool contacts = false;  // contact events instead of collision events
    uint32_t query_seed = 0;
};

// Values drawn from small sets, so that boxes land exactly on each other's
// edges (dt 0.25 and speeds in steps of 4 move whole units), with rare
// extremes.
struct Generator {
    std::mt19937 rng;
    explicit Generator(uint32_t seed) : rng(seed) {}

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    bool chance(int percent) { return pick(100) < percent; }
    template <class T, size_t N>
    T one_of(const T (&values)[N]) {
        return values[pick(static_cast<int>(N))];
    }

    float coordinate(int spread) {
        if (chance(3)) {
            const float extreme[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 3e38f, 1e7f};
            return one_of(extreme);
        }
        const float step[] = {1.0f, 1.0f, 0.5f, 0.25f};
        return static_cast<float>(pick(2 * spread + 1) - spread) * one_of(step);
    }

    float size() {
        if (chance(4)) {
            const float extreme[] = {1e20f, 1e38f, kInf, -kInf, kNaN, 5e18f, 2e19f};
            return one_of(extreme);
        }
        const float sizes[] = {0, 1, 2, 3, 5, 8, 10, 16, -3, -10, 0.5f};
        return one_of(sizes);
    }

    float speed() {
        if (chance(3)) {
            const float extreme[] = {3e38f, -1e30f, kNaN, 1e8f};
            return one_of(extreme);
        }
        const float speeds[] = {0, 0, 4, -4, 8, -8, 12, 16, -16, 0.02f, 0.04f, 2};
        return one_of(speeds);
    }

    AnimSpec anim(int32_t body, int32_t kind) {
        AnimSpec a{body, ANIM_MOVE, -1.0f, {0, 0, 0}, {0, 0, 0}};
        const float durations[] = {-1, -1, -1, 0, 0.25f, 0.5f, 1, 2.5f};
        a.duration = one_of(durations);
        switch (pick(9)) {
            case 0: case 1: case 2:
                a.type = ANIM_MOVE;
                a.a = {speed(), speed(), chance(20) ? speed() : 0.0f};
                break;
            case 3:
                a.type = ANIM_MOVE_TO;
                a.duration = std::fabs(a.duration);
                a.a = {coordinate(30), coordinate(30), 0};
                break;
            case 4:
                a.type = ANIM_MOVE_CIRCLE;
                a.a = {0.5f * static_cast<float>(pick(12)), chance(50) ? 2.0f : 0.5f,
                       kind == SHAPE_KIND_CIRCLE ? 3.0f : size()};
                a.b = {coordinate(20), coordinate(20), 0};
                break;
            case 5:
                a.type = ANIM_FORCE;
                a.a = chance(50) ? Vec3f{0, 0, 0} : Vec3f{speed(), speed(), 0};
                break;
            case 6:
                a.type = ANIM_ROTATE;
                a.a = {0, 0, 90};
                break;
            case 7:
                a.type = ANIM_GRAVITY;
                a.a = {0, -8, 0};
                break;
            default:
                a.type = ANIM_PENDULUM;
                a.a = {coordinate(20), coordinate(20), 0};
                break;
        }
        return a;
    }

    SceneSpec scene(int max_bodies) {
        SceneSpec sc;
        const int n = 1 + pick(max_bodies);
        const int spread = 4 + pick(40);
        // One scene in three has boxes of one size and many circles, on a
        // fine lattice: near misses between circles and box corners.
        const bool uniform = chance(33);
        const float sizes[] = {1, 2, 4};
        const float box_w = one_of(sizes), box_h = chance(50) ? box_w : one_of(sizes);
        const float radii[] = {0.5f, 1, 2, 3};
        for (int i = 0; i < n; ++i) {
            BodySpec b{};
            const int k = pick(20);
            if (uniform) {
                b.kind = k < 12 ? SHAPE_KIND_RECT : SHAPE_KIND_CIRCLE;
            } else {
                b.kind = k < 14 ? SHAPE_KIND_RECT : k < 17 ? SHAPE_KIND_CIRCLE : k < 19 ? SHAPE_KIND_LINE : SHAPE_KIND_CUSTOM;
            }
            b.x = coordinate(spread);
            b.y = coordinate(spread);
            b.w = size();
            b.h = size();
            if (uniform) {
                b.x = static_cast<float>(pick(2 * spread + 1)) * 0.25f;
                b.y = static_cast<float>(pick(2 * spread + 1)) * 0.25f;
                b.w = b.kind == SHAPE_KIND_CIRCLE ? one_of(radii) : box_w;
                b.h = box_h;
            }
            b.vx = speed();
            b.vy = chance(50) ? 0.0f : speed();
            const float masses[] = {1, 1, 0.5f, 2, 0};
            b.inv_mass = one_of(masses);
            b.collide = chance(65);
            sc.bodies.push_back(b);
        }
        // About one shape in six has no animation (so it is no obstacle);
        // others have several, created in a mixed order.
        for (int i = 0; i < n; ++i) {
            if (chance(15)) continue;
            const int count = chance(75) ? 1 : 2 + pick(3);
            for (int c = 0; c < count; ++c) {
                AnimSpec a = anim(i, sc.bodies[i].kind);
                // Most keep the shape moving at its own speed from the start.
                if (c == 0 && chance(70)) a = AnimSpec{i, ANIM_MOVE, -1.0f, {sc.bodies[i].vx, sc.bodies[i].vy, 0}, {}};
                sc.anims.push_back(a);
            }
        }
        for (size_t i = sc.anims.size(); i > 1; --i) std::swap(sc.anims[i - 1], sc.anims[pick(static_cast<int>(i))]);
        if (chance(10)) sc.anims.insert(sc.anims.begin() + pick(static_cast<int>(sc.anims.size()) + 1),
                                        AnimSpec{-1, ANIM_ZOOM, 1.0f, {1, 1, 1}, {2, 2, 0}});
        const int ticks = 6 + pick(10);
        const float dts[] = {0.25f, 0.25f, 0.0625f, 0.05f, 0.0f, 0.06666667f};
        for (int t = 0; t < ticks; ++t) sc.dts.push_back(one_of(dts));
        const int actions = pick(5);
        for (int i = 0; i < actions; ++i) {
            Action act{};
            act.tick = pick(ticks);
            act.kind = static_cast<ActionKind>(pick(4));
            act.body = pick(n);
            act.anim = anim(act.body, sc.bodies[act.body].kind);
            act.x = coordinate(spread);
            act.y = coordinate(spread);
            sc.actions.push_back(act);
        }
        // Drawn last, so that the scenes above stay as they were.
        sc.exact = chance(40);
        sc.contacts = chance(40);
        sc.query_seed = static_cast<uint32_t>(rng());
        for (BodySpec& b : sc.bodies) {
            if (sc.exact) {
                const uint32_t shapes[] = {COLLISION_BOX, COLLISION_CIRCLE, COLLISION_ROTATED, COLLISION_ROTATED};
                b.collision_shape = one_of(shapes);
            }
            b.hidden = chance(8);
        }
        const int hides = pick(3);
        for (int i = 0; i < hides; ++i) {
            Action act{};
            act.tick = pick(ticks);
            act.kind = TOGGLE_HIDDEN;
            act.body = pick(n);
            sc.actions.push_back(act);
        }
        return sc;
    }
};

using Trace = std::vector<std::vector<uint32_t>>;  // per tick

uint32_t bits_of(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

class BroadPhase : public AnimWorld {
protected:
    void TearDown() override {
        phys_set_broad_phase(PHYS_BROAD_AUTO);
        AnimWorld::TearDown();
    }

    struct Run {
        Trace trace;
        int64_t contacts = 0;
    };

    // Builds the scene afresh and runs it; the trace holds, per tick, the
    // events (collisions by body index, completions by id relative to the
    // run's first), every body's fields and the camera.
    Run run(const SceneSpec& sc, PhysBroadPhase mode, bool one_pass) {
        view_set_scale(1, 1, 1);
        view_set_translation(0, 0, 0);
        std::vector<Shape*> bodies;
        for (const BodySpec& b : sc.bodies) {
            Shape* s = shape(b.kind, b.x, b.y, b.w, b.h, b.inv_mass);
            s->vel[0] = b.vx;
            s->vel[1] = b.vy;
            if (b.collide) bits_set(s->flags, SHAPE_COLLIDE);
            if (b.hidden) bits_set(s->flags, SHAPE_HIDDEN);
            s->collision_shape = b.collision_shape;
            s->serial = bodies.size() + 1;  // queries answer serials
            bodies.push_back(s);
        }
        geom_set_collision_shapes_used(sc.exact);
        phys_set_contact_events(sc.contacts);
        std::mt19937 qrng(sc.query_seed);
        int32_t first_id = -1;
        const auto begin = [&](const AnimSpec& a) {
            Animation* anim = start(a.body < 0 ? nullptr : bodies[a.body], a.type, a.duration, a.a, a.b);
            if (first_id < 0) first_id = anim->id;
        };
        for (const AnimSpec& a : sc.anims) begin(a);

        phys_set_broad_phase(mode);
        Run out;
        for (size_t t = 0; t < sc.dts.size(); ++t) {
            for (const Action& act : sc.actions) {
                if (act.tick != static_cast<int32_t>(t)) continue;
                Shape* s = bodies[act.body];
                switch (act.kind) {
                    case TOGGLE_COLLIDE:
                        if (bits_test(s->flags, SHAPE_COLLIDE)) {
                            bits_clear(s->flags, SHAPE_COLLIDE);
                        } else {
                            bits_set(s->flags, SHAPE_COLLIDE);
                        }
                        break;
                    case CANCEL: bits_set(s->flags, SHAPE_CANCEL_ANIMS); break;
                    case START: begin(act.anim); break;
                    case PLACE:
                        st(s->pos[0], act.x);
                        st(s->pos[1], act.y);
                        break;
                    case TOGGLE_HIDDEN:
                        if (bits_test(s->flags, SHAPE_HIDDEN)) {
                            bits_clear(s->flags, SHAPE_HIDDEN);
                        } else {
                            bits_set(s->flags, SHAPE_HIDDEN);
                        }
                        break;
                }
            }
            if (one_pass) {
                tick(sc.dts[t]);
            } else {
                tick_in_two_passes(sc.dts[t]);
            }
            std::vector<uint32_t> words;
            for (const Reported& r : events()) {
                words.push_back(static_cast<uint32_t>(r.type));
                if (event_names_shapes(r.type)) {
                    ++out.contacts;
                    for (Shape* named : {r.a, r.b}) {
                        uint32_t index = 0xFFFFFFFFu;
                        for (size_t i = 0; i < bodies.size(); ++i)
                            if (bodies[i] == named) index = static_cast<uint32_t>(i);
                        words.push_back(index);
                    }
                } else {
                    words.push_back(static_cast<uint32_t>(r.id - first_id));
                }
            }
            words.push_back(0xABCDu);  // end of the events
            query_words(bodies, qrng, words);
            for (Shape* s : bodies) {
                for (int c = 0; c < 3; ++c) {
                    words.push_back(bits_of(s->pos[c]));
                    words.push_back(bits_of(s->vel[c]));
                    words.push_back(bits_of(s->rot[c]));
                    words.push_back(bits_of(s->force[c]));
                }
                words.push_back(s->flags);
                words.push_back(static_cast<uint32_t>(s->anim_count));
            }
            float cam[3];
            view_get_scale(cam);
            for (float f : cam) words.push_back(bits_of(f));
            view_get_translation(cam);
            for (float f : cam) words.push_back(bits_of(f));
            words.push_back(static_cast<uint32_t>(q_count(&anim_start)));
            out.trace.push_back(std::move(words));
        }
        // Leave nothing behind for the next run: the contacts in progress let
        // go of their records at the next tick.
        phys_set_contact_events(false);
        geom_set_collision_shapes_used(false);
        retire_all();
        drain();
        tick(0.0f);
        for (Shape* s : bodies) {
            shapes_.erase(std::find(shapes_.begin(), shapes_.end(), s));
            free(s);
        }
        return out;
    }

    // The answers of the query snapshot after a tick, as body indices: points
    // and rectangles around the bodies, every body's touching list and a few
    // overlaps. The reference run scans every entry, the others use the grid.
    static void query_words(const std::vector<Shape*>& bodies, std::mt19937& rng, std::vector<uint32_t>& words) {
        std::vector<const Shape*> drawn(bodies.begin(), bodies.end());
        query_build_from(drawn.data(), static_cast<int32_t>(drawn.size()));
        std::vector<uint64_t> out(bodies.size() + 1);
        const int32_t cap = static_cast<int32_t>(out.size());
        const auto emit = [&](int32_t n) {
            words.push_back(0xF00D0000u | static_cast<uint32_t>(n & 0xFFFF));
            for (int32_t i = 0; i < n && i < cap; ++i) words.push_back(static_cast<uint32_t>(out[i]));
        };
        const auto near = [&](const Shape* s, int c) {
            const float v = ld(s->pos[c]);
            const float offsets[] = {0, 0.5f, -0.5f, 1, -1, 2.5f, 5, -5, 10, 0.25f};
            const float base = std::isfinite(v) ? v : 0.0f;
            return static_cast<double>(base + offsets[rng() % 10]);
        };
        for (int k = 0; k < 12 && !bodies.empty(); ++k) {
            const Shape* s = bodies[rng() % bodies.size()];
            emit(query_at(near(s, 0), near(s, 1), out.data(), cap));
            const double sizes[] = {0, 1, 3, 8, -4, 20};
            emit(query_in(near(s, 0), near(s, 1), sizes[rng() % 6], sizes[rng() % 6], out.data(), cap));
        }
        for (const Shape* s : bodies) emit(query_touching(s->serial, out.data(), cap));
        for (int k = 0; k < 8 && !bodies.empty(); ++k)
            words.push_back(static_cast<uint32_t>(
                query_overlaps(bodies[rng() % bodies.size()]->serial, bodies[rng() % bodies.size()]->serial) + 7));
        words.push_back(static_cast<uint32_t>(phys_contact_count()));
    }

    // Runs every variant of each scene against the reference and reports the
    // first tick that differs.
    void compare(uint32_t first_seed, int scenes, int max_bodies, int64_t& contacts, int& scenes_with_contacts) {
        struct Variant {
            const char* name;
            PhysBroadPhase mode;
            bool one_pass;
        };
        const Variant variants[] = {{"grid, one pass", PHYS_BROAD_GRID, true},
                                    {"auto, one pass", PHYS_BROAD_AUTO, true},
                                    {"grid, two passes", PHYS_BROAD_GRID, false}};
        for (int i = 0; i < scenes; ++i) {
            const uint32_t seed = first_seed + static_cast<uint32_t>(i);
            Generator gen(seed);
            const SceneSpec sc = gen.scene(max_bodies);
            const Run ref = run(sc, PHYS_BROAD_ALL_PAIRS, false);
            contacts += ref.contacts;
            scenes_with_contacts += ref.contacts > 0;
            for (const Variant& v : variants) {
                const Run got = run(sc, v.mode, v.one_pass);
                for (size_t t = 0; t < ref.trace.size(); ++t) {
                    if (got.trace[t] == ref.trace[t]) continue;
                    size_t at = 0;
                    while (at < ref.trace[t].size() && at < got.trace[t].size() && ref.trace[t][at] == got.trace[t][at]) ++at;
                    ADD_FAILURE() << v.name << " differs from the reference: seed " << seed << ", tick " << t + 1
                                  << ", word " << at << " of " << ref.trace[t].size() << ": "
                                  << (at < ref.trace[t].size() ? ref.trace[t][at] : 0u) << " in the reference, "
                                  << (at < got.trace[t].size() ? got.trace[t][at] : 0u) << " here";
                    return;
                }
            }
        }
    }
};

TEST_F(BroadPhase, SmallScenesMatchTheReferenceTickByTick) {
    int64_t contacts = 0;
    int with_contacts = 0;
    compare(1000, 2500, 24, contacts, with_contacts);
    // The scenes must actually collide for the comparison to mean anything.
    EXPECT_GT(with_contacts, 2500 / 3);
    EXPECT_GT(contacts, 20000);
}

// Enough boxes that the automatic choice switches to the grid within a pass,
// and crowded enough that cells hold several boxes.
TEST_F(BroadPhase, CrowdedScenesMatchTheReferenceTickByTick) {
    int64_t contacts = 0;
    int with_contacts = 0;
    compare(900000, 120, 220, contacts, with_contacts);
    EXPECT_GT(with_contacts, 100);
}

// A field of colliding boxes as in a game: the grid and the reference agree
// on every contact while hundreds of boxes keep touching each other.
TEST_F(BroadPhase, ALatticeOfTouchingBoxes) {
    SceneSpec sc;
    for (int i = 0; i < 400; ++i) {
        const float vx = (i % 3 == 0) ? 4.0f : (i % 3 == 1) ? -4.0f : 0.0f;
        sc.bodies.push_back(BodySpec{SHAPE_KIND_RECT, static_cast<float>(i % 20) * 10.0f,
                                     static_cast<float>(i / 20) * 10.0f, 10, 10, vx, 0, 1, i % 7 != 0});
        sc.anims.push_back(AnimSpec{i, ANIM_MOVE, -1.0f, {vx, 0, 0}, {}});
    }
    sc.bodies.push_back(BodySpec{SHAPE_KIND_CIRCLE, 50, 50, 12, 12, 8, 8, 1, false});
    sc.anims.push_back(AnimSpec{400, ANIM_MOVE, -1.0f, {8, 8, 0}, {}});
    sc.dts.assign(12, 0.25f);
    const Run ref = run(sc, PHYS_BROAD_ALL_PAIRS, false);
    const Run grid = run(sc, PHYS_BROAD_GRID, true);
    const Run automatic = run(sc, PHYS_BROAD_AUTO, true);
    EXPECT_GT(ref.contacts, 1000);
    for (size_t t = 0; t < ref.trace.size(); ++t) {
        EXPECT_EQ(ref.trace[t], grid.trace[t]) << "tick " << t + 1;
        EXPECT_EQ(ref.trace[t], automatic.trace[t]) << "tick " << t + 1;
    }
}

// The script thread edits flags, positions, velocities and sizes while the
// rendering thread ticks a colliding crowd through the grid: every contact
// names two of the scene's shapes, and under the thread sanitizer this checks
// that the grid reads every shared word through the atomic helpers.
TEST_F(BroadPhase, ScriptEditsWhileTheGridRuns) {
    std::vector<Shape*> bodies;
    for (int i = 0; i < 300; ++i) {
        const float x = static_cast<float>(i % 20) * 8.0f, y = static_cast<float>(i / 20) * 8.0f;
        Shape* s = i % 10 == 0 ? shape(SHAPE_KIND_CIRCLE, x, y, 4, 4, 1.0f) : box(x, y);
        bits_set(s->flags, SHAPE_COLLIDE);
        s->vel[0] = static_cast<float>(i % 7) - 3.0f;
        start(s, ANIM_MOVE, -1, {s->vel[0], 1, 0});
        bodies.push_back(s);
    }
    const std::set<Shape*> known(bodies.begin(), bodies.end());
    phys_set_broad_phase(PHYS_BROAD_GRID);
    std::atomic<bool> stop{false};
    std::thread script([&] {
        std::mt19937 rng(5);
        const float sizes[] = {10, 0, -5, 40, kNaN, kInf};
        while (!stop.load(std::memory_order_relaxed)) {
            Shape* s = bodies[rng() % bodies.size()];
            switch (rng() % 5) {
                case 0:
                    if (bits_test(s->flags, SHAPE_COLLIDE)) {
                        bits_clear(s->flags, SHAPE_COLLIDE);
                    } else {
                        bits_set(s->flags, SHAPE_COLLIDE);
                    }
                    break;
                case 1: st(s->pos[0], static_cast<float>(rng() % 160)); break;
                case 2: st(s->vel[1], static_cast<float>(rng() % 9) - 4.0f); break;
                case 3: st(s->width, sizes[rng() % 6]); break;
                default: st(s->height, sizes[rng() % 6]); break;
            }
        }
    });
    int64_t contacts = 0;
    for (int t = 0; t < 150; ++t) {
        tick(0.05f);
        for (const Reported& r : events()) {
            if (r.type != EVENT_COLLISION) continue;
            ++contacts;
            EXPECT_TRUE(known.count(r.a) == 1 && known.count(r.b) == 1);
            EXPECT_NE(r.a, r.b);
        }
    }
    stop.store(true);
    script.join();
    EXPECT_GT(contacts, 0);
}

}  // namespace
