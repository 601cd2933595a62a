// The query snapshot: built on the rendering thread under the snapshot lock,
// read by the script thread under the same lock. A uniform grid over the
// entries' bounds finds the candidates; the exact tests of collision_geom
// decide. The all-pairs broad-phase switch (test_hooks.h) makes every query
// scan every entry, the reference the grid must agree with.
#include "scene/query.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/atomic_word.h"
#include "core/platform.h"
#include "core/queue.h"
#include "scene/collision_geom.h"
#include "scene/draw_order.h"
#include "scene/shape.h"
#include "scene/test_hooks.h"

namespace {
KvMutex snapshot_lock = {PTHREAD_MUTEX_INITIALIZER};

// Handshake words: the script raises `requested`, the renderer sets
// `answered` to it once the snapshot holds the round after the request. A
// snapshot serves until the epoch moves on (a frame is drawn, or a paused
// round passes) or the script reads an event.
uint32_t epochs = 0;
uint32_t stale = 0;  // script thread only
uint32_t requested = 0;
uint32_t answered = 0;
uint32_t snapshot_round = 0;
uint32_t built_any = 0;

struct Entry {
    Geom g;
    uint64_t serial;
    // Drawing order: entries are drawn in ascending key, so the topmost
    // answer comes first in descending key. Built by draw_key alone.
    uint64_t key;
};

constexpr int32_t CAP = SHAPE_LIST_CAPACITY;
Entry entries[CAP];
int32_t entry_count = 0;

// Serial -> entry, open addressing, at most half full.
constexpr uint32_t INDEX_SLOTS = 2u * CAP;
int32_t index_slot[INDEX_SLOTS];  // entry + 1; 0 empty
uint32_t index_mask = 0;

// The grid: cells row by row, each listing its entries; entries covering
// too many cells go to a list every query takes.
constexpr int32_t MAX_ENTRY_CELLS = 16;
constexpr int32_t MAX_GRID_ITEMS = 8 * CAP;
constexpr int32_t MAX_CELLS = 2 * CAP;
int32_t cell_items[MAX_GRID_ITEMS];
uint32_t cell_start[MAX_CELLS + 1];
int32_t big_items[CAP];
int32_t big_count = 0;
double cell_inv = 1.0, base_x = 0.0, base_y = 0.0;
int32_t cols = 1, rows = 1;

// Script side, under the lock: entries already taken by this query.
uint32_t visit[CAP];
uint32_t visit_stamp = 0;
int32_t found[CAP];

// Shapes are drawn in the order of the shape list, which is creation order.
// Any further drawing key (a layer drawn before another) belongs in the high
// bits here, above the list index: every query orders its answers by this key.
uint64_t draw_key(const Shape* s, int32_t list_index) { return draw_order_key(s, list_index); }

uint32_t hash_serial(uint64_t serial) {
    return static_cast<uint32_t>((serial * 0x9E3779B97F4A7C15ull) >> 32);
}

int32_t cell_of(double v, double base, int32_t n) {
    const double c = std::floor(v * cell_inv) - base;
    if (!(c > 0.0)) return 0;  // NaN never reaches here
    if (c >= static_cast<double>(n - 1)) return n - 1;
    return static_cast<int32_t>(c);
}

// The cells of g's bounds widened by twice its slack: an exact test finds
// two shapes overlapping only when those widened bounds overlap.
void cells_of(const Geom& g, int32_t& cx0, int32_t& cy0, int32_t& cx1, int32_t& cy1) {
    const double m = 2.0 * geom_slack(g);
    cx0 = cell_of(g.x0 - m, base_x, cols);
    cx1 = cell_of(g.x1 + m, base_x, cols);
    cy0 = cell_of(g.y0 - m, base_y, rows);
    cy1 = cell_of(g.y1 + m, base_y, rows);
}

void build_index() {
    uint32_t size = 1024;
    while (size < 2u * static_cast<uint32_t>(entry_count) && size < INDEX_SLOTS) size <<= 1;
    index_mask = size - 1u;
    std::memset(index_slot, 0, sizeof(int32_t) * size);
    for (int32_t i = 0; i < entry_count; ++i) {
        uint32_t h = hash_serial(entries[i].serial) & index_mask;
        while (index_slot[h] != 0) h = (h + 1u) & index_mask;
        index_slot[h] = i + 1;
    }
}

void build_grid() {
    big_count = 0;
    double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL, extent = 0.0;
    int32_t finite = 0;
    for (int32_t i = 0; i < entry_count; ++i) {
        const Geom& g = entries[i].g;
        if (!(std::isfinite(g.x0) && std::isfinite(g.x1) && std::isfinite(g.y0) && std::isfinite(g.y1))) continue;
        x0 = std::min(x0, g.x0);
        y0 = std::min(y0, g.y0);
        x1 = std::max(x1, g.x1);
        y1 = std::max(y1, g.y1);
        extent += std::max(g.x1 - g.x0, g.y1 - g.y0);
        ++finite;
    }
    if (finite == 0) {
        x0 = y0 = 0.0;
        x1 = y1 = 1.0;
    }
    // Cells about the size of the average shape, no more of them than about
    // two per entry.
    const double cap = std::clamp(2.0 * entry_count, 64.0, static_cast<double>(MAX_CELLS));
    double cell = finite > 0 ? extent / finite : 1.0;
    cell = std::max({cell, (x1 - x0) / cap, (y1 - y0) / cap, 1e-30});
    if (!std::isfinite(cell)) cell = 1e300;
    for (;;) {
        const double inv = 1.0 / cell;
        const double c = std::floor(x1 * inv) - std::floor(x0 * inv) + 1.0;
        const double r = std::floor(y1 * inv) - std::floor(y0 * inv) + 1.0;
        if ((c * r <= cap && c >= 1.0 && r >= 1.0) || !std::isfinite(inv) || inv == 0.0) {
            cell_inv = inv;
            base_x = std::floor(x0 * inv);
            base_y = std::floor(y0 * inv);
            cols = std::isfinite(c) && c >= 1.0 ? static_cast<int32_t>(c) : 1;
            rows = std::isfinite(r) && r >= 1.0 ? static_cast<int32_t>(r) : 1;
            if (static_cast<double>(cols) * rows > cap) cols = rows = 1;
            break;
        }
        cell *= std::max(1.05, std::sqrt(c * r / cap));
    }
    const int32_t cells = cols * rows;
    std::memset(cell_start, 0, sizeof(uint32_t) * (static_cast<size_t>(cells) + 1u));
    int64_t items = 0;
    for (int32_t i = 0; i < entry_count; ++i) {
        int32_t cx0, cy0, cx1, cy1;
        cells_of(entries[i].g, cx0, cy0, cx1, cy1);
        const int64_t n = (static_cast<int64_t>(cx1) - cx0 + 1) * (cy1 - cy0 + 1);
        if (n > MAX_ENTRY_CELLS || items + n > MAX_GRID_ITEMS) {
            big_items[big_count++] = i;
            continue;
        }
        items += n;
        for (int32_t y = cy0; y <= cy1; ++y)
            for (int32_t x = cx0; x <= cx1; ++x) ++cell_start[y * cols + x];
    }
    uint32_t sum = 0;
    for (int32_t b = 0; b < cells; ++b) {
        sum += cell_start[b];
        cell_start[b] = sum;
    }
    cell_start[cells] = sum;
    int32_t big_seen = big_count;
    for (int32_t i = entry_count - 1; i >= 0; --i) {
        if (big_seen > 0 && big_items[big_seen - 1] == i) {
            --big_seen;
            continue;
        }
        int32_t cx0, cy0, cx1, cy1;
        cells_of(entries[i].g, cx0, cy0, cx1, cy1);
        for (int32_t y = cy0; y <= cy1; ++y)
            for (int32_t x = cx0; x <= cx1; ++x) cell_items[--cell_start[y * cols + x]] = i;
    }
}

int32_t find_entry(uint64_t serial) {
    if (entry_count == 0) return -1;
    for (uint32_t h = hash_serial(serial) & index_mask;; h = (h + 1u) & index_mask) {
        const int32_t slot = index_slot[h];
        if (slot == 0) return -1;
        if (entries[slot - 1].serial == serial) return slot - 1;
    }
}

uint32_t next_visit_stamp() {
    if (++visit_stamp == 0) {
        std::memset(visit, 0, sizeof visit);
        visit_stamp = 1;
    }
    return visit_stamp;
}

// Every entry whose geometry meets `area` (its bounds first), except `skip`,
// topmost first.
template <class Meets>
int32_t collect(const Geom& area, int32_t skip, Meets meets, uint64_t* out, int32_t cap) {
    int32_t n = 0;
    const auto offer = [&](int32_t i) {
        if (i == skip) return;
        if (meets(entries[i].g)) found[n++] = i;
    };
    if (phys_broad_phase() == PHYS_BROAD_ALL_PAIRS || entry_count == 0) {
        for (int32_t i = 0; i < entry_count; ++i) offer(i);
    } else {
        const uint32_t stamp = next_visit_stamp();
        int32_t cx0, cy0, cx1, cy1;
        cells_of(area, cx0, cy0, cx1, cy1);
        for (int32_t y = cy0; y <= cy1; ++y) {
            const uint32_t end = cell_start[y * cols + cx1 + 1];
            for (uint32_t e = cell_start[y * cols + cx0]; e < end; ++e) {
                const int32_t i = cell_items[e];
                if (visit[i] == stamp) continue;
                visit[i] = stamp;
                offer(i);
            }
        }
        for (int32_t k = 0; k < big_count; ++k) offer(big_items[k]);
    }
    std::sort(found, found + n, [](int32_t a, int32_t b) { return entries[a].key > entries[b].key; });
    for (int32_t k = 0; k < n && k < cap; ++k) out[k] = entries[found[k]].serial;
    return n;
}
}  // namespace

