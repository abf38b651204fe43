// logind's power signals and low-memory-monitor's warning, on a private bus with a genuine owner of
// each service name and a client that forges their signals.
#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QTest>

#include "PrivateBus.h"
#include "WaitUntil.h"
#include "platform/MemoryPressure.h"
#include "platform/PowerEvents.h"

namespace glimmora::platform {
namespace {

const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kLoginManager = QStringLiteral("org.freedesktop.login1.Manager");

QDBusMessage loginSignal(const QString& name, bool start, const QString& target = {}) {
  QDBusMessage message = target.isEmpty()
                             ? QDBusMessage::createSignal(kLoginPath, kLoginManager, name)
                             : QDBusMessage::createTargetedSignal(target, kLoginPath, kLoginManager, name);
  message << start;
  return message;
}

// On a private bus: the genuine owner of a service's name, a client that forges its signals, and the
// client under test.
struct ThreeClients {
  test::PrivateBus bus;
  QDBusConnection owner = bus.connect();
  QDBusConnection forger = bus.connect();
  QDBusConnection listener = bus.connect();

  bool connected() const {
    return bus.isRunning() && owner.isConnected() && forger.isConnected() && listener.isConnected();
  }
};

struct Counts {
  int powerOff = 0, sleep = 0, wake = 0;
};

TEST(LogindPowerEvents, AcceptsOnlyTheOwnerOfLogindsName) {
  ThreeClients clients;
  ASSERT_TRUE(clients.connected());
  QDBusConnection& logind = clients.owner;
  QDBusConnection& forger = clients.forger;
  QDBusConnection& listener = clients.listener;
  ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));

  Counts counts;
  LogindPowerEvents events(listener);
  events.start({[&] { ++counts.powerOff; }, [&] { ++counts.sleep; }, [&] { ++counts.wake; }});

  // Forged, both broadcast and sent straight to the listener.
  forger.send(loginSignal(QStringLiteral("PrepareForShutdown"), true));
  forger.send(loginSignal(QStringLiteral("PrepareForShutdown"), true, listener.baseService()));
  forger.send(loginSignal(QStringLiteral("PrepareForSleep"), true, listener.baseService()));
  QTest::qWait(300);
  EXPECT_EQ(counts.powerOff, 0);
  EXPECT_EQ(counts.sleep, 0);

  logind.send(loginSignal(QStringLiteral("PrepareForSleep"), true));
  logind.send(loginSignal(QStringLiteral("PrepareForSleep"), false));
  logind.send(loginSignal(QStringLiteral("PrepareForShutdown"), false));  // a cancelled shutdown
  logind.send(loginSignal(QStringLiteral("PrepareForShutdown"), true));
  // Signals from one sender arrive in order: once the power-off is in, so are the sleep and the wake.
  ASSERT_TRUE(test::waitUntil([&] { return counts.powerOff >= 1; }, test::kPatience,
                              "logind's power-off is reported"));
  EXPECT_EQ(counts.powerOff, 1);
  EXPECT_EQ(counts.sleep, 1);
  EXPECT_EQ(counts.wake, 1);
}

TEST(LowMemoryMonitorSource, MapsLevelsFromTheServiceOnlyAndReportsChanges) {
  ThreeClients clients;
  ASSERT_TRUE(clients.connected());
  QDBusConnection& monitor = clients.owner;
  QDBusConnection& forger = clients.forger;
  QDBusConnection& listener = clients.listener;
  EXPECT_FALSE(LowMemoryMonitorSource::isAvailable(listener));
  ASSERT_TRUE(monitor.registerService(QString::fromLatin1(LowMemoryMonitorSource::service)));
  EXPECT_TRUE(LowMemoryMonitorSource::isAvailable(listener));

  std::vector<unsigned> events;
  LowMemoryMonitorSource source(listener);
  source.start([&](unsigned e) { events.push_back(e); });
  auto warning = [](uchar level) {
    QDBusMessage message = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/LowMemoryMonitor"),
                                                      QString::fromLatin1(LowMemoryMonitorSource::service),
                                                      QStringLiteral("LowMemoryWarning"));
    message << QVariant::fromValue(level);
    return message;
  };

  forger.send(warning(255));
  QTest::qWait(300);
  EXPECT_TRUE(events.empty());

  for (uchar level : {50, 100, 255, 255, 0}) monitor.send(warning(level));
  ASSERT_TRUE(test::waitUntil([&] { return events.size() >= 3; }, test::kPatience,
                              "three changes of level are reported"));
  QTest::qWait(100);  // a stray fourth event, if there were one, would arrive by now
  // 100 is still a warning and a repeated 255 no change: one event per change of level.
  EXPECT_EQ(events,
            (std::vector<unsigned>{memoryPressureWarning, memoryPressureCritical, memoryPressureNormal}));
}

}  // namespace
}  // namespace glimmora::platform
