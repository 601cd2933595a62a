// The exact collision geometry of a shape: its box, a circle, or its box as
// rotated about its position, and the overlap tests between them. Shared by
// the physics (rendering thread) and the query snapshot; pure functions.
#pragma once
#include <cstdint>

struct Shape;

// Values of Shape::collision_shape.
enum : uint32_t {
    COLLISION_BOX = 0,      // the unrotated box (a circle shape: its disc)
    COLLISION_CIRCLE = 1,   // a circle shape's disc; for a box the circle inside it
    COLLISION_ROTATED = 2,  // the box turned by rot.z degrees about pos (a circle: its disc)
};

enum : uint8_t { GEOM_BOX = 0, GEOM_DISC = 1, GEOM_TURNED = 2 };

struct Geom {
    uint8_t type;
    double x0, y0, x1, y1;  // bounds (GEOM_BOX: the box itself)
    double cx, cy, r;       // GEOM_DISC
    double ox, oy;          // GEOM_TURNED: the corner at pos
    double ux, uy;          // unit vector along the width
    double w, h;            // extents along (ux, uy) and (-uy, ux), both >= 0
};

// Set once a script gave any shape a collision shape other than the box:
// until then the physics runs only its box and circle tests.
void geom_note_collision_shape();
bool geom_collision_shapes_used();

// Whether the kind takes part in queries and exact tests at all.
bool geom_kind_has_area(int32_t kind);
// The geometry of shape s placed at (x, y) with the given collision shape;
// false when a value is not a number or the kind has no area.
bool geom_make(int32_t kind, uint32_t collision_shape, double x, double y, double w, double h, double rot_z_deg,
               Geom& out);
// The same from the record's current fields (atomic reads).
bool geom_of(const Shape* s, Geom& out);
bool geom_of_at(const Shape* s, float x, float y, Geom& out);

// The largest magnitude of the bounds (at least 1), and how far beyond its
// bounds the rounding allowance of the exact tests lets g reach: two shapes
// overlap only when their bounds, each widened by twice its slack, overlap.
double geom_scale(const Geom& g);
double geom_slack(const Geom& g);

// Edges included: shapes that only touch overlap.
bool geom_overlap(const Geom& a, const Geom& b);
bool geom_contains(const Geom& g, double x, double y);
Geom geom_rect(double x0, double y0, double x1, double y1);
