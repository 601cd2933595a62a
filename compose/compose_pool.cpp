// The band workers of compose_pool.h. The rendering thread hands out a frame
// cut into bands of about equal work, several per thread, each with the list
// of quads that reach it, and it and the workers take bands until none is
// left. Scenes crowd: bouncing sprites pile up on the floor, a HUD fills the
// top rows, and equal runs of rows would leave most threads waiting for the
// one with the crowd.
#include "compose/compose_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>

namespace {
constexpr uint32_t MAX_THREADS = 16;
constexpr uint32_t BANDS_PER_THREAD = 4;
constexpr uint32_t MAX_BANDS = MAX_THREADS * BANDS_PER_THREAD;
// Smaller frames are composed by the caller alone: waking workers costs more.
constexpr uint32_t PARALLEL_QUADS = 32;
// The work of a row, in pixels of a plain quad: its clear, and each quad's
// set-up on it beside the pixels it covers.
constexpr int64_t ROW_CLEAR_DIVISOR = 8;
constexpr int64_t QUAD_ROW_SETUP = 16;

// Grown on demand, never shrunk; the caller's alone.
struct Tally {
    int64_t* row_work;      // height + 1 entries
    uint16_t* row_band;     // height entries: the band each row is in
    uint32_t* quad_rows;    // 2 a quad: the rows it may reach, first and past the last
    uint32_t* band_quads;   // the bands' quad lists, one after another
    uint32_t work_rows, band_rows, quads, listed;
};

struct Pool {
    pthread_mutex_t lock;
    pthread_cond_t work;
    pthread_cond_t done;
    uint32_t threads;      // 0 until started
    uint64_t generation;   // bumped for each frame handed out
    uint32_t pending;      // workers still composing the current frame
    ComposeTarget target;
    uint32_t clear;
    const ComposeQuad* quads;
    uint32_t bands;
    // Band b is rows [band_row[b], band_row[b + 1]) and the quads
    // band_quads[band_first[b] .. band_first[b + 1]).
    uint32_t band_row[MAX_BANDS + 1];
    uint32_t band_first[MAX_BANDS + 1];
    const uint32_t* band_quads;
};

Pool pool = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0, 0, {}, 0, nullptr,
             0, {}, {}, nullptr};
Tally tally;
// The next band to take in the current frame.
std::atomic<uint32_t> next_band{0};

void take_bands(const ComposeTarget& target, uint32_t clear, const ComposeQuad* quads, uint32_t bands,
                const uint32_t* band_quads) {
    for (;;) {
        uint32_t band = next_band.fetch_add(1, std::memory_order_relaxed);
        if (band >= bands) return;
        const uint32_t first = pool.band_first[band];
        compose_band_of(target, clear, quads, band_quads + first, pool.band_first[band + 1] - first,
                        pool.band_row[band], pool.band_row[band + 1]);
    }
}

template <typename T>
bool hold(T*& block, uint32_t& have, uint64_t need) {
    if (need <= have) return true;
    if (need > 0xffffffffull) return false;
    auto* grown = static_cast<T*>(realloc(block, sizeof(T) * need));
    if (grown == nullptr) return false;
    block = grown;
    have = static_cast<uint32_t>(need);
    return true;
}

// Cuts the rows into bands of about equal work (each quad adds its width to
// the rows it spans) and lists each band's quads. Returns the number of
// bands, 0 when there is no memory for the tally.
uint32_t cut_bands(const ComposeTarget& target, const ComposeQuad* quads, uint32_t count, uint32_t threads) {
    const uint32_t height = target.height;
    const uint32_t bands = std::min(std::min(threads * BANDS_PER_THREAD, MAX_BANDS), height);
    if (bands < 2 || !hold(tally.row_work, tally.work_rows, uint64_t{height} + 1) ||
        !hold(tally.row_band, tally.band_rows, height) || !hold(tally.quad_rows, tally.quads, uint64_t{count} * 2))
        return 0;
    int64_t* work = tally.row_work;
    std::fill(work, work + height + 1, int64_t{0});
    const auto top = static_cast<float>(height);
    const auto right = static_cast<float>(target.width);
    for (uint32_t k = 0; k < count; ++k) {
        const ComposeQuad& q = quads[k];
        float lo = std::min(std::min(q.y[0], q.y[1]), std::min(q.y[2], q.y[3]));
        float hi = std::max(std::max(q.y[0], q.y[1]), std::max(q.y[2], q.y[3]));
        float left = std::max(0.0f, std::min(std::min(q.x[0], q.x[1]), std::min(q.x[2], q.x[3])));
        float rightmost = std::min(right, std::max(std::max(q.x[0], q.x[1]), std::max(q.x[2], q.x[3])));
        uint32_t* reach = tally.quad_rows + size_t{2} * k;
        // The rows a band's walk would not pass over (draw_quad's own test).
        if (!(lo <= top + 1.0f && hi >= -1.0f)) {
            reach[0] = reach[1] = 0;
            continue;
        }
        auto r0 = static_cast<uint32_t>(std::clamp(std::floor(lo - 1.0f), 0.0f, top - 1.0f));
        auto r1 = static_cast<uint32_t>(std::min(top, std::floor(hi + 1.0f) + 1.0f));
        reach[0] = r0;
        reach[1] = std::max(r0 + 1, r1);
        if (rightmost > left) {
            int64_t per_row = static_cast<int64_t>(rightmost - left) + QUAD_ROW_SETUP;
            work[r0] += per_row;
            work[std::min(height, reach[1])] -= per_row;
        }
    }
    // Running sums: the work of each row, then of all rows up to it.
    const int64_t clear_work = std::max<int64_t>(1, target.width / ROW_CLEAR_DIVISOR);
    int64_t per_row = 0, total = 0;
    for (uint32_t r = 0; r < height; ++r) {
        per_row += work[r];
        total += per_row + clear_work;
        work[r] = total;
    }
    pool.band_row[0] = 0;
    uint32_t row = 0;
    for (uint32_t b = 1; b < bands; ++b) {
        const int64_t goal = total / bands * b + total % bands * b / bands;
        while (row < height && work[row] < goal) ++row;
        pool.band_row[b] = std::max(pool.band_row[b - 1], row);
    }
    pool.band_row[bands] = height;
    for (uint32_t b = 0; b < bands; ++b)
        for (uint32_t r = pool.band_row[b]; r < pool.band_row[b + 1]; ++r) tally.row_band[r] = static_cast<uint16_t>(b);
    // Each band's quads in drawing order: counted, then placed.
    std::fill(pool.band_first, pool.band_first + bands + 1, 0u);
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t* reach = tally.quad_rows + size_t{2} * k;
        if (reach[1] == 0) continue;
        for (uint32_t b = tally.row_band[reach[0]], last = tally.row_band[reach[1] - 1]; b <= last; ++b)
            ++pool.band_first[b + 1];
    }
    for (uint32_t b = 0; b < bands; ++b) pool.band_first[b + 1] += pool.band_first[b];
    if (!hold(tally.band_quads, tally.listed, pool.band_first[bands])) return 0;
    uint32_t fill[MAX_BANDS];
    std::copy(pool.band_first, pool.band_first + bands, fill);
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t* reach = tally.quad_rows + size_t{2} * k;
        if (reach[1] == 0) continue;
        for (uint32_t b = tally.row_band[reach[0]], last = tally.row_band[reach[1] - 1]; b <= last; ++b)
            tally.band_quads[fill[b]++] = k;
    }
    pool.band_quads = tally.band_quads;
    return bands;
}

