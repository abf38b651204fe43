/*
 * Runs the notification center against a fake server on a private bus and checks the D-Bus traffic
 * between them. The fake and the center use separate connections; a test lets the center send,
 * then polls with waitUntil until the callback has fired or the call has been recorded. The
 * assertions read the recorded Notify arguments and the count of capability queries, which a mutex
 * guards because the handler may run on another thread than the test.
 */
#include "platform/UserNotificationCenter.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QTest>
#include <mutex>

#include "PrivateBus.h"

namespace glimmora::platform {
namespace {

// Waits by running the event loop in slices of 10 ms, so replies and callbacks are delivered
// meanwhile. The condition is evaluated once more at the end, so it must give the same answer when
// called again after turning true.
bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
  QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) QTest::qWait(10);
  return done();
}

// A notification server on a private bus that answers with the given capabilities and keeps every
// Notify call's arguments.
class FakeServer final : public QDBusVirtualObject {
 public:
  explicit FakeServer(QStringList capabilities) : capabilities_(std::move(capabilities)) {}

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    std::lock_guard lock(mutex_);
    if (message.member() == QLatin1String("GetCapabilities")) {
      ++capabilityQueries_;
      connection.send(message.createReply(QVariant(capabilities_)));
      return true;
    }
    if (message.member() == QLatin1String("Notify")) {
      // Appending before replying makes the first id 1: a notification id of 0 is not valid in a
      // reply.
      calls_.append(message.arguments());
      connection.send(message.createReply(QVariant::fromValue(uint(calls_.size()))));
      return true;
    }
    return false;
  }
  QString introspect(const QString&) const override { return {}; }

  // Returns a copy taken under the lock, so a test can index it while further calls arrive.
  QList<QVariantList> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int capabilityQueries() const {
    std::lock_guard lock(mutex_);
    return capabilityQueries_;
  }

 private:
  mutable std::mutex mutex_;
  QStringList capabilities_;
  QList<QVariantList> calls_;
  int capabilityQueries_ = 0;
};

class DBusNotificationCenterTest : public testing::Test {
 protected:
  void serve(const QStringList& capabilities) {
    server = std::make_unique<FakeServer>(capabilities);
    serverBus = bus.connect();
    ASSERT_TRUE(serverBus.registerService(DBusNotificationCenter::kService));
    ASSERT_TRUE(serverBus.registerVirtualObject(DBusNotificationCenter::kPath, server.get()));
  }

  // Declared first and so destroyed last: the server and its connection go before the bus they
  // use.
  test::PrivateBus bus;
  // A placeholder without a connection until serve() assigns a real one.
  QDBusConnection serverBus{QString()};
  std::unique_ptr<FakeServer> server;
};

TEST_F(DBusNotificationCenterTest, NotifySendsANewNotificationAsGlimmoraEscapingTheBodyOnlyForMarkupServers) {
  ASSERT_TRUE(bus.isRunning());
  struct Case {
    QStringList capabilities;
    QString sentBody;
  };
  const QString body = QStringLiteral("Tom & Jerry <b>saved</b>");
  const Case cases[] = {
      {{"actions", "body", "body-markup"}, QStringLiteral("Tom &amp; Jerry &lt;b&gt;saved&lt;/b&gt;")},
      {{"body"}, body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capabilities.join(' ').toStdString());
    serve(c.capabilities);
    // A new center for each case, so capabilities learned from the previous server cannot decide
    // the escaping.
    DBusNotificationCenter center(bus.connect(), QStringLiteral("Glimmora"));
    center.add({QStringLiteral("one"), QStringLiteral("Glimmora"), body, true});
    // The last field is false here and true above. This second call must carry the suppress-sound
    // hint and the first no hints at all, so the order of the two matters below.
    center.add({QStringLiteral("two"), QStringLiteral("Glimmora"), body, false});
    ASSERT_TRUE(waitUntil([&] { return server->calls().size() == 2; }));
    for (int i = 0; i < 2; ++i) {
      const QVariantList args = server->calls()[i];
      // Notify takes eight arguments: app name, replaced id, icon, summary, body, actions, hints
      // and time-out. The check also keeps the indexing below in range.
      ASSERT_EQ(args.size(), 8);
      EXPECT_EQ(args[0].toString(), QStringLiteral("Glimmora"));  // app name
      // The type is checked besides the value, because toUInt() would also accept a signed 0,
      // which does not fit the method's signature.
      EXPECT_EQ(args[1].metaType(), QMetaType::fromType<uint>());
      EXPECT_EQ(args[1].toUInt(), 0u);                            // never replaces an earlier one
      EXPECT_EQ(args[3].toString(), QStringLiteral("Glimmora"));  // summary
      EXPECT_EQ(args[4].toString(), c.sentBody);
      EXPECT_EQ(args[7].toInt(), -1);  // the server's own time-out
    }
    // Qt can leave a received map packed as a QDBusArgument; qdbus_cast unpacks it.
    const QVariantMap quiet = qdbus_cast<QVariantMap>(server->calls()[1][6]);
    EXPECT_TRUE(qdbus_cast<QVariantMap>(server->calls()[0][6]).isEmpty());
    EXPECT_TRUE(quiet.value(QStringLiteral("suppress-sound")).toBool());
    // The next round's serve() destroys this server and registers the same path and name again, so
    // both are given up first.
    serverBus.unregisterObject(DBusNotificationCenter::kPath);
    serverBus.unregisterService(DBusNotificationCenter::kService);
  }
}

