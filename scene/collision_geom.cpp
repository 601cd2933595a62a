// Exact overlap tests between boxes, discs and turned boxes. Computed in
// double precision from the shapes' float fields, so that a shape touching
// another's edge counts. Either thread; no state.
#include "scene/collision_geom.h"

#include <algorithm>
#include <cmath>

#include "core/atomic_word.h"
#include "scene/shape.h"
#include "scene/test_hooks.h"

namespace {
constexpr double DEG = 3.14159265358979323846 / 180.0;

bool finite4(double a, double b, double c, double d) {
    return !std::isnan(a) && !std::isnan(b) && !std::isnan(c) && !std::isnan(d);
}

// Squared distance from (px, py) to the box [x0, x1] x [y0, y1].
double box_dist2(double x0, double y0, double x1, double y1, double px, double py) {
    const double dx = px < x0 ? x0 - px : (px > x1 ? px - x1 : 0.0);
    const double dy = py < y0 ? y0 - py : (py > y1 ? py - y1 : 0.0);
    return dx * dx + dy * dy;
}

// A turned box seen from its own frame: (px, py) in local coordinates.
void to_local(const Geom& t, double px, double py, double& lx, double& ly) {
    const double dx = px - t.ox, dy = py - t.oy;
    lx = dx * t.ux + dy * t.uy;
    ly = -dx * t.uy + dy * t.ux;
}

void corners(const Geom& g, double xs[4], double ys[4]) {
    if (g.type == GEOM_TURNED) {
        const double vx = -g.uy, vy = g.ux;
        xs[0] = g.ox;                         ys[0] = g.oy;
        xs[1] = g.ox + g.ux * g.w;            ys[1] = g.oy + g.uy * g.w;
        xs[2] = xs[1] + vx * g.h;             ys[2] = ys[1] + vy * g.h;
        xs[3] = g.ox + vx * g.h;              ys[3] = g.oy + vy * g.h;
    } else {
        xs[0] = g.x0; ys[0] = g.y0;
        xs[1] = g.x1; ys[1] = g.y0;
        xs[2] = g.x1; ys[2] = g.y1;
        xs[3] = g.x0; ys[3] = g.y1;
    }
}

// Relative slack of the separating-axis test: the corners of a turned box
// carry the rounding of a sine and a cosine, so a box that touches another
// edge to edge must not be found apart by that rounding.
constexpr double SAT_SLACK = 1e-9;

bool separated_on(double ax, double ay, const double xa[4], const double ya[4], const double xb[4], const double yb[4]) {
    double amin = HUGE_VAL, amax = -HUGE_VAL, bmin = HUGE_VAL, bmax = -HUGE_VAL;
    for (int i = 0; i < 4; ++i) {
        const double pa = xa[i] * ax + ya[i] * ay;
        const double pb = xb[i] * ax + yb[i] * ay;
        amin = std::min(amin, pa);
        amax = std::max(amax, pa);
        bmin = std::min(bmin, pb);
        bmax = std::max(bmax, pb);
    }
    const double scale = std::max({std::fabs(amin), std::fabs(amax), std::fabs(bmin), std::fabs(bmax), 1.0});
    const double slack = SAT_SLACK * scale;
    return amax + slack < bmin || bmax + slack < amin;
}

bool polygons_overlap(const Geom& a, const Geom& b) {
    double xa[4], ya[4], xb[4], yb[4];
    corners(a, xa, ya);
    corners(b, xb, yb);
    const double axes[4][2] = {{a.type == GEOM_TURNED ? a.ux : 1.0, a.type == GEOM_TURNED ? a.uy : 0.0},
                               {a.type == GEOM_TURNED ? -a.uy : 0.0, a.type == GEOM_TURNED ? a.ux : 1.0},
                               {b.type == GEOM_TURNED ? b.ux : 1.0, b.type == GEOM_TURNED ? b.uy : 0.0},
                               {b.type == GEOM_TURNED ? -b.uy : 0.0, b.type == GEOM_TURNED ? b.ux : 1.0}};
    for (const auto& axis : axes)
        if (separated_on(axis[0], axis[1], xa, ya, xb, yb)) return false;
    return true;
}

bool disc_meets(const Geom& d, const Geom& o) {
    const double r2 = d.r * d.r;
    switch (o.type) {
        case GEOM_DISC: {
            const double dx = o.cx - d.cx, dy = o.cy - d.cy, reach = d.r + o.r;
            return dx * dx + dy * dy <= reach * reach;
        }
        case GEOM_TURNED: {
            double lx = 0.0, ly = 0.0;
            to_local(o, d.cx, d.cy, lx, ly);
            const double dist2 = box_dist2(0.0, 0.0, o.w, o.h, lx, ly);
            const double reach = d.r + SAT_SLACK * geom_scale(o);
            return dist2 <= reach * reach;
        }
        default: return box_dist2(o.x0, o.y0, o.x1, o.y1, d.cx, d.cy) <= r2;
    }
}
}  // namespace

