/*
 * Checks the analytics client from two sides: real requests to an HTTPS server on this machine,
 * and its decisions alone, with a session that just records posts. Both fixtures build the client
 * through make; it reads the clock and the window flag through lambdas, so a test can change them
 * after construction. An event goes from start, trackScreen or heartbeatTick to the session's
 * post, then to the recorder's list or over the wire. The server shares the test's thread, so wire
 * tests must keep the event loop running while they wait. The last test probes real widgets for a
 * visible window.
 */
#include "shared/services/UmamiAnalytics.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include "LoopbackHttpsServer.h"
#include "PrivateHome.h"
#include "ScopedEnvironment.h"
#include "platform/UrlSession.h"
#include "platform/UserDefaults.h"

namespace glimmora {
namespace {

using Screen = UmamiAnalytics::Screen;
using namespace std::chrono_literals;

// Polls the condition and runs the event loop for 5 ms between checks, which also lets the
// loopback server do its work. The default limit is 5000 ms.
bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
  QDeadlineTimer deadline(ms);
  while (!done() && !deadline.hasExpired()) QTest::qWait(5);
  // Asked once more, so a condition met during the last wait still counts. It can run twice in a
  // row and must have no side effects.
  return done();
}

const QString kSite = QStringLiteral("5a1e5c38-95b4-4f4e-9a5c-1d9b7a3f2c10");
const QString kHost = QStringLiteral("glimmora.test");

// Keeps what would have been sent.
struct RecordingSession final : platform::UrlSession {
  QList<QPair<QNetworkRequest, QByteArray>> posts;
  void post(const QNetworkRequest& request, const QByteArray& body) override {
    posts.append({request, body});
  }
  QJsonObject payload(qsizetype i) const {
    return QJsonDocument::fromJson(posts.at(i).second).object().value("payload").toObject();
  }
};

class UmamiAnalyticsTest : public testing::Test {
 protected:
  // The lambdas capture this, so a client must not outlive its fixture; the tests keep theirs in
  // local variables.
  std::unique_ptr<UmamiAnalytics> make(std::shared_ptr<platform::UrlSession> session,
                                       UmamiAnalytics::Configuration config) {
    return std::make_unique<UmamiAnalytics>(
        std::move(config), defaults, std::move(session), QStringLiteral("1.2.3"), [this] { return clock; },
        [this] { return windowVisible; });
  }
  std::unique_ptr<UmamiAnalytics> make(std::shared_ptr<platform::UrlSession> session) {
    return make(std::move(session), {QUrl("https://analytics.invalid/api/send"), kSite, kHost});
  }

  test::PrivateHome home;
  test::ScopedEnvironment locale{{"LANGUAGE", nullptr}, {"LC_ALL", "tr_TR.UTF-8"}};
  platform::UserDefaults defaults{home.file(QStringLiteral("prefs.plist"))};
  Date clock{1000};
  bool windowVisible = false;
  std::shared_ptr<RecordingSession> recorder = std::make_shared<RecordingSession>();
};

// ---- On the wire, against a loopback HTTPS server ----

class UmamiAnalyticsWireTest : public UmamiAnalyticsTest {
 protected:
  // With the second argument false the session keeps the default TLS configuration, which doesn't
  // know the server's test authority, so the handshake fails.
  std::shared_ptr<platform::NetworkUrlSession> session(std::chrono::milliseconds timeout = 5s,
                                                       bool trusted = true) {
    platform::NetworkUrlSession::Configuration config{timeout, std::nullopt};
    if (trusted) config.sslConfiguration = test::LoopbackHttpsServer::clientConfiguration();
    return std::make_shared<platform::NetworkUrlSession>(QStringLiteral("com.glimmora.telemetry"), config);
  }
  std::unique_ptr<UmamiAnalytics> makeFor(const test::LoopbackHttpsServer& target,
                                          std::shared_ptr<platform::UrlSession> s) {
    return make(std::move(s), {target.url("/api/send"), kSite, kHost});
  }

