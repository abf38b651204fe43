/*
 * Checks delayed calls on a hand-driven clock and on the real event loop, and the delivery of
 * notifications by name. A ManualScheduler only has to exist for runOnMainAfter to queue into it,
 * so it is made before the first call is scheduled. Both mechanisms tie a callback to a QObject
 * and drop it once that object is destroyed.
 */
#include "platform/DelayedCall.h"

#include <gtest/gtest.h>

#include <QObject>
#include <memory>
#include <string>

#include "WaitUntil.h"
#include "platform/NotificationCenter.h"

namespace glimmora::platform {
namespace {

using std::chrono::milliseconds;

TEST(ManualScheduler, RunsCallsWhenTheyFallDueInTimeThenSchedulingOrder) {
  ManualScheduler clock;
  std::string ran;
  runOnMainAfter(milliseconds(300), [&] { ran += "a"; });
  runOnMainAfter(milliseconds(50), [&] { ran += "b"; });
  runOnMainAfter(milliseconds(300), [&] { ran += "c"; });
  // Scheduled from inside a call: counted from that call's time, run in the same advance when due.
  runOnMainAfter(milliseconds(100), [&] {
    ran += "d";
    runOnMainAfter(milliseconds(150), [&] { ran += "e"; });
  });

  clock.advance(milliseconds(49));
  EXPECT_EQ(ran, "");
  clock.advance(milliseconds(1));
  EXPECT_EQ(ran, "b");
  // Moves from 50 to 300 ms. "d" runs at 100 and schedules "e" for 100 + 150 = 250, still inside
  // this step; "a" and "c" both fall due at 300 and keep their scheduling order.
  clock.advance(milliseconds(250));
  EXPECT_EQ(ran, "bdeac");
  EXPECT_TRUE(clock.pending().empty());
}

TEST(ManualScheduler, DropsACallWhoseContextIsGone) {
  ManualScheduler clock;
  int kept = 0, dropped = 0;
  QObject stays;
  auto goes = std::make_unique<QObject>();
  runOnMainAfter(
      milliseconds(10), [&] { ++kept; }, &stays);
  runOnMainAfter(
      milliseconds(10), [&] { ++dropped; }, goes.get());
  // Destroyed while its call is still pending. The callback touches only the counter, so a call
  // made by mistake is counted and does not crash.
  goes.reset();
  clock.advance(milliseconds(10));
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);
}

TEST(DelayedCall, WithoutAManualClockRunsOnTheEventLoopAndHonoursTheContext) {
  int kept = 0, dropped = 0;
  auto goes = std::make_unique<QObject>();
  runOnMainAfter(milliseconds(5), [&] { ++kept; });
  runOnMainAfter(
      milliseconds(5), [&] { ++dropped; }, goes.get());
  EXPECT_EQ(kept, 0);  // never at once
  goes.reset();
  ASSERT_TRUE(test::waitUntil([&] { return kept == 1; }, test::kPatience, "the delayed call ran"));
  EXPECT_EQ(dropped, 0);
}

TEST(NotificationCenter, DeliversByNameUntilTheObserverIsGone) {
  auto& center = NotificationCenter::defaultCenter();
  int rebuilds = 0, others = 0;
  auto observer = std::make_unique<QObject>();
  center.addObserver(QString::fromLatin1(kRebuildStatusItemNotification), observer.get(),
                     [&] { ++rebuilds; });
  center.addObserver(QStringLiteral("SomethingElse"), observer.get(), [&] { ++others; });
  // Posted by its literal text though observed through the constant, which pins the constant's
  // value.
  center.post(QStringLiteral("GlimmoraRebuildStatusItem"));
  center.post(QStringLiteral("GlimmoraRebuildStatusItem"));
  EXPECT_EQ(rebuilds, 2);
  EXPECT_EQ(others, 0);
  observer.reset();
  center.post(QStringLiteral("GlimmoraRebuildStatusItem"));
  EXPECT_EQ(rebuilds, 2);
}

}  // namespace
}  // namespace glimmora::platform
