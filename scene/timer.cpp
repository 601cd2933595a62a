// Timers: a binary min-heap of at most 64 timers ordered by due time on a
// timer clock that only timer_tick advances. timer_add runs on the script
// thread, timer_tick on the rendering thread; one lock guards all of it and
// timer_tick posts its events while holding it (timer lock, then queue lock).
#include "scene/timer.h"

#include <climits>

#include "core/platform.h"
#include "scene/event.h"
#include "scene/test_hooks.h"

namespace {
KvMutex timer_lock = {PTHREAD_MUTEX_INITIALIZER};
Timer timer_records[TIMER_MAX];
// Positions 1..live hold the heap; the positions after it hold the free
// records (each record sits in exactly one position), null where a record
// has never been used.
Timer* heap[TIMER_MAX + 1];
int32_t live = 0;
// Summed in double: a float sum of millisecond steps runs fast after a few
// hours of live timers and stops moving after about nine. Due times stay
// floats and are compared with the clock narrowed to float, so a due time
// equal to the clock fires.
double timer_clock = 0.0;
// Unsigned so that the step past the largest id is defined; ids stay in
// 1..INT32_MAX.
uint32_t next_id = 1;

void sift_down(int32_t i) {
    while (2 * i <= live) {
        int32_t c = 2 * i;
        if (c + 1 <= live && heap[c]->due > heap[c + 1]->due) c = c + 1;
        if (!(heap[i]->due > heap[c]->due)) return;
        Timer* t = heap[i];
        heap[i] = heap[c];
        heap[c] = t;
        i = c;
    }
}

void sift_up(int32_t i) {
    Timer* t = heap[i];
    while (i > 1 && heap[i / 2]->due > t->due) {
        heap[i] = heap[i / 2];
        i /= 2;
    }
    heap[i] = t;
}
}  // namespace

// The timer lock is held across a fork, so a child never finds it taken.
void timer_init() { kv_mutex_guard_fork(&timer_lock); }

int32_t timer_add(float interval, int32_t repeat) {
    kv_mutex_lock(&timer_lock);
    if (live == TIMER_MAX) {
        kv_mutex_unlock(&timer_lock);
        return 0;
    }
    if (next_id == 0 || next_id > static_cast<uint32_t>(INT32_MAX)) next_id = 1;
    int32_t pos = live + 1;
    if (heap[pos] == nullptr) heap[pos] = &timer_records[pos - 1];
    Timer* t = heap[pos];
    t->id = static_cast<int32_t>(next_id);
    t->interval = interval;
    t->due = static_cast<float>(timer_clock + interval);
    t->repeat = repeat;
    live = pos;
    next_id++;
    sift_up(pos);
    int32_t id = t->id;
    kv_mutex_unlock(&timer_lock);
    return id;
}

bool timer_cancel(int32_t id) {
    kv_mutex_lock(&timer_lock);
    int32_t pos = 1;
    while (pos <= live && heap[pos]->id != id) ++pos;
    if (pos > live) {
        kv_mutex_unlock(&timer_lock);
        return false;
    }
    // The last live record fills the hole and finds its place; the cancelled
    // one becomes the first free record.
    Timer* cancelled = heap[pos];
    heap[pos] = heap[live];
    heap[live] = cancelled;
    live--;
    if (pos <= live) {
        sift_up(pos);
        sift_down(pos);
    }
    kv_mutex_unlock(&timer_lock);
    return true;
}

void timer_tick(float dt) {
    kv_mutex_lock(&timer_lock);
    if (live == 0) {
        kv_mutex_unlock(&timer_lock);
        return;
    }
    timer_clock += dt;
    const float now = static_cast<float>(timer_clock);
    for (int32_t fired = 0; fired < TIMER_FIRINGS_PER_TICK && live > 0; ++fired) {
        Timer* t = heap[1];
        if (t->due > now) break;
        // An empty pool loses the event; the firing counts all the same.
        event_post_values(EVENT_TIMER, t->id);
        if (t->repeat > 0) t->repeat--;
        if (t->repeat == 0) {
            // The ended record moves to the old last position, which is now
            // the first free one.
            heap[1] = heap[live];
            heap[live] = t;
            live--;
        } else {
            t->due = static_cast<float>(timer_clock + t->interval);
        }
        sift_down(1);
    }
    kv_mutex_unlock(&timer_lock);
}

int32_t timer_live_count() {
    kv_mutex_lock(&timer_lock);
    int32_t n = live;
    kv_mutex_unlock(&timer_lock);
    return n;
}

double timer_clock_now() {
    kv_mutex_lock(&timer_lock);
    double now = timer_clock;
    kv_mutex_unlock(&timer_lock);
    return now;
}

void timer_reset(uint32_t id, double clock) {
    kv_mutex_lock(&timer_lock);
    live = 0;
    timer_clock = clock;
    next_id = id;
    kv_mutex_unlock(&timer_lock);
}