  test::LoopbackHttpsServer server;
};

TEST_F(UmamiAnalyticsWireTest, LaunchScreenViewAndHeartbeatArriveAsTheExactEvents) {
  ASSERT_TRUE(server.isListening());
  // Neither a UUID nor lower case: an ID already stored has to go out exactly as it is, not be
  // checked or replaced.
  defaults.set(QStringLiteral("usageInstallId"), QStringLiteral("Stored ID, any FORM"));
  auto analytics = makeFor(server, session());

  analytics->start();
  analytics->trackScreen(Screen::menu);
  windowVisible = true;
  // Sends the current screen again, this time with a name. The window flag allows it, and so would
  // the menu interaction at the same clock time.
  analytics->heartbeatTick();
  ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 3; })) << server.requests().size();

  const QScreen* screen = QGuiApplication::primaryScreen();
  const QString screenSize =
      QStringLiteral("%1x%2").arg(screen->geometry().width()).arg(screen->geometry().height());
  // Builds the whole expected body. The name key is left out altogether, not set to null, for
  // launch and screen events; comparing whole objects also catches keys that shouldn't be there.
  const auto event = [&](const char* url, const char* title, std::optional<QString> name) {
    QJsonObject payload{{"website", kSite},
                        {"hostname", kHost},
                        {"url", url},
                        {"title", title},
                        {"language", "tr-TR"},
                        {"screen", screenSize},
                        {"id", "Stored ID, any FORM"},
                        {"data", QJsonObject{{"version", "1.2.3"}, {"platform", "Linux"}}}};
    if (name) payload.insert("name", *name);
    return QJsonObject{{"type", "event"}, {"payload", payload}};
  };
  // The three differ in url or name, so with exactly three requests received, finding each one in
  // the list means none is missing or doubled.
  const QJsonObject expected[] = {event("/launch", "Launch", std::nullopt),
                                  event("/menu", "Menu", std::nullopt),
                                  event("/menu", "Menu", QStringLiteral("heartbeat"))};
  // The session's thread may reorder nothing, but compare as a set to keep the test about content.
  QList<QJsonObject> received;
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/send");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    EXPECT_TRUE(QRegularExpression(R"(^Mozilla/5\.0 \(X11; Linux [a-z0-9_]+\) Glimmora/1\.2\.3$)")
                    .match(QString::fromUtf8(request.headers.value("user-agent")))
                    .hasMatch())
        << request.headers.value("user-agent").toStdString();
    EXPECT_FALSE(request.body.contains('\n'));  // compact
    received.append(QJsonDocument::fromJson(request.body).object());
  }
  for (const auto& e : expected)
    EXPECT_TRUE(received.contains(e)) << QJsonDocument(e).toJson(QJsonDocument::Compact).toStdString();
}

TEST_F(UmamiAnalyticsWireTest, TheServerIsTrustedOnlyThroughTheRequestsOwnConfiguration) {
  ASSERT_TRUE(server.isListening());
  // Without the test authority the handshake fails and nothing is posted.
  auto untrusting = makeFor(server, session(5s, false));
  untrusting->trackScreen(Screen::history);
  // The failed handshake shows that the client did try, so the empty request list isn't just a
  // request that was never made.
  ASSERT_TRUE(waitUntil([&] { return server.failedHandshakes() > 0; }));
  QTest::qWait(100);
  EXPECT_TRUE(server.requests().isEmpty());

  auto trusting = makeFor(server, session());
  trusting->trackScreen(Screen::history);
  ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }));
}

TEST_F(UmamiAnalyticsWireTest, RedirectsAreFollowedOnlyWithinTheSameOrigin) {
  test::LoopbackHttpsServer elsewhere;  // same address, another port: another origin
  ASSERT_TRUE(server.isListening() && elsewhere.isListening());
  // Three cases: /api/send redirects to /moved on this server, /moved-away redirects to the other
  // one, and the rest, including /moved, answers 200 and ends the chain. Status 307 keeps the
  // method and body of the request.
  server.setResponder([&](const test::LoopbackHttpsServer::Request& request) -> std::optional<QByteArray> {
    const QUrl target = request.target == "/api/send" ? server.url("/moved") : elsewhere.url("/api/send");
    if (request.target == "/api/send" || request.target == "/moved-away")
      return test::LoopbackHttpsServer::response(307, "Temporary Redirect",
                                                 "Location: " + target.toEncoded() + "\r\n");
    return test::LoopbackHttpsServer::response(200, "OK");
  });
  // Same origin: followed.
  auto same = makeFor(server, session());
  same->trackScreen(Screen::settings);
  ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 2; }))
      << server.requests().size() << " " << server.requests().value(0).target.toStdString();
  EXPECT_EQ(server.requests()[1].target, "/moved");

  // Another origin: not followed.
  auto away = make(session(), {server.url("/moved-away"), kSite, kHost});
  away->trackScreen(Screen::settings);
  ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 3; }));
  QTest::qWait(300);
  EXPECT_TRUE(elsewhere.requests().isEmpty());
  // Counting connections is stricter than counting requests: a client that connected and then
  // dropped the redirect would show up here.
  EXPECT_EQ(elsewhere.connections(), 0);
}

