#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <functional>

namespace glimmora::test {

// Runs the event loop until done() holds or the time is up; returns done(). Unlike QTest::qWaitFor it
// never sleeps between passes, so a client and a server on the same thread talk at full speed.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 15000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    const qint64 remaining = deadline.remainingTime();
    if (remaining <= 0) return done();
    QTimer wake;  // bounds the wait for more events
    wake.setSingleShot(true);
    wake.start(static_cast<int>(std::min<qint64>(remaining, 20)));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

// Runs the event loop for the given time.
inline void spinFor(int ms) {
  QDeadlineTimer deadline(ms);
  spinUntil([&] { return deadline.hasExpired(); }, ms + 1000);
}

}  // namespace glimmora::test
