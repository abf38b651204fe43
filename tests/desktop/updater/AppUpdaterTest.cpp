/*
 * Drives AppUpdater against a local HTTPS server and checks which state, release and failure each
 * feed, setting or sequence of calls leaves behind. The fixture owns the server, a temporary home
 * and a settings store, and hands the updater an installer that only records what it is given. A
 * test usually routes a feed, builds an updater, runs a check or lets the timers run, then
 * compares the outcome. One large table covers the content of the feed and its transport; the
 * tests after it cover certificates, build configuration, timing, mandatory releases and calls
 * made while busy. Scheduled work is awaited by spinning, so the short delays set in the tests
 * decide how long they take.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "HttpsTestServer.h"
#include "SpinUntil.h"
#include "UpdaterSettings.h"
#include "desktop/updater/AppUpdater.h"
#include "platform/UserDefaults.h"

namespace glimmora {
namespace {

using namespace std::chrono_literals;
using State = AppUpdater::State;
using Failure = AppUpdater::Failure;
using Release = AppUpdater::Release;
using Response = test::HttpsTestServer::Response;

const QString feedPath = QStringLiteral("/glimmora/releases/latest.json");
// The host has to equal the updateHost that makeUpdater sets, letter for letter; otherwise the
// release built from it would end as noPackage, as the address rows in feedCases show.
const QString archiveUrl = QStringLiteral("https://localhost/glimmora/releases/2.0/Glimmora.app.tar.gz");
// Has to stay equal to the signature inside platforms(). There the \n stands in a raw string and
// is a JSON escape that the parser turns into a line break; here the compiler does so.
const QString signatureText =
    QStringLiteral("untrusted comment: signature\nRWQabc\ntrusted comment: t\nxyz\n");
// 1,048,576 bytes. The table pins the limit from both sides: a body of this size is accepted, one
// byte more is refused.
constexpr qint64 feedLimit = 1 << 20;

QString fixture(const char* name) {
  return QStringLiteral(GLIMMORA_UPDATE_FIXTURES "/") + QLatin1String(name);
}

// A "platforms" member with one entry for this platform.
QByteArray platforms(const QString& url = archiveUrl, const char* key = "linux-x86_64") {
  // Returns the member without surrounding braces, so that callers can place it among other
  // members of an object. The url goes in unescaped: a quote or backslash in it would break the
  // JSON and turn an expected noPackage into unreachable.
  return QByteArray(R"("platforms":{")") + key + R"(":{"url":")" + url.toUtf8() +
         R"(","signature":"untrusted comment: signature\nRWQabc\ntrusted comment: t\nxyz\n"}})";
}

// The fields after the body are the headers, whether the length is announced, and whether the
// server holds the answer back until releaseHeld().
Response ok(const QByteArray& body) { return Response{200, body, {}, true, false}; }

// A valid feed for a newer release, padded with trailing blanks to exactly size bytes.
QByteArray paddedFeed(qsizetype size) {
  // JSON permits blanks after the document, so the padding changes the size alone and not the
  // meaning. The size asked for must be at least the length of the unpadded document.
  QByteArray body = R"({"version":"2.0",)" + platforms() + "}";
  body.append(QByteArray(size - body.size(), ' '));
  return body;
}

// The release expected from a feed with version 2.0 and the default platforms() entry. Tests pass
// only what differs, the notes or the mandatory flag.
Release release(QString notes = {}, bool mandatory = false) {
  return Release{QStringLiteral("2.0"), std::move(notes), QUrl(archiveUrl), signatureText, mandatory};
}

// The three things an updater shows after a check, compared together so that a stale release next
// to a failure, or a stale failure next to a release, is noticed. The helpers below fill in a
// release only for available and a failure only for failed.
struct Outcome {
  State state;
  std::optional<Release> release;
  std::optional<Failure> failure;
};

Outcome available(Release r) { return {State::available, std::move(r), std::nullopt}; }
Outcome failed(Failure f) { return {State::failed, std::nullopt, f}; }
const Outcome upToDate{State::upToDate, std::nullopt, std::nullopt};

class AppUpdaterTest : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running, so a missing port or folder is
  // reported as such and not as a row of wrong outcomes.
  void SetUp() override {
    ASSERT_TRUE(server.listening());
    ASSERT_TRUE(home.isValid());
  }

  // Builds an updater that talks to the fixture's server. The adjust function runs last and can
  // therefore override any value set here. The configuration refers back to the fixture through
  // this and &defaults, so the updater must not outlive the test; tests keep it in a local
  // variable.
  std::unique_ptr<AppUpdater> makeUpdater(
      const std::function<void(AppUpdater::Configuration&)>& adjust = {}) {
    AppUpdater::Configuration config;
    config.updateHost = QStringLiteral("localhost");
    config.manifestURL = server.url(feedPath);
    config.platformKey = QStringLiteral("linux-x86_64");
    config.tls = server.trustingConfiguration();
    config.defaults = &defaults;
    // Reads the member at the time of the call, so a test can change runningVersion after the
    // updater has been built.
    config.currentVersion = [this] { return runningVersion; };
    // Work folders (a relaunched new version removes the one it came from) stay in the test's home.
    config.workRoot = home.path();
    // Stands in for the real installation: it notes the release and keeps the callback without
    // calling it. The updater thus stays in installing until the test calls pendingInstall, with a
    // failure or with an empty optional.
    config.installer = [this](const Release& r, AppUpdater::InstallDone done) {
      installs.push_back(r);
      pendingInstall = std::move(done);
    };
    if (adjust) adjust(config);
    return std::make_unique<AppUpdater>(std::move(config));
  }

  // Runs one check to its end.
  static void runCheck(AppUpdater& updater, bool userInitiated) {
    // The state has to be checking as soon as the call returns, while the answer arrives later
    // during spinning. Use it only when the updater is neither checking nor installing, since a
    // call made then changes nothing.
    updater.checkForUpdates(userInitiated);
    EXPECT_EQ(updater.state(), State::checking);
    EXPECT_TRUE(test::spinUntil([&] { return updater.state() != State::checking; }, 15000));
  }

  static void expectOutcome(const AppUpdater& updater, const Outcome& expected) {
    EXPECT_EQ(updater.state(), expected.state);
    EXPECT_EQ(updater.release(), expected.release);
    EXPECT_EQ(updater.failure(), expected.failure);
  }

  test::HttpsTestServer server{fixture("server-cert.pem"), fixture("server-key.pem")};
  QTemporaryDir home;
  // Initialised from home, so it has to be declared after it.
  platform::UserDefaults defaults{home.filePath(QStringLiteral("defaults.plist"))};
  QString runningVersion = QStringLiteral("1.0");
  std::vector<Release> installs;
  // Filled when the installer runs and replaced by the next installation. A test has to see an
  // installation begin before it calls this.
  AppUpdater::InstallDone pendingInstall;
};

// One row of the feed table: how to set up the server and what a check must then report.
struct FeedCase {
  const char* name;
  // Called once for each starting situation of the row, so it must be repeatable and set all the
  // routes the row needs.
  std::function<void(test::HttpsTestServer&)> serve;
  Outcome outcome;  // of a user-initiated check; a failed background check keeps the earlier state
  const char* runningVersion = "1.0";
};

std::vector<FeedCase> feedCases() {
  // The inner lambda copies the body, because it is stored in the table and runs long after this
  // call has returned.
  const auto feed = [](QByteArray body) {
    return [body](test::HttpsTestServer& s) { s.route(feedPath, ok(body)); };
  };
  // Two kinds of failure are told apart. A feed that cannot be fetched or does not have the
  // expected shape is unreachable; a well-formed feed for a newer version without a usable package
  // for this platform is noPackage. A version that is not newer ends as upToDate before the
  // package matters, which is why 0.9 with an http address is no failure.
  std::vector<FeedCase> cases = {
      {"newer release, notes trimmed",
       feed(R"({"version":"2.0","notes":"\n \n Fixes the editor.\n\n","mandatory":false,)" + platforms() +
            "}"),
       available(release(QStringLiteral("Fixes the editor.")))},
      {"notes and mandatory absent", feed(R"({"version":"2.0",)" + platforms() + "}"), available(release())},
      {"notes null, mandatory true",
       feed(R"({"version":"2.0","notes":null,"mandatory":true,)" + platforms() + "}"),
       available(release({}, true))},
      {"keys the records do not name are ignored",
       feed(R"({"version":"2.0","channel":7,)" + platforms() + R"(,"extra":[1,{}]})"), available(release())},
      {"running program without a version", feed(R"({"version":"2.0",)" + platforms() + "}"),
       available(release()), "0"},
      {"same version without platforms", feed(R"({"version":"1.0"})"), upToDate},
      {"older version with an unusable package", feed(R"({"version":"0.9",)" + platforms("http://x/") + "}"),
       upToDate},
      {"platforms absent", feed(R"({"version":"2.0"})"), failed(Failure::noPackage)},
      {"platforms null", feed(R"({"version":"2.0","platforms":null})"), failed(Failure::noPackage)},
      {"platforms empty", feed(R"({"version":"2.0","platforms":{}})"), failed(Failure::noPackage)},
      {"only the macOS package", feed(R"({"version":"2.0",)" + platforms(archiveUrl, "darwin-x86_64") + "}"),
       failed(Failure::noPackage)},
      {"another platform lacks its signature",
       feed(R"({"version":"2.0","platforms":{"linux-x86_64":{"url":"https://localhost/a","signature":"s"},)"
            R"("windows-x86_64":{"url":"https://localhost/b"}}})"),
       failed(Failure::unreachable)},
      {"version is a number", feed(R"({"version":2,)" + platforms() + "}"), failed(Failure::unreachable)},
      {"version null", feed(R"({"version":null,)" + platforms() + "}"), failed(Failure::unreachable)},
      {"mandatory is a string", feed(R"({"version":"2.0","mandatory":"yes",)" + platforms() + "}"),
       failed(Failure::unreachable)},
      {"mandatory is a number", feed(R"({"version":"2.0","mandatory":1,)" + platforms() + "}"),
       failed(Failure::unreachable)},
      {"notes is a number", feed(R"({"version":"2.0","notes":5,)" + platforms() + "}"),
       failed(Failure::unreachable)},
      {"platforms is a list", feed(R"({"version":"2.0","platforms":[]})"), failed(Failure::unreachable)},
      {"a platform entry is null", feed(R"({"version":"2.0","platforms":{"linux-x86_64":null}})"),
       failed(Failure::unreachable)},
      {"url is a number", feed(R"({"version":"2.0","platforms":{"linux-x86_64":{"url":1,"signature":"s"}}})"),
       failed(Failure::unreachable)},
      {"document is a list", feed(R"([{"version":"2.0"}])"), failed(Failure::unreachable)},
      {"empty body", feed(""), failed(Failure::unreachable)},
      {"truncated document", feed(R"({"version":"2.0",)"), failed(Failure::unreachable)},
      {"status 404",
       [](test::HttpsTestServer& s) {
         s.route(feedPath, Response{404, "missing", {}, true, false});
       },
       failed(Failure::unreachable)},
      {"status 500 with a valid feed",
       [](test::HttpsTestServer& s) {
         // The body would be accepted with status 200, so the status alone must cause the failure.
         s.route(feedPath, Response{500, R"({"version":"2.0",)" + platforms() + "}", {}, true, false});
       },
       failed(Failure::unreachable)},
      {"feed of exactly the limit", feed(paddedFeed(feedLimit)), available(release())},
      {"feed of exactly the limit, length unannounced",
       [](test::HttpsTestServer& s) {
         // Without an announced length the limit can only be applied to the bytes as they arrive;
         // this row makes sure that such counting does not refuse a body of just the permitted
         // size.
         s.route(feedPath, Response{200, paddedFeed(feedLimit), {}, false, false});
       },
       available(release())},
      {"feed one byte over the limit", feed(paddedFeed(feedLimit + 1)), failed(Failure::unreachable)},
      {"feed over the limit, length unannounced",
       [](test::HttpsTestServer& s) {
         // 3,145,728 bytes with no length given in advance, so the updater has to stop on what it
         // has received.
         s.route(feedPath, Response{200, paddedFeed(3 * feedLimit), {}, false, false});
       },
       failed(Failure::unreachable)},
      {"redirect on the update host",
       [](test::HttpsTestServer& s) {
         // The target keeps the host of the feed, so the redirect is followed and the feed behind
         // it counts.
         s.route(feedPath,
                 Response{
                     302, {}, {{"Location", s.url(QStringLiteral("/moved.json")).toEncoded()}}, true, false});
         s.route(QStringLiteral("/moved.json"), ok(R"({"version":"2.0",)" + platforms() + "}"));
       },
       available(release())},
      {"redirect off the update host",
       [](test::HttpsTestServer& s) {
         // The same server under another host name. A valid feed waits there, so the check could
         // succeed if the redirect were followed.
         const QUrl away = s.url(QStringLiteral("/moved.json"), QStringLiteral("127.0.0.1"));
         s.route(feedPath, Response{302, {}, {{"Location", away.toEncoded()}}, true, false});
         s.route(QStringLiteral("/moved.json"), ok(R"({"version":"2.0",)" + platforms() + "}"));
       },
       failed(Failure::unreachable)},
  };
  // Archive addresses that are not https on the update host, as written.
  for (const char* url :
       {"http://localhost/a.tar.gz", "HTTPS://localhost/a.tar.gz", "https://LOCALHOST/a.tar.gz",
        "https://Localhost/a.tar.gz", "https://update.example/a.tar.gz", "https://localhost.example/a.tar.gz",
        "https://localhost@update.example/a.tar.gz", "https:///a.tar.gz", "https:/localhost/a.tar.gz",
        "https://local host/a.tar.gz", "localhost/a.tar.gz", "ftp://localhost/a.tar.gz", ""})
    cases.push_back({url, feed(R"({"version":"2.0",)" + platforms(QString::fromLatin1(url)) + "}"),
                     failed(Failure::noPackage)});
  return cases;
}

// Runs each row from three starting situations: a fresh updater with a user check, and a
// background check after an offered release or after a failed user check. Successful outcomes must
// be the same in all of them; a failed background check must leave the earlier state alone.
TEST_F(AppUpdaterTest, FeedDecidesTheStateOfUserAndBackgroundChecks) {
  // Version 1.5 is newer than the running 1.0 and differs from the 2.0 of the rows, so a kept
  // release cannot be mistaken for a newly found one.
  const Release earlier{QStringLiteral("1.5"),
                        {},
                        QUrl(QStringLiteral("https://localhost/1.5.tar.gz")),
                        QStringLiteral("sig"),
                        false};
  const QByteArray earlierFeed =
      R"({"version":"1.5","platforms":{"linux-x86_64":{"url":"https://localhost/1.5.tar.gz","signature":"sig"}}})";
  // A user-initiated check, or a background one after an offered release or after a failed user check.
  enum class Start { none, offered, failedUserCheck };
  for (const FeedCase& row : feedCases()) {
    for (const Start start : {Start::none, Start::offered, Start::failedUserCheck}) {
      const bool userInitiated = start == Start::none;
      SCOPED_TRACE(std::string(row.name) + (userInitiated             ? " (user)"
                                            : start == Start::offered ? " (background after a release)"
                                                                      : " (background after a failure)"));
      // The previous turn may have left another version, such as 0, and the preparatory check
      // below counts on 1.0.
      runningVersion = QStringLiteral("1.0");
      auto updater = makeUpdater();
      // The state a failed background check has to keep.
      Outcome kept = available(earlier);
      if (start == Start::offered) {
        server.route(feedPath, ok(earlierFeed));
        runCheck(*updater, true);
        // Fatal, because without the earlier release in place the check that follows would prove
        // nothing about keeping it.
        ASSERT_EQ(updater->release(), earlier);
      } else if (start == Start::failedUserCheck) {
        // A failure of another kind than the row's, so that the kept one is told from a new one.
        const bool rowUnreachable = row.outcome.failure == Failure::unreachable;
        // For example, the row with status 404 expects unreachable, so the earlier failure is made
        // noPackage by a feed without platforms. The row without platforms expects noPackage, so
        // there status 503 provides unreachable.
        if (rowUnreachable)
          server.route(feedPath, ok(R"({"version":"2.0"})"));
        else
          server.route(feedPath, Response{503, "busy", {}, true, false});
        runCheck(*updater, true);
        kept = failed(rowUnreachable ? Failure::noPackage : Failure::unreachable);
        ASSERT_EQ(updater->failure(), kept.failure);
      }

      // Set only now, after the preparatory check, and read by the updater through its
      // currentVersion function.
      runningVersion = QString::fromLatin1(row.runningVersion);
      row.serve(server);
      runCheck(*updater, userInitiated);
      // Only failures are kept back from a background check. After an offered 1.5, a feed with
      // version 1.0 still ends as upToDate and the offer is gone.
      if (!userInitiated && row.outcome.state == State::failed)
        expectOutcome(*updater, kept);
      else
        expectOutcome(*updater, row.outcome);
    }
  }
  // Some rows offer a mandatory release, yet checks started through checkForUpdates install
  // nothing, whether by the user or in the background.
  EXPECT_TRUE(installs.empty());
}

TEST_F(AppUpdaterTest, RedirectOffTheHostIsNotFollowed) {
  const QUrl away = server.url(QStringLiteral("/moved.json"), QStringLiteral("127.0.0.1"));
  server.route(feedPath, Response{302, {}, {{"Location", away.toEncoded()}}, true, false});
  server.route(QStringLiteral("/moved.json"), ok(R"({"version":"2.0",)" + platforms() + "}"));
  auto updater = makeUpdater();
  runCheck(*updater, true);
  expectOutcome(*updater, failed(Failure::unreachable));
  // The table sees only the failed state, which a followed but rejected redirect would give too.
  // The request list tells them apart: /moved.json must not appear in it.
  EXPECT_EQ(server.requests(), QStringList{feedPath});
}

TEST_F(AppUpdaterTest, UntrustedCertificateIsUnreachable) {
  test::HttpsTestServer stranger{fixture("untrusted-cert.pem"), fixture("untrusted-key.pem")};
  ASSERT_TRUE(stranger.listening());
  stranger.route(feedPath, ok(R"({"version":"2.0",)" + platforms() + "}"));
  // Only the address changes; the TLS configuration still comes from the fixture's own server.
  auto updater =
      makeUpdater([&](AppUpdater::Configuration& config) { config.manifestURL = stranger.url(feedPath); });
  runCheck(*updater, true);
  expectOutcome(*updater, failed(Failure::unreachable));
  // The connection fails during the TLS handshake, before a request is sent, so the server must
  // not have seen the path.
  EXPECT_TRUE(stranger.requests().isEmpty());
}

TEST_F(AppUpdaterTest, BuildWithoutUpdateHostAsksNobody) {
  // Tests the first character of the string: an empty one means that the build has no host.
  if (*build::updateHost)
    GTEST_SKIP() << "needs a build without GLIMMORA_UPDATE_HOST; this one asks " << build::updateHost;
  EXPECT_TRUE(AppUpdater::defaultConfiguration().updateHost.isEmpty());
  EXPECT_TRUE(AppUpdater::defaultConfiguration().manifestURL.isEmpty());
  server.route(feedPath, ok(R"({"version":"2.0",)" + platforms() + "}"));
  auto updater = makeUpdater([](AppUpdater::Configuration& config) {
    // Takes only host and address from the build. The rest still fits the local server, so an
    // updater that asked it anyway would find a newer release and the test would fail.
    const auto built = AppUpdater::defaultConfiguration();
    config.updateHost = built.updateHost;
    config.manifestURL = built.manifestURL;
  });
  runCheck(*updater, true);
  expectOutcome(*updater, failed(Failure::unreachable));
  // The background check has to start and end as well, and being a failed one it leaves the user's
  // failure standing.
  runCheck(*updater, false);
  expectOutcome(*updater, failed(Failure::unreachable));
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AppUpdaterTest, BuildWithUpdateHostAsksItsFeedOverHttps) {
  // What a build configured with a host gets, whatever this build was configured with.
  const auto config = AppUpdater::configurationForHost(QStringLiteral("updates.example.org"));
  EXPECT_EQ(config.updateHost, QStringLiteral("updates.example.org"));
  EXPECT_EQ(config.manifestURL,
            QUrl(QStringLiteral("https://updates.example.org/glimmora/releases/latest.json")));
  EXPECT_EQ(config.platformKey, QStringLiteral("linux-x86_64"));
  EXPECT_TRUE(AppUpdater::isTrustedDownload(QStringLiteral("https://updates.example.org/glimmora/2.0.tar.xz"),
                                            config.updateHost));
  EXPECT_FALSE(AppUpdater::isTrustedDownload(
      QStringLiteral("https://elsewhere.example.org/glimmora/2.0.tar.xz"), config.updateHost));
  // And this build's own configuration is the one for its host.
  const auto built = AppUpdater::defaultConfiguration();
  // Holds for a build with a host and for one without, since both sides are derived from the same
  // value.
  EXPECT_EQ(built.updateHost, QString::fromLatin1(build::updateHost));
  EXPECT_EQ(built.manifestURL, AppUpdater::configurationForHost(built.updateHost).manifestURL);
}

// The tests shorten the delays and deadlines; the program's updater runs on the build's configuration.
TEST(AppUpdaterSchedule, TheProgramChecksEightSecondsAfterLaunchThenEverySixHours) {
  const AppUpdater::Configuration shipped = AppUpdater::defaultConfiguration();
  EXPECT_EQ(shipped.launchDelay, 8s);
  EXPECT_EQ(shipped.checkInterval, 6h);
  EXPECT_EQ(shipped.checkDeadline, 1min);
  EXPECT_EQ(shipped.downloadDeadline, 30min);
}

// Bytes that keep coming, one now and then, never trip the transfer time-out; the deadline ends the
// check as unreachable.
TEST_F(AppUpdaterTest, TricklingFeedEndsAtTheDeadline) {
  // The feed is valid and, with 65,536 blanks added, well below the size limit, so neither can end
  // the check. At one byte every 20 ms the blanks alone would take about 22 minutes, against a
  // deadline of 300 ms.
  Response trickle = ok(R"({"version":"2.0",)" + platforms() + "}" + QByteArray(64 << 10, ' '));
  trickle.trickleMs = 20;
  server.route(feedPath, trickle);
  auto updater = makeUpdater([](AppUpdater::Configuration& config) { config.checkDeadline = 300ms; });
  runCheck(*updater, true);
  expectOutcome(*updater, failed(Failure::unreachable));
}

TEST_F(AppUpdaterTest, WillChangeIsAnnouncedBeforeEveryAssignment) {
  server.route(feedPath, ok(R"({"version":"1.0"})"));
  auto updater = makeUpdater();
  std::vector<State> seen;  // the state at the moment of each announcement
  // The slot runs inside the emission, so it reads the state that is about to be replaced.
  QObject::connect(updater.get(), &AppUpdater::objectWillChange, [&] { seen.push_back(updater->state()); });
  runCheck(*updater, true);
  runCheck(*updater, true);
  // The first check goes from idle to checking to upToDate, the second from upToDate to checking
  // to upToDate. Each of the four assignments is seen with its old value; the last new value shows
  // only in the state afterwards.
  EXPECT_EQ(seen, (std::vector<State>{State::idle, State::checking, State::upToDate, State::checking}));
  EXPECT_EQ(updater->state(), State::upToDate);
}

TEST_F(AppUpdaterTest, AutoCheckSettingCountsOnlyAStoredBool) {
  struct Row {
    const char* name;
    QVariant stored;
    bool enabled;
  };
  // Checks are on unless a bool false is stored. The integer 0 is the telling row:
  // QVariant::toBool would make it false, but by type it does not count as a setting.
  for (const Row& row : {Row{"absent", QVariant(), true}, Row{"true", QVariant(true), true},
                         Row{"false", QVariant(false), false}, Row{"integer 0", QVariant(qint64(0)), true},
                         Row{"string NO", QVariant(QStringLiteral("NO")), true}}) {
    SCOPED_TRACE(row.name);
    defaults.set(QStringLiteral("autoCheckForUpdates"), row.stored);
    EXPECT_EQ(AppUpdater::autoCheckEnabled(defaults), row.enabled);
  }
}

TEST_F(AppUpdaterTest, RunningVersionOutsideABundleIsZero) { EXPECT_EQ(AppUpdater::currentVersion(), "0"); }

TEST_F(AppUpdaterTest, SecondStartSchedulesNothing) {
  server.route(feedPath, ok(R"({"version":"1.0"})"));
  auto updater = makeUpdater([](AppUpdater::Configuration& config) {
    config.launchDelay = 20ms;
    // Far longer than the test, so a second request could come only from a second launch check.
    config.checkInterval = 1h;
  });
  updater->start();
  updater->start();
  EXPECT_TRUE(test::spinUntil([&] { return updater->state() == State::upToDate; }, 15000));
  // Gives a launch check scheduled by the second start(), due after 20 ms, ample time to reach the
  // server.
  test::spinFor(300);
  EXPECT_EQ(server.requestCount(feedPath), 1);
}

TEST_F(AppUpdaterTest, MandatoryReleaseIsInstalledByTheLaunchCheckOnly) {
  server.route(feedPath, ok(R"({"version":"2.0","mandatory":true,)" + platforms() + "}"));
  auto updater = makeUpdater([](AppUpdater::Configuration& config) {
    config.launchDelay = 10ms;
    config.checkInterval = 150ms;
  });
  updater->start();
  ASSERT_TRUE(test::spinUntil([&] { return !installs.empty(); }, 15000));
  EXPECT_EQ(installs.front(), release({}, true));
  EXPECT_EQ(updater->state(), State::installing);
  // A failed installation drops the release; timer ticks offer it again but never install.
  pendingInstall(Failure::verification);
  expectOutcome(*updater, failed(Failure::verification));
  ASSERT_TRUE(test::spinUntil([&] { return updater->state() == State::available; }, 15000));
  // Two further requests show that ticks really went on while the release was on offer; otherwise
  // the single installation would prove little.
  const qsizetype ticks = server.requestCount(feedPath);
  ASSERT_TRUE(test::spinUntil([&] { return server.requestCount(feedPath) >= ticks + 2; }, 15000));
  // The second request may have been counted while its check was still running, so wait for the
  // state to settle.
  ASSERT_TRUE(test::spinUntil([&] { return updater->state() == State::available; }, 15000));
  EXPECT_EQ(installs.size(), 1u);
  EXPECT_EQ(updater->release(), release({}, true));
}

// A mandatory release whose installation failed, in the program or in the replacement script that
// relaunched the old version, is not installed again at every launch; the user may still install it.
TEST_F(AppUpdaterTest, FailedMandatoryInstallationIsNotRepeatedAtLaunch) {
  struct Row {
    const char* name;
    std::optional<Failure> firstOutcome;  // empty: handed over to the replacement script
    QString versionAtRelaunch;
    Outcome afterRelaunch;
  };
  const Row rows[] = {
      {"failed in the program", Failure::install, QStringLiteral("1.0"), failed(Failure::install)},
      {"handed over, old version relaunched", std::nullopt, QStringLiteral("1.0"), failed(Failure::install)},
      {"handed over, new version running", std::nullopt, QStringLiteral("2.0"), upToDate},
  };
  server.route(feedPath, ok(R"({"version":"2.0","mandatory":true,)" + platforms() + "}"));
  // Each call stands for a launch of the program: a new updater over the same defaults, which are
  // what carries knowledge of a failed installation across.
  const auto launch = [this] {
    return makeUpdater([](AppUpdater::Configuration& config) { config.launchDelay = 10ms; });
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears what the previous row left in the shared defaults, so that the first launch installs
    // again.
    defaults.remove(QStringLiteral("failedUpdateVersion"));
    defaults.remove(QStringLiteral("installingUpdateVersion"));
    installs.clear();
    runningVersion = QStringLiteral("1.0");
    {
      auto first = launch();
      first->start();
      ASSERT_TRUE(test::spinUntil([&] { return !installs.empty(); }, 15000));
      pendingInstall(row.firstOutcome);
    }
    runningVersion = row.versionAtRelaunch;
    auto again = launch();
    again->start();
    // The new updater is still idle, so waiting for a state other than checking would succeed at
    // once. Waiting for one more request first makes sure that the launch check has begun.
    const qsizetype checks = server.requestCount(feedPath);
    ASSERT_TRUE(test::spinUntil([&] { return server.requestCount(feedPath) > checks; }, 15000));
    ASSERT_TRUE(test::spinUntil([&] { return again->state() != State::checking; }, 15000));
    // Leaves time for an unwanted installation to show up before the count is compared.
    test::spinFor(50);
    expectOutcome(*again, row.afterRelaunch);
    // The one entry comes from the first launch.
    EXPECT_EQ(installs.size(), 1u);
    // With the new version running there is nothing left to install, so the retry applies only to
    // the failed rows.
    if (row.afterRelaunch.state != State::failed) continue;
    // A user check brings the release back as available; without it the updater is in failed and
    // has no release to install.
    runCheck(*again, true);
    again->installAvailableUpdate();
    EXPECT_EQ(installs.size(), 2u) << "the user may try again";
  }
}

TEST_F(AppUpdaterTest, ReleaseThatIsNotMandatoryWaitsForTheUser) {
  server.route(feedPath, ok(R"({"version":"2.0","mandatory":false,)" + platforms() + "}"));
  auto updater = makeUpdater([](AppUpdater::Configuration& config) { config.launchDelay = 10ms; });
  updater->start();
  ASSERT_TRUE(test::spinUntil([&] { return updater->state() == State::available; }, 15000));
  // Time for an automatic installation to start, if there were one.
  test::spinFor(100);
  EXPECT_TRUE(installs.empty());
  updater->installAvailableUpdate();
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(installs.front(), release());
  EXPECT_EQ(updater->state(), State::installing);
}

TEST_F(AppUpdaterTest, AutoCheckOffSkipsTheLaunchCheckAndTicksUntilSwitchedOn) {
  defaults.set(QStringLiteral("autoCheckForUpdates"), false);
  server.route(feedPath, ok(R"({"version":"2.0","mandatory":true,)" + platforms() + "}"));
  auto updater = makeUpdater([](AppUpdater::Configuration& config) {
    config.launchDelay = 10ms;
    config.checkInterval = 100ms;
  });
  updater->start();
  // Covers the launch check at 10 ms and several ticks of 100 ms, none of which may send a
  // request.
  test::spinFor(400);
  EXPECT_EQ(server.requestCount(feedPath), 0);
  EXPECT_EQ(updater->state(), State::idle);
  // start() is not called again: the timer has kept running, and a later tick finds the new
  // setting. The release is then found by a tick and not by the launch check, so though mandatory
  // it is only offered.
  defaults.set(QStringLiteral("autoCheckForUpdates"), true);
  ASSERT_TRUE(test::spinUntil([&] { return updater->state() == State::available; }, 15000));
  test::spinFor(250);
  // Ticks go on, each passing through checking.
  ASSERT_TRUE(test::spinUntil([&] { return updater->state() == State::available; }));
  EXPECT_TRUE(installs.empty()) << "a timer tick never installs, even a mandatory release";
  EXPECT_EQ(updater->release(), release({}, true));
}

TEST_F(AppUpdaterTest, CallsWhileBusyChangeNothing) {
  // The last flag holds the answer back, which keeps the updater in checking for as long as the
  // test needs.
  server.route(feedPath, Response{200, R"({"version":"2.0",)" + platforms() + "}", {}, true, true});
  auto updater = makeUpdater();
  updater->checkForUpdates(true);
  // The request has to be at the server before the further calls, so that a count of one
  // afterwards means they added none.
  ASSERT_TRUE(test::spinUntil([&] { return server.requestCount(feedPath) == 1; }, 15000));
  updater->checkForUpdates(true);
  updater->checkForUpdates(false);
  updater->installAvailableUpdate();
  test::spinFor(100);
  EXPECT_EQ(server.requestCount(feedPath), 1);
  EXPECT_EQ(updater->state(), State::checking);
  EXPECT_TRUE(installs.empty());
  server.releaseHeld();
  ASSERT_TRUE(test::spinUntil([&] { return updater->state() == State::available; }, 15000));

  // Replaces the held answer, so that the check at the end of the test can finish.
  server.route(feedPath, ok(R"({"version":"2.0",)" + platforms() + "}"));
  updater->installAvailableUpdate();
  ASSERT_EQ(updater->state(), State::installing);
  updater->installAvailableUpdate();
  updater->checkForUpdates(true);
  test::spinFor(100);
  EXPECT_EQ(server.requestCount(feedPath), 1);
  EXPECT_EQ(installs.size(), 1u);
  EXPECT_EQ(updater->state(), State::installing);

  pendingInstall(Failure::notWritable);
  expectOutcome(*updater, failed(Failure::notWritable));
  // The failure has dropped the release, so this call has nothing to install; a new check must
  // find it first.
  updater->installAvailableUpdate();
  EXPECT_EQ(installs.size(), 1u) << "the failed release is not kept";
  runCheck(*updater, true);
  expectOutcome(*updater, available(release()));
}

TEST_F(AppUpdaterTest, InstallationOfThisBuildFailsAsInstall) {
  server.route(feedPath, ok(R"({"version":"2.0",)" + platforms() + "}"));
  // With no installer given, the updater has to deal with the installation itself. It still enters
  // installing during the call and reports the failure later, as it does with an installer that
  // answers after a while.
  auto updater = makeUpdater([](AppUpdater::Configuration& config) { config.installer = nullptr; });
  runCheck(*updater, true);
  updater->installAvailableUpdate();
  EXPECT_EQ(updater->state(), State::installing);
  EXPECT_TRUE(test::spinUntil([&] { return updater->state() != State::installing; }, 15000));
  expectOutcome(*updater, failed(Failure::install));
}

}  // namespace
}  // namespace glimmora
