// The locked intrusive FIFO queue: free list of every pool and hand-over
// channel between the script thread and the rendering thread. Both threads.
#pragma once
#include <cstdint>

#include "core/atomic_word.h"
#include "core/platform.h"

struct QueueItem {
    QueueItem* next;  // towards the newest
    QueueItem* prev;  // towards the oldest
};

struct Queue {
    KvMutex lock;
    QueueItem* head;
    QueueItem* tail;
    int32_t count;  // linked items and untouched pool records
    int32_t capacity;
    uint32_t changes;  // read without the lock by snapshot readers (atomic word)
    // Pool records not yet linked (q_init_pool): they come after the head and
    // before every item posted since, and are first written when handed out.
    char* untouched;
    int32_t untouched_count;
    uint32_t record_size;
};

int q_init(Queue* pq, int32_t capacity);
// The free list of a pool of `count` records of `record_size` bytes, each
// starting with its QueueItem, holding all of them in order. Only the first
// record is linked; each q_get links the next one, so a record's memory is
// first touched when the pool is about to hand it out. Such a free list is
// only posted to and taken from (a snapshot or q_remove would not see the
// untouched records).
int q_init_pool(Queue* pq, void* records, int32_t count, uint32_t record_size);
void q_destroy(Queue* pq);
int q_post(Queue* pq, QueueItem* item);
QueueItem* q_get(Queue* pq);
uint32_t q_remove(Queue* pq, QueueItem* item);

inline uint32_t q_changes(const Queue* pq) { return ld(pq->changes); }
inline int32_t q_count(Queue* pq) {
    kv_mutex_lock(&pq->lock);
    int32_t n = pq->count;
    kv_mutex_unlock(&pq->lock);
    return n;
}

// Snapshot protocol: when the queue changed since *saved, copy its items
// (oldest first) through visit(index, item) under the lock, bump the counter
// and remember it. Returns the number of entries copied, or -1 when the queue
// was unchanged and the caller's copy stays valid.
template <class Visit>
int32_t q_snapshot(Queue* pq, uint32_t* saved, Visit&& visit) {
    if (q_changes(pq) == *saved) return -1;
    int32_t n = 0;
    kv_mutex_lock(&pq->lock);
    for (QueueItem* it = pq->head; it != nullptr; it = it->next) visit(n++, it);
    uint32_t now = pq->changes + 1u;
    st(pq->changes, now);
    *saved = now;
    kv_mutex_unlock(&pq->lock);
    return n;
}
