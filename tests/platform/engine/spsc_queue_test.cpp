// The single-producer single-consumer ring: order, full and empty, and two threads at once.
#include "platform/engine/spsc_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

TEST(SpscQueue, KeepsOrderAcrossWrapAndRefusesWhenFull) {
  platform::SpscQueue<int, 4> queue;
  int out = -1;
  EXPECT_FALSE(queue.try_pop(out));
  EXPECT_EQ(queue.front(), nullptr);

  // Several laps of the ring, filled to the brim each time.
  int next_in = 0, next_out = 0;
  for (int lap = 0; lap < 5; ++lap) {
    while (queue.try_push(next_in)) ++next_in;
    EXPECT_EQ(queue.size(), 4u);
    EXPECT_FALSE(queue.try_push(999));
    // Take three, leaving one, so the next lap starts mid-ring.
    for (int i = 0; i < 3; ++i) {
      ASSERT_NE(queue.front(), nullptr);
      EXPECT_EQ(*queue.front(), next_out);
      queue.pop();
      ++next_out;
    }
  }
  while (queue.try_pop(out)) EXPECT_EQ(out, next_out++);
  EXPECT_EQ(next_out, next_in);
  EXPECT_EQ(queue.size(), 0u);
}

// The consumer sees every value exactly once and in order. It stops every 100,000 values until the
// producer has met the full ring again, so the ring runs full and drains many times over.
TEST(SpscQueue, TwoThreadsPassEveryValueInOrder) {
  constexpr std::uint64_t COUNT = 2'000'000;
  constexpr std::uint64_t PAUSE_EVERY = 100'000;
  struct Item {
    std::uint64_t value;
    std::uint64_t check;  // a second word, so a torn slot would show
  };
  static platform::SpscQueue<Item, 64> queue;

  std::atomic<std::uint64_t> refusals{0};
  std::atomic<bool> produced{false};
  std::thread producer([&] {
    for (std::uint64_t i = 0; i < COUNT;) {
      if (queue.try_push({i, ~i}))
        ++i;
      else
        refusals.fetch_add(1, std::memory_order_relaxed);
    }
    produced.store(true);
  });

  std::uint64_t expected = 0, bad = 0, next_pause = 0, full_again = 0;
  Item item{};
  while (expected < COUNT) {
    if (expected == next_pause) {
      next_pause += PAUSE_EVERY;
      // A queue that never refused would let the producer finish instead.
      const std::uint64_t seen = refusals.load();
      while (refusals.load() == seen && !produced.load()) std::this_thread::yield();
      if (refusals.load() != seen) ++full_again;
    }
    if (!queue.try_pop(item)) continue;
    if (item.value != expected || item.check != ~expected) ++bad;
    ++expected;
  }
  producer.join();
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(full_again, COUNT / PAUSE_EVERY);
  EXPECT_FALSE(queue.try_pop(item));
}

}  // namespace
