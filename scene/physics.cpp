// Force integration and collision tests over the animated shapes of a tick:
// the distinct targets of the animation snapshot, in the order of their first
// entry. Moving boxes and circles find their candidates in a uniform grid over
// the animated boxes, built in the pass that first needs it; the plain loop
// over every box (collide_box, collide_circle) stays as the reference that the
// grid reproduces contact for contact, in the same order.
// Rendering thread only; no lock, nothing allocated (every array is sized for
// the animation pool).
#include "scene/physics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "core/atomic_word.h"
#include "scene/anim_actions.h"
#include "scene/animation.h"
#include "scene/collision_geom.h"
#include "scene/event.h"
#include "scene/test_hooks.h"

namespace {
enum : uint8_t { ROLE_OTHER = 0, ROLE_BOX = 1, ROLE_CIRCLE = 2 };

// The two collision predicates, shared by the plain loop and the grid so that
// both compute the same float expressions in the same order.
// A mover spanning [x0, x1] x [y0, y1] touches the box at (ox, oy) of width
// ow() and height oh(), edges included. The sizes are read only when the
// test gets that far, which spares the plain loop most of its record reads.
template <class Width, class Height>
bool box_touches(float x0, float y0, float x1, float y1, float ox, float oy, Width ow, Height oh) {
    return x1 >= ox && ox + ow() >= x0 && y1 >= oy && oy + oh() >= y0;
}

// The radius of the circle through a box's corners, which is what a circle
// test takes the box for.
float box_reach(float w, float h) { return 0.5f * std::sqrt(w * w + h * h); }

// The circle at (cx, cy) of radius r reaches the box at (ox, oy) of size
// w x h whose corner circle has radius box_r.
bool circle_reaches(float cx, float cy, float r, float ox, float oy, float w, float h, float box_r) {
    const float bx = ox + 0.5f * w;
    const float by = oy + 0.5f * h;
    const float dx = bx - cx;
    const float dy = by - cy;
    const float q = dx * dx + dy * dy;
    const float reach = box_r + r;
    return reach * reach >= q;
}

// The exact test of mover s (at x, y) against the box o at (ox, oy).
bool exact_meets(const Shape* s, float x, float y, uint32_t o_shape, float ox, float oy, float ow, float oh,
                 float orot) {
    Geom a, b;
    return geom_of_at(s, x, y, a) && geom_make(SHAPE_KIND_RECT, o_shape, ox, oy, ow, oh, orot, b) &&
           geom_overlap(a, b);
}


// Open-addressing set used to take each target once. A slot belongs to the
// current rebuild only when it carries its stamp, so nothing is ever cleared.
struct SeenSlot {
    const Shape* shape;
    uint32_t stamp;
    int32_t index;
};
constexpr uint32_t SEEN_SLOTS = 2u * ANIM_POOL_SIZE;

// One shape's integration: the candidate position the tests use, and what
// the store writes.
struct Motion {
    float from[2];  // x, y before the integration
    float np[3];    // candidate position
    float vel[3];   // stored velocity
    float pos[3];   // stored position
    bool tested;    // fast enough before this tick to be tested
};

// Copies of the boxes' geometry for a pass with the grid (see "The grid"),
// compact for the exact tests.
enum : uint32_t {
    GEO_COLLIDE = 1u,  // SHAPE_COLLIDE
    GEO_MOTION = 2u,   // box_motion holds its integration
    GEO_DONE = 4u,     // integrated before the grid was built: old = new
};
struct BoxGeo {
    float ox0, oy0;  // position before the integration
    float ox1, oy1;  // position after it
    float w, h;
    float r;         // half diagonal: the radius a circle test gives the box
    uint32_t bits;
};
struct BoxShape {
    uint32_t shape;
    float rot;
};
enum : uint8_t { SLOT_NONE = 0, SLOT_CELLS = 1, SLOT_BIG = 2 };
struct CellRange {
    int32_t x0, y0, x1, y1;
    int64_t count() const {
        return (static_cast<int64_t>(x1) - x0 + 1) * (static_cast<int64_t>(y1) - y0 + 1);
    }
};
constexpr int32_t MAX_ENTRIES = 8 * ANIM_POOL_SIZE;
constexpr uint32_t MAX_CELLS = 1u << 21;
constexpr int32_t CELL_SAMPLES = 1024;

// A contact being tracked (see "Contacts").
struct ContactPair {
    Shape* a;  // the mover
    Shape* b;  // the obstacle
    uint32_t seen;
};
constexpr int32_t CONTACT_CAPACITY = 8192;
constexpr uint32_t CONTACT_SLOTS = 4u * CONTACT_CAPACITY;

// Everything this module keeps between calls: rendering thread only, but for
// contact_events_on, which the script thread writes. Zero is the start state
// of every field.
struct PhysicsState {
    // Set at the start of each pass: some shape may have a collision shape
    // other than its box, so pairs that involve one take the exact test.
    bool pass_exact;
    PhysBroadPhase phys_mode;

    // The animated shapes, derived from the snapshot whenever it is rebuilt,
    // and the boxes among them (the only obstacles).
    Shape* phys_shapes[ANIM_POOL_SIZE];
    uint8_t phys_role[ANIM_POOL_SIZE];
    int32_t phys_shape_count;
    Shape* phys_boxes[ANIM_POOL_SIZE];
    int32_t phys_box_shape[ANIM_POOL_SIZE];  // index of each box among phys_shapes
    int32_t phys_box_count;
    int32_t phys_circle_count;
    uint64_t phys_generation;

    // Per snapshot entry: the index of its target among phys_shapes when it
    // is that target's last entry, else -1. After that entry's step the shape
    // has all of this tick's forces.
    int32_t phys_entry_shape[ANIM_POOL_SIZE];
    int32_t phys_last_entry[ANIM_POOL_SIZE];

    // Shapes already integrated in this tick carry the tick's stamp.
    uint32_t phys_done[ANIM_POOL_SIZE];
    uint32_t phys_done_stamp;

    SeenSlot seen[SEEN_SLOTS];
    uint32_t seen_stamp;

