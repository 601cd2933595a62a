// Shape records without a window: bounds checks and their messages, colour
// packing, zero-filled arrays, label text, and the release protocol between
// the collector's free function and the renderer's reaping. Leaks and
// use-after-free show up under the address-sanitizer build of this binary.
#include "scene/shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "core/atomic_word.h"
#include "core/error.h"
#include "scene/sprite.h"

namespace {

// With zero vertices the arrays are not allocated at all, which differs from calling
// shape_alloc_arrays with 0.
Shape* new_record(uint32_t vertices) {
    Shape* shape = shape_alloc_record(sizeof(Shape));
    if (vertices > 0) shape_alloc_arrays(shape, vertices);
    return shape;
}

// Frees a record that was never listed, the way the collector would.
void drop(Shape* shape) { shape_release(shape); }

// Runs the body and returns the text of the KvError it throws, after checking that its class is
// KV_ERR_INDEX. An exception of another type passes through and fails the test.
std::string error_text(const std::function<void()>& body) {
    try {
        body();
    } catch (const KvError& e) {
        EXPECT_EQ(KV_ERR_INDEX, e.cls);
        return e.text;
    }
    return "(no error)";
}

// "module(line): message" with a decimal line number.
bool has_prefixed_message(const std::string& text, const std::string& module, const std::string& message) {
    std::string head = module + "(";
    if (text.compare(0, head.size(), head) != 0) return false;
    size_t i = head.size();
    size_t digits = 0;
    while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    // For "shape(120): message" the scan starts at index 6 and stops at the closing bracket. At
    // least one digit is required, and the rest must match to the end, so trailing text fails too.
    return digits > 0 && text.compare(i, std::string::npos, "): " + message) == 0;
}

struct IndexCase {
    const char* op;
    uint32_t count;
    uint32_t index;
    const char* message;  // nullptr: the write succeeds
};

// Each branch writes at least one nonzero value. New arrays are zero-filled, so a successful write
// is sure to change the bytes the test compares. An op that matches no name writes nothing.
void write_op(const char* op, Shape* shape, uint32_t index) {
    std::string name = op;
    if (name == "vertex") shape_set_vertex(shape, index, 1, 2, 3);
    if (name == "normal") shape_set_normal(shape, index, 0, 0, 1);
    if (name == "color") shape_set_color(shape, index, 1, 0, 0, 1);
    if (name == "texcoord") shape_set_texcoord(shape, index, 0.5f, 0.5f);
}

class ShapeIndex : public ::testing::TestWithParam<IndexCase> {};

TEST_P(ShapeIndex, ChecksTheIndexAndLeavesTheArraysAloneOnError) {
    const IndexCase& c = GetParam();
    Shape* shape = new_record(c.count);
    std::vector<uint8_t> before;
    auto snapshot = [&] {
        std::vector<uint8_t> bytes;
        // A record made with no vertices has no arrays to read, so the snapshot is empty.
        if (c.count == 0) return bytes;
        auto add = [&](const void* p, size_t n) {
            auto* b = static_cast<const uint8_t*>(p);
            bytes.insert(bytes.end(), b, b + n);
        };
        // Sizes are bytes per vertex: three floats for a position or a normal, two floats for a
        // texture coordinate and four bytes for a packed colour. All four arrays are copied, so a
        // write that lands in the wrong one on error shows as well.
        add(shape->vertices, c.count * 12u);
        add(shape->normals, c.count * 12u);
        add(shape->texcoords, c.count * 8u);
        add(shape->colors, c.count * 4u);
        return bytes;
    };
    before = snapshot();
    uint32_t changes = shape->geometry_changes;
    std::string text = error_text([&] { write_op(c.op, shape, c.index); });
    if (c.message == nullptr) {
        EXPECT_EQ("(no error)", text);
        EXPECT_NE(before, snapshot());
        // A successful write raises the geometry counter by exactly one, and a refused write
        // leaves it alone.
        EXPECT_EQ(changes + 1u, shape->geometry_changes);
    } else {
        EXPECT_TRUE(has_prefixed_message(text, "shape", c.message)) << text;
        EXPECT_EQ(before, snapshot());
        EXPECT_EQ(changes, shape->geometry_changes);
    }
    drop(shape);
}

// The cases sit on both sides of the limit: with 4 vertices, index 3 is written and index 4
// refused. The index 0xffffffff must be compared and printed as unsigned, since as a signed value
// it would be -1 and pass a plain upper-bound check.
INSTANTIATE_TEST_SUITE_P(
    Writes, ShapeIndex,
    ::testing::Values(IndexCase{"vertex", 4, 3, nullptr}, IndexCase{"vertex", 4, 4, "index out of bounds 4 >= 4"},
                      IndexCase{"vertex", 4, 0xffffffffu, "index out of bounds 4294967295 >= 4"},
                      IndexCase{"normal", 4, 3, nullptr}, IndexCase{"normal", 4, 4, "index out of bounds 4 >= 4"},
                      IndexCase{"color", 32, 31, nullptr}, IndexCase{"color", 32, 32, "index out of bounds 32 >= 32"},
                      IndexCase{"texcoord", 4, 3, nullptr},
                      IndexCase{"texcoord", 4, 7, "index out of bounds 7 >= 4"},
                      // A bare allocated record has no vertices at all.
                      IndexCase{"vertex", 0, 0, "index out of bounds 0 >= 0"},
                      IndexCase{"color", 0, 0, "index out of bounds 0 >= 0"}));

struct ColorCase {
    double r, g, b, a;
    uint8_t bytes[4];
};

class ShapeColor : public ::testing::TestWithParam<ColorCase> {};

TEST_P(ShapeColor, PacksBytesRedFirstTruncatedAndClamped) {
    const ColorCase& c = GetParam();
    Shape* shape = new_record(2);
    // Slot 1 is written and slot 0 must remain zero, so a write at the wrong offset is noticed.
    shape_set_color(shape, 1, c.r, c.g, c.b, c.a);
    uint8_t bytes[4];
    // Copying the bytes out checks their order in memory, which is red first whatever the byte
    // order of the host.
    memcpy(bytes, &shape->colors[1], 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.bytes[i], bytes[i]) << "component " << i;
    EXPECT_EQ(0u, shape->colors[0]);
    drop(shape);
}

// Components are scaled by 255 and truncated: 0.5 gives 127.5 and so 127, 0.999 gives 254.745 and
// so 254, 0.25 gives 63.75 and so 63. Values above 1 become 255, while negative values and NaN
// become 0.
INSTANTIATE_TEST_SUITE_P(Packing, ShapeColor,
                         ::testing::Values(ColorCase{1, 1, 1, 1, {255, 255, 255, 255}},
                                           ColorCase{1, 0.5, 0, 1, {255, 127, 0, 255}},
                                           ColorCase{0.999, 0, 0, 0, {254, 0, 0, 0}},
                                           ColorCase{0, 0, 1, 0.5, {0, 0, 255, 127}},
                                           // Out of range: clamped, never spilling into a neighbour.
                                           ColorCase{2.0, -1.0, 1.5, 0.25, {255, 0, 255, 63}},
                                           ColorCase{NAN, 0.5, -0.0, 7, {0, 127, 0, 255}}));

TEST(ShapeArrays, NewArraysAreZeroFilledAndReplaceOldOnes) {
    Shape* shape = new_record(4);
    // The old vertices are filled with 9 so that any value carried over into the new arrays would
    // show up as nonzero.
    for (uint32_t i = 0; i < 4; ++i) shape_set_vertex(shape, i, 9, 9, 9);
    shape_alloc_arrays(shape, 40);
    EXPECT_EQ(40u, shape->vertex_count);
    for (uint32_t i = 0; i < 40 * 3; ++i) {
        ASSERT_EQ(0.0f, shape->vertices[i]);
        ASSERT_EQ(0.0f, shape->normals[i]);
    }
    for (uint32_t i = 0; i < 40 * 2; ++i) ASSERT_EQ(0.0f, shape->texcoords[i]);
    for (uint32_t i = 0; i < 40; ++i) ASSERT_EQ(0u, shape->colors[i]);
    shape_set_vertex(shape, 39, 1, 2, 3);
    // Index 39 * 3 + 2 = 119 is the last of the 120 floats, so this reaches the very end of the
    // larger array.
    EXPECT_EQ(3.0f, shape->vertices[39 * 3 + 2]);
    // An empty set of arrays is still a set of arrays: nothing to index.
    shape_alloc_arrays(shape, 0);
    EXPECT_EQ(0u, shape->vertex_count);
    // The pointer is non-null even for zero vertices, so the bounds check has to go by
    // vertex_count: index 0 is refused because 0 >= 0.
    EXPECT_NE(nullptr, shape->vertices);
    EXPECT_THROW(shape_set_vertex(shape, 0, 0, 0, 0), KvError);
    drop(shape);
}

TEST(ShapeRecord, SerialsAreUniqueAndIncreasing) {
    Shape* a = new_record(0);
    Shape* b = new_record(0);
    EXPECT_GT(a->serial, 0u);
    EXPECT_GT(b->serial, a->serial);
    drop(a);
    drop(b);
}

TEST(ShapeLabel, KeepsAtMost255BytesUpToANulAndReusesItsBuffer) {
    Shape* shape = new_record(0);
    std::string long_text(300, 'x');
    // Index 254 is the last of the 255 bytes kept. Finding the y at the end of the label shows
    // that the cut falls right after it, neither a byte early nor a byte late.
    long_text[254] = 'y';
    shape_set_label_text(shape, long_text.data(), long_text.size());
    ASSERT_NE(nullptr, shape->label);
    EXPECT_EQ(std::string(254, 'x') + "y", std::string(shape->label));
    char* buffer = shape->label;
    const char with_nul[] = "one\ntwo\0three";
    // sizeof less one passes 13 bytes, including the NUL in the middle, so the label must end at
    // that NUL and not at the given length.
    shape_set_label_text(shape, with_nul, sizeof with_nul - 1);
    EXPECT_EQ(buffer, shape->label);
    EXPECT_STREQ("one\ntwo", shape->label);
    shape_set_label_text(shape, "", 0);
    EXPECT_STREQ("", shape->label);
    drop(shape);
}

// The release protocol needs the shape list; the free hook stands in for the
// renderer's GL clean-up and counts the records it frees.
std::vector<Shape*> hooked;

// Only the addresses are kept. The records are freed afterwards, so the tests may compare these
// pointers but must not follow them.
void count_free(Shape* shape) { hooked.push_back(shape); }

class ShapeRelease : public ::testing::Test {
  protected:
    void SetUp() override {
        // The shape list is global to the process, so it is set up once. The static flag is shared
        // by every test on this fixture, including those of the derived ShapeReleaseRefs.
        static bool initialised = false;
        if (!initialised) {
            ASSERT_EQ(0, shapes_init());
        }
        initialised = true;
        ASSERT_TRUE(shapes_ready());
        // The tests share one list, so each must leave it empty. This check and the one in
        // TearDown show which test broke that rule.
        ASSERT_EQ(0, q_count(&shape_list));
        hooked.clear();
        shape_set_free_hook(count_free);
    }
    void TearDown() override {
        shape_set_free_hook(nullptr);
        EXPECT_EQ(0, q_count(&shape_list));
    }
};

TEST_F(ShapeRelease, ListedRecordIsMarkedThenFreedByTheRenderer) {
    Shape* shape = new_record(4);
    ASSERT_EQ(0, shape_register(shape));
    // Registering puts the record in the list, and the test then sets the listed mark itself. The
    // release goes by this state to choose between freeing the record and leaving it to the
    // renderer.
    shape->listed = 1;
    bits_set(shape->flags, SHAPE_HIDDEN);  // a hidden record is freed all the same
    // Read after the registration, so the single change expected at the end is the removal done by
    // shape_reap. The release itself only sets flags and leaves the list as it was.
    uint32_t changes = q_changes(&shape_list);
    shape_release(shape);
    EXPECT_TRUE(bits_test(shape->flags, SHAPE_RELEASED));
    EXPECT_TRUE(bits_test(shape->flags, SHAPE_CANCEL_ANIMS));
    EXPECT_EQ(1, q_count(&shape_list));
    EXPECT_TRUE(hooked.empty());
    // shape_reap returns true once it has taken the record off the list and freed it, so shape
    // must not be dereferenced after this.
    EXPECT_TRUE(shape_reap(shape));
    ASSERT_EQ(1u, hooked.size());
    EXPECT_EQ(shape, hooked[0]);
    EXPECT_EQ(changes + 1u, q_changes(&shape_list));
}

struct RefCase {
    const char* name;
    int32_t anim_count;
    int32_t event_refs;
};

// ShapeRelease already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would add a second Test base.
class ShapeReleaseRefs : public ShapeRelease, public ::testing::WithParamInterface<RefCase> {};

TEST_P(ShapeReleaseRefs, ReferencedRecordWaitsUntilNothingReachesIt) {
    const RefCase& c = GetParam();
    for (int listed = 0; listed < 2; ++listed) {
        SCOPED_TRACE(listed ? "listed" : "never listed");
        Shape* shape = new_record(4);
        if (listed) {
            ASSERT_EQ(0, shape_register(shape));
            shape->listed = 1;
        }
        // Raising the counters directly stands in for running animations and queued events that
        // still point at the record.
        count_add(shape->anim_count, c.anim_count);
        for (int i = 0; i < c.event_refs; ++i) shape_event_ref(shape);
        shape_release(shape);
        // An unlisted record is handed to the renderer through the list, hidden.
        EXPECT_EQ(1, q_count(&shape_list));
        // For the record that was never listed, the release has registered it and set this mark
        // itself.
        EXPECT_EQ(1, shape->listed);
        EXPECT_TRUE(bits_test(shape->flags, SHAPE_RELEASED));
        EXPECT_TRUE(bits_test(shape->flags, SHAPE_CANCEL_ANIMS));
        if (!listed) {
            EXPECT_TRUE(bits_test(shape->flags, SHAPE_HIDDEN));
        }
        EXPECT_FALSE(shape_can_free(shape));
        EXPECT_FALSE(shape_reap(shape));
        // A refused reap must change nothing, so asking again gives the same answer while
        // references remain.
        EXPECT_FALSE(shape_reap(shape));  // undrawn, frame after frame
        EXPECT_TRUE(hooked.empty());
        // Both kinds of reference must be gone before the record can be freed. In the "both" case
        // that means one animation and three events.
        count_add(shape->anim_count, -c.anim_count);
        for (int i = 0; i < c.event_refs; ++i) shape_event_unref(shape);
        EXPECT_TRUE(shape_reap(shape));
        EXPECT_EQ(1u, hooked.size());
        EXPECT_EQ(0, q_count(&shape_list));
        // The second pass again expects exactly one freed record, so the first one is cleared
        // here.
        hooked.clear();
    }
}

INSTANTIATE_TEST_SUITE_P(Refs, ShapeReleaseRefs,
                         ::testing::Values(RefCase{"animations", 2, 0}, RefCase{"events", 0, 1},
                                           RefCase{"both", 1, 3}),
                         [](const ::testing::TestParamInfo<RefCase>& row) { return std::string(row.param.name); });

TEST_F(ShapeRelease, UnreferencedUnlistedRecordIsFreedByTheReleaseItself) {
    Shape* shape = new_record(4);
    shape_set_label_text(shape, "label", 5);
    uint32_t changes = q_changes(&shape_list);
    shape_release(shape);  // the sanitizer build reports a leak if this frees nothing
    EXPECT_EQ(changes, q_changes(&shape_list));
    EXPECT_TRUE(hooked.empty());  // never drawn: no GL name to delete
}

TEST_F(ShapeRelease, SpriteRecordTakesItsPixelBlockAlong) {
    for (int listed = 0; listed < 2; ++listed) {
        // The record is allocated at the full size of a Sprite because the same memory is used as
        // one below. The is_sprite mark tells the free path that there is a pixel block to free
        // too.
        Shape* head = shape_alloc_record(sizeof(Sprite));
        head->is_sprite = 1;
        auto* sprite = reinterpret_cast<Sprite*>(head);
        shape_alloc_arrays(head, 4);
        // The record takes ownership of this 16-byte block, and the test never frees it. If the
        // record went without it, the address sanitizer would report the leak.
        sprite->image.pixels = static_cast<uint8_t*>(malloc(2 * 2 * 4));
        if (listed) {
            ASSERT_EQ(0, shape_register(head));
            head->listed = 1;
        }
        shape_release(head);
        // Only the listed record is still there to reap. The unlisted one was freed by the
        // release, so head is no longer valid in that pass.
        if (listed) {
            EXPECT_TRUE(shape_reap(head));
        }
        EXPECT_EQ(0, q_count(&shape_list));
    }
}

TEST_F(ShapeRelease, FullListRefusesTheRecord) {
    // These records live in the vector and not in blocks of their own, so they must not go through
    // shape_release, which would free them.
    std::vector<Shape> records(SHAPE_LIST_CAPACITY + 1);
    for (int32_t i = 0; i < SHAPE_LIST_CAPACITY; ++i) ASSERT_EQ(0, shape_register(&records[i]));
    EXPECT_EQ(1, shape_register(&records[SHAPE_LIST_CAPACITY]));
    EXPECT_EQ(SHAPE_LIST_CAPACITY, q_count(&shape_list));
    // Unlinking by hand leaves the list empty for TearDown, and it must happen before the vector
    // is destroyed, or the list would hold dangling links.
    for (int32_t i = 0; i < SHAPE_LIST_CAPACITY; ++i) q_remove(&shape_list, &records[i].link);
}

}  // namespace
