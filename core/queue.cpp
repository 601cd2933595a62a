// Locked intrusive FIFO queue. Never allocates; each record carries its links.
// Both threads.
#include "core/queue.h"

#include <cassert>

int q_init(Queue* pq, int32_t capacity) {
    assert(((void *)0) != pq);
    if (pq == nullptr) return 2;
    pq->head = nullptr;
    pq->tail = nullptr;
    pq->count = 0;
    pq->capacity = capacity;
    st(pq->changes, 0u);
    pq->untouched = nullptr;
    pq->untouched_count = 0;
    pq->record_size = 0;
    if (kv_mutex_init(&pq->lock) != 0) return 3;
    // The queues live as long as the process and are shared by the threads.
    kv_mutex_guard_fork(&pq->lock);
    return 0;
}

namespace {
// Puts the next untouched pool record at the head, where it is the oldest
// item: the pool hands out its records in order before any posted one.
void link_untouched(Queue* pq) {
    if (pq->untouched_count == 0) return;
    auto* item = reinterpret_cast<QueueItem*>(pq->untouched);
    pq->untouched += pq->record_size;
    pq->untouched_count--;
    item->prev = nullptr;
    item->next = pq->head;
    if (pq->head != nullptr) {
        pq->head->prev = item;
    } else {
        pq->tail = item;
    }
    pq->head = item;
}
}  // namespace

int q_init_pool(Queue* pq, void* records, int32_t count, uint32_t record_size) {
    int rc = q_init(pq, count);
    if (rc != 0) return rc;
    pq->untouched = static_cast<char*>(records);
    pq->untouched_count = count;
    pq->record_size = record_size;
    pq->count = count;
    link_untouched(pq);
    return 0;
}

void q_destroy(Queue* pq) { kv_mutex_destroy(&pq->lock); }

int q_post(Queue* pq, QueueItem* item) {
    kv_mutex_lock(&pq->lock);
    if (pq->count >= pq->capacity) {
        kv_mutex_unlock(&pq->lock);
        return 1;
    }
    item->next = nullptr;
    item->prev = pq->tail;
    if (pq->tail != nullptr) {
        pq->tail->next = item;
    } else {
        pq->head = item;
    }
    pq->tail = item;
    pq->count++;
    st(pq->changes, pq->changes + 1u);
    kv_mutex_unlock(&pq->lock);
    return 0;
}

QueueItem* q_get(Queue* pq) {
    kv_mutex_lock(&pq->lock);
    QueueItem* item = pq->head;
    if (item == nullptr) {
        kv_mutex_unlock(&pq->lock);
        return nullptr;
    }
    pq->head = item->next;
    if (pq->head != nullptr) {
        pq->head->prev = nullptr;
    } else {
        pq->tail = nullptr;
    }
    pq->count--;
    link_untouched(pq);
    st(pq->changes, pq->changes + 1u);
    kv_mutex_unlock(&pq->lock);
    item->next = nullptr;
    item->prev = nullptr;
    return item;
}

uint32_t q_remove(Queue* pq, QueueItem* item) {
    kv_mutex_lock(&pq->lock);
    if (item->prev != nullptr) item->prev->next = item->next;
    if (item->next != nullptr) item->next->prev = item->prev;
    if (pq->head == item) pq->head = item->next;
    if (pq->tail == item) pq->tail = item->prev;
    pq->count--;
    uint32_t now = pq->changes + 1u;
    st(pq->changes, now);
    kv_mutex_unlock(&pq->lock);
    item->next = nullptr;
    item->prev = nullptr;
    return now;
}