TEST_F(UmamiAnalyticsWireTest, ASlowOrFailingServerDelaysNothingAndGetsEachEventOnce) {
  ASSERT_TRUE(server.isListening());
  // The server runs on this thread: a send that waited for its answer would never return.
  server.setResponder([](const auto&) { return std::nullopt; });
  // The deadline covers the client's set-up and TLS handshake too, whose server side runs only while
  // this thread waits: a loaded machine needs far more than a few hundred milliseconds for it, and a
  // request aborted before it arrives is never counted.
  constexpr auto deadline = 3s;
  // The same 3 s also set the limit for the check on closed connections: 3 s + 5 s = 8000 ms, so
  // the client's own deadline passes first.
  auto analytics = makeFor(server, session(deadline));
  analytics->trackScreen(Screen::menu);
  analytics->trackScreen(Screen::capture);
  ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 2; }))
      << server.requests().size() << " requests on " << server.connections() << " connections";
  // The client gives up on a server that does not answer.
  EXPECT_TRUE(waitUntil([&] { return server.closedConnections() == server.connections(); },
                        static_cast<int>(std::chrono::milliseconds(deadline + 5s).count())))
      << server.closedConnections() << " of " << server.connections();

  // An error status is not retried.
  server.setResponder(
      [](const auto&) { return test::LoopbackHttpsServer::response(500, "Internal Server Error"); });
  // The two earlier events are still in the list, so this one makes 3. A retry would be the fourth
  // and has 300 ms to appear.
  analytics->trackScreen(Screen::history);
  ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 3; }));
  QTest::qWait(300);
  EXPECT_EQ(server.requests().size(), 3);
}

// ---- The logic, with a recording session and a fake clock ----

TEST_F(UmamiAnalyticsTest, StartingSendsOneLaunchEventAndMakesOneTimerAndIsNoInteraction) {
  auto analytics = make(recorder);
  analytics->start();
  const QTimer* timer = analytics->heartbeatTimer();
  ASSERT_NE(timer, nullptr);
  // Starting again must change nothing: the same timer stays, and the check on posts further down
  // still finds a single launch event.
  analytics->start();
  EXPECT_EQ(analytics->heartbeatTimer(), timer);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 60000);
  EXPECT_FALSE(timer->isSingleShot());
  ASSERT_EQ(recorder->posts.size(), 1);
  EXPECT_EQ(recorder->payload(0).value("url").toString(), QStringLiteral("/launch"));
  EXPECT_FALSE(recorder->payload(0).contains("name"));
  EXPECT_EQ(analytics->currentScreen(), Screen::launch);
  EXPECT_FALSE(analytics->lastInteraction().has_value());
  // No interaction since launch: the heartbeat stays silent.
  analytics->heartbeatTick();
  EXPECT_EQ(recorder->posts.size(), 1);
}

