// The locked queue: edge cases, removal, the snapshot protocol and a
// two-thread stress run with tagged items.
#include "core/queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The link has to stay the first member. as_item hands the queue the address of link, and the
// stress test casts the pointer it gets back straight to Item, which works only while both share
// one address.
struct Item {
    QueueItem link;
    int producer;
    int sequence;
};

QueueItem* as_item(Item& i) { return &i.link; }

TEST(Queue, CapacityLimitsPostsAndCountsChanges) {
    Queue q;
    ASSERT_EQ(0, q_init(&q, 16));
    std::vector<Item> items(17);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(0, q_post(&q, as_item(items[i])));
    // The seventeenth post meets a full queue and returns 1. The refusal must leave no trace: the
    // count and the change counter both stay at 16, and the item's links are still null.
    EXPECT_EQ(1, q_post(&q, as_item(items[16])));
    EXPECT_EQ(16, q.count);
    EXPECT_EQ(16u, q_changes(&q));
    EXPECT_EQ(nullptr, items[16].link.prev);
    EXPECT_EQ(nullptr, items[16].link.next);
}

// A pool's free list hands out its records in order, then the ones posted
// back in the order they came, and writes no record before handing out the
// one ahead of it.
TEST(Queue, PoolHandsOutRecordsInOrderAndTouchesThemOnlyWhenNeeded) {
    constexpr int N = 6;
    std::vector<Item> pool(N);
    for (Item& item : pool) {
        item.link.next = reinterpret_cast<QueueItem*>(&item);  // a sentinel no link ever holds
        item.sequence = -7;
    }
    Queue q;
    ASSERT_EQ(0, q_init_pool(&q, pool.data(), N, sizeof(Item)));
    EXPECT_EQ(N, q_count(&q));
    EXPECT_EQ(as_item(pool[0]), q.head) << "the head is the record handed out next";
    // The check starts at record 1 because record 0 is already the head, so its link may have been
    // written.
    for (int i = 1; i < N; ++i) EXPECT_EQ(reinterpret_cast<QueueItem*>(&pool[i]), pool[i].link.next) << i;

    EXPECT_EQ(as_item(pool[0]), q_get(&q));
    EXPECT_EQ(as_item(pool[1]), q.head);
    // Taking record 0 makes record 1 the head, so record 1's link may be written now, while record
    // 2 must still hold its sentinel.
    EXPECT_EQ(reinterpret_cast<QueueItem*>(&pool[2]), pool[2].link.next) << "record 2 untouched";
    EXPECT_EQ(0, q_post(&q, as_item(pool[0])));
    EXPECT_EQ(N, q_count(&q));
    // Five records not yet handed out plus the one posted back make six, the full capacity, so
    // this post is refused instead of linking record 0 a second time.
    EXPECT_EQ(1, q_post(&q, as_item(pool[0]))) << "the untouched records count against the capacity";

    std::vector<QueueItem*> order;
    while (QueueItem* item = q_get(&q)) order.push_back(item);
    const std::vector<QueueItem*> want = {as_item(pool[1]), as_item(pool[2]), as_item(pool[3]),
                                          as_item(pool[4]), as_item(pool[5]), as_item(pool[0])};
    EXPECT_EQ(want, order);
    EXPECT_EQ(0, q_count(&q));
    for (const Item& item : pool) EXPECT_EQ(-7, item.sequence) << "the queue writes only the links";
    q_destroy(&q);
}

TEST(Queue, GetOnEmptyQueueChangesNothing) {
    Queue q;
    q_init(&q, 4);
    EXPECT_EQ(nullptr, q_get(&q));
    EXPECT_EQ(0u, q_changes(&q));
}

TEST(Queue, FifoOrderAndUnlinkedResults) {
    Queue q;
    q_init(&q, 8);
    // The empty braces zero the links, so each item starts out unlinked.
    Item items[3]{};
    for (auto& i : items) q_post(&q, as_item(i));
    for (auto& i : items) {
        QueueItem* got = q_get(&q);
        EXPECT_EQ(as_item(i), got);
        EXPECT_EQ(nullptr, got->next);
        EXPECT_EQ(nullptr, got->prev);
    }
    EXPECT_EQ(nullptr, q_get(&q));
    // Three posts and three successful gets make six changes; the last get found the queue empty
    // and adds none.
    EXPECT_EQ(6u, q_changes(&q));
    EXPECT_EQ(nullptr, q.head);
    EXPECT_EQ(nullptr, q.tail);
}

// One removal from a queue of posted items. The test holds four items, so posted may be at most 4,
// and removed must be below posted.
struct RemoveCase {
    const char* name;
    int posted;
    int removed;  // index of the item removed
};

