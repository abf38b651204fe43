// logind's power signals and low-memory-monitor's warning, on a private bus with a genuine owner of
// each service name and a client that forges their signals.
#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QTemporaryDir>
#include <QTest>

#include "PrivateBus.h"
#include "TestSupport.h"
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
  // A round trip to the bus: the forged signals are routed before anything the owner sends next.
  forger.interface()->isServiceRegistered(QStringLiteral("org.example.None"));

  // A cancelled shutdown, then sleep and wake: once the wake is in, the cancellation was seen too.
  logind.send(loginSignal(QStringLiteral("PrepareForShutdown"), false));
  logind.send(loginSignal(QStringLiteral("PrepareForSleep"), true));
  logind.send(loginSignal(QStringLiteral("PrepareForSleep"), false));
  ASSERT_TRUE(
      test::waitUntil([&] { return counts.wake >= 1; }, test::kPatience, "logind's wake is reported"));
  EXPECT_EQ(counts.sleep, 1);
  EXPECT_EQ(counts.wake, 1);
  EXPECT_EQ(counts.powerOff, 0);

  logind.send(loginSignal(QStringLiteral("PrepareForShutdown"), true));
  ASSERT_TRUE(test::waitUntil([&] { return counts.powerOff >= 1; }, test::kPatience,
                              "logind's power-off is reported"));
  EXPECT_EQ(counts.powerOff, 1);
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
  forger.interface()->isServiceRegistered(QStringLiteral("org.example.None"));  // routed before the rest

  for (uchar level : {50, 100, 255, 255, 0}) monitor.send(warning(level));
  ASSERT_TRUE(
      test::waitUntil([&] { return events.size() >= 5; }, test::kPatience, "five events are reported"));
  QTest::qWait(100);  // a stray sixth event, if there were one, would arrive by now
  // Every signal is an event of its own: a repeated level is reported again.
  EXPECT_EQ(events,
            (std::vector<unsigned>{memoryPressureWarning, memoryPressureWarning, memoryPressureCritical,
                                   memoryPressureCritical, memoryPressureNormal}));
}

// A monitor that the bus could start but that does not run sends nothing: the pressure file is used.
TEST(LowMemoryMonitorSource, MerelyActivatableIsNotChosen) {
  QTemporaryDir services;
  ASSERT_TRUE(test::writeFile(services.filePath(QStringLiteral("org.freedesktop.LowMemoryMonitor.service")),
                              "[D-BUS Service]\nName=org.freedesktop.LowMemoryMonitor\nExec=/bin/false\n"));
  test::PrivateBus bus(services.path());
  ASSERT_TRUE(bus.isRunning());
  QDBusConnection listener = bus.connect();
  QDBusConnection monitor = bus.connect();
  ASSERT_TRUE(listener.isConnected() && monitor.isConnected());
  const QDBusReply<QStringList> activatable = listener.interface()->activatableServiceNames();
  ASSERT_TRUE(activatable.value().contains(QString::fromLatin1(LowMemoryMonitorSource::service)));

  QTemporaryDir dir;
  const QString pressureFile = dir.filePath(QStringLiteral("memory"));
  ASSERT_TRUE(test::writeFile(pressureFile, "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\n"));
  EXPECT_FALSE(LowMemoryMonitorSource::isAvailable(listener));
  auto source = makeSystemMemoryPressureSource(listener, pressureFile);
  EXPECT_NE(dynamic_cast<PressureFileSource*>(source.get()), nullptr);

  // Once it runs, the monitor is the source.
  ASSERT_TRUE(monitor.registerService(QString::fromLatin1(LowMemoryMonitorSource::service)));
  EXPECT_TRUE(LowMemoryMonitorSource::isAvailable(listener));
  source = makeSystemMemoryPressureSource(listener, pressureFile);
  EXPECT_NE(dynamic_cast<LowMemoryMonitorSource*>(source.get()), nullptr);

  // Neither running nor a readable pressure file: nothing.
  ASSERT_TRUE(monitor.unregisterService(QString::fromLatin1(LowMemoryMonitorSource::service)));
  EXPECT_EQ(makeSystemMemoryPressureSource(listener, dir.filePath(QStringLiteral("missing"))), nullptr);
}

}  // namespace
}  // namespace glimmora::platform
