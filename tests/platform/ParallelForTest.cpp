#include "platform/ParallelFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace glimmora::platform {
namespace {

// Callers on several threads at once, each with work that itself runs a parallelFor (as an encode
// started on a helper does): every index of every call runs once, and no call waits for ever on
// helpers busy with another's work.
TEST(ParallelForTest, EveryIndexRunsOnceForCallersAtOnceAndFromWithinTheWork) {
  constexpr int kCallers = 4, kOuter = 37, kInner = 11;
  std::vector<std::vector<std::atomic<int>>> runs(kCallers);
  for (auto& r : runs) r = std::vector<std::atomic<int>>(kOuter * kInner);
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      parallelFor(kOuter, [&](int outer) {
        parallelFor(kInner, [&](int inner) { ++runs[c][outer * kInner + inner]; });
      });
    });
  }
  for (auto& t : callers) t.join();
  for (int c = 0; c < kCallers; ++c) {
    for (int i = 0; i < kOuter * kInner; ++i)
      ASSERT_EQ(runs[c][i].load(), 1) << "caller " << c << ", index " << i;
  }

  int calls = 0;
  parallelFor(0, [&](int) { ++calls; });
  parallelFor(-3, [&](int) { ++calls; });
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace glimmora::platform