    // Shapes whose mark this pass set, so that the next clear touches only
    // them while the set of animated shapes stays the same.
    Shape* phys_marked[ANIM_POOL_SIZE];
    int32_t phys_marked_count;
    uint64_t phys_marked_generation;

    // The grid's copies of the boxes (two to a cache line), and apart from
    // them the collision shape and rot.z of each box, filled only in a pass
    // with exact tests.
    alignas(64) BoxGeo box_geo[ANIM_POOL_SIZE];
    BoxShape box_shape[ANIM_POOL_SIZE];
    Motion box_motion[ANIM_POOL_SIZE];  // valid where GEO_MOTION is set
    uint8_t box_slot[ANIM_POOL_SIZE];
    // The cells row by row, each listing its boxes in box order, so that a
    // row of cells is one run of entries.
    int32_t cell_items[MAX_ENTRIES];
    uint32_t cell_start[MAX_CELLS + 1];
    int32_t big_items[ANIM_POOL_SIZE];
    CellRange box_cells[ANIM_POOL_SIZE];
    // Contacts of one test, collected in cell order and reported in box order.
    int32_t contacts[ANIM_POOL_SIZE];
    // The sample the grid's cell size is chosen from.
    double sample_size[CELL_SAMPLES];
    double sample_lo[2][CELL_SAMPLES];
    double sample_hi[2][CELL_SAMPLES];