void query_init() { kv_mutex_guard_fork(&snapshot_lock); }

namespace {
void offer_shape(const Shape* s, int32_t list_index) {
    if (entry_count == CAP || !geom_kind_has_area(s->kind)) return;
    if ((ld_acquire(s->flags) & (SHAPE_HIDDEN | SHAPE_RELEASED)) != 0) return;
    Entry& e = entries[entry_count];
    if (!geom_of(s, e.g)) return;
    e.serial = s->serial;
    e.key = draw_key(s, list_index);
    ++entry_count;
}

void finish_build() {
    build_index();
    build_grid();
    st(built_any, 1u);
}
}  // namespace

void query_build() {
    kv_mutex_lock(&snapshot_lock);
    entry_count = 0;
    int32_t list_index = 0;
    kv_mutex_lock(&shape_list.lock);
    for (QueueItem* it = shape_list.head; it != nullptr; it = it->next)
        offer_shape(reinterpret_cast<const Shape*>(it), list_index++);
    kv_mutex_unlock(&shape_list.lock);
    finish_build();
    kv_mutex_unlock(&snapshot_lock);
}

void query_build_from(const Shape* const* shapes, int32_t count) {
    kv_mutex_lock(&snapshot_lock);
    entry_count = 0;
    for (int32_t i = 0; i < count; ++i) offer_shape(shapes[i], i);
    finish_build();
    kv_mutex_unlock(&snapshot_lock);
}