class QueueRemove : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(QueueRemove, JoinsNeighboursAndKeepsInvariants) {
    const RemoveCase& c = GetParam();
    Queue q;
    q_init(&q, 8);
    Item items[4]{};
    for (int i = 0; i < c.posted; ++i) q_post(&q, as_item(items[i]));
    uint32_t changes = q_remove(&q, as_item(items[c.removed]));
    // q_remove returns the change counter after the removal: with three items posted it is 3 + 1 =
    // 4.
    EXPECT_EQ(static_cast<uint32_t>(c.posted) + 1u, changes);
    EXPECT_EQ(nullptr, items[c.removed].link.next);
    EXPECT_EQ(nullptr, items[c.removed].link.prev);
    ASSERT_EQ(c.posted - 1, q.count);
    std::vector<QueueItem*> expected;
    for (int i = 0; i < c.posted; ++i)
        if (i != c.removed) expected.push_back(as_item(items[i]));
    std::vector<QueueItem*> forward;
    for (QueueItem* it = q.head; it; it = it->next) forward.push_back(it);
    EXPECT_EQ(expected, forward);
    if (q.head) {
        EXPECT_EQ(nullptr, q.head->prev);
        EXPECT_EQ(nullptr, q.tail->next);
    } else {
        EXPECT_EQ(nullptr, q.tail);
    }
    // The walk from the tail inserts at the front, so it yields the same order as the forward
    // walk. It checks the prev links, which the forward walk never reads.
    std::vector<QueueItem*> backward;
    for (QueueItem* it = q.tail; it; it = it->prev) backward.insert(backward.begin(), it);
    EXPECT_EQ(expected, backward);
}

INSTANTIATE_TEST_SUITE_P(Cases, QueueRemove,
                         ::testing::Values(RemoveCase{"only", 1, 0}, RemoveCase{"head", 3, 0}, RemoveCase{"tail", 3, 2},
                                           RemoveCase{"middle", 3, 1}, RemoveCase{"second_of_two", 2, 1}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Queue, RemovedItemMovesToAnotherQueue) {
    Queue a, b;
    q_init(&a, 4);
    q_init(&b, 4);
    Item items[2]{};
    q_post(&a, as_item(items[0]));
    q_post(&a, as_item(items[1]));
    // Two posts and this removal make three changes. The removal also clears the item's links, so
    // it can be posted to the other queue as it is.
    EXPECT_EQ(3u, q_remove(&a, as_item(items[0])));
    ASSERT_EQ(0, q_post(&b, as_item(items[0])));
    EXPECT_EQ(as_item(items[0]), q_get(&b));
    EXPECT_EQ(as_item(items[1]), q_get(&a));
    EXPECT_EQ(nullptr, q_get(&a));
}

TEST(Queue, SnapshotCopiesOnlyAfterChanges) {
    Queue q;
    q_init(&q, 8);
    QueueItem* copy[8];
    uint32_t saved = 0;
    // Returns -1 when the queue's change counter still equals saved, otherwise the number of items
    // passed to the callback. A new queue's counter is 0, like saved, so the first call copies
    // nothing. The copy array has as many slots as the queue's capacity, which keeps the index in
    // range.
    auto take = [&] { return q_snapshot(&q, &saved, [&](int32_t i, QueueItem* it) { copy[i] = it; }); };
    EXPECT_EQ(-1, take());
    Item items[3]{};
    for (auto& i : items) q_post(&q, as_item(i));
    EXPECT_EQ(3, take());
    EXPECT_EQ(as_item(items[0]), copy[0]);
    EXPECT_EQ(as_item(items[2]), copy[2]);
    EXPECT_EQ(q_changes(&q), saved);
    EXPECT_EQ(-1, take());
    q_get(&q);
    // A get counts as a change as well, so the snapshot is taken again with the two items left.
    EXPECT_EQ(2, take());
    EXPECT_EQ(as_item(items[1]), copy[0]);
}

// Producers post tagged items to a shared queue, a consumer drains it and
// returns items to a free queue; nothing may be lost, duplicated or reordered
// per producer.
TEST(Queue, TwoThreadStressKeepsEveryItemInOrder) {
    constexpr int kProducers = 3;
    constexpr int kPerProducer = 20000;
    Queue pending;
    // A capacity of 64 against 60000 items lets the producers run into a full queue, which
    // exercises the refused post and its retry.
    q_init(&pending, 64);
    std::vector<Item> items(kProducers * kPerProducer);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        // p is captured by value because the loop goes on changing it. The rest is captured by
        // reference and must outlive the threads, which the join below ensures.
        producers.emplace_back([&, p] {
            for (int s = 0; s < kPerProducer; ++s) {
                // Each producer writes only its own stretch of the vector: producer 1, sequence 5
                // is element 20005. Both tags must be set before the post, since the consumer may
                // read the item as soon as it is queued.
                Item& item = items[p * kPerProducer + s];
                item.producer = p;
                item.sequence = s;
                while (q_post(&pending, as_item(item)) != 0) std::this_thread::yield();
            }
        });
    }
    std::vector<int> next(kProducers, 0);
    int received = 0;
    while (received < kProducers * kPerProducer) {
        QueueItem* got = q_get(&pending);
        if (!got) {
            std::this_thread::yield();
            continue;
        }
        auto* item = reinterpret_cast<Item*>(got);
        // Producers may interleave freely, but each one's sequence must rise by exactly one, so a
        // lost, repeated or swapped item breaks the equality.
        ASSERT_EQ(next[item->producer], item->sequence) << "producer " << item->producer;
        next[item->producer]++;
        received++;
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(nullptr, q_get(&pending));
}

}  // namespace
