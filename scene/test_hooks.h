// Switches of the simulation that only tests and benchmarks use; scripts
// cannot reach them. Set them between ticks.
#pragma once
#include <cstdint>

// How the box and circle tests find their candidates. The grid is the normal
// path (AUTO leaves small scenes to the plain loop); ALL_PAIRS is the plain
// loop over every animated box, the reference the grid must agree with
// contact for contact.
enum PhysBroadPhase : int32_t {
    PHYS_BROAD_AUTO = 0,
    PHYS_BROAD_ALL_PAIRS = 1,
    PHYS_BROAD_GRID = 2,
};
void phys_set_broad_phase(PhysBroadPhase mode);
// The queries follow the physics' choice.
PhysBroadPhase phys_broad_phase();

// Whether any shape was given a collision shape other than its box (which
// turns on the exact pair tests); tests reset it between scenes.
void geom_set_collision_shapes_used(bool used);

// Drops every timer and sets the timer clock and the next id.
void timer_reset(uint32_t next_id = 1, double clock = 0.0);
