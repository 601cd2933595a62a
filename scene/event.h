// Event pool and queues. Producers on the rendering thread, the consumer
// (read_event) on the script thread.
#pragma once
#include <cstdint>

#include "core/queue.h"

struct Shape;

enum : int32_t {
    EVENT_KEYBOARD = 1,
    EVENT_KEYBOARD_LETTER = 2,
    EVENT_MOUSE_BUTTON_UP = 3,
    EVENT_MOUSE_BUTTON_DOWN = 4,
    EVENT_MOUSE_ACTIVE = 5,
    EVENT_MOUSE_PASSIVE = 6,
    EVENT_ANIM_COMPLETE = 7,
    EVENT_COLLISION = 8,
    EVENT_APPLICATION = 9,
    EVENT_TIMER = 10,
    EVENT_KEY_RELEASE = 11,  // posted only when the script asked for releases
};

// Posted by the rendering thread only once the script turned them on.
// [EVENT_TEXT_INPUT, code point, 0, x, y]: a character typed.
// [EVENT_GAMEPAD_DOWN / _UP, pad index, button], [EVENT_GAMEPAD_ADDED /
// _REMOVED, pad index].
enum : int32_t {
    EVENT_TEXT_INPUT = 30,
    EVENT_GAMEPAD_DOWN = 31,
    EVENT_GAMEPAD_UP = 32,
    EVENT_GAMEPAD_ADDED = 33,
    EVENT_GAMEPAD_REMOVED = 34,
};

// Posted by the audio thread when a sound instance or the music track ends
// (only once the script turned sound events on): [EVENT_SOUND_END, id].
enum : int32_t { EVENT_SOUND_END = 20 };

enum : int32_t { KEY_LEFT = 1, KEY_RIGHT = 2, KEY_UP = 4, KEY_DOWN = 8 };

constexpr int32_t EVENT_POOL_SIZE = 1024;

union EventWord {
    int32_t i;
    Shape* shape;
};

struct Event {
    QueueItem link;
    int32_t type;
    EventWord p[4];
};

extern Queue event_free;
extern Queue event_pending;

// Creates both queues and fills the free queue once; later calls return 0
// and change nothing. Throws KvError (RuntimeError) should the free queue
// refuse a pool record.
int event_init();
bool events_ready();
// Both return null before event_init, so early producers post nothing.
Event* event_alloc();
int event_post(Event* event);
Event* event_next();
int event_release(Event* event);

// Takes an event out of circulation without delivering it: lowers the shape
// references of a collision event and returns the record to the pool. Either
// thread.
int event_discard(Event* event);

// Producer shortcuts: take a record, fill it and post it. Words a type does
// not use are written as 0. Return 0 when posted, nonzero when the event was
// lost (1: the pool was empty).
int event_post_values(int32_t type, int32_t p0, int32_t p1 = 0, int32_t p2 = 0, int32_t p3 = 0);
// A collision between a and b, in that order. Raises each record's
// event_refs so neither is freed while the event waits.
int event_post_collision(Shape* a, Shape* b);