void query_round(bool epoch_ends) {
    // A snapshot taken now serves until the next epoch ends.
    if (epoch_ends) st(epochs, ld(epochs) + 1u);
    const uint32_t want = ld_acquire(requested);
    if (want == ld(answered)) return;
    query_build();
    st(snapshot_round, ld(epochs));
    st_release(answered, want);
}

void query_invalidate() { stale = 1u; }

bool query_current() { return stale == 0u && ld(built_any) != 0 && ld(snapshot_round) == ld(epochs); }

uint32_t query_request() {
    stale = 0u;
    const uint32_t ticket = ld(requested) + 1u;
    st_release(requested, ticket);
    return ticket;
}

bool query_answered(uint32_t ticket) { return static_cast<int32_t>(ld_acquire(answered) - ticket) >= 0; }

int32_t query_at(double x, double y, uint64_t* out, int32_t cap) {
    if (std::isnan(x) || std::isnan(y)) return 0;
    kv_mutex_lock(&snapshot_lock);
    const Geom point = geom_rect(x, y, x, y);
    const int32_t n = collect(point, -1, [&](const Geom& g) { return geom_contains(g, x, y); }, out, cap);
    kv_mutex_unlock(&snapshot_lock);
    return n;
}

int32_t query_in(double x, double y, double w, double h, uint64_t* out, int32_t cap) {
    if (std::isnan(x) || std::isnan(y) || std::isnan(w) || std::isnan(h)) return 0;
    kv_mutex_lock(&snapshot_lock);
    const Geom area = geom_rect(x, y, x + w, y + h);
    const int32_t n = collect(area, -1, [&](const Geom& g) { return geom_overlap(area, g); }, out, cap);
    kv_mutex_unlock(&snapshot_lock);
    return n;
}

int32_t query_touching(uint64_t serial, uint64_t* out, int32_t cap) {
    kv_mutex_lock(&snapshot_lock);
    const int32_t self = find_entry(serial);
    int32_t n = -1;
    if (self >= 0) {
        const Geom area = entries[self].g;
        n = collect(area, self, [&](const Geom& g) { return geom_overlap(area, g); }, out, cap);
    }
    kv_mutex_unlock(&snapshot_lock);
    return n;
}

int32_t query_overlaps(uint64_t a, uint64_t b) {
    kv_mutex_lock(&snapshot_lock);
    const int32_t i = find_entry(a), j = find_entry(b);
    const int32_t r = i < 0 || j < 0 ? -1 : (i != j && geom_overlap(entries[i].g, entries[j].g) ? 1 : 0);
    kv_mutex_unlock(&snapshot_lock);
    return r;
}

int32_t query_count() {
    kv_mutex_lock(&snapshot_lock);
    const int32_t n = entry_count;
    kv_mutex_unlock(&snapshot_lock);
    return n;
}
