// The shape record, its vertex arrays and the global shape list. Records are
// built and edited on the script thread, drawn, moved and finally freed on the
// rendering thread (see the release protocol in shape.cpp).
#pragma once
#include <cstdint>

#include "core/queue.h"
#include "scene/handover.h"

struct Surface;
struct SharedImage;

enum : uint32_t {
    SHAPE_HIDDEN = 0x1u,
    SHAPE_COLLIDE = 0x2u,
    SHAPE_COLLIDED = 0x4u,
    SHAPE_SCREEN_SPACE = 0x8u,  // placed in window pixels, not under the camera
    SHAPE_RELEASED = 0x10000u,
    SHAPE_CANCEL_ANIMS = 0x40000u,
    SHAPE_TEXTURE_DIRTY = 0x80000u,
    SHAPE_NEEDS_TEXTURE_NAME = 0x100000u,
};

enum : int32_t {
    SHAPE_KIND_NONE = 0,
    SHAPE_KIND_CUSTOM = 1,
    SHAPE_KIND_RECT = 2,
    SHAPE_KIND_CIRCLE = 3,
    SHAPE_KIND_LINE = 4,
    SHAPE_KIND_LINE_STRIP = 5,
    SHAPE_KIND_TEXT = 6,  // a TextShape record (scene/text_shape.h); collides as a box
};

// One turn in radians as the engine counts it, slightly past 2 pi: circular
// motion advances by it once per period, and a circle's rim ends there.
constexpr double FULL_TURN = 6.29;

constexpr int32_t SHAPE_LIST_CAPACITY = 262144;
constexpr uint32_t SHAPE_LABEL_SIZE = 256;  // bytes of a label buffer, NUL included

// GL primitive modes by value: scene/ and binding/ never see the GL headers
// (the renderer checks these against GL's own constants).
enum : uint32_t {
    SHAPE_PRIM_POINTS = 0x0000u,
    SHAPE_PRIM_LINES = 0x0001u,
    SHAPE_PRIM_LINE_STRIP = 0x0003u,
    SHAPE_PRIM_TRIANGLES = 0x0004u,
    SHAPE_PRIM_TRIANGLE_STRIP = 0x0005u,
    SHAPE_PRIM_TRIANGLE_FAN = 0x0006u,
    SHAPE_PRIM_QUADS = 0x0007u,
};

struct Shape {
    QueueItem link;        // next, prev: membership of the shape list
    Surface* surface;      // texture image, not owned
    uintptr_t self;        // the wrapping script object (a VALUE); 0 when unset
    char* label;           // 256-byte buffer, owned; null for no label
    uint32_t flags;        // SHAPE_* bits; changed only with bits_set/bits_clear
    int32_t anim_count;    // live animations targeting this record (count_add)
    uint32_t anim_stops;   // bumped by each Shape#stop; beside flags, read by every step
    uint32_t texture;      // GL texture name, 0 until generated
    int32_t kind;
    uint32_t prim;         // GL primitive mode
    int32_t src_blend;
    int32_t dst_blend;
    float inv_mass;
    float label_dx, label_dy;
    float width, height, depth;
    float vel[3];
    float force[3];
    float pos[3];
    float rot[3];
    float* vertices;       // vertex_count * 3
    float* normals;        // vertex_count * 3
    float* texcoords;      // vertex_count * 2
    uint32_t* colors;      // vertex_count packed r | g<<8 | b<<16 | a<<24
    uint32_t vertex_count;

    // Bookkeeping beyond the drawing data.
    int32_t event_refs;    // undelivered events naming this record (count_add)
    int32_t listed;        // 1 once posted to the shape list (script thread only)
    uint64_t serial;       // unique per record, never reused; keys the liveness map
    uint32_t geometry_changes;  // bumped by every vertex/colour/texcoord write
    int32_t is_sprite;     // 1 when the record is the head of a Sprite
    // A shared image the shape draws with instead of an image of its own:
    // one reference, dropped when the record is freed; null for none.
    SharedImage* shared_image;
    // Rendering thread only: the animation snapshot that last chose the
    // record's leading velocity step (see anim_snapshot).
    uint64_t velocity_mark;
    // COLLISION_* (scene/collision_geom.h): the geometry collision tests and
    // queries take for the shape. Script thread writes, both threads read.
    uint32_t collision_shape;
    // Drawn in ascending layer (scene/draw_order.h); written by the script
    // thread through shape_set_layer only.
    int32_t layer;
    // Script thread only: the native bytes last reported to the collector
    // for the object that owns the record.
    uint64_t reported_bytes;
};

extern Queue shape_list;

int shapes_init();
bool shapes_ready();