    uint32_t contact_events_on;  // script thread writes
    ContactPair contact_pairs[CONTACT_CAPACITY];
    int32_t contact_count;
    int32_t contact_slot[CONTACT_SLOTS];  // pair index + 1; 0 empty
    uint32_t contact_stamp;
    bool contacts_this_tick;
};
static_assert(PHYS_BROAD_AUTO == 0, "zero is the start state");
PhysicsState ps;
static_assert(std::is_trivially_destructible_v<PhysicsState>);

uint32_t seen_index(const Shape* shape, uint32_t mask) {
    const uint64_t key = reinterpret_cast<uintptr_t>(shape) >> 4;
    return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

// The shape's slot; fresh is set the first time it is offered during the
// current rebuild.
SeenSlot& sighting(const Shape* shape, uint32_t mask, bool& fresh) {
    for (uint32_t i = seen_index(shape, mask);; i = (i + 1u) & mask) {
        SeenSlot& slot = ps.seen[i];
        if (slot.stamp != ps.seen_stamp) {
            slot.shape = shape;
            slot.stamp = ps.seen_stamp;
            fresh = true;
            return slot;
        }
        if (slot.shape == shape) {
            fresh = false;
            return slot;
        }
    }
}

constexpr int32_t PREFETCH_AHEAD = 16;

// Rebuilds the animated shapes after the snapshot changed; returns false when
// it had not. With clear_marks the rebuild also clears every mark, which
// spares the clearing its own pass over the records.
bool refresh_shapes(bool clear_marks) {
    if (ps.phys_generation == anim_snap_generation) return false;
    ps.phys_generation = anim_snap_generation;
    // On wrap-around the old stamps are wiped so that none matches by accident.
    if (++ps.seen_stamp == 0) {
        std::memset(ps.seen, 0, sizeof ps.seen);
        ps.seen_stamp = 1;
    }
    // A table at least twice the number of entries keeps probes short, and a
    // small scene only touches the start of it.
    uint32_t size = 1024;
    while (size < 2u * static_cast<uint32_t>(anim_snap_count) && size < SEEN_SLOTS) size <<= 1;
    const uint32_t mask = size - 1u;
    ps.phys_shape_count = 0;
    ps.phys_box_count = 0;
    ps.phys_circle_count = 0;
    for (int32_t i = 0; i < anim_snap_count; ++i) {
        if (i + PREFETCH_AHEAD < anim_snap_count) {
            const Shape* next = anim_snap[i + PREFETCH_AHEAD].target;
            if (next != nullptr) {
                __builtin_prefetch(&next->flags, 1);
                __builtin_prefetch(&ps.seen[seen_index(next, mask)], 1);
            }
        }
        ps.phys_entry_shape[i] = -1;
        Shape* s = anim_snap[i].target;
        if (s == nullptr) continue;
        bool fresh = false;
        SeenSlot& slot = sighting(s, mask, fresh);
        if (!fresh) {
            const int32_t k = slot.index;
            ps.phys_entry_shape[ps.phys_last_entry[k]] = -1;
            ps.phys_entry_shape[i] = k;
            ps.phys_last_entry[k] = i;
            continue;
        }
        const int32_t k = ps.phys_shape_count++;
        slot.index = k;
        ps.phys_shapes[k] = s;
        ps.phys_last_entry[k] = i;
        ps.phys_entry_shape[i] = k;
        ps.phys_done[k] = 0;
        uint8_t role = ROLE_OTHER;
        if (s->kind == SHAPE_KIND_RECT || s->kind == SHAPE_KIND_TEXT) {
            role = ROLE_BOX;
            ps.phys_box_shape[ps.phys_box_count] = k;
            ps.phys_boxes[ps.phys_box_count++] = s;
        } else if (s->kind == SHAPE_KIND_CIRCLE) {
            role = ROLE_CIRCLE;
            ++ps.phys_circle_count;
        }
        ps.phys_role[k] = role;
        if (clear_marks && bits_test(s->flags, SHAPE_COLLIDED)) bits_clear(s->flags, SHAPE_COLLIDED);
    }
    return true;
}

// A fresh stamp for "integrated in this tick"; on wrap-around the old marks
// are wiped so that none of them matches by accident.
uint32_t next_done_stamp() {
    if (++ps.phys_done_stamp == 0) {
        std::memset(ps.phys_done, 0, sizeof ps.phys_done);
        ps.phys_done_stamp = 1;
    }
    return ps.phys_done_stamp;
}

// Moving boxes and circles are tested only above this squared speed, about
// 0.0316 units per second.
constexpr double MIN_TEST_SPEED2 = 0.001;

inline __attribute__((always_inline)) void motion_of(const Shape* s, float dt, Motion& m) {
    const float im = ld(s->inv_mass);
    const float vx = ld(s->vel[0]), vy = ld(s->vel[1]), vz = ld(s->vel[2]);
    const float px = ld(s->pos[0]), py = ld(s->pos[1]), pz = ld(s->pos[2]);
    // The force is this thread's alone (the steps of this tick filled it).
    const float ax = s->force[0] * im, ay = s->force[1] * im, az = s->force[2] * im;
    const float nvx = ax * dt + vx, nvy = ay * dt + vy, nvz = az * dt + vz;
    const float npx = nvx * dt + px, npy = nvy * dt + py, npz = nvz * dt + pz;
    const double speed2 =
        static_cast<double>(vx) * vx + static_cast<double>(vy) * vy + static_cast<double>(vz) * vz;
    m.tested = speed2 > MIN_TEST_SPEED2;
    m.from[0] = px;
    m.from[1] = py;
    m.np[0] = npx;
    m.np[1] = npy;
    m.np[2] = npz;
    // An overflowing step keeps the last finite velocity and position.
    const bool okx = std::isfinite(npx) && std::isfinite(nvx);
    const bool oky = std::isfinite(npy) && std::isfinite(nvy);
    const bool okz = std::isfinite(npz) && std::isfinite(nvz);
    m.vel[0] = okx ? nvx : vx;
    m.vel[1] = oky ? nvy : vy;
    m.vel[2] = okz ? nvz : vz;
    m.pos[0] = okx ? npx : px;
    m.pos[1] = oky ? npy : py;
    m.pos[2] = okz ? npz : pz;
}

inline __attribute__((always_inline)) void store_motion(Shape* s, const Motion& m) {
    st(s->vel[0], m.vel[0]);
    st(s->vel[1], m.vel[1]);
    st(s->vel[2], m.vel[2]);
    st(s->pos[0], m.pos[0]);
    st(s->pos[1], m.pos[1]);
    st(s->pos[2], m.pos[2]);
    s->force[0] = 0.0f;
    s->force[1] = 0.0f;
    s->force[2] = 0.0f;
}

// ---- The grid ----------------------------------------------------------
//
// Every box that a test of this pass may meet gets a region: the union of
// the boxes it occupies before and after its integration (a test meets a box
// integrated earlier in the pass at its new position, a later one at its old
// position), widened while circles move by the square each circle test reaches
// through (the box's half diagonal around its centre). A contact implies that
// the tested shape's query region overlaps the box's region; the regions are
// mapped to cells by a monotone function, so overlapping regions share a
// cell. The exact test then runs on the candidates in box order, with the
// same float arithmetic as the plain loop, so the ps.contacts and their order
// are the plain loop's. Values that are not a number can take part in no
// contact and are left out; infinite ones fall into the clamped border cells.

struct Region {
    double x0, y0, x1, y1;  // x0 > x1 while empty
};

// A box spanning more cells than this is tested by every query instead; a
// query spanning more rows scans every box.
constexpr int64_t MAX_BOX_CELLS = 16;
constexpr int32_t MAX_QUERY_ROWS = 64;

// Beyond this a squared reach may overflow to infinity, where every finite
// distance is in reach: such boxes and circles skip the grid.
constexpr double CIRCLE_REACH_LIMIT = 8e18;
// Widening of circle reaches for the float rounding of the exact test, and
// for squares that underflow to zero.
constexpr double REACH_SLACK = 1.0 + 1.0 / 256.0;
constexpr double REACH_FLOOR = 1e-18;

// Boxes up to this count are left to the plain loop in AUTO, and so are the
// first few tests of a pass: building the grid costs about as much as a
// couple of plain tests.
constexpr int32_t GRID_MIN_BOXES = 64;
constexpr int32_t PLAIN_TESTS_FIRST = 2;

// The cells cover the bulk of the regions; a value beyond them, infinite
// ones included, falls into the border cell on its side, which keeps the
// mapping from coordinates to cells monotone.
struct Grid {
    bool built;
    int32_t plain_tests;
    double inv_cell;
    double base_x, base_y;  // in cells
    int32_t cols, rows;
    int32_t big_count;
};

void region_add(Region& rg, double x0, double y0, double x1, double y1) {
    rg.x0 = std::min(rg.x0, x0);
    rg.y0 = std::min(rg.y0, y0);
    rg.x1 = std::max(rg.x1, x1);
    rg.y1 = std::max(rg.y1, y1);
}

// The exact tests work in double precision on sums the regions take in
// float, and allow for the rounding of turned corners: regions of a pass with
// exact tests are widened beyond both.
void widen_for_exact(Region& rg) {
    if (!(rg.x0 <= rg.x1)) return;
    const double m = 1e-6 * std::max({std::fabs(rg.x0), std::fabs(rg.x1), std::fabs(rg.y0), std::fabs(rg.y1), 1.0});
    rg = Region{rg.x0 - m, rg.y0 - m, rg.x1 + m, rg.y1 + m};
}

// The extent of the box at (ox, oy) as the box test sees it: the same float
// sums, in either order for negative sizes.
bool box_extent(float ox, float oy, float w, float h, Region& out) {
    const float xa = ox, xb = ox + w, ya = oy, yb = oy + h;
    if (std::isnan(xa) || std::isnan(xb) || std::isnan(ya) || std::isnan(yb)) return false;
    out = Region{std::min(xa, xb), std::min(ya, yb), std::max(xa, xb), std::max(ya, yb)};
    return true;
}

void region_add_box(Region& rg, float ox, float oy, float w, float h) {
    Region e;
    if (box_extent(ox, oy, w, h, e)) region_add(rg, e.x0, e.y0, e.x1, e.y1);
}

// The square a circle test reaches the box through, around the box centre
// the test computes.
void region_add_reach(Region& rg, float ox, float oy, float w, float h, float r) {
    const float bx = ox + 0.5f * w;
    const float by = oy + 0.5f * h;
    if (std::isnan(bx) || std::isnan(by) || std::isnan(r)) return;
    const double m = static_cast<double>(r) * REACH_SLACK + REACH_FLOOR;
    region_add(rg, bx - m, by - m, bx + m, by + m);
}

// The region of box j in this pass (see above), recomputed from its copy
// whenever needed rather than stored.
Region region_of(int32_t j, bool circles) {
    const BoxGeo& g = ps.box_geo[j];
    Region rg{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    const bool done = (g.bits & GEO_DONE) != 0;
    region_add_box(rg, g.ox1, g.oy1, g.w, g.h);
    if (!done) region_add_box(rg, g.ox0, g.oy0, g.w, g.h);
    if (circles) {
        region_add_reach(rg, g.ox1, g.oy1, g.w, g.h, g.r);
        if (!done) region_add_reach(rg, g.ox0, g.oy0, g.w, g.h, g.r);
    }
    // A box turned about its position stays within its diagonal of it.
    if (ps.pass_exact && ps.box_shape[j].shape == COLLISION_ROTATED) {
        const double d = 2.0 * static_cast<double>(g.r) * REACH_SLACK;
        for (int k = 0; k < (done ? 1 : 2); ++k) {
            const double x = k == 0 ? g.ox1 : g.ox0, y = k == 0 ? g.oy1 : g.oy0;
            if (std::isnan(x) || std::isnan(y) || std::isnan(d)) continue;
            region_add(rg, x - d, y - d, x + d, y + d);
        }
    }
    if (ps.pass_exact) widen_for_exact(rg);
    return rg;
}

// floor(v / cell) - base, clamped to [0, count - 1]: monotone in v, which is
// all the grid relies on.
int32_t cell_of(double v, double inv_cell, double base, int32_t count) {
    const double c = v * inv_cell - base;
    if (!(c >= 0.0)) return 0;
    if (c >= static_cast<double>(count)) return count - 1;
    return static_cast<int32_t>(c);
}

CellRange cells_of(const Grid& grid, const Region& rg) {
    return CellRange{cell_of(rg.x0, grid.inv_cell, grid.base_x, grid.cols),
                     cell_of(rg.y0, grid.inv_cell, grid.base_y, grid.rows),
                     cell_of(rg.x1, grid.inv_cell, grid.base_x, grid.cols),
                     cell_of(rg.y1, grid.inv_cell, grid.base_y, grid.rows)};
}

// The cell size and the area the cells cover, from a sample of the boxes:
// cells about the size of most regions, so that a box covers up to four;
// the area from the 1st to the 99th percentile of the region edges, so that
// a few far-away boxes do not stretch it; at most about two cells per box.

double percentile(double* v, int32_t n, int32_t per_mille) {
    double* at = v + std::min<int64_t>(n - 1, static_cast<int64_t>(n) * per_mille / 1000);
    std::nth_element(v, at, v + n);
    return *at;
}

void choose_cells(Grid& grid, int32_t nb, bool circles) {
    const int32_t stride = std::max(1, nb / CELL_SAMPLES);
    int32_t sizes = 0, edges = 0;
    for (int32_t j = 0; j < nb && sizes < CELL_SAMPLES; j += stride) {
        if (ps.box_slot[j] != SLOT_CELLS) continue;
        const Region rg = region_of(j, circles);
        if (!(std::isfinite(rg.x0) && std::isfinite(rg.x1) && std::isfinite(rg.y0) && std::isfinite(rg.y1)))
            continue;
        const double size = std::max(rg.x1 - rg.x0, rg.y1 - rg.y0);
        if (!std::isfinite(size)) continue;
        ps.sample_size[sizes++] = size;
        ps.sample_lo[0][edges] = rg.x0;
        ps.sample_lo[1][edges] = rg.y0;
        ps.sample_hi[0][edges] = rg.x1;
        ps.sample_hi[1][edges++] = rg.y1;
    }
    double lo[2] = {0.0, 0.0}, hi[2] = {0.0, 0.0};
    double cell = 1.0;
    if (sizes > 0) {
        for (int a = 0; a < 2; ++a) {
            lo[a] = percentile(ps.sample_lo[a], edges, 10);
            hi[a] = std::max(lo[a], percentile(ps.sample_hi[a], edges, 990));
        }
        cell = percentile(ps.sample_size, sizes, 750);
    }
    const double cap = std::clamp(2.0 * nb, 64.0, static_cast<double>(MAX_CELLS));
    // Cells far smaller than the area would outnumber the cap: widen them.
    cell = std::max(cell, std::max(hi[0] - lo[0], hi[1] - lo[1]) / cap);
    if (!(cell > 1e-30)) cell = 1e-30;
    for (int tries = 0;; ++tries) {
        const double inv = 1.0 / cell;
        double cols = std::floor(hi[0] * inv) - std::floor(lo[0] * inv) + 1.0;
        double rows = std::floor(hi[1] * inv) - std::floor(lo[1] * inv) + 1.0;
        // Past any reasonable widening one cell holds everything, which is
        // slow but still exact.
        if (tries == 256) cols = rows = 1.0;
        if (cols * rows <= cap) {
            grid.inv_cell = inv;
            grid.base_x = std::floor(lo[0] * inv);
            grid.base_y = std::floor(lo[1] * inv);
            grid.cols = static_cast<int32_t>(cols);
            grid.rows = static_cast<int32_t>(rows);
            return;
        }
        cell *= std::max(1.05, std::sqrt(cols * rows / cap));
    }
}

// Builds the grid from the boxes' records. Boxes before `boxes_done`, and
// those stamped done, are already integrated: their record holds the new
// position, which is all later tests see of them. For the others the
// integration is computed here and kept, so that their own turn stores
// exactly the position the grid assumed.
void grid_build(Grid& grid, int32_t boxes_done, uint32_t done_stamp, float dt) {
    const int32_t nb = ps.phys_box_count;
    const bool circles = ps.phys_circle_count > 0;
    for (int32_t j = 0; j < nb; ++j) {
        if (j + PREFETCH_AHEAD < nb) anim_prefetch_shape(ps.phys_boxes[j + PREFETCH_AHEAD]);
        Shape* o = ps.phys_boxes[j];
        BoxGeo& g = ps.box_geo[j];
        ps.box_slot[j] = SLOT_NONE;
        g.w = ld(o->width);
        g.h = ld(o->height);
        g.bits = (ld(o->flags) & SHAPE_COLLIDE) != 0 ? GEO_COLLIDE : 0u;
        if (ps.pass_exact) ps.box_shape[j] = BoxShape{ld(o->collision_shape), ld(o->rot[2])};
        // Without circles only the boxes' own tests look, and they look at
        // colliding boxes only.
        if (!circles && g.bits == 0) continue;
        const bool done = j < boxes_done || ps.phys_done[ps.phys_box_shape[j]] == done_stamp;
        if (done) {
            g.bits |= GEO_DONE;
            g.ox0 = g.ox1 = ld(o->pos[0]);
            g.oy0 = g.oy1 = ld(o->pos[1]);
        } else {
            Motion& m = ps.box_motion[j];
            motion_of(o, dt, m);
            g.bits |= GEO_MOTION;
            g.ox0 = m.from[0];
            g.oy0 = m.from[1];
            g.ox1 = m.pos[0];
            g.oy1 = m.pos[1];
        }
        g.r = box_reach(g.w, g.h);
        if ((circles || (ps.pass_exact && ps.box_shape[j].shape == COLLISION_ROTATED)) && g.r > CIRCLE_REACH_LIMIT) {
            ps.box_slot[j] = SLOT_BIG;
            continue;
        }
        const Region rg = region_of(j, circles);
        if (rg.x0 <= rg.x1) ps.box_slot[j] = SLOT_CELLS;
    }

    choose_cells(grid, nb, circles);
    const uint32_t cells = static_cast<uint32_t>(grid.cols) * static_cast<uint32_t>(grid.rows);
    std::memset(ps.cell_start, 0, sizeof(uint32_t) * (cells + 1u));

    // Count the entries per bucket; the boxes too large for the cells join
    // the list every query takes, kept in box order.
    int64_t entries = 0;
    grid.big_count = 0;
    for (int32_t j = 0; j < nb; ++j) {
        if (ps.box_slot[j] == SLOT_CELLS) {
            const CellRange c = cells_of(grid, region_of(j, circles));
            ps.box_cells[j] = c;
            const int64_t n = c.count();
            if (n <= MAX_BOX_CELLS && entries + n <= MAX_ENTRIES) {
                entries += n;
                for (int32_t iy = c.y0; iy <= c.y1; ++iy)
                    for (int32_t ix = c.x0; ix <= c.x1; ++ix) ++ps.cell_start[iy * grid.cols + ix];
                continue;
            }
            ps.box_slot[j] = SLOT_BIG;
        }
        if (ps.box_slot[j] == SLOT_BIG) ps.big_items[grid.big_count++] = j;
    }
    uint32_t sum = 0;
    for (uint32_t b = 0; b < cells; ++b) {
        sum += ps.cell_start[b];
        ps.cell_start[b] = sum;
    }
    ps.cell_start[cells] = sum;
    // Filled backwards, each cell ends up in ascending box order and its end
    // counter becomes its start.
    for (int32_t j = nb - 1; j >= 0; --j) {
        if (ps.box_slot[j] != SLOT_CELLS) continue;
        const CellRange& c = ps.box_cells[j];
        for (int32_t iy = c.y0; iy <= c.y1; ++iy)
            for (int32_t ix = c.x0; ix <= c.x1; ++ix)
                ps.cell_items[--ps.cell_start[iy * grid.cols + ix]] = j;
    }
    grid.built = true;
}

// Runs hit(j) on every box whose region may overlap the query (null: on
// every box) and reports the ps.contacts it finds in box order. The tests of one
// mover are independent of each other (the marks they set are looked at only
// by later movers), so only the ps.contacts need ordering. A query that would
// see more entries than there are boxes scans them all instead.
template <class Hit>
void grid_query(const Grid& grid, const Region* query, Shape* s, Hit hit) {
    CellRange c{0, 0, -1, -1};
    bool scan = query == nullptr;
    if (!scan) {
        c = cells_of(grid, *query);
        scan = c.y1 - c.y0 >= MAX_QUERY_ROWS;
    }
    if (!scan) {
        int64_t seen_entries = grid.big_count;
        for (int32_t iy = c.y0; iy <= c.y1; ++iy)
            seen_entries += ps.cell_start[iy * grid.cols + c.x1 + 1] - ps.cell_start[iy * grid.cols + c.x0];
        scan = seen_entries > ps.phys_box_count;
    }
    if (scan) {
        for (int32_t j = 0; j < ps.phys_box_count; ++j)
            if (hit(j)) collision_resolve(s, ps.phys_boxes[j]);
        return;
    }
    int32_t found = 0;
    for (int32_t iy = c.y0; iy <= c.y1; ++iy) {
        const uint32_t end = ps.cell_start[iy * grid.cols + c.x1 + 1];
        for (uint32_t e = ps.cell_start[iy * grid.cols + c.x0]; e < end; ++e) {
            const int32_t j = ps.cell_items[e];
            if (hit(j)) ps.contacts[found++] = j;
        }
    }
    for (int32_t i = 0; i < grid.big_count; ++i)
        if (hit(ps.big_items[i])) ps.contacts[found++] = ps.big_items[i];
    if (found == 0) return;
    if (found <= 32) {
        for (int32_t i = 1; i < found; ++i) {
            const int32_t v = ps.contacts[i];
            int32_t k = i;
            for (; k > 0 && ps.contacts[k - 1] > v; --k) ps.contacts[k] = ps.contacts[k - 1];
            ps.contacts[k] = v;
        }
    } else {
        std::sort(ps.contacts, ps.contacts + found);
    }
    // A box listed in several cells of the query is found once per cell.
    for (int32_t i = 0; i < found; ++i)
        if (i == 0 || ps.contacts[i] != ps.contacts[i - 1]) collision_resolve(s, ps.phys_boxes[ps.contacts[i]]);
}

// The box test of collide_box on the grid's copies: box `self` at its
// candidate position np against the colliding boxes, those before
// `boxes_done` at their new position.
void grid_box_test(const Grid& grid, Shape* s, int32_t self, const float np[3], int32_t boxes_done) {
    const float w = ps.box_geo[self].w;
    const float h = ps.box_geo[self].h;
    const float x0 = np[0];
    const float y0 = np[1];
    const float x1 = x0 + w;
    const float y1 = y0 + h;
    Region query;
    if (!box_extent(x0, y0, w, h, query)) return;
    const uint32_t own = ps.pass_exact ? ps.box_shape[self].shape : COLLISION_BOX;
    const Region* area = &query;
    if (own == COLLISION_ROTATED) {
        const double d = 2.0 * static_cast<double>(ps.box_geo[self].r) * REACH_SLACK;
        if (d > CIRCLE_REACH_LIMIT) {
            area = nullptr;
        } else {
            region_add(query, x0 - d, y0 - d, x0 + d, y0 + d);
        }
    }
    if (ps.pass_exact) widen_for_exact(query);
    grid_query(grid, area, s, [&](int32_t j) {
        const BoxGeo& g = ps.box_geo[j];
        if (j == self || (g.bits & GEO_COLLIDE) == 0) return false;
        const float ox = j < boxes_done ? g.ox1 : g.ox0;
        const float oy = j < boxes_done ? g.oy1 : g.oy0;
        if (ps.pass_exact && (own | ps.box_shape[j].shape) != COLLISION_BOX)
            return exact_meets(s, x0, y0, ps.box_shape[j].shape, ox, oy, g.w, g.h, ps.box_shape[j].rot);
        return box_touches(x0, y0, x1, y1, ox, oy, [&g] { return g.w; }, [&g] { return g.h; });
    });
}

// The test of collide_circle on the grid's copies.
void grid_circle_test(const Grid& grid, Shape* s, int32_t boxes_done) {
    const float cx = ld(s->pos[0]);
    const float cy = ld(s->pos[1]);
    const float r = ld(s->width);
    if (std::isnan(cx) || std::isnan(cy) || std::isnan(r)) return;
    Region query;
    const Region* area = nullptr;
    const double m = std::fabs(static_cast<double>(r));
    const uint32_t own = ps.pass_exact ? ld(s->collision_shape) : COLLISION_BOX;
    if (m <= CIRCLE_REACH_LIMIT) {
        const double reach = m * REACH_SLACK + REACH_FLOOR;
        query = Region{cx - reach, cy - reach, cx + reach, cy + reach};
        if (ps.pass_exact) widen_for_exact(query);
        area = &query;
    }
    grid_query(grid, area, s, [&](int32_t j) {
        const BoxGeo& g = ps.box_geo[j];
        const float ox = j < boxes_done ? g.ox1 : g.ox0;
        const float oy = j < boxes_done ? g.oy1 : g.oy0;
        if (ps.pass_exact && (own | ps.box_shape[j].shape) != COLLISION_BOX)
            return exact_meets(s, cx, cy, ps.box_shape[j].shape, ox, oy, g.w, g.h, ps.box_shape[j].rot);
        return circle_reaches(cx, cy, r, ox, oy, g.w, g.h, g.r);
    });
}

// Whether this pass's test goes through the grid; builds it when first due.
bool use_grid(Grid& grid, int32_t boxes_done, uint32_t done_stamp, float dt) {
    if (grid.built) return true;
    if (ps.phys_mode == PHYS_BROAD_ALL_PAIRS) return false;
    if (ps.phys_mode == PHYS_BROAD_AUTO &&
        (ps.phys_box_count < GRID_MIN_BOXES || grid.plain_tests++ < PLAIN_TESTS_FIRST))
        return false;
    grid_build(grid, boxes_done, done_stamp, dt);
    return true;
}

// The integration pass over the shapes not yet integrated in this tick, in
// order, with their collision tests.
void integrate_pass(float dt, uint32_t done_stamp) {
    ps.pass_exact = geom_collision_shapes_used();
    Grid grid{};
    int32_t boxes_done = 0;
    for (int32_t k = 0; k < ps.phys_shape_count; ++k) {
        if (k + PREFETCH_AHEAD < ps.phys_shape_count && ps.phys_done[k + PREFETCH_AHEAD] != done_stamp)
            anim_prefetch_shape(ps.phys_shapes[k + PREFETCH_AHEAD]);
        const uint8_t role = ps.phys_role[k];
        if (ps.phys_done[k] == done_stamp) {
            boxes_done += role == ROLE_BOX;
            continue;
        }
        Shape* s = ps.phys_shapes[k];
        Motion own;
        const Motion* m = &own;
        if (role == ROLE_BOX && grid.built && (ps.box_geo[boxes_done].bits & GEO_MOTION) != 0) {
            m = &ps.box_motion[boxes_done];
        } else {
            motion_of(s, dt, own);
        }
        if (m->tested) {
            if (role == ROLE_BOX) {
                // Most boxes take no part in collisions: look at the flags
                // before setting up the test.
                const uint32_t flags = ld(s->flags);
                if ((flags & SHAPE_COLLIDE) != 0 && (flags & SHAPE_COLLIDED) == 0) {
                    if (use_grid(grid, boxes_done, done_stamp, dt)) {
                        grid_box_test(grid, s, boxes_done, m->np, boxes_done);
                    } else {
                        collide_box(s, m->np);
                    }
                }
            } else if (role == ROLE_CIRCLE) {
                if (use_grid(grid, boxes_done, done_stamp, dt)) {
                    grid_circle_test(grid, s, boxes_done);
                } else {
                    collide_circle(s);
                }
            }
        }
        store_motion(s, *m);
        boxes_done += role == ROLE_BOX;
    }
}
}  // namespace

// ---- Contacts ------------------------------------------------------------
//
// With contact events on, a contact found by a test posts EVENT_CONTACT_BEGIN
// the first time and nothing while the pair stays in contact. A pair whose
// test did not run or did not find it in a tick (a mover too slow to be
// tested, a box test skipped by its mark) lasts while the two still overlap
// as that test sees them and both are shown; otherwise, or once either is
// removed, it ends with EVENT_CONTACT_END. A tracked pair holds an event
// reference on both records, so neither is freed while it is tracked.
namespace {
uint32_t pair_slot(const Shape* a, const Shape* b) {
    const uint64_t x = reinterpret_cast<uintptr_t>(a) >> 4, y = reinterpret_cast<uintptr_t>(b) >> 4;
    const uint64_t key = (std::min(x, y) * 0x9E3779B97F4A7C15ull) ^ std::max(x, y);
    return static_cast<uint32_t>((key * 0xC2B2AE3D27D4EB4Full) >> 32) & (CONTACT_SLOTS - 1u);
}

bool same_pair(const ContactPair& p, const Shape* a, const Shape* b) {
    return (p.a == a && p.b == b) || (p.a == b && p.b == a);
}

int32_t contact_find(const Shape* a, const Shape* b) {
    for (uint32_t h = pair_slot(a, b);; h = (h + 1u) & (CONTACT_SLOTS - 1u)) {
        const int32_t slot = ps.contact_slot[h];
        if (slot == 0) return -1;
        if (same_pair(ps.contact_pairs[slot - 1], a, b)) return slot - 1;
    }
}

void contact_index(int32_t i) {
    uint32_t h = pair_slot(ps.contact_pairs[i].a, ps.contact_pairs[i].b);
    while (ps.contact_slot[h] != 0) h = (h + 1u) & (CONTACT_SLOTS - 1u);
    ps.contact_slot[h] = i + 1;
}

bool shown(const Shape* s) { return (ld(s->flags) & (SHAPE_HIDDEN | SHAPE_RELEASED)) == 0; }

// Whether the pair's own test would still find it at the current positions.
bool still_touching(const ContactPair& p) {
    const Shape* a = p.a;
    const Shape* b = p.b;
    if (!shown(a) || !shown(b)) return false;
    const float ax = ld(a->pos[0]), ay = ld(a->pos[1]);
    const float bx = ld(b->pos[0]), by = ld(b->pos[1]);
    const float bw = ld(b->width), bh = ld(b->height);
    const uint32_t shapes = ps.pass_exact ? (ld(a->collision_shape) | ld(b->collision_shape)) : COLLISION_BOX;
    if (a->kind != SHAPE_KIND_CIRCLE &&
        ((ld(a->flags) & SHAPE_COLLIDE) == 0 || (ld(b->flags) & SHAPE_COLLIDE) == 0))
        return false;
    if (shapes != COLLISION_BOX)
        return exact_meets(a, ax, ay, ld(b->collision_shape), bx, by, bw, bh, ld(b->rot[2]));
    if (a->kind == SHAPE_KIND_CIRCLE) return circle_reaches(ax, ay, ld(a->width), bx, by, bw, bh, box_reach(bw, bh));
    return box_touches(ax, ay, ax + ld(a->width), ay + ld(a->height), bx, by, [bw] { return bw; }, [bh] { return bh; });
}

void contacts_drop_all() {
    for (int32_t i = 0; i < ps.contact_count; ++i) {
        shape_event_unref(ps.contact_pairs[i].a);
        shape_event_unref(ps.contact_pairs[i].b);
    }
    ps.contact_count = 0;
    std::memset(ps.contact_slot, 0, sizeof ps.contact_slot);
}

void contacts_tick_begin() {
    const bool on = ld(ps.contact_events_on) != 0;
    ps.contacts_this_tick = on;
    if (!on) {
        if (ps.contact_count > 0) contacts_drop_all();
        return;
    }
    if (++ps.contact_stamp == 0) {
        for (int32_t i = 0; i < ps.contact_count; ++i) ps.contact_pairs[i].seen = 0;
        ps.contact_stamp = 1;
    }
}

// A contact of this tick's tests.
void contact_found(Shape* s, Shape* o) {
    // Hidden and removed shapes are in no contact: one in progress ends at
    // the end of the tick.
    if (!shown(s) || !shown(o)) return;
    const int32_t i = contact_find(s, o);
    if (i >= 0) {
        ps.contact_pairs[i].seen = ps.contact_stamp;
        return;
    }
    // A full table loses the report, as an empty event pool does.
    if (ps.contact_count == CONTACT_CAPACITY) return;
    shape_event_ref(s);
    shape_event_ref(o);
    ps.contact_pairs[ps.contact_count] = ContactPair{s, o, ps.contact_stamp};
    contact_index(ps.contact_count++);
    event_post_shapes(EVENT_CONTACT_BEGIN, s, o);
}

void contacts_tick_end() {
    if (!ps.contacts_this_tick || ps.contact_count == 0) return;
    ps.pass_exact = geom_collision_shapes_used();
    int32_t kept = 0;
    for (int32_t i = 0; i < ps.contact_count; ++i) {
        const ContactPair p = ps.contact_pairs[i];
        if (p.seen == ps.contact_stamp || still_touching(p)) {
            ps.contact_pairs[kept++] = p;
            continue;
        }
        event_post_shapes(EVENT_CONTACT_END, p.a, p.b);
        shape_event_unref(p.a);
        shape_event_unref(p.b);
    }
    if (kept == ps.contact_count) return;
    ps.contact_count = kept;
    std::memset(ps.contact_slot, 0, sizeof ps.contact_slot);
    for (int32_t i = 0; i < ps.contact_count; ++i) contact_index(i);
}
}  // namespace

void phys_set_contact_events(bool on) { st(ps.contact_events_on, on ? 1u : 0u); }

bool phys_contact_events() { return ld(ps.contact_events_on) != 0; }

int32_t phys_contact_count() { return ps.contact_count; }

void phys_set_broad_phase(PhysBroadPhase mode) { ps.phys_mode = mode; }

PhysBroadPhase phys_broad_phase() { return ps.phys_mode; }

void phys_clear_collided() {
    if (refresh_shapes(true)) {
        // The rebuild cleared them all.
    } else if (ps.phys_marked_generation == ps.phys_generation) {
        // The same shapes as when the marks were set: only the pass's own
        // ps.contacts carry a mark (nothing else sets it), and every one of
        // those shapes is still animated, so still allocated.
        for (int32_t i = 0; i < ps.phys_marked_count; ++i) bits_clear(ps.phys_marked[i]->flags, SHAPE_COLLIDED);
    } else {
        for (int32_t i = 0; i < ps.phys_shape_count; ++i) {
            Shape* s = ps.phys_shapes[i];
            if (bits_test(s->flags, SHAPE_COLLIDED)) bits_clear(s->flags, SHAPE_COLLIDED);
        }
    }
    ps.phys_marked_count = 0;
    ps.phys_marked_generation = ps.phys_generation;
}

void phys_integrate(float dt) {
    refresh_shapes(false);
    contacts_tick_begin();
    integrate_pass(dt, next_done_stamp());
    contacts_tick_end();
    // The pass is done with the targets of the animations that ended.
    anim_release_targets();
}

void phys_step_and_integrate(float dt) {
    refresh_shapes(false);
    contacts_tick_begin();
    const uint32_t stamp = next_done_stamp();
    // Without circles a box that does not collide is no obstacle and is not
    // tested; a shape that is neither box nor circle never is. Such a shape
    // depends on no other, and no other on it, so its integration may run as
    // soon as its last step is done. Only movers, obstacles and circles wait
    // for the ordered pass.
    const bool boxes_alone = ps.phys_circle_count == 0;
    int32_t integrated = 0;
    for (int32_t i = 0; i < anim_snap_count; ++i) {
        if (i + PREFETCH_AHEAD < anim_snap_count) {
            const AnimSnapEntry& next = anim_snap[i + PREFETCH_AHEAD];
            if (next.cached_type == 0) {
                const char* record = reinterpret_cast<const char*>(next.anim);
                __builtin_prefetch(record, 1);
                __builtin_prefetch(record + sizeof(Animation) - 1, 1);
            }
            if (next.target != nullptr) anim_prefetch_shape(next.target);
        }
        // An endless step that changes nothing in its record runs from the
        // entry's copy of its parameters.
        const AnimSnapEntry& e = anim_snap[i];
        if (e.cached_type == 0 || !anim_actions::step_cached(e, dt)) anim_step(e.anim, dt);
        const int32_t k = ps.phys_entry_shape[i];
        if (k < 0) continue;
        const uint8_t role = ps.phys_role[k];
        if (role == ROLE_CIRCLE) continue;
        Shape* s = ps.phys_shapes[k];
        if (role == ROLE_BOX && (!boxes_alone || (ld(s->flags) & SHAPE_COLLIDE) != 0)) continue;
        Motion m;
        motion_of(s, dt, m);
        store_motion(s, m);
        ps.phys_done[k] = stamp;
        ++integrated;
    }
    if (integrated < ps.phys_shape_count) integrate_pass(dt, stamp);
    contacts_tick_end();
    anim_release_targets();
}

void collide_box(Shape* s, const float np[3]) {
    const uint32_t flags = ld(s->flags);
    if ((flags & SHAPE_COLLIDE) == 0 || (flags & SHAPE_COLLIDED) != 0) return;
    const float x0 = np[0];
    const float y0 = np[1];
    const float x1 = x0 + ld(s->width);
    const float y1 = y0 + ld(s->height);
    const uint32_t own = ps.pass_exact ? ld(s->collision_shape) : COLLISION_BOX;
    for (int32_t i = 0; i < ps.phys_box_count; ++i) {
        Shape* o = ps.phys_boxes[i];
        if (o == s || !bits_test(o->flags, SHAPE_COLLIDE)) continue;
        const float ox = ld(o->pos[0]);
        const float oy = ld(o->pos[1]);
        if (ps.pass_exact) {
            const uint32_t other = ld(o->collision_shape);
            if ((own | other) != COLLISION_BOX) {
                if (exact_meets(s, x0, y0, other, ox, oy, ld(o->width), ld(o->height), ld(o->rot[2])))
                    collision_resolve(s, o);
                continue;
            }
        }
        if (box_touches(x0, y0, x1, y1, ox, oy, [o] { return ld(o->width); }, [o] { return ld(o->height); }))
            collision_resolve(s, o);
    }
}

void collide_circle(Shape* s) {
    const float cx = ld(s->pos[0]);
    const float cy = ld(s->pos[1]);
    const float r = ld(s->width);
    const uint32_t own = ps.pass_exact ? ld(s->collision_shape) : COLLISION_BOX;
    for (int32_t i = 0; i < ps.phys_box_count; ++i) {
        Shape* o = ps.phys_boxes[i];
        const float w = ld(o->width);
        const float h = ld(o->height);
        if (ps.pass_exact) {
            const uint32_t other = ld(o->collision_shape);
            if ((own | other) != COLLISION_BOX) {
                if (exact_meets(s, cx, cy, other, ld(o->pos[0]), ld(o->pos[1]), w, h, ld(o->rot[2])))
                    collision_resolve(s, o);
                continue;
            }
        }
        if (circle_reaches(cx, cy, r, ld(o->pos[0]), ld(o->pos[1]), w, h, box_reach(w, h))) collision_resolve(s, o);
    }
}

void collision_resolve(Shape* s, Shape* o) {
    // A mark is set at most once per shape between two clears, so the list
    // never holds more than the animated shapes.
    for (Shape* shape : {s, o}) {
        const uint32_t before = bits_set(shape->flags, SHAPE_COLLIDED);
        if ((before & SHAPE_COLLIDED) == 0 && ps.phys_marked_count < ANIM_POOL_SIZE)
            ps.phys_marked[ps.phys_marked_count++] = shape;
    }
    // Contacts separate nothing: velocity and force stay as they are. The
    // event holds both records alive until the script has read it; an empty
    // pool loses the report, the marks stay.
    if (ps.contacts_this_tick) {
        contact_found(s, o);
        return;
    }
    event_post_collision(s, o);
}
