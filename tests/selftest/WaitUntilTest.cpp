// The waiting helper every test relies on: a wait that times out must fail the test that waits.
#include "WaitUntil.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>
#include <thread>

namespace glimmora::test {
namespace {

TEST(WaitUntil, HoldsOnceAnEventOrAnotherThreadMakesTheConditionTrue) {
  bool fromTimer = false;
  QTimer::singleShot(20, [&] { fromTimer = true; });
  EXPECT_TRUE(waitUntil([&] { return fromTimer; }, kPatience, "the timer fires"));

  std::atomic<bool> fromThread = false;
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fromThread = true;
  });
  EXPECT_TRUE(waitUntil([&] { return fromThread.load(); }, kPatience, "the thread sets the flag"));
  other.join();
}

TEST(WaitUntil, ATimeOutIsAFailureNamingTheCondition) {
  int x = 2;
  bool result = true;
  EXPECT_NONFATAL_FAILURE(
      result = waitUntil([&] { return x == 1; }, std::chrono::milliseconds(50), "x becomes 1"),
      "Timed out after 50 ms waiting until x becomes 1");
  EXPECT_FALSE(result);
}

}  // namespace
}  // namespace glimmora::test
