// Event pool and its two queues: records circulate from event_free to a
// producer on the rendering thread, to event_pending, to read_event on the
// script thread and back. event_init runs on the script thread before the
// rendering thread exists; event_discard may run on either thread.
#include "scene/event.h"

#include <cstddef>

#include "core/atomic_word.h"
#include "scene/shape.h"

Queue event_free;
Queue event_pending;

namespace {
Event event_pool[EVENT_POOL_SIZE];
static_assert(offsetof(Event, link) == 0, "the pool's free list links records by their start");
int32_t events_initialised = 0;

QueueItem* as_item(Event* event) { return &event->link; }
Event* as_event(QueueItem* item) { return reinterpret_cast<Event*>(item); }
}  // namespace

int event_init() {
    if (events_ready()) return 0;
    int rc = q_init(&event_pending, EVENT_POOL_SIZE);
    if (rc != 0) return rc;
    rc = q_init_pool(&event_free, event_pool, EVENT_POOL_SIZE, sizeof(Event));
    if (rc != 0) return rc;
    st_release(events_initialised, 1);
    return 0;
}

bool events_ready() { return ld_acquire(events_initialised) != 0; }

Event* event_alloc() {
    if (!events_ready()) return nullptr;
    return as_event(q_get(&event_free));
}

int event_post(Event* event) {
    // The pending queue holds the whole pool, so a record from it always
    // finds room: a full queue shows as an empty pool instead, where the
    // producer loses the new event. A refused record goes back to the pool.
    int rc = q_post(&event_pending, as_item(event));
    if (rc != 0) event_discard(event);
    return rc;
}

Event* event_next() {
    if (!events_ready()) return nullptr;
    return as_event(q_get(&event_pending));
}

int event_release(Event* event) { return q_post(&event_free, as_item(event)); }

int event_discard(Event* event) {
    if (event_names_shapes(event->type)) {
        if (event->p[0].shape != nullptr) shape_event_unref(event->p[0].shape);
        if (event->p[1].shape != nullptr) shape_event_unref(event->p[1].shape);
    }
    return event_release(event);
}

int event_post_values(int32_t type, int32_t p0, int32_t p1, int32_t p2, int32_t p3) {
    Event* event = event_alloc();
    if (event == nullptr) return 1;
    event->type = type;
    event->p[0].i = p0;
    event->p[1].i = p1;
    event->p[2].i = p2;
    event->p[3].i = p3;
    return event_post(event);
}

int event_post_collision(Shape* a, Shape* b) { return event_post_shapes(EVENT_COLLISION, a, b); }

int event_post_shapes(int32_t type, Shape* a, Shape* b) {
    Event* event = event_alloc();
    if (event == nullptr) return 1;
    shape_event_ref(a);
    shape_event_ref(b);
    event->type = type;
    event->p[0].shape = a;
    event->p[1].shape = b;
    event->p[2].i = 0;
    event->p[3].i = 0;
    return event_post(event);
}
