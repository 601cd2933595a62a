// The event pool and queues: delivery order, the overflow rule (oldest kept,
// newest dropped at the producer, no record lost), the shape references of
// collision events on every path out of circulation, and a two-thread run
// with tagged events.
#include "scene/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "scene/shape.h"

namespace {

class EventQueue : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, event_init());
        drain();
        ASSERT_EQ(EVENT_POOL_SIZE, q_count(&event_free));
    }
    void TearDown() override {
        drain();
        EXPECT_EQ(EVENT_POOL_SIZE, q_count(&event_free)) << "a pool record went missing";
    }
    static void drain() {
        while (Event* e = event_next()) event_discard(e);
    }
};

struct Posted {
    int32_t type;
    int32_t p[4];
};

TEST_F(EventQueue, InitTwiceKeepsOnePool) {
    ASSERT_EQ(0, event_post_values(EVENT_TIMER, 5));
    EXPECT_EQ(0, event_init());
    EXPECT_EQ(1, q_count(&event_pending));
    EXPECT_EQ(EVENT_POOL_SIZE - 1, q_count(&event_free));
}

TEST_F(EventQueue, EventsComeOutInPostOrderWhateverTheirType) {
    const Posted posted[] = {
        {EVENT_KEYBOARD_LETTER, {97, 1, 10, 20}}, {EVENT_TIMER, {3, 0, 0, 0}},
        {EVENT_MOUSE_BUTTON_DOWN, {5, 6, 0, 0}},  {EVENT_KEYBOARD, {KEY_LEFT, 0, 7, 8}},
        {EVENT_ANIM_COMPLETE, {42, 0, 0, 0}},     {EVENT_MOUSE_PASSIVE, {1, 2, 0, 0}},
        {EVENT_TIMER, {4, 0, 0, 0}},
    };
    for (const Posted& e : posted) ASSERT_EQ(0, event_post_values(e.type, e.p[0], e.p[1], e.p[2], e.p[3]));
    for (const Posted& want : posted) {
        Event* got = event_next();
        ASSERT_NE(nullptr, got);
        EXPECT_EQ(want.type, got->type);
        for (int w = 0; w < 4; ++w) EXPECT_EQ(want.p[w], got->p[w].i) << "type " << want.type << " word " << w;
        event_release(got);
    }
    EXPECT_EQ(nullptr, event_next());
}

TEST_F(EventQueue, UnusedWordsAreZeroEvenOnAReusedRecord) {
    ASSERT_EQ(0, event_post_values(EVENT_KEYBOARD_LETTER, 97, 1, 333, 444));
    Event* e = event_next();
    event_release(e);
    // Cycle the whole pool so the same record comes back.
    for (int i = 0; i < EVENT_POOL_SIZE - 1; ++i) event_post_values(EVENT_TIMER, i);
    drain();
    for (int i = 0; i < EVENT_POOL_SIZE; ++i) {
        ASSERT_EQ(0, event_post_values(EVENT_MOUSE_ACTIVE, 1, 2));
        Event* m = event_next();
        EXPECT_EQ(0, m->p[2].i);
        EXPECT_EQ(0, m->p[3].i);
        event_release(m);
    }
}

TEST_F(EventQueue, UnreadEventsKeepTheOldestAndDropTheNewestAtTheProducer) {
    for (int i = 0; i < EVENT_POOL_SIZE; ++i) ASSERT_EQ(0, event_post_values(EVENT_TIMER, i));
    EXPECT_EQ(nullptr, event_alloc());
    for (int i = 0; i < 100; ++i) EXPECT_EQ(1, event_post_values(EVENT_TIMER, EVENT_POOL_SIZE + i));
    EXPECT_EQ(EVENT_POOL_SIZE, q_count(&event_pending));
    // Reading one makes room for exactly one newer event.
    Event* first = event_next();
    EXPECT_EQ(0, first->p[0].i);
    event_release(first);
    ASSERT_EQ(0, event_post_values(EVENT_TIMER, 5000));
    EXPECT_EQ(1, event_post_values(EVENT_TIMER, 5001));
    for (int i = 1; i < EVENT_POOL_SIZE; ++i) {
        Event* e = event_next();
        ASSERT_EQ(i, e->p[0].i);
        event_release(e);
    }
    Event* last = event_next();
    EXPECT_EQ(5000, last->p[0].i);
    event_release(last);
    EXPECT_EQ(nullptr, event_next());
}