// Allocates a zeroed record of `size` bytes (a Shape or a larger Sprite).
Shape* shape_alloc_record(uint64_t size);
void shape_alloc_arrays(Shape* shape, uint32_t count);
// Makes a fresh record the white quad of a rectangle at (x, y), w by h.
void shape_init_rect(Shape* shape, float x, float y, float w, float h);
int shape_register(Shape* shape);
uint32_t shape_free(Shape* shape);

void shape_set_vertex(Shape* shape, uint32_t index, float x, float y, float z);
void shape_set_normal(Shape* shape, uint32_t index, float x, float y, float z);
void shape_set_texcoord(Shape* shape, uint32_t index, float s, float t);
void shape_set_color(Shape* shape, uint32_t index, double r, double g, double b, double a);
uint32_t shape_pack_color(double r, double g, double b, double a);
void shape_set_src_blend(Shape* shape, int32_t factor);
void shape_set_dst_blend(Shape* shape, int32_t factor);
// Copies at most 255 bytes of text (up to a NUL) into the label buffer,
// allocating the buffer on first use.
void shape_set_label_text(Shape* shape, const char* text, uint64_t length);
// The shape shows `surface` from now on (script thread, inside a swap: see
// scene/handover.h).
void shape_attach_surface(Shape* shape, Surface* surface);

// The kinds of record: a plain Shape, a Sprite (scene/sprite.h) or a
// TextShape (scene/text_shape.h), each starting with a Shape.
enum : int32_t {
    SHAPE_RECORD_PLAIN = 0,
    SHAPE_RECORD_SPRITE = 1,
    SHAPE_RECORD_TEXT = 2,
    SHAPE_RECORD_KINDS = 3,
};
int32_t shape_record_kind(const Shape* shape);

// What generic shape code does differently for each kind of record. Each
// kind defines its entry beside its own code; shape_ops picks the entry.
struct ShapeOps {
    // Bytes the record owns (see shape_bytes).
    uint64_t (*bytes)(const Shape* shape);
    // Fills the fresh unlisted record dst, of the same kind (see shape_copy).
    void (*copy)(Shape* dst, const Shape* src);
    // Frees what the kind owns beyond the arrays and label every record has;
    // whichever thread frees the record.
    void (*free_parts)(Shape* shape);
    // False when the record draws with a texture it does not own, whose GL
    // name must outlive the record.
    bool owns_texture;
};
const ShapeOps& shape_ops(const Shape* shape);

// The parts every kind shares, for the kinds' own entries: the bytes of a
// record of `record_size` with its arrays and label, and the copy of the
// geometry, colours, label, blending, placement and flags.
uint64_t shape_common_bytes(const Shape* shape, uint64_t record_size);
void shape_copy_common(Shape* dst, const Shape* src);

// Bytes a record owns: itself, its arrays, its label and a sprite's image.
uint64_t shape_bytes(const Shape* shape);
// Gives a fresh unlisted record of the same kind as src what the kind copies
// (for a Shape or Sprite: the geometry, colours, label, blending, flags and
// image); no animations, no GL names, unlisted. Script thread.
void shape_copy(Shape* dst, const Shape* src);

// The collector's free function: sets SHAPE_RELEASED | SHAPE_CANCEL_ANIMS.
// A listed record is left for the renderer; an unlisted one is freed at once
// when nothing refers to it, else posted (hidden) for the renderer to reap.
void shape_release(Shape* shape);
// Shape#remove: hides the record, takes it out of every collision at once
// and lets it go as the collector would (shape_release). Script thread; the
// caller drops its own pointer to the record first.
void shape_remove(Shape* shape);
// How many times shape_release ran (wrapping): the paused tick reaps only
// when it moved.
uint32_t shape_releases();

// True once nothing can reach a released record any more: no animation
// targets it and no pending event names it.
bool shape_can_free(const Shape* shape);

// Called by the renderer on a released record it meets in its snapshot:
// frees it when nothing refers to it, otherwise leaves it for a later frame.
// Returns true when the record was freed.
bool shape_reap(Shape* shape);

// Script thread: the shape's layer and whether it is placed in window pixels.
// A change takes effect at the renderer's next frame, which then works out
// the draw order afresh (shape_order_changes moved).
void shape_set_layer(Shape* shape, int32_t layer);
void shape_set_screen_space(Shape* shape, bool on);
// Bumped by every change of a layer or of screen placement (wrapping).
uint32_t shape_order_changes();
// False until a layer or a screen placement was first changed: until then
// every shape draws in creation order.
bool shape_order_used();

void shape_event_ref(Shape* shape);
void shape_event_unref(Shape* shape);
