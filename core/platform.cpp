// Platform layer: POSIX threads, CLOCK_MONOTONIC and nanosleep.
#include "core/platform.h"

#include <ctime>

#include "core/atomic_word.h"

namespace {
constexpr int FORK_LOCKS_MAX = 32;
KvMutex* fork_locks[FORK_LOCKS_MAX];
int fork_lock_count = 0;
}  // namespace

void kv_mutex_guard_fork(KvMutex* m) {
    int n = ld(fork_lock_count);
    for (int i = 0; i < n; ++i)
        if (fork_locks[i] == m) return;
    if (n == FORK_LOCKS_MAX) return;
    fork_locks[n] = m;
    st_release(fork_lock_count, n + 1);
}

void kv_fork_prepare() {
    int n = ld_acquire(fork_lock_count);
    for (int i = 0; i < n; ++i) pthread_mutex_lock(&fork_locks[i]->handle);
}

void kv_fork_release() {
    int n = ld_acquire(fork_lock_count);
    for (int i = n - 1; i >= 0; --i) pthread_mutex_unlock(&fork_locks[i]->handle);
}

int kv_mutex_init(KvMutex* m) {
    int rc = pthread_mutex_init(&m->handle, nullptr);
    if (rc == 0) kv_mutex_guard_fork(m);
    return rc;
}
void kv_mutex_lock(KvMutex* m) { pthread_mutex_lock(&m->handle); }
void kv_mutex_unlock(KvMutex* m) { pthread_mutex_unlock(&m->handle); }
void kv_mutex_destroy(KvMutex* m) { pthread_mutex_destroy(&m->handle); }

int kv_thread_start(void* (*entry)(void*), void* arg) {
    pthread_t thread;
    int rc = pthread_create(&thread, nullptr, entry, arg);
    if (rc != 0) return rc;
    // Nobody joins the rendering thread: it lives until the process ends.
    pthread_detach(thread);
    return 0;
}

uint32_t kv_system_clock_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void kv_sleep_us(uint32_t us) {
    timespec ts{static_cast<time_t>(us / 1000000u), static_cast<long>(us % 1000000u) * 1000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void kv_sleep_ms(uint32_t ms) { kv_sleep_us(ms * 1000u); }