namespace {
uint32_t shapes_set = 0;
}  // namespace

void geom_note_collision_shape() { st(shapes_set, 1u); }

bool geom_collision_shapes_used() { return ld(shapes_set) != 0; }

void geom_set_collision_shapes_used(bool used) { st(shapes_set, used ? 1u : 0u); }

bool geom_kind_has_area(int32_t kind) {
    return kind == SHAPE_KIND_RECT || kind == SHAPE_KIND_CIRCLE || kind == SHAPE_KIND_TEXT;
}

Geom geom_rect(double x0, double y0, double x1, double y1) {
    Geom g{};
    g.type = GEOM_BOX;
    g.x0 = std::min(x0, x1);
    g.x1 = std::max(x0, x1);
    g.y0 = std::min(y0, y1);
    g.y1 = std::max(y0, y1);
    return g;
}

bool geom_make(int32_t kind, uint32_t collision_shape, double x, double y, double w, double h, double rot_z_deg,
               Geom& out) {
    if (!geom_kind_has_area(kind)) return false;
    // A disc or a turned box with an infinite value lies nowhere: it has no
    // far side to test against. (A box keeps its infinite edges.)
    if (kind == SHAPE_KIND_CIRCLE) {
        const double r = std::fabs(w);
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(r)) return false;
        out = Geom{};
        out.type = GEOM_DISC;
        out.cx = x;
        out.cy = y;
        out.r = r;
        out.x0 = x - r;
        out.y0 = y - r;
        out.x1 = x + r;
        out.y1 = y + r;
        return true;
    }
    if (!finite4(x, y, w, h)) return false;
    if (collision_shape == COLLISION_CIRCLE) {
        const double r = 0.5 * std::min(std::fabs(w), std::fabs(h));
        out = Geom{};
        out.type = GEOM_DISC;
        out.cx = x + 0.5 * w;
        out.cy = y + 0.5 * h;
        out.r = r;
        out.x0 = out.cx - r;
        out.y0 = out.cy - r;
        out.x1 = out.cx + r;
        out.y1 = out.cy + r;
        return std::isfinite(out.cx) && std::isfinite(out.cy) && std::isfinite(r);
    }
    const double turn = std::fmod(rot_z_deg, 360.0);
    if (collision_shape != COLLISION_ROTATED || turn == 0.0 || std::isnan(turn)) {
        // An infinite position with an infinite extent the other way has
        // no far edge.
        if (!finite4(x + w, y + h, 0.0, 0.0)) return false;
        out = geom_rect(x, y, x + w, y + h);
        return true;
    }
    // A negative extent runs the edge the other way: start the local frame
    // at the corner with the smallest local coordinates.
    out = Geom{};
    out.type = GEOM_TURNED;
    const double c = std::cos(turn * DEG), s = std::sin(turn * DEG);
    const double lx = std::min(0.0, w), ly = std::min(0.0, h);
    out.ux = c;
    out.uy = s;
    out.ox = x + lx * c - ly * s;
    out.oy = y + lx * s + ly * c;
    out.w = std::fabs(w);
    out.h = std::fabs(h);
    if (!finite4(out.ox, out.oy, out.w, out.h)) return false;
    double xs[4], ys[4];
    corners(out, xs, ys);
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) return false;
    out.x0 = *std::min_element(xs, xs + 4);
    out.x1 = *std::max_element(xs, xs + 4);
    out.y0 = *std::min_element(ys, ys + 4);
    out.y1 = *std::max_element(ys, ys + 4);
    return true;
}

