// The exact collision geometry: boxes, circles (a circle shape's own, and the
// circle inside a box) and boxes turned about their position, against each
// other, with touching and near-miss cases on both sides of every boundary.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scene/collision_geom.h"
#include "scene/shape.h"

namespace {

// One shape as a test writes it down, its fields in the order geom_make takes them. The helpers
// below fill it, make() turns it into a Geom, and the overlap and containment checks see only that
// Geom. What w and h mean depends on kind: extents for a rectangle, the radius for a circle.
struct Body {
    int32_t kind;
    uint32_t shape;
    double x, y, w, h, rot;
};

// The position is a corner, not the centre, and an extent may be negative: box(0, 0, -10, 10)
// covers x from -10 to 0, which is why a disc of radius 5 centred at x = -15 touches it.
Body box(double x, double y, double w, double h) { return {SHAPE_KIND_RECT, COLLISION_BOX, x, y, w, h, 0}; }
// Here x and y are the centre, and r goes into both w and h as a radius, not a diameter: discs of
// 4 and 6 touch at centres 10 apart.
Body disc(double x, double y, double r) { return {SHAPE_KIND_CIRCLE, COLLISION_BOX, x, y, r, r, 0}; }
// Still a rectangle given by its corner, but tested as the circle in its middle, with half the
// shorter side as radius: 40 by 10 at the origin gives centre (20, 5) and radius 5.
Body inscribed(double x, double y, double w, double h) { return {SHAPE_KIND_RECT, COLLISION_CIRCLE, x, y, w, h, 0}; }
// Degrees, counter-clockwise about the corner (x, y) and not about the middle. With 90 degrees the
// far corner (20, 5) of a 20 by 5 box goes to (-5, 20), so the box ends up left of its position.
Body turned(double x, double y, double w, double h, double deg) {
    return {SHAPE_KIND_RECT, COLLISION_ROTATED, x, y, w, h, deg};
}

// Uses EXPECT because gtest's ASSERT macros cannot return from a function that yields a value. A
// refused body therefore fails the test but lets the remaining cases run; g starts zeroed so that
// it is never read uninitialised.
Geom make(const Body& b) {
    Geom g{};
    EXPECT_TRUE(geom_make(b.kind, b.shape, b.x, b.y, b.w, b.h, b.rot, g));
    return g;
}

struct PairCase {
    const char* name;
    Body a, b;
    bool overlap;
};

// Has to stay above the tables: objects at namespace scope in one file are initialised in order of
// definition, and both tables compute coordinates from this value.
const double kSqrt2 = std::sqrt(2.0);

// Near a corner the distance decides: from a box corner at (10, 10) a centre at (13.6, 13.6) is
// 3.6 * sqrt(2) = 5.09 away, a miss for radius 5, while (13.5, 13.5) is 4.95 away, a hit. The
// parallel boxes touch because (-1, sqrt(3)) is their thickness 2 along the normal (-sin 30, cos
// 30). Touching cases built on square roots are inexact in doubles, yet any tolerance must stay
// below the smallest gap expected to miss, about 0.0007 at the turned square's side.
const PairCase kPairs[] = {
    // Circle against circle: centres 10 apart, radii 4 and 6.
    {"circles touching", disc(0, 0, 4), disc(10, 0, 6), true},
    {"circles 0.001 apart", disc(0, 0, 4), disc(10.001, 0, 6), false},
    {"circles on a diagonal, touching", disc(0, 0, 5), disc(6, 8, 5), true},
    {"circles on a diagonal, just apart", disc(0, 0, 5), disc(6.001, 8.001, 5), false},
    {"circle inside circle", disc(0, 0, 10), disc(1, 1, 1), true},
    {"inscribed circles of two squares, touching", inscribed(0, 0, 10, 10), inscribed(10, 0, 10, 10), true},
    {"inscribed circles of two squares, apart", inscribed(0, 0, 10, 10), inscribed(10.01, 0, 10, 10), false},
    {"inscribed circle of a long box uses the short side", inscribed(0, 0, 40, 10), disc(20, 15.5, 0.4), false},
    // Circle against box: the box's corner is where circles stand for boxes
    // worst; an exact test must tell a near corner from a hit.
    {"circle touching a box's side", disc(15, 5, 5), box(0, 0, 10, 10), true},
    {"circle 0.001 off a box's side", disc(15.001, 5, 5), box(0, 0, 10, 10), false},
    {"circle near a box's corner, missing", disc(13.6, 13.6, 5), box(0, 0, 10, 10), false},
    {"circle at a box's corner, reaching", disc(13.5, 13.5, 5), box(0, 0, 10, 10), true},
    {"circle centre inside a box", disc(5, 5, 1), box(0, 0, 10, 10), true},
    {"box inside a circle", box(-1, -1, 2, 2), disc(0, 0, 10), true},
    {"circle and a box of negative extent", disc(-15, 5, 5), box(0, 0, -10, 10), true},
    {"coin in the corner of a player's box, missing", inscribed(10, 10, 10, 10), box(0, 0, 11.4, 11.4), false},
    {"coin in the corner of a player's box, touching", inscribed(10, 10, 10, 10), box(0, 0, 11.5, 11.5), true},
    // Boxes as before: edges included.
    {"boxes sharing an edge", box(0, 0, 10, 10), box(10, 0, 10, 10), true},
    {"boxes sharing a corner", box(0, 0, 10, 10), box(10, 10, 10, 10), true},
    {"boxes 0.001 apart", box(0, 0, 10, 10), box(10.001, 0, 10, 10), false},
    // Turned boxes. A square of side 10 turned 45 degrees about its corner at
    // the origin reaches up to y = 10 * sqrt(2) and spans x in [-5 sqrt2, 5 sqrt2].
    {"45-degree square's top corner touching a box above", turned(0, 0, 10, 10, 45),
     box(-1, 10 * kSqrt2, 2, 2), true},
    {"45-degree square's top corner under a box", turned(0, 0, 10, 10, 45), box(-1, 10 * kSqrt2 + 0.001, 2, 2), false},
    {"45-degree square: its unturned corner is empty", turned(0, 0, 10, 10, 45), box(8, 8, 2, 2), false},
    {"unturned, the same box touches", box(0, 0, 10, 10), box(8, 8, 2, 2), true},
    {"45-degree square's side reaching a box's corner", turned(0, 0, 10, 10, 45), box(5, 3, 2, 2), true},
    {"45-degree square's side just short of a box's corner", turned(0, 0, 10, 10, 45), box(5.001, 3, 2, 2), false},
    {"90-degree box lies to the left", turned(0, 0, 20, 5, 90), box(-5, 0, 5, 20), true},
    {"90-degree box, neighbour just right of it", turned(0, 0, 20, 5, 90), box(0.001, 0, 5, 20), false},
    {"90-degree box, neighbour sharing its edge", turned(0, 0, 20, 5, 90), box(0, 0, 5, 20), true},
    {"two turned boxes crossing", turned(0, 0, 10, 2, 30), turned(5, -5, 10, 2, 120), true},
    {"two parallel turned boxes side by side, touching", turned(0, 0, 10, 2, 30), turned(-1, std::sqrt(3.0), 10, 2, 30),
     true},
    {"two parallel turned boxes side by side, apart", turned(0, 0, 10, 2, 30),
     turned(-1.001, std::sqrt(3.0) + 0.002, 10, 2, 30), false},
    {"a full turn is no turn", turned(0, 0, 10, 10, 360), box(10, 10, 1, 1), true},
    {"circle on a turned box's corner side", disc(-5 * kSqrt2 - 3, 5 * kSqrt2, 3), turned(0, 0, 10, 10, 45), true},
    {"circle just off a turned box's corner", disc(-5 * kSqrt2 - 3.001, 5 * kSqrt2, 3), turned(0, 0, 10, 10, 45),
     false},
};

TEST(CollisionGeometry, PairsTouchOrMissAsTheirExactShapes) {
    for (const PairCase& c : kPairs) {
        const Geom a = make(c.a), b = make(c.b);
        EXPECT_EQ(c.overlap, geom_overlap(a, b)) << c.name;
        // Overlap must not depend on argument order; with two different kinds of shape the swapped
        // call puts each of them in the other's role.
        EXPECT_EQ(c.overlap, geom_overlap(b, a)) << c.name << " (reversed)";
    }
}

struct PointCase {
    const char* name;
    Body body;
    double x, y;
    bool inside;
};

// Boundaries count as inside: (3, 4) is exactly 5 from the centre. The point (9.9, 9.9) lies 9.9 *
// sqrt(2) = 14.0 along the turned square's side of 10, hence outside, and (2, 5) is 8 from the
// middle of an inscribed circle of radius 5.
const PointCase kPoints[] = {
    {"box edge", box(0, 0, 10, 10), 10, 5, true},
    {"just past a box edge", box(0, 0, 10, 10), 10.001, 5, false},
    {"circle rim", disc(0, 0, 5), 3, 4, true},
    {"just past a circle rim", disc(0, 0, 5), 3.001, 4.001, false},
    {"circle's bounding corner", disc(0, 0, 5), 4.9, 4.9, false},
    {"turned square's top corner", turned(0, 0, 10, 10, 45), 0, 10 * kSqrt2, true},
    {"above a turned square's top corner", turned(0, 0, 10, 10, 45), 0, 10 * kSqrt2 + 0.001, false},
    {"an unturned corner of a turned square", turned(0, 0, 10, 10, 45), 9.9, 9.9, false},
    {"inscribed circle's middle", inscribed(0, 0, 20, 10), 10, 5, true},
    {"inside a long box, outside its inscribed circle", inscribed(0, 0, 20, 10), 2, 5, false},
};

TEST(CollisionGeometry, PointsInsideOrOutside) {
    for (const PointCase& c : kPoints) EXPECT_EQ(c.inside, geom_contains(make(c.body), c.x, c.y)) << c.name;
}

// geom_make reports by its return value whether a body has a testable area, so a caller has to
// look at it before using the Geom.
TEST(CollisionGeometry, ValuesThatAreNotNumbersHaveNoArea) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Geom g{};
    EXPECT_FALSE(geom_make(SHAPE_KIND_RECT, COLLISION_BOX, nan, 0, 1, 1, 0, g));
    EXPECT_FALSE(geom_make(SHAPE_KIND_RECT, COLLISION_ROTATED, 0, 0, 1, nan, 30, g));
    EXPECT_FALSE(geom_make(SHAPE_KIND_CIRCLE, COLLISION_BOX, 0, nan, 1, 1, 0, g));
    // Neither number is NaN here, but the far edge is inf + -inf, which is NaN, so checking the
    // inputs one by one would not be enough.
    EXPECT_FALSE(geom_make(SHAPE_KIND_RECT, COLLISION_BOX, inf, 0, -inf, 1, 0, g));
    // All the numbers are fine in this call; the kind alone is the reason for refusal, since a
    // line encloses nothing.
    EXPECT_FALSE(geom_make(SHAPE_KIND_LINE, COLLISION_BOX, 0, 0, 1, 1, 0, g));
    // An infinite box still overlaps what lies under it.
    ASSERT_TRUE(geom_make(SHAPE_KIND_RECT, COLLISION_BOX, 0, 0, inf, 1, 0, g));
    // With w infinite the far edge is inf, and 1e30 still compares below it; infinity by itself is
    // no ground for refusal.
    EXPECT_TRUE(geom_contains(g, 1e30, 0.5));
}

}  // namespace