TEST_F(EventQueue, CollisionEventHoldsBothShapesUntilDiscarded) {
    Shape a{}, b{};
    ASSERT_EQ(0, event_post_collision(&a, &b));
    EXPECT_EQ(1, a.event_refs);
    EXPECT_EQ(1, b.event_refs);
    ASSERT_EQ(0, event_post_collision(&b, &a));
    EXPECT_EQ(2, a.event_refs);
    Event* e = event_next();
    EXPECT_EQ(EVENT_COLLISION, e->type);
    EXPECT_EQ(&a, e->p[0].shape);
    EXPECT_EQ(&b, e->p[1].shape);
    event_discard(e);
    EXPECT_EQ(1, a.event_refs);
    EXPECT_EQ(1, b.event_refs);
    drain();
    EXPECT_EQ(0, a.event_refs);
    EXPECT_EQ(0, b.event_refs);
    // Discarding other types touches no shape.
    event_post_values(EVENT_ANIM_COMPLETE, 9);
    drain();
}

TEST_F(EventQueue, CollisionOnAnEmptyPoolTakesNoReference) {
    for (int i = 0; i < EVENT_POOL_SIZE; ++i) event_post_values(EVENT_TIMER, i);
    Shape a{}, b{};
    EXPECT_EQ(1, event_post_collision(&a, &b));
    EXPECT_EQ(0, a.event_refs);
    EXPECT_EQ(0, b.event_refs);
}

// Producer and consumer at full speed on two threads, events tagged with
// (producer, sequence): none duplicated, none reordered, every one either
// delivered or refused at its producer, and the pool whole at the end.
TEST_F(EventQueue, TwoThreadsTaggedEventsArriveInOrderOrAreRefused) {
    constexpr int kProducers = 2;
    constexpr int kPerProducer = 60000;
    std::vector<int> refused(kProducers, 0);
    std::atomic<int> finished{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([p, &refused, &finished] {
            std::mt19937 rng(1234u + static_cast<unsigned>(p));
            for (int seq = 0; seq < kPerProducer; ++seq) {
                if (event_post_values(EVENT_MOUSE_PASSIVE, p, seq, 0) != 0) refused[p]++;
                if (rng() % 512 == 0) std::this_thread::yield();
            }
            finished.fetch_add(1);
        });
    }
    std::vector<int> last(kProducers, -1);
    std::vector<int> delivered(kProducers, 0);
    bool ok = true;
    for (;;) {
        // Read the flag before the queue: once both producers are done and
        // the queue is then empty, nothing more can arrive.
        const bool all_done = finished.load() == kProducers;
        Event* e = event_next();
        if (e == nullptr) {
            if (all_done) break;
            std::this_thread::yield();
            continue;
        }
        const int p = e->p[0].i;
        const int seq = e->p[1].i;
        event_release(e);
        if (p < 0 || p >= kProducers || seq <= last[p]) {
            ADD_FAILURE() << "producer " << p << " event " << seq << " after " << (p >= 0 && p < kProducers ? last[p] : -2);
            ok = false;
            break;
        }
        last[p] = seq;
        delivered[p]++;
    }
    for (auto& t : producers) t.join();
    ASSERT_TRUE(ok);
    for (int p = 0; p < kProducers; ++p) EXPECT_EQ(kPerProducer, delivered[p] + refused[p]) << "producer " << p;
}

}  // namespace
