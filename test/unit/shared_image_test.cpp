// Shared images without a window: who frees them and when (at once when no
// sprite ever showed them, else through the renderer's retired list), sprites
// switching between shared images and images of their own, and frames cut
// from the shared image's size.
#include "image/shared_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/atomic_word.h"
#include "core/error.h"
#include "scene/shape.h"
#include "scene/sprite.h"

namespace {

SharedImage* make_image(uint32_t w, uint32_t h) {
    Surface surface{};
    EXPECT_EQ(w * h * 4, sfc_alloc(&surface, w, h, 4));
    return image_adopt(&surface);
}

Sprite* make_sprite(float w, float h) {
    auto* sprite = reinterpret_cast<Sprite*>(shape_alloc_record(sizeof(Sprite)));
    sprite->shape.is_sprite = 1;
    sprite_init_rect(sprite, 0, 0, w, h);
    return sprite;
}

std::vector<SharedImage*> released;
void note_release(SharedImage* image) { released.push_back(image); }

struct SharedImages : testing::Test {
    int64_t live_before = 0;
    void SetUp() override {
        image_release_retired(nullptr);
        released.clear();
        live_before = image_live_count();
    }
};

TEST_F(SharedImages, AnImageNoSpriteShowedIsFreedWithItsLastReference) {
    SharedImage* image = make_image(4, 4);
    EXPECT_EQ(image_live_count(), live_before + 1);
    image_ref(image);
    image_unref(image);
    EXPECT_EQ(image_live_count(), live_before + 1);
    image_unref(image);
    EXPECT_EQ(image_live_count(), live_before);
    EXPECT_EQ(image_release_retired(note_release), 0);
}

// Whichever goes last, the image object or a sprite, the image is handed to
// the renderer (which may have made its texture) and freed by it only.
TEST_F(SharedImages, AShownImageGoesToTheRendererAfterItsLastUser) {
    for (bool object_first : {true, false}) {
        SCOPED_TRACE(object_first ? "object first" : "sprites first");
        released.clear();
        SharedImage* image = make_image(8, 8);
        Sprite* a = make_sprite(4, 4);
        Sprite* b = make_sprite(4, 4);
        sprite_show_image(a, image);
        sprite_show_image(b, image);
        if (object_first) image_unref(image);
        shape_release(&a->shape);  // unlisted: freed at once, its reference dropped
        EXPECT_EQ(image_release_retired(note_release), 0);
        shape_release(&b->shape);
        if (!object_first) {
            EXPECT_EQ(image_release_retired(note_release), 0);
            image_unref(image);
        }
        EXPECT_EQ(image_live_count(), live_before + 1) << "freed before the renderer saw it go";
        EXPECT_EQ(image_release_retired(note_release), 1);
        ASSERT_EQ(released.size(), 1u);
        EXPECT_EQ(released[0], image);
        EXPECT_EQ(image_live_count(), live_before);
    }
}

TEST_F(SharedImages, SpritesSwitchBetweenSharedAndOwnImages) {
    SharedImage* first = make_image(64, 32);
    SharedImage* second = make_image(16, 16);
    Sprite* s = make_sprite(16, 16);
    // An image of its own first, which the shared one replaces.
    ASSERT_EQ(16u * 16u * 3u, sfc_alloc(&s->image, 16, 16, 3));
    shape_attach_surface(&s->shape, &s->image);
    sprite_show_image(s, first);
    EXPECT_EQ(s->image.pixels, nullptr);
    EXPECT_EQ(ld(s->shape.surface), nullptr);
    EXPECT_FALSE(bits_test(s->shape.flags, SHAPE_TEXTURE_DIRTY | SHAPE_NEEDS_TEXTURE_NAME));
    // Frames come from the shared image's size: 64 x 32 holds eight of 16 x 16.
    EXPECT_EQ(s->frame_count, 8u);
    sprite_set_frame(s, 5);
    EXPECT_FLOAT_EQ(s->frame_u, 16.0f);
    EXPECT_FLOAT_EQ(s->frame_v, 16.0f);
    // Corner 1: s1 = (16 + 16) / 64, half a texel inside where another frame
    // lies beyond, so that filtering never reaches it.
    EXPECT_FLOAT_EQ(s->shape.texcoords[2], (16.0f + 16.0f - 0.5f) / 64.0f);
    sprite_show_image(s, second);
    EXPECT_EQ(s->shape.shared_image, second);
    EXPECT_EQ(s->frame_count, 1u);
    image_unref(first);
    EXPECT_EQ(image_release_retired(note_release), 1) << "the first image kept a reference";
    image_unref(second);
    shape_release(&s->shape);
    EXPECT_EQ(image_release_retired(note_release), 1);
    EXPECT_EQ(image_live_count(), live_before);
}

TEST_F(SharedImages, ShowingNeedsASpriteWithBounds) {
    SharedImage* image = make_image(4, 4);
    Sprite* s = make_sprite(0, 4);
    EXPECT_THROW(sprite_show_image(s, image), KvError);
    EXPECT_EQ(s->shape.shared_image, nullptr);
    shape_release(&s->shape);
    image_unref(image);
    EXPECT_EQ(image_live_count(), live_before) << "a refused sprite took a reference";
}

}  // namespace
