// The simulation half of the frame tick (timers, animation snapshot and
// steps, physics), free of GL so it can be driven by tests. Rendering thread.
#pragma once

void sim_step(float dt);
