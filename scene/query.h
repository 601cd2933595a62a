// The scene as the last simulated tick left it, for the script's collision
// queries (what lies at a point, in a rectangle, what a shape touches). The
// rendering thread builds a snapshot at the end of a tick when the script asks
// for one; the script thread answers any number of queries from it until the
// next frame is drawn (while paused: the next round) or it reads an event, so
// that a query after an event sees at least the tick that posted it.
// Answers are record serials, never pointers: the binding maps them back to
// live objects through the liveness map.
#pragma once
#include <cstdint>

// Rendering thread, at the end of every frame tick (paused ones included):
// builds the snapshot when one was asked for. epoch_ends: the tick drew a
// frame, or was paused.
void query_round(bool epoch_ends);
// Rendering thread, or a test with no rendering thread: builds the snapshot
// from the shape list now.
void query_build();
// The same from `count` records in drawing order, for tests and benchmarks.
struct Shape;
void query_build_from(const Shape* const* shapes, int32_t count);

// Script thread.
void query_init();
// True while the snapshot still serves (see above).
bool query_current();
// The script read an event: the next query takes a fresh snapshot.
void query_invalidate();
// Asks for a snapshot; query_answered(ticket) turns true once it is built.
uint32_t query_request();
bool query_answered(uint32_t ticket);

// Each fills `out` with up to `cap` serials, topmost first (reverse drawing
// order), and returns how many matched (which may exceed cap).
int32_t query_at(double x, double y, uint64_t* out, int32_t cap);
int32_t query_in(double x, double y, double w, double h, uint64_t* out, int32_t cap);
// The shapes the snapshot's shape `serial` overlaps, itself left out; -1 when
// that shape is not in the snapshot.
int32_t query_touching(uint64_t serial, uint64_t* out, int32_t cap);
// 1 when both are in the snapshot and overlap, 0 when not, -1 when either is
// missing.
int32_t query_overlaps(uint64_t a, uint64_t b);
// Shapes in the snapshot.
int32_t query_count();
