// Locked intrusive FIFO queue. Never allocates; each record carries its links.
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
    return kv_mutex_init(&pq->lock) == 0 ? 0 : 3;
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
