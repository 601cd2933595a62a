// Platform layer: POSIX threads, CLOCK_MONOTONIC and nanosleep.
#include "core/platform.h"

#include <ctime>

namespace {
// The engine's long-lived locks, held across a fork. The registry has a lock
// of its own: locks register from any thread, and a fork takes the registry
// first so that no registration is half done in the child.
constexpr int FORK_LOCKS_MAX = 32;
KvMutex* fork_locks[FORK_LOCKS_MAX];
int fork_lock_count = 0;
KvMutex fork_registry = {PTHREAD_MUTEX_INITIALIZER};
}  // namespace

void kv_mutex_guard_fork(KvMutex* m) {
    kv_mutex_lock(&fork_registry);
    bool known = false;
    for (int i = 0; i < fork_lock_count; ++i) known = known || fork_locks[i] == m;
    if (!known && fork_lock_count < FORK_LOCKS_MAX) fork_locks[fork_lock_count++] = m;
    kv_mutex_unlock(&fork_registry);
}

void kv_fork_prepare() {
    kv_mutex_lock(&fork_registry);
    for (int i = 0; i < fork_lock_count; ++i) kv_mutex_lock(fork_locks[i]);
}

void kv_fork_release() {
    for (int i = fork_lock_count - 1; i >= 0; --i) kv_mutex_unlock(fork_locks[i]);
    kv_mutex_unlock(&fork_registry);
}

int kv_mutex_init(KvMutex* m) { return pthread_mutex_init(&m->handle, nullptr); }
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
