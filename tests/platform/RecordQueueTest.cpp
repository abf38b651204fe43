#include "platform/RecordQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace glimmora::platform {
namespace {

struct Taken {
  std::uint32_t tag;
  std::string bytes;
  bool operator==(const Taken&) const = default;
};

std::vector<Taken> takeAll(RecordQueue& queue) {
  std::vector<Taken> taken;
  queue.takeAll([&](std::uint32_t tag, std::string_view bytes) {
    taken.push_back({tag, std::string(bytes)});
  });
  return taken;
}

TEST(RecordQueue, RecordsComeOutWholeInOrderWithTheirTags) {
  RecordQueue queue;
  const std::string longText(RecordQueue::kInlineBytes * 3, 'x');  // beyond the inline room
  // Only the first adder starts the consumer; the others find it started.
  EXPECT_TRUE(queue.push({"a", "", "bc"}, 7u));
  EXPECT_FALSE(queue.push({longText}, 1u));
  EXPECT_FALSE(queue.push({"with", std::string_view("\0nul", 4)}, "\n",
                          [](std::string_view record) { return static_cast<std::uint32_t>(record.size()); }));
  EXPECT_EQ(takeAll(queue),
            (std::vector<Taken>{{7, "abc"}, {1, longText}, {9, std::string("with\0nul\n", 9)}}));
  EXPECT_TRUE(queue.finishRound());  // nothing came meanwhile: the consumer stops
  EXPECT_TRUE(takeAll(queue).empty());

  EXPECT_TRUE(queue.push({"again"}, 0u));  // a stopped consumer is started again
  EXPECT_FALSE(queue.push({"more"}, 0u));
  // A record that comes before the consumer finishes its round keeps it going.
  EXPECT_FALSE(queue.finishRound());
  EXPECT_EQ(takeAll(queue), (std::vector<Taken>{{0, "again"}, {0, "more"}}));
  EXPECT_TRUE(queue.finishRound());
}

// Far more records than the pool holds, from several threads while the consumer takes them: each
// thread's records arrive complete and in its order.
TEST(RecordQueue, ManyWritersAndOneConsumer) {
  RecordQueue queue;
  constexpr int kThreads = 4, kRecords = 20000;
  std::atomic<int> done{0};
  std::vector<int> next(kThreads, 0);
  bool inOrder = true;
  std::thread consumer([&] {
    const auto take = [&] {
      queue.takeAll([&](std::uint32_t tag, std::string_view bytes) {
        inOrder = inOrder && bytes == std::to_string(next[tag]) + std::string(tag * 200, 'p');
        ++next[tag];
      });
    };
    while (done.load() < kThreads) take();
    take();
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      const std::string padding(static_cast<std::size_t>(t) * 200, 'p');  // inline and heap records
      for (int i = 0; i < kRecords; ++i)
        queue.push({std::to_string(i), padding}, static_cast<std::uint32_t>(t));
      ++done;
    });
  }
  for (auto& writer : writers) writer.join();
  consumer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(next, std::vector<int>(kThreads, kRecords));
}

// Threads that come and go (a thread pool's workers) hand their nodes on: every record still arrives,
// also after the queue that a thread wrote to is gone.
TEST(RecordQueue, ShortLivedThreadsAndQueues) {
  for (int round = 0; round < 3; ++round) {
    RecordQueue queue;
    std::size_t taken = 0;
    for (int t = 0; t < 50; ++t) {
      std::thread([&] {
        for (int i = 0; i < 20; ++i) queue.push({"record ", std::to_string(i)}, 0u);
      }).join();
      queue.takeAll(
          [&](std::uint32_t, std::string_view bytes) { taken += bytes.starts_with("record ") ? 1 : 0; });
    }
    EXPECT_EQ(taken, 50u * 20u);
  }
}

}  // namespace
}  // namespace glimmora::platform