bool geom_of_at(const Shape* s, float x, float y, Geom& out) {
    return geom_make(s->kind, ld(s->collision_shape), x, y, ld(s->width), ld(s->height), ld(s->rot[2]), out);
}

bool geom_of(const Shape* s, Geom& out) { return geom_of_at(s, ld(s->pos[0]), ld(s->pos[1]), out); }

double geom_scale(const Geom& g) {
    return std::max({std::fabs(g.x0), std::fabs(g.x1), std::fabs(g.y0), std::fabs(g.y1), 1.0});
}

double geom_slack(const Geom& g) { return 4.0 * SAT_SLACK * geom_scale(g); }

namespace {
// A box with an infinite edge, cut down to the neighbourhood of a turned box
// (which is finite): the cut changes no answer, and keeps infinities out of
// the separating-axis sums. False when nothing of the box is left there.
bool clip_box_near(Geom& box, const Geom& turned) {
    if (std::isfinite(box.x0) && std::isfinite(box.x1) && std::isfinite(box.y0) && std::isfinite(box.y1)) return true;
    const double pad = 1.0 + 4.0 * geom_slack(turned);
    box.x0 = std::max(box.x0, turned.x0 - pad);
    box.x1 = std::min(box.x1, turned.x1 + pad);
    box.y0 = std::max(box.y0, turned.y0 - pad);
    box.y1 = std::min(box.y1, turned.y1 + pad);
    return box.x0 <= box.x1 && box.y0 <= box.y1;
}
}  // namespace

bool geom_overlap(const Geom& a_in, const Geom& b_in) {
    Geom a = a_in, b = b_in;
    if (a.type == GEOM_BOX && b.type == GEOM_TURNED && !clip_box_near(a, b)) return false;
    if (b.type == GEOM_BOX && a.type == GEOM_TURNED && !clip_box_near(b, a)) return false;
    // Bounds first: most pairs end here. A turned box's bounds carry the
    // rounding of its corners, which its slack allows for.
    if (a.x1 < b.x0 || b.x1 < a.x0 || a.y1 < b.y0 || b.y1 < a.y0) {
        if (a.type != GEOM_TURNED && b.type != GEOM_TURNED) return false;
        const double gap = std::max({b.x0 - a.x1, a.x0 - b.x1, b.y0 - a.y1, a.y0 - b.y1});
        if (!(gap <= 2.0 * std::max(geom_slack(a), geom_slack(b)))) return false;
    }
    if (a.type == GEOM_DISC) return disc_meets(a, b);
    if (b.type == GEOM_DISC) return disc_meets(b, a);
    if (a.type == GEOM_BOX && b.type == GEOM_BOX) return true;
    return polygons_overlap(a, b);
}

bool geom_contains(const Geom& g, double x, double y) {
    switch (g.type) {
        case GEOM_DISC: {
            const double dx = x - g.cx, dy = y - g.cy;
            return dx * dx + dy * dy <= g.r * g.r;
        }
        case GEOM_TURNED: {
            Geom p = geom_rect(x, y, x, y);
            return geom_overlap(g, p);
        }
        default: return x >= g.x0 && x <= g.x1 && y >= g.y0 && y <= g.y1;
    }
}
