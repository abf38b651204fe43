/*
 * Exercises a queue that runs its tasks one at a time on a worker thread, handed over with async
 * or sync. The tasks write to locals of the test through references, so each test first waits for
 * them, by sync, drain, shutdown or the queue's destructor, and only then checks the final
 * results. That wait also keeps the locals alive for as long as a task may use them.
 */
#include "platform/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ThreadName.h"

namespace glimmora::platform {
namespace {

TEST(SerialQueue, RunsTasksOneAtATimeInQueuedOrder) {
  std::vector<int> seen;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  {
    SerialQueue queue("fifo");
    for (int i = 0; i < 1000; ++i) {
      queue.async([&, i] {
        // fetch_add returns the count before the addition, so anything but 0 means that another
        // task is still between the two counters.
        if (running.fetch_add(1) != 0) overlapped = true;
        seen.push_back(i);  // unsynchronized on purpose: tasks must never run concurrently
        running.fetch_sub(1);
      });
    }
  }  // the destructor runs everything already queued
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[i], i);
  EXPECT_FALSE(overlapped);
}

TEST(SerialQueue, OrderFromSeveralProducersFollowsQueuingPerProducer) {
  std::mutex mutex;
  std::vector<std::pair<int, int>> seen;
  SerialQueue queue("producers");
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < 500; ++i)
        queue.async([&, p, i] {
          std::lock_guard lock(mutex);
          seen.emplace_back(p, i);
        });
    });
  }
  for (auto& t : producers) t.join();
  queue.drain();
  ASSERT_EQ(seen.size(), 2000u);
  std::vector<int> next(4, 0);
  // Producers may interleave freely, but each one's numbers must rise by one: after (2, 0),
  // next[2] is 1 and only (2, 1) may follow from producer 2.
  for (const auto& [p, i] : seen) ASSERT_EQ(i, next[p]++);
}

TEST(SerialQueue, WorkerCarriesTheQueueNameExactly) {
  SerialQueue queue("com.glimmora.a-name-longer-than-fifteen");
  std::string label;
  bool current = false;
  queue.sync([&] {
    label = threadLabel();
    current = queue.isCurrent();
  });
  EXPECT_EQ(label, "com.glimmora.a-name-longer-than-fifteen");
  EXPECT_TRUE(current);
  EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, SyncFromTheQueueItselfRunsInlineInsteadOfDeadlocking) {
  SerialQueue queue("reentrant");
  int order = 0, inner = -1, outer = -1;
  queue.sync([&] {
    // Waiting here for the worker would never end, as this is the worker. Run inline, the inner
    // task takes 0 before the outer one takes 1.
    queue.sync([&] { inner = order++; });
    outer = order++;
  });
  EXPECT_EQ(inner, 0);
  EXPECT_EQ(outer, 1);
}

TEST(SerialQueue, WeakOwnerTaskSkipsAnOwnerThatHasGone) {
  SerialQueue queue("weak");
  std::atomic<bool> release{false};
  // Keeps the worker busy until release is set, so both weak tasks are still queued when dropped
  // is reset below.
  queue.async([&] {
    while (!release) std::this_thread::yield();
  });
  auto kept = std::make_shared<int>(1);
  auto dropped = std::make_shared<int>(2);
  std::vector<int> ran;
  queue.async(std::weak_ptr<int>(kept), [&](int& v) { ran.push_back(v); });
  queue.async(std::weak_ptr<int>(dropped), [&](int& v) { ran.push_back(v); });
  std::weak_ptr<int> watch = dropped;
  dropped.reset();  // the queued task must not have kept it alive
  EXPECT_TRUE(watch.expired());
  release = true;
  queue.drain();
  EXPECT_EQ(ran, std::vector<int>{1});
}

TEST(SerialQueue, ShutdownDrainsThenIgnoresLaterTasks) {
  SerialQueue queue("drain");
  std::atomic<int> count{0};
  for (int i = 0; i < 100; ++i)
    queue.async([&] {
      // Slows the tasks down, so that shutdown most likely finds some of them still waiting.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      ++count;
    });
  queue.shutdown();
  EXPECT_EQ(count, 100);
  queue.async([&] { ++count; });
  queue.drain();  // returns at once on a stopped queue
  queue.shutdown();
  EXPECT_EQ(count, 100);
}

}  // namespace
}  // namespace glimmora::platform
