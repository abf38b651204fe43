#include "platform/TerminationSignals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QTest>
#include <vector>

#include "WaitUntil.h"

namespace glimmora::platform {
namespace {

void (*disposition(int signal))(int) {
  struct sigaction action {};
  ::sigaction(signal, nullptr, &action);
  return action.sa_handler;
}

// The dispositions of the three signals as the test found them, put back at the end.
struct SavedDispositions {
  struct sigaction saved[3] = {};
  const int numbers[3] = {SIGTERM, SIGINT, SIGHUP};
  SavedDispositions() {
    for (int i = 0; i < 3; ++i) ::sigaction(numbers[i], nullptr, &saved[i]);
  }
  ~SavedDispositions() {
    for (int i = 0; i < 3; ++i) ::sigaction(numbers[i], &saved[i], nullptr);
  }
};

TEST(TerminationSignals, AnInheritedIgnoreStaysAndEverythingIsPutBackAfterwards) {
  SavedDispositions saved;
  ::signal(SIGHUP, SIG_IGN);  // as under nohup
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);

  std::vector<int> received;
  {
    TerminationSignals termination([&](int signal) { received.push_back(signal); });
    EXPECT_EQ(disposition(SIGHUP), SIG_IGN);
    EXPECT_NE(disposition(SIGINT), SIG_DFL);
    EXPECT_NE(disposition(SIGTERM), SIG_DFL);

    ::raise(SIGHUP);  // ignored: no call, and the process goes on
    ::raise(SIGTERM);
    ASSERT_TRUE(test::waitUntil([&] { return !received.empty(); }, test::kPatience, "SIGTERM is reported"));
    QTest::qWait(20);  // a call for the ignored SIGHUP, if there were one, would be in by now
    EXPECT_EQ(received, std::vector<int>{SIGTERM});
  }
  EXPECT_EQ(disposition(SIGHUP), SIG_IGN);
  EXPECT_EQ(disposition(SIGINT), SIG_DFL);
  EXPECT_EQ(disposition(SIGTERM), SIG_DFL);
}

}  // namespace
}  // namespace glimmora::platform
