/*
 * Drives PermissionManager through a System of callbacks, so a test decides whether access is
 * granted, what the probe reports and which kind of session is running. Answers arrive on later
 * turns of the event loop, which is why the tests wait with waitUntil instead of reading the flag
 * straight after a call. The constructor's second argument is the poll interval in milliseconds:
 * 30 where polling itself is tested, 60000 where no tick should interfere. Alerts and desktop
 * requests go to process-wide handlers, which a test installs before it opens the settings and
 * clears afterwards.
 */
#include "shared/utils/PermissionManager.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <atomic>

#include "TestSupport.h"
#include "WaitUntil.h"
#include "platform/AlertPresenter.h"
#include "platform/NotificationCenter.h"
#include "platform/Workspace.h"
#include "shared/services/CrashLogger.h"

namespace glimmora {
namespace {

// The callbacks hold their own shared pointers to the flag and the counter, so a test can change
// the answer while a manager is running, and the callbacks stay valid after the fake is gone. Both
// values are atomic, so a callback may run on another thread.
struct FakeAccess {
  std::shared_ptr<std::atomic<bool>> granted = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> requests = std::make_shared<std::atomic<int>>(0);
  std::optional<QString> probeError;

  PermissionManager::System system() const {
    PermissionManager::System s;
    auto g = granted;
    auto r = requests;
    s.preflight = [g] { return g->load(); };
    // A request only counts itself and reports the current answer; it never grants access.
    s.request = [g, r] {
      r->fetch_add(1);
      return g->load();
    };
    // The error is copied when system() is called, so probeError must be set before that. An empty
    // optional means the probe succeeded.
    s.probe = [error = probeError] { return error; };
    s.applicationPath = QStringLiteral("/opt/Glimmora.app");
    return s;
  }
};

TEST(PermissionManager, StartsFalseThenTakesTheAnswerOnTheMainLoopAndPollsEveryTick) {
  FakeAccess access;
  access.granted->store(true);
  PermissionManager manager(access.system(), 30);
  EXPECT_FALSE(manager.screenRecordingGranted()) << "the first answer arrives on a later turn of the loop";
  ASSERT_TRUE(test::waitUntil([&] { return manager.screenRecordingGranted(); }, test::kPatience,
                              "the first refresh"));
  EXPECT_EQ(manager.pollTimer()->interval(), 30);

  // Every tick announces, but the change signal fires only for a change.
  QSignalSpy willChange(&manager, &PermissionManager::objectWillChange);
  // Created after the first refresh, so the step from false to true is not counted: the spy stays
  // at 0 while the answer holds and reaches 1 with the revocation.
  QSignalSpy changed(&manager, &PermissionManager::screenRecordingGrantedChanged);
  ASSERT_TRUE(test::waitUntil([&] { return willChange.count() >= 3; }, test::kPatience, "three ticks"));
  EXPECT_EQ(changed.count(), 0);

  // Access given or taken away shows within one poll, without any request.
  access.granted->store(false);
  ASSERT_TRUE(
      test::waitUntil([&] { return !manager.screenRecordingGranted(); }, test::kPatience, "the revocation"));
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).toBool(), false);
}

TEST(PermissionManager, TheSharedInstanceIsOneAndAsksWhatItIsGiven) {
  FakeAccess access;
  access.granted->store(true);
  // Set before the first use of shared() in this test. The shared manager may outlive the test,
  // and its callbacks keep the granted flag alive once access is destroyed.
  PermissionManager::setSharedSystem(access.system());
  PermissionManager& shared = PermissionManager::shared();
  EXPECT_EQ(&shared, &PermissionManager::shared());
  EXPECT_EQ(shared.pollTimer()->interval(), 2000);
  EXPECT_TRUE(shared.pollTimer()->isActive());
  ASSERT_TRUE(
      test::waitUntil([&] { return shared.screenRecordingGranted(); }, test::kPatience, "the answer"));
}