TEST_F(UmamiAnalyticsTest, AHeartbeatGoesOutWhileAWindowIsShownOrTheLastInteractionIsUnderAMinuteOld) {
  struct Case {
    bool window;
    std::optional<double> secondsSinceInteraction;
    bool sent;
  };
  // Without a window the limit is strict: 59.999 s still sends, 60 s no longer does. With a window
  // shown the age doesn't matter, so both no interaction and 3600 s send.
  const Case cases[] = {
      {false, std::nullopt, false}, {false, 0, true},   {false, 59, true},          {false, 59.999, true},
      {false, 60, false},           {false, 61, false}, {true, std::nullopt, true}, {true, 3600, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "window " << c.window << ", after "
                                    << c.secondsSinceInteraction.value_or(-1) << " s");
    recorder->posts.clear();
    auto analytics = make(recorder);
    if (c.secondsSinceInteraction) {
      // For 59.999 the screen is tracked at 1000 and the tick comes at 1059.999. The previous case
      // may have moved the clock.
      clock = Date{1000};
      analytics->trackScreen(Screen::menu);
      clock = Date{1000 + *c.secondsSinceInteraction};
    }
    windowVisible = c.window;
    // Is 1 if tracking the screen has posted and 0 otherwise. It also serves as the index of the
    // heartbeat, if one is added.
    const qsizetype before = recorder->posts.size();
    analytics->heartbeatTick();
    ASSERT_EQ(recorder->posts.size() - before, c.sent ? 1 : 0);
    if (c.sent) {
      const QJsonObject payload = recorder->payload(before);
      EXPECT_EQ(payload.value("name").toString(), QStringLiteral("heartbeat"));
      EXPECT_EQ(payload.value("url").toString(), c.secondsSinceInteraction ? "/menu" : "/launch");
    }
  }
}

TEST_F(UmamiAnalyticsTest, AFullScreenCaptureSendsNothingButKeepsHeartbeatsGoingForAMinute) {
  auto analytics = make(recorder);
  analytics->trackScreen(Screen::history);  // shown and closed earlier
  clock = Date{5000};
  analytics->noteInteraction();
  EXPECT_EQ(recorder->posts.size(), 1);
  EXPECT_EQ(analytics->lastInteraction(), Date{5000});
  EXPECT_EQ(analytics->currentScreen(), Screen::history);
  // 5059 - 5000 = 59 s, under a minute. Measured from the history screen at 1000 it would be 4059
  // s and nothing would be sent.
  clock = Date{5059};
  analytics->heartbeatTick();
  ASSERT_EQ(recorder->posts.size(), 2);
  EXPECT_EQ(recorder->payload(1).value("url").toString(), QStringLiteral("/history"));
  // Now 60 s have passed, so the tick is silent. A heartbeat isn't an interaction: if the one at
  // 5059 counted, this would be 1 s later and it would send.
  clock = Date{5060};
  analytics->heartbeatTick();
  EXPECT_EQ(recorder->posts.size(), 2);
}

TEST_F(UmamiAnalyticsTest, OptingOutSendsAndStoresNothingAndOptingBackInSendsTheNextEvent) {
  struct Case {
    QVariant stored;
    bool sends;
  };
  // Sending is on unless a real boolean false is stored: no value, the text NO and the number 0
  // all leave it on.
  const Case cases[] = {
      {QVariant(), true},   {true, true}, {false, false}, {QStringLiteral("NO"), true},  // not a Bool: on
      {qlonglong(0), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.toString().toStdString());
    defaults.set(QStringLiteral("sendUsageData"), c.stored);
    EXPECT_EQ(make(recorder)->sendUsageData(), c.sends);
  }

  defaults.set(QStringLiteral("sendUsageData"), false);
  recorder->posts.clear();
  // With a window shown the heartbeat would be due, so its silence comes from the preference
  // alone.
  windowVisible = true;
  auto analytics = make(recorder);
  analytics->start();
  analytics->trackScreen(Screen::capture);
  analytics->heartbeatTick();
  EXPECT_TRUE(recorder->posts.isEmpty());
  // Not even an ID is left behind: neither construction, start nor a tracked screen makes one
  // while sending is off.
  EXPECT_FALSE(defaults.contains(QStringLiteral("usageInstallId")));
  EXPECT_TRUE(analytics->heartbeatTimer()->isActive());  // the timer keeps running
  EXPECT_EQ(analytics->currentScreen(), Screen::capture);

  defaults.set(QStringLiteral("sendUsageData"), true);
  // The screen was tracked while sending was off, and the same client notices the new preference
  // without being rebuilt, so this heartbeat reports capture.
  analytics->heartbeatTick();
  ASSERT_EQ(recorder->posts.size(), 1);
  EXPECT_EQ(recorder->payload(0).value("url").toString(), QStringLiteral("/capture"));
}

