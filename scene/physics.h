// Force integration and collision tests over the animated shapes of a tick.
// Rendering thread only.
#pragma once
#include <cstdint>

#include "scene/shape.h"

void phys_clear_collided();
void phys_integrate(float dt);
void collide_box(Shape* s, const float np[3]);
void collide_circle(Shape* s);
void collision_resolve(Shape* s, Shape* o);

// The tick's animation phase: anim_step on every snapshot entry, oldest
// first, then phys_integrate. A shape that no collision test can involve is
// integrated right after its last step, while its record is still in cache;
// every value and every event comes out as with the two passes.
void phys_step_and_integrate(float dt);

// Contact events instead of one EVENT_COLLISION per contact and tick: set by
// the script thread, taking effect from the next tick. Turning them off
// forgets the contacts in progress without an end event.
void phys_set_contact_events(bool on);
bool phys_contact_events();
// Pairs in contact now (rendering thread, or a test between ticks).
int32_t phys_contact_count();

