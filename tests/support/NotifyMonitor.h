#pragma once

// The notification requests on the session bus as the notification server receives them, watched
// through dbus-monitor.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QTest>
#include <chrono>
#include <functional>

namespace glimmora::test {

class NotifyMonitor {
 public:
  NotifyMonitor() = default;
  NotifyMonitor(const NotifyMonitor&) = delete;
  NotifyMonitor& operator=(const NotifyMonitor&) = delete;
  ~NotifyMonitor() { stop(); }

  // Starts dbus-monitor and waits until it has become a monitor; false when it did not get there.
  bool start() {
    process_.start(
        QStringLiteral("dbus-monitor"),
        {QStringLiteral("type='method_call',interface='org.freedesktop.Notifications',member='Notify'")});
    if (!process_.waitForStarted(5000)) return false;
    // dbus-monitor reports that it became a monitor before it shows anything else.
    return waitFor([](const QByteArray& seen) { return seen.contains("NameLost"); },
                   std::chrono::milliseconds(5000));
  }

  // Reads the monitor's output, the events of this process going on, until `found` holds for all of it
  // so far or the time is up; whether it holds.
  bool waitFor(const std::function<bool(const QByteArray&)>& found, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!found(seen_) && !deadline.hasExpired()) {
      QTest::qWait(10);
      seen_ += process_.readAllStandardOutput();
    }
    return found(seen_);
  }

  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    process_.waitForFinished(5000);
  }

  // All the monitor printed so far.
  const QByteArray& seen() const { return seen_; }

 private:
  QProcess process_;
  QByteArray seen_;
};

}  // namespace glimmora::test
