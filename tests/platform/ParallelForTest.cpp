#include "platform/ParallelFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace glimmora::platform {
namespace {

// Callers on several threads at once, each with work that itself runs a parallelFor (as an encode
// started on a helper does): when a call returns, every index of it has run, once, and no call waits for
// ever on helpers busy with another's work.
TEST(ParallelForTest, EveryIndexHasRunOnceWhenACallReturnsForCallersAtOnceAndFromWithinTheWork) {
  constexpr int kCallers = 4, kOuter = 37, kInner = 11;
  std::vector<std::vector<std::atomic<int>>> runs(kCallers);
  for (auto& r : runs) r = std::vector<std::atomic<int>>(kOuter * kInner);
  // What each caller saw as it returned; read after the threads end.
  std::vector<std::vector<int>> seenOnReturn(kCallers);
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      parallelFor(kOuter, [&](int outer) {
        parallelFor(kInner, [&](int inner) {
          // Long enough that helpers are still at work when the caller runs out of indices.
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          ++runs[c][outer * kInner + inner];
        });
      });
      for (const auto& r : runs[c]) seenOnReturn[c].push_back(r.load());
    });
  }
  for (auto& t : callers) t.join();
  for (int c = 0; c < kCallers; ++c) {
    for (int i = 0; i < kOuter * kInner; ++i)
      ASSERT_EQ(seenOnReturn[c][i], 1) << "caller " << c << ", index " << i;
  }

  int calls = 0;
  parallelFor(0, [&](int) { ++calls; });
  parallelFor(-3, [&](int) { ++calls; });
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace glimmora::platform
