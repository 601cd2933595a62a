// The draw order without a window: layers ascending (negative ones first),
// screen-fixed shapes after the scene's of their layer, creation order kept
// within each, the copy itself handed back while creation order holds, and
// the order worked out again exactly when the copy, a layer or a placement
// changed.
#include "scene/draw_order.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/atomic_word.h"
#include "scene/shape.h"

namespace {

struct Records {
    std::vector<Shape*> shapes;
    explicit Records(int n) {
        for (int i = 0; i < n; ++i) shapes.push_back(shape_alloc_record(sizeof(Shape)));
    }
    ~Records() {
        for (Shape* s : shapes) shape_release(s);
    }
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;

    // Indices of the shapes in the order returned.
    std::vector<int> order(bool changed) {
        Shape* const* drawn = draw_order_refresh(shapes.data(), static_cast<int32_t>(shapes.size()), changed);
        std::vector<int> out;
        for (size_t i = 0; i < shapes.size(); ++i)
            for (size_t k = 0; k < shapes.size(); ++k)
                if (drawn[i] == shapes[k]) out.push_back(static_cast<int>(k));
        return out;
    }
};

TEST(DrawOrder, LayersThenScreenPlacementThenCreationOrder) {
    struct Case {
        std::vector<int32_t> layers;
        std::vector<bool> screen;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {false, false, false, false}, {0, 1, 2, 3}},
        {{3, 0, 0, -1}, {false, false, false, false}, {3, 1, 2, 0}},
        {{0, 0, 0, 0}, {true, false, true, false}, {1, 3, 0, 2}},
        {{1, 0, 1, 0}, {false, true, false, false}, {3, 1, 0, 2}},
        {{INT32_MAX, INT32_MIN, -1, 0}, {false, false, true, false}, {1, 2, 3, 0}},
        {{2, 2, 2, 2}, {false, false, false, false}, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        Records r(4);
        for (int i = 0; i < 4; ++i) {
            shape_set_layer(r.shapes[i], c.layers[i]);
            shape_set_screen_space(r.shapes[i], c.screen[i]);
        }
        EXPECT_EQ(r.order(true), c.expected);
    }
}

TEST(DrawOrder, CreationOrderHandsBackTheCopyItself) {
    Records r(5);
    shape_set_layer(r.shapes[3], 7);
    shape_set_layer(r.shapes[4], 7);
    EXPECT_EQ(draw_order_refresh(r.shapes.data(), 5, true), r.shapes.data());
    shape_set_layer(r.shapes[0], 1);
    EXPECT_NE(draw_order_refresh(r.shapes.data(), 5, false), r.shapes.data());
}

TEST(DrawOrder, WorkedOutAgainOnlyWhenSomethingChanged) {
    Records r(3);
    shape_set_layer(r.shapes[0], 1);
    EXPECT_EQ(r.order(true), (std::vector<int>{1, 2, 0}));
    // A layer written behind the setters' back is not seen: nothing said the
    // order changed, and a still scene pays no sort.
    st(r.shapes[2]->layer, -5);
    EXPECT_EQ(r.order(false), (std::vector<int>{1, 2, 0}));
    // A refreshed copy is sorted afresh.
    EXPECT_EQ(r.order(true), (std::vector<int>{2, 1, 0}));
    // Setting the value a shape already has changes nothing.
    uint32_t before = shape_order_changes();
    shape_set_layer(r.shapes[0], 1);
    shape_set_screen_space(r.shapes[1], false);
    EXPECT_EQ(shape_order_changes(), before);
    shape_set_screen_space(r.shapes[1], true);
    EXPECT_NE(shape_order_changes(), before);
    shape_set_layer(r.shapes[1], 1);
    // Screen-fixed after the scene's shapes of its layer.
    EXPECT_EQ(r.order(false), (std::vector<int>{2, 0, 1}));
}

TEST(DrawOrder, CopiesKeepLayerAndPlacement) {
    Records r(2);
    shape_alloc_arrays(r.shapes[0], 4);
    shape_set_layer(r.shapes[0], -3);
    shape_set_screen_space(r.shapes[0], true);
    shape_copy(r.shapes[1], r.shapes[0]);
    EXPECT_EQ(ld(r.shapes[1]->layer), -3);
    EXPECT_TRUE(bits_test(r.shapes[1]->flags, SHAPE_SCREEN_SPACE));
}

}  // namespace
