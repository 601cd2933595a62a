// The simulation half of the frame tick: timers, the animation snapshot, the
// steps and the physics. Rendering thread.
#include "scene/sim.h"

#include "scene/animation.h"
#include "scene/physics.h"
#include "scene/timer.h"

void sim_step(float dt) {
    timer_tick(dt);
    anim_snapshot();
    phys_clear_collided();
    // The steps may end an animation and return its record to the pool; the
    // entry stays in the snapshot until the next copy, which is why steps read
    // the record only through entries taken this tick.
    phys_step_and_integrate(dt);
}
