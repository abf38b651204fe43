// The placement test against a StatusNotifier watcher on a private bus.
#include "platform/TrayIcon.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QThread>

#include "PrivateBus.h"

namespace glimmora::platform {
namespace {

// What a panel's StatusNotifier watcher answers about hosts and items.
class FakeWatcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

 public:
  bool hostRegistered() const { return host; }
  QStringList items() const { return registered; }
  bool host = true;
  QStringList registered;
};

TEST(TrayIconPlacement, AStatusNotifierHostMustListThisProcesssItem) {
  test::PrivateBus bus;
  ASSERT_TRUE(bus.isRunning());
  QDBusConnection panel = bus.connect();
  QDBusConnection ours = bus.connect();
  ASSERT_TRUE(panel.isConnected() && ours.isConnected());
  // The watcher answers from a thread of its own: this one blocks in the calls it answers.
  QThread thread;
  FakeWatcher watcher;
  watcher.moveToThread(&thread);
  thread.start();
  struct Stop {
    QThread& thread;
    ~Stop() {
      thread.quit();
      thread.wait();
    }
  } stop{thread};
  ASSERT_TRUE(panel.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                   QDBusConnection::ExportAllProperties));
  ASSERT_TRUE(panel.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));

  std::unique_ptr<TrayIcon> icon = makeSystemTrayIcon(ours.name());
  icon->setVisible(true);
  const QString pid = QString::number(QCoreApplication::applicationPid());
  struct Case {
    const char* name;
    bool host;
    QStringList items;
    bool placed;
  };
  const Case cases[] = {
      {"ListedByWellKnownName", true, {"org.kde.StatusNotifierItem-" + pid + "-1"}, true},
      {"ListedByUniqueName", true, {ours.baseService() + "/StatusNotifierItem"}, true},
      {"OnlyOtherProgramsItems", true, {"org.kde.StatusNotifierItem-1-1", ":1.99/StatusNotifierItem"}, false},
      {"NothingListed", true, {}, false},
      // No host: the XEmbed test applies, and there is no X server here.
      {"NoHost", false, {"org.kde.StatusNotifierItem-" + pid + "-1"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    watcher.host = c.host;
    watcher.registered = c.items;
    EXPECT_EQ(icon->isPlaced(), c.placed);
  }
  // A hidden icon is never placed.
  watcher.host = true;
  watcher.registered = {"org.kde.StatusNotifierItem-" + pid + "-1"};
  icon->setVisible(false);
  EXPECT_FALSE(icon->isPlaced());
}

}  // namespace
}  // namespace glimmora::platform

#include "TrayIconTest.moc"