TEST(PermissionManager, ARequestWhoseProbeFailsLogsAWarningAndLeavesTheFlagFalse) {
  FakeAccess access;
  access.probeError = QStringLiteral("Cannot open the X display (probe-7f)");
  PermissionManager manager(access.system(), 60000);
  // Empty until the callback runs, which lets the wait tell "no answer yet" from "answered false".
  std::optional<bool> probed;
  manager.requestScreenRecording();
  EXPECT_EQ(access.requests->load(), 1);
  manager.ensureScreenRecordingPermission([&](bool ok) { probed = ok; });
  ASSERT_TRUE(test::waitUntil([&] { return probed.has_value(); }, test::kPatience, "the probe"));
  EXPECT_FALSE(*probed);
  EXPECT_FALSE(manager.screenRecordingGranted());
  // The entry may still be on its way to the file when the callback runs; reading without this
  // wait could miss it.
  CrashLogger::shared().waitUntilWritten();
  // Logged on the probe's worker thread.
  const QByteArray log = test::readFile(CrashLogger::shared().activeLogFile());
  const qsizetype at =
      log.indexOf("ensureScreenRecordingPermission failed: Cannot open the X display (probe-7f)");
  ASSERT_GE(at, 0);
  // Cuts out what stands on the line before the message. With the newline at 99 and the message at
  // 150 it takes 50 bytes from 100. On the first line lastIndexOf gives -1, so the cut starts at
  // 0.
  const QByteArray line = log.mid(log.lastIndexOf('\n', at) + 1, at - log.lastIndexOf('\n', at) - 1);
  EXPECT_TRUE(line.contains("[WARNING] [Permissions] [t:")) << line.toStdString();

  // A probe that works sets the flag, and the refresh a second after the request agrees with the check.
  FakeAccess working;
  working.granted->store(true);
  PermissionManager second(working.system(), 60000);
  // Without the reset the next wait would end at once on the first manager's answer.
  probed.reset();
  second.ensureScreenRecordingPermission([&](bool ok) { probed = ok; });
  ASSERT_TRUE(test::waitUntil([&] { return probed.has_value(); }, test::kPatience, "the probe"));
  EXPECT_TRUE(*probed);
  EXPECT_TRUE(second.screenRecordingGranted());
}

TEST(PermissionManager, TheGuidanceAlertCanRevealTheProgramAndTheStatusItemIsRebuiltForEachCall) {
  FakeAccess access;
  PermissionManager manager(access.system(), 60000);
  std::vector<platform::AlertRequest> alerts;
  // Index of the button the alert reports as pressed. The responder reads it by reference, so
  // changing it between the two calls changes the answer.
  int answer = 0;
  platform::AlertPresenter::setResponder(
      platform::AlertPresenter::Responder{[&](const platform::AlertRequest& r) {
                                            alerts.push_back(r);
                                            return answer;
                                          },
                                          {}});
  std::vector<platform::workspace::Request> desktop;
  platform::workspace::setHandler([&](const platform::workspace::Request& r) {
    desktop.push_back(r);
    return true;
  });
  int rebuilt = 0;
  QObject observer;
  platform::NotificationCenter::defaultCenter().addObserver(
      QString::fromLatin1(platform::kRebuildStatusItemNotification), &observer, [&] { ++rebuilt; });

  manager.openScreenRecordingSettings();  // "Reveal App in File Manager"
  answer = 1;
  manager.openScreenRecordingSettings();  // "OK"
  // Both handlers refer to locals of this test and must not outlive it. They are cleared before
  // the first ASSERT, because a failed ASSERT returns at once and would leave them installed.
  platform::AlertPresenter::setResponder(std::nullopt);
  platform::workspace::setHandler(std::nullopt);

  // ASSERT rather than EXPECT, since the lines below index into the list.
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0].title, QStringLiteral("Screen Recording Permission"));
  EXPECT_EQ(
      alerts[0].message,
      QStringLiteral("In Settings → Privacy & Security → Screen Recording, click \"+\" and add Glimmora."));
  EXPECT_EQ(alerts[0].buttons, (QStringList{"Reveal App in File Manager", "OK"}));
  EXPECT_EQ(alerts[0].style, platform::AlertRequest::Style::informational);
  ASSERT_EQ(desktop.size(), 1u) << "only the first answer reveals";
  EXPECT_EQ(desktop[0].kind, platform::workspace::Request::Kind::reveal);
  ASSERT_EQ(desktop[0].urls.size(), 1);
  EXPECT_EQ(desktop[0].urls[0].toLocalFile(), QStringLiteral("/opt/Glimmora.app"));

  EXPECT_EQ(rebuilt, 0) << "a second later, not at once";
  // Each call brings its own rebuild: the two are not merged, and the second comes although its
  // alert was answered with "OK".
  ASSERT_TRUE(test::waitUntil([&] { return rebuilt == 2; }, test::kPatience, "two rebuilds"));
}

