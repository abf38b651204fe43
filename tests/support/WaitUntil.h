#pragma once

// The one way a test waits for something that happens later (a signal, a timer, another thread).
// Qt Test's own waiting checks only return from the function on failure, which GoogleTest counts as a
// pass; this one records a GoogleTest failure at the caller's line instead.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <chrono>
#include <functional>
#include <source_location>
#include <string_view>

namespace glimmora::test {

// Long enough for a loaded CI machine under the sanitizers; a passing wait ends as soon as it holds.
inline constexpr std::chrono::milliseconds kPatience{5000};

// Processes the calling thread's events until `condition` holds or `timeout` passes. On time-out it
// records a failure naming `description` and returns false: stop with `ASSERT_TRUE(waitUntil(...))`
// or `if (!waitUntil(...)) return;` where going on would touch what is not there.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                      std::string_view description,
                      std::source_location where = std::source_location::current()) {
  const QDeadlineTimer deadline(timeout);
  while (!condition()) {
    if (deadline.hasExpired()) {
      // One last look: the condition may have come true while the deadline passed.
      if (condition()) return true;
      ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
          << "Timed out after " << timeout.count() << " ms waiting until " << description;
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(2);  // other threads get to run, and an idle wait does not spin
  }
  return true;
}

}  // namespace glimmora::test