TEST_F(DBusNotificationCenterTest, AServerThatAnswersCountsAsAuthorisedAndIsAskedForItsCapabilitiesOnce) {
  ASSERT_TRUE(bus.isRunning());
  std::optional<NotificationAuthorization> status;
  std::optional<bool> granted;

  // No server: nothing is decided and the request is not granted. (The real name would be started
  // by bus activation from the system's service files, so no server answers on a name of our own.)
  DBusNotificationCenter nobody(bus.connect(), QStringLiteral("Glimmora"),
                                QStringLiteral("org.glimmora.test.Nobody"));
  nobody.getAuthorizationStatus([&](NotificationAuthorization s) { status = s; });
  ASSERT_TRUE(waitUntil([&] { return status.has_value(); }));
  EXPECT_EQ(*status, NotificationAuthorization::notDetermined);
  nobody.requestAuthorization([&](bool g) { granted = g; });
  ASSERT_TRUE(waitUntil([&] { return granted.has_value(); }));
  EXPECT_FALSE(*granted);
  // Without the reset the wait below would end at once on the old value. The status is read a
  // second time because an unanswered request must not be remembered as a refusal.
  status.reset();
  nobody.getAuthorizationStatus([&](NotificationAuthorization s) { status = s; });
  ASSERT_TRUE(waitUntil([&] { return status.has_value(); }));
  EXPECT_EQ(*status, NotificationAuthorization::notDetermined);

  serve({QStringLiteral("body")});
  DBusNotificationCenter center(bus.connect(), QStringLiteral("Glimmora"));
  status.reset();
  center.getAuthorizationStatus([&](NotificationAuthorization s) { status = s; });
  ASSERT_TRUE(waitUntil([&] { return status.has_value(); }));
  EXPECT_EQ(*status, NotificationAuthorization::notDetermined);  // not asked yet
  granted.reset();
  center.requestAuthorization([&](bool g) { granted = g; });
  ASSERT_TRUE(waitUntil([&] { return granted.has_value(); }));
  EXPECT_TRUE(*granted);
  status.reset();
  center.getAuthorizationStatus([&](NotificationAuthorization s) { status = s; });
  ASSERT_TRUE(waitUntil([&] { return status.has_value(); }));
  EXPECT_EQ(*status, NotificationAuthorization::authorized);

  center.add({QStringLiteral("id"), QStringLiteral("Glimmora"), QStringLiteral("b"), true});
  ASSERT_TRUE(waitUntil([&] { return server->calls().size() == 1; }));
  // The status reads, the request and the notification together cost one query: add() reuses the
  // answer that the request got.
  EXPECT_EQ(server->capabilityQueries(), 1);
}

}  // namespace
}  // namespace glimmora::platform
