// The band workers of compose_pool.h. The rendering thread hands out a frame
// and composes the first band; each worker waits for a frame, composes its
// band and reports back.
#include "compose/compose_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace {
constexpr uint32_t MAX_THREADS = 16;
// Smaller frames are composed by the caller alone: waking workers costs more.
constexpr uint32_t PARALLEL_QUADS = 32;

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
    uint32_t count;
};

Pool pool = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0, 0, {}, 0, nullptr, 0};

void band_rows(uint32_t band, uint32_t bands, uint32_t height, uint32_t& row0, uint32_t& row1) {
    row0 = static_cast<uint32_t>(uint64_t{height} * band / bands);
    row1 = static_cast<uint32_t>(uint64_t{height} * (band + 1) / bands);
}

void* worker(void* arg) {
    const auto band = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    uint64_t seen = 0;
    pthread_mutex_lock(&pool.lock);
    for (;;) {
        while (pool.generation == seen) pthread_cond_wait(&pool.work, &pool.lock);
        seen = pool.generation;
        ComposeTarget target = pool.target;
        uint32_t clear = pool.clear;
        const ComposeQuad* quads = pool.quads;
        uint32_t count = pool.count;
        uint32_t bands = pool.threads;
        pthread_mutex_unlock(&pool.lock);
        uint32_t row0 = 0, row1 = 0;
        band_rows(band, bands, target.height, row0, row1);
        compose_band(target, clear, quads, count, row0, row1);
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
    for (uint32_t band = 1; band < want; ++band) {
        pthread_t id;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        bool ok = pthread_create(&id, &attr, worker, reinterpret_cast<void*>(static_cast<uintptr_t>(band))) == 0;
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
    pthread_mutex_lock(&pool.lock);
    pool.target = target;
    pool.clear = clear;
    pool.quads = quads;
    pool.count = count;
    pool.pending = bands - 1;
    ++pool.generation;
    pthread_cond_broadcast(&pool.work);
    pthread_mutex_unlock(&pool.lock);
    uint32_t row0 = 0, row1 = 0;
    band_rows(0, bands, target.height, row0, row1);
    compose_band(target, clear, quads, count, row0, row1);
    pthread_mutex_lock(&pool.lock);
    while (pool.pending != 0) pthread_cond_wait(&pool.done, &pool.lock);
    pthread_mutex_unlock(&pool.lock);
    compose_end_frame();
}