TEST_F(UmamiAnalyticsTest, TheInstallIdIsMadeOnceAsALowerCaseUuidAndKept) {
  auto analytics = make(recorder);
  analytics->trackScreen(Screen::menu);
  analytics->trackScreen(Screen::history);
  const auto stored = defaults.stringValue(QStringLiteral("usageInstallId"));
  ASSERT_TRUE(stored.has_value());
  // 32 hexadecimal digits and 4 hyphens, so without the braces that QUuid adds by default.
  EXPECT_EQ(stored->size(), 36);
  EXPECT_EQ(*stored, stored->toLower());
  EXPECT_FALSE(QUuid::fromString(*stored).isNull());
  EXPECT_EQ(recorder->payload(0).value("id").toString(), *stored);
  EXPECT_EQ(recorder->payload(1).value("id").toString(), *stored);
}

TEST_F(UmamiAnalyticsTest, WithoutACompleteHttpsConfigurationNothingIsSentOrStored) {
  // Beyond the empty one, each configuration has a single flaw: the scheme, the missing host in
  // the address, the site or the host name. One bad part is enough to switch everything off.
  const UmamiAnalytics::Configuration cases[] = {
      {},                                                         // a build without an endpoint
      {QUrl("http://analytics.invalid/api/send"), kSite, kHost},  // never in the clear
      {QUrl("https:///api/send"), kSite, kHost},
      {QUrl("https://analytics.invalid/api/send"), QString(), kHost},
      {QUrl("https://analytics.invalid/api/send"), kSite, QString()},
  };
  for (const auto& config : cases) {
    SCOPED_TRACE(config.endpoint.toString().toStdString());
    EXPECT_FALSE(config.isComplete());
    auto analytics = make(recorder, config);
    analytics->start();
    analytics->trackScreen(Screen::menu);
    // Building a request is refused as well, not just sending it, and the check after the loop
    // shows that no ID was made on the way.
    EXPECT_FALSE(analytics->makeRequest(Screen::menu, std::nullopt).has_value());
  }
  EXPECT_TRUE(recorder->posts.isEmpty());
  EXPECT_FALSE(defaults.contains(QStringLiteral("usageInstallId")));
}

TEST_F(UmamiAnalyticsTest, LanguageScreenTitlesAndVersionFallBackAsSpecified) {
  {
    // Hides the fixture's Turkish locale for this block. The client is made inside it, so it sees
    // the C locale, for which en-US is the fallback.
    test::ScopedEnvironment none{
        {"LANGUAGE", nullptr}, {"LC_ALL", "C"}, {"LC_MESSAGES", nullptr}, {"LANG", nullptr}};
    auto analytics = make(recorder);
    analytics->trackScreen(Screen::settings);
    EXPECT_EQ(recorder->payload(0).value("language").toString(), QStringLiteral("en-US"));
    EXPECT_EQ(recorder->payload(0).value("title").toString(), QStringLiteral("Settings"));
  }
  const std::pair<Screen, const char*> titles[] = {{Screen::launch, "Launch"},
                                                   {Screen::menu, "Menu"},
                                                   {Screen::capture, "Capture"},
                                                   {Screen::history, "History"},
                                                   {Screen::settings, "Settings"}};
  for (const auto& [screen, title] : titles) EXPECT_EQ(UmamiAnalytics::title(screen), QLatin1String(title));
  EXPECT_FALSE(fromRawValue<Screen>(u"Menu").has_value());
  EXPECT_EQ(fromRawValue<Screen>(u"menu"), Screen::menu);
  // The test runs outside a bundle.
  EXPECT_EQ(UmamiAnalytics::bundleVersion(), QStringLiteral("0"));
}

TEST(UmamiAnalyticsWindowProbe, OnlyVisibleWindowsThatTakeFocusKeepTheHeartbeatAlive) {
  EXPECT_FALSE(UmamiAnalytics::appHasVisibleWindow());
  QWidget thumbnail(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
  thumbnail.show();
  // Without a parent it becomes a window of its own, so it is a visible candidate that the probe
  // has to pass over.
  QStatusBar statusBar;  // a class name with "StatusBar", like the menu bar's own window
  statusBar.show();
  QWidget history;
  // Two windows are visible and one ordinary window exists but isn't shown yet; neither kind
  // counts.
  EXPECT_FALSE(UmamiAnalytics::appHasVisibleWindow());
  history.show();
  EXPECT_TRUE(UmamiAnalytics::appHasVisibleWindow());
  history.hide();
  EXPECT_FALSE(UmamiAnalytics::appHasVisibleWindow());
}

}  // namespace
}  // namespace glimmora