TEST(PermissionManager, AWaylandSessionIsToldToLogInToAnX11SessionWithNothingToReveal) {
  const QString permissionText =
      QStringLiteral("In Settings → Privacy & Security → Screen Recording, click \"+\" and add Glimmora.");
  const QString x11Text = QStringLiteral(
      "Glimmora captures the screen through X11, and this Wayland session does not let it read the screen. "
      "Log out and log in to an X11 session (such as \"GNOME on Xorg\" at the login screen).");
  using Guidance = PermissionManager::Guidance;
  // The inputs are what the session reports and which guidance the caller asks for; x11Guidance is
  // the expected outcome.
  struct Case {
    const char* what;
    bool wayland;
    Guidance guidance;
    bool x11Guidance;
  };
  // forSession follows the session, while the other two values override it. The last two rows show
  // this by pairing each with the session that would have led to the opposite text.
  const Case cases[] = {
      {"a Wayland session", true, Guidance::forSession, true},
      {"an X11 session", false, Guidance::forSession, false},
      {"a capture refused as Wayland's, whatever the session says", false, Guidance::x11Session, true},
      {"a refusing X server, whatever the session says", true, Guidance::screenRecording, false},
  };
  for (const Case& c : cases) {
    FakeAccess access;
    PermissionManager::System system = access.system();
    system.waylandSession = [wayland = c.wayland] { return wayland; };
    PermissionManager manager(system, 60000);
    std::vector<platform::AlertRequest> alerts;
    // Installed and cleared in each round, because the handlers refer to variables that live for
    // one round only.
    platform::AlertPresenter::setResponder(
        platform::AlertPresenter::Responder{[&](const platform::AlertRequest& r) {
                                              alerts.push_back(r);
                                              return 0;  // the first button
                                            },
                                            {}});
    int revealed = 0;
    platform::workspace::setHandler([&](const platform::workspace::Request&) {
      ++revealed;
      return true;
    });
    manager.openScreenRecordingSettings(c.guidance);
    platform::AlertPresenter::setResponder(std::nullopt);
    platform::workspace::setHandler(std::nullopt);

    ASSERT_EQ(alerts.size(), 1u) << c.what;
    EXPECT_EQ(alerts[0].title, QStringLiteral("Screen Recording Permission")) << c.what;
    EXPECT_EQ(alerts[0].message, c.x11Guidance ? x11Text : permissionText) << c.what;
    const QStringList buttons =
        c.x11Guidance ? QStringList{"OK"} : QStringList{"Reveal App in File Manager", "OK"};
    EXPECT_EQ(alerts[0].buttons, buttons) << c.what;
    // The responder always answers 0, which means "Reveal App in File Manager" in one alert and
    // "OK" in the other. The same index must therefore reveal nothing when the X11 text is shown.
    EXPECT_EQ(revealed, c.x11Guidance ? 0 : 1) << c.what;
  }
}

}  // namespace
}  // namespace glimmora