void* worker(void*) {
    uint64_t seen = 0;
    pthread_mutex_lock(&pool.lock);
    for (;;) {
        while (pool.generation == seen) pthread_cond_wait(&pool.work, &pool.lock);
        seen = pool.generation;
        ComposeTarget target = pool.target;
        uint32_t clear = pool.clear;
        const ComposeQuad* quads = pool.quads;
        uint32_t bands = pool.bands;
        const uint32_t* band_quads = pool.band_quads;
        pthread_mutex_unlock(&pool.lock);
        take_bands(target, clear, quads, bands, band_quads);
        pthread_mutex_lock(&pool.lock);
        if (--pool.pending == 0) pthread_cond_signal(&pool.done);
    }
    return nullptr;
}

uint32_t affinity_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int n = CPU_COUNT(&set);
    return n < 1 ? 1u : static_cast<uint32_t>(n);
}

// A forked child has none of the workers: it starts its own if it composes.
void forget_workers_in_child() {
    pthread_mutex_init(&pool.lock, nullptr);
    pthread_cond_init(&pool.work, nullptr);
    pthread_cond_init(&pool.done, nullptr);
    pool.threads = 0;
    pool.pending = 0;
}

void start_workers() {
    static bool fork_handler = false;
    if (!fork_handler) {
        fork_handler = pthread_atfork(nullptr, nullptr, forget_workers_in_child) == 0;
    }
    uint32_t want = std::min(affinity_cores(), MAX_THREADS);
    uint32_t started = 1;
    for (uint32_t k = 1; k < want; ++k) {
        pthread_t id;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        bool ok = pthread_create(&id, &attr, worker, nullptr) == 0;
        pthread_attr_destroy(&attr);
        if (!ok) break;
        ++started;
    }
    pthread_mutex_lock(&pool.lock);
    pool.threads = started;
    pthread_mutex_unlock(&pool.lock);
}
}  // namespace

uint32_t compose_threads() {
    if (pool.threads == 0) start_workers();
    return pool.threads;
}

void compose_frame(const ComposeTarget& target, uint32_t clear, const ComposeQuad* quads, uint32_t count) {
    // Workers start with the first frame that needs them.
    uint32_t bands = count < PARALLEL_QUADS ? 1 : compose_threads();
    if (bands <= 1) {
        compose_band(target, clear, quads, count, 0, target.height);
        compose_end_frame();
        return;
    }
    const uint32_t threads = bands;
    bands = cut_bands(target, quads, count, threads);
    if (bands == 0) {  // no memory for the tally: one pass over every row
        compose_band(target, clear, quads, count, 0, target.height);
        compose_end_frame();
        return;
    }
    next_band.store(0, std::memory_order_relaxed);
    pthread_mutex_lock(&pool.lock);
    pool.target = target;
    pool.clear = clear;
    pool.quads = quads;
    pool.bands = bands;
    pool.pending = threads - 1;
    ++pool.generation;
    pthread_cond_broadcast(&pool.work);
    pthread_mutex_unlock(&pool.lock);
    take_bands(target, clear, quads, bands, pool.band_quads);
    pthread_mutex_lock(&pool.lock);
    while (pool.pending != 0) pthread_cond_wait(&pool.done, &pool.lock);
    pthread_mutex_unlock(&pool.lock);
    compose_end_frame();
}
