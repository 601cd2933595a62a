// The few operating-system services the engine needs: locks, one thread,
// a wrapping millisecond clock and sleeps. Callable from either thread.
#pragma once
#include <cstdint>
#include <pthread.h>

struct KvMutex {
    pthread_mutex_t handle;
};

int kv_mutex_init(KvMutex* m);
void kv_mutex_lock(KvMutex* m);
void kv_mutex_unlock(KvMutex* m);
void kv_mutex_destroy(KvMutex* m);

// Locks a fork must not copy half-held: the engine's locks that live as long
// as the process register here (the queues' when they are made, statically
// initialised ones by their module). kv_fork_prepare takes them all
// (in registration order, outer locks first) in the forking thread, and
// kv_fork_release lets them go again in the parent and in the child, so a
// child finds every shared record consistent and every lock free.
void kv_mutex_guard_fork(KvMutex* m);
void kv_fork_prepare();
void kv_fork_release();

// Starts a detached thread with the default stack size; returns 0 on success.
int kv_thread_start(void* (*entry)(void*), void* arg);

// Milliseconds since system start, wrapping at 2^32.
uint32_t kv_system_clock_ms();

void kv_sleep_ms(uint32_t ms);
void kv_sleep_us(uint32_t us);
