// The application delegate: creation order, the launch steps and their log lines, the shortcut
// handlers, and the termination decision.
#include "desktop/app/AppDelegate.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTemporaryDir>
#include <QTest>

#include "FakeKeyGrabber.h"
#include "FakeSystemSources.h"
#include "TestSupport.h"
#include "platform/GlobalShortcuts.h"
#include "platform/UserDefaults.h"
#include "shared/models/GlobalShortcutName.h"
#include "shared/services/CrashLogger.h"

namespace glimmora {
namespace {

using Keys = QKeyCombination;
// Ctrl+Shift is what the default combinations have in common: with 9 for the area capture, 8 for
// the full screen and H for the history window.
constexpr Qt::KeyboardModifiers kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;

// Records each call by name in the fixture's list, so view-model calls and launch steps can be
// compared as one sequence. It holds references into the fixture and so must not outlive it.
class Screenshots final : public ScreenshotCommands {
 public:
  Screenshots(QStringList& calls, bool& areaCaptureUp) : calls_(calls), areaCaptureUp_(areaCaptureUp) {}
  void startAreaCapture() override { calls_.append(QStringLiteral("startAreaCapture")); }
  void captureFullScreen() override { calls_.append(QStringLiteral("captureFullScreen")); }
  void prepareCapture() override { calls_.append(QStringLiteral("prepareCapture")); }
  // Answers true, and records the call, just when an overlay was up. It lowers the flag as it does
  // so, and a second call then answers false, which lets the history shortcut tell "overlay
  // removed" from "nothing there".
  bool putAwayAreaCapture() override {
    if (!areaCaptureUp_) return false;
    calls_.append(QStringLiteral("putAwayAreaCapture"));
    areaCaptureUp_ = false;
    return true;
  }

 private:
  QStringList& calls_;
  bool& areaCaptureUp_;
};

// One delegate over a private event log, fake power events, fake key grabs and recorded launch steps.
struct Fixture {
  // Declared first and so destroyed last: the log folder and the defaults file both lie inside it,
  // and the objects using them are gone before it is removed.
  QTemporaryDir dir;
  QString logs = dir.filePath(QStringLiteral("Glimmora"));
  // Kept apart from the sink given to the logger's options, so that its entries are those the
  // delegate itself sends to the unified log.
  std::shared_ptr<platform::RecordingSink> unifiedLog = std::make_shared<platform::RecordingSink>();
  std::unique_ptr<CrashLogger> logger;
  platform::UserDefaults defaults{dir.filePath(QStringLiteral("defaults.plist"))};
  // Not owned. The grabber belongs to `shortcuts`, and this pointer holds for as long as that
  // object does.
  test::FakeKeyGrabber* grabber = nullptr;
  std::unique_ptr<platform::GlobalShortcuts> shortcuts;
  // Not owned, and null until components() runs. The object moves with the components into the
  // delegate, so the pointer must not be used once the delegate is gone.
  test::FakePowerEvents* powerOff = nullptr;
  QStringList calls;  // creation, launch steps and view-model calls, in order
  bool historyVisible = false;
  bool areaCaptureUp = false;
  // Declared last and so destroyed first: the delegate is given raw pointers to the logger and the
  // shortcuts, and callbacks that write to the members above.
  std::unique_ptr<AppDelegate> delegate;

  // A null marker, the default, means no earlier session left a file; a non-null one is written
  // before the logger is made and installed, since that is how the logger learns how the last
  // session ended. With display false the key grabber acts as if there were no X11 display.
  explicit Fixture(const QByteArray& previousMarker = {}, bool display = true) {
    // The switch is static and outlives each delegate. Left up by an earlier test, it would let
    // through quits that the next one expects to be refused.
    AppDelegate::userRequestedQuit = false;
    if (!previousMarker.isNull()) test::writeFile(logs + QStringLiteral("/.session_active"), previousMarker);
    CrashLogger::Options options{logs, std::make_shared<platform::RecordingSink>()};
    test::FakeSources fakes;
    fakes.fill(options);
    options.processInfo = test::fakeProcessInfo();
    options.installCrashHandlers = false;
    logger = std::make_unique<CrashLogger>(std::move(options));
    logger->install(nullptr);
    auto fakeGrabber = std::make_unique<test::FakeKeyGrabber>(display);
    // The pointer is taken before the move below, which leaves the local one empty.
    grabber = fakeGrabber.get();
    shortcuts = std::make_unique<platform::GlobalShortcuts>(defaults, std::move(fakeGrabber));
  }

  // A full set of components whose callbacks record into this fixture. A test may replace some
  // before passing them to launch(). Each call makes a new power-events object and points powerOff
  // at it, so call it once for each delegate.
  AppDelegate::Components components() {
    AppDelegate::Components c;
    // Makes a callback that records its name twice: in `calls` for exact comparison, and in the
    // log file, where its place among the delegate's own lines can be checked. The closure keeps
    // just the pointer to the name, so pass string literals.
    const auto step = [this](const char* name) {
      return [this, name] {
        calls.append(QLatin1String(name));
        logger->log(CrashLogger::Level::info, "Test", name);  // places the step among the log lines
      };
    };
    c.importSandboxSettings = [this] {
      calls.append(QStringLiteral("import"));
      return true;
    };
    c.makeScreenshotViewModel = [this] {
      calls.append(QStringLiteral("screenshotVM"));
      return std::make_unique<Screenshots>(calls, areaCaptureUp);
    };
    // A plain QObject is enough, as the tests check just that the delegate holds something.
    c.makeRecordingViewModel = [this] {
      calls.append(QStringLiteral("recordingVM"));
      return std::make_unique<QObject>();
    };
    c.setupStatusItem = step("setupStatusItem");
    c.requestNotificationPermissionIfNeeded = step("requestNotificationPermissionIfNeeded");
    c.registerRebuildObserver = step("registerRebuildObserver");
    c.registerDisplayChangeObservers = step("registerDisplayChangeObservers");
    c.scheduleStatusItemPlacementCheck = step("scheduleStatusItemPlacementCheck");
    c.startAnalytics = step("startAnalytics");
    c.startUpdater = step("startUpdater");
    // The step returns nothing while this callback must return a bool, so the recording closure is
    // wrapped.
    c.finishSaves = [finish = step("finishSaves")] {
      finish();
      return true;
    };
    // One flag plays the window: showing raises it and closing lowers it, so two toggles in a row
    // give "showHistory" and then "closeHistory".
    c.isHistoryWindowVisible = [this] { return historyVisible; };
    c.showHistoryWindow = [this] {
      calls.append(QStringLiteral("showHistory"));
      historyVisible = true;
    };
    c.closeHistoryWindow = [this] {
      calls.append(QStringLiteral("closeHistory"));
      historyVisible = false;
    };
    c.logger = logger.get();
    c.shortcuts = shortcuts.get();
    auto power = std::make_unique<test::FakePowerEvents>();
    powerOff = power.get();
    c.powerOff = std::move(power);
    c.unifiedLog = unifiedLog;
    c.launchLogFolder = logs;
    return c;
  }

  // The delegate is stored before the launch runs, so callbacks that reach it through the fixture
  // find it in place. The updater's start is still queued on return; a test that needs it done, or
  // out of the way, must process events.
  AppDelegate& launch(AppDelegate::Components c) {
    delegate = std::make_unique<AppDelegate>(std::move(c));
    delegate->applicationDidFinishLaunching();
    return *delegate;
  }
  AppDelegate& launch() { return launch(components()); }

  // Waits for the logger's pending writes before reading. The result is a snapshot: lines logged
  // later need another call.
  QString log() {
    logger->waitUntilWritten();
    return QString::fromUtf8(test::readFile(logs + QStringLiteral("/glimmora.log")));
  }
  // Checks the subsystem and category of each entry on the way, so a caller that compares just the
  // messages still fails when an entry is filed under the wrong name.
  QStringList unifiedLines() const {
    QStringList lines;
    for (const auto& entry : unifiedLog->entries()) {
      EXPECT_EQ(entry.subsystem, "com.glimmora");
      EXPECT_EQ(entry.category, "AppDelegate");
      lines.append(QString::fromStdString(entry.message));
    }
    return lines;
  }
  QByteArray marker() const { return test::readFile(logs + QStringLiteral("/.session_active")); }
};

// Each needle found after the previous one.
void expectInOrder(const QString& text, const QStringList& needles) {
  // The search resumes after each match, so a repeated needle needs a second occurrence. In "ab
  // b", the needles "b", "b" match at 1 and, searching from 2, at 3; "b", "a" fails because the
  // only "a" lies before 2.
  qsizetype from = 0;
  for (const QString& needle : needles) {
    const qsizetype at = text.indexOf(needle, from);
    // A failed ASSERT returns from this helper and not from the calling test, which goes on with
    // its remaining checks.
    ASSERT_GE(at, 0) << "missing or out of order: " << needle.toStdString() << "\n" << text.toStdString();
    from = at + needle.size();
  }
}

TEST(AppDelegateTest, CreatesInOrderThenRunsTheLaunchStepsWithTheirLogLines) {
  // The marker holds a session identifier and a start time on two lines. It is not the
  // clean-shutdown text, so the launch must report a crash and quote both values.
  Fixture f(QByteArray("5EC0-1D\n2026-12-16 21:04:05.123"));
  // Built directly and not through launch(), so that what the constructor does can be checked
  // before any launch step runs.
  AppDelegate delegate(f.components());
  // The settings import comes before either view model is created.
  EXPECT_EQ(f.calls, (QStringList{"import", "screenshotVM", "recordingVM"}));
  EXPECT_TRUE(delegate.importedSandboxSettings());
  ASSERT_NE(delegate.screenshotVM(), nullptr);
  ASSERT_NE(delegate.recordingVM(), nullptr);

  f.calls.clear();
  delegate.applicationDidFinishLaunching();
  // The updater starts on a later turn of the event loop; the launch does not wait for it.
  EXPECT_EQ(f.calls, (QStringList{"setupStatusItem", "requestNotificationPermissionIfNeeded",
                                  "registerRebuildObserver", "registerDisplayChangeObservers",
                                  "scheduleStatusItemPlacementCheck", "startAnalytics"}));
  // Runs the queued start of the updater.
  QCoreApplication::processEvents();
  EXPECT_EQ(f.calls.last(), "startUpdater");

  // The steps' own lines fix the order around them: the crash warning and the auto-termination
  // line precede the first step, and "complete" is logged before the updater starts.
  expectInOrder(f.log(),
                {
                    "[INFO] [AppDelegate] [t:main] applicationDidFinishLaunching\n",
                    "[WARNING] [AppDelegate] [t:main] ⚠️ Previous session crashed! Info: Session "
                    "5EC0-1D started at 2026-12-16 21:04:05.123 — terminated unexpectedly\n",
                    "[INFO] [AppDelegate] [t:main] Auto-termination protections enabled\n",
                    "setupStatusItem\n",
                    "requestNotificationPermissionIfNeeded\n",
                    "registerRebuildObserver\n",
                    "registerDisplayChangeObservers\n",
                    "scheduleStatusItemPlacementCheck\n",
                    "startAnalytics\n",
                    "[INFO] [AppDelegate] [t:main] applicationDidFinishLaunching complete\n",
                    "startUpdater\n",
                });
  EXPECT_EQ(f.unifiedLines(), QStringList{"Keyboard shortcuts registered (user-configurable)"});
  EXPECT_TRUE(QGuiApplication::quitOnLastWindowClosed() == false);

  // A separate file from glimmora.log. The text is matched from the closing bracket on, so what
  // stands before it is not compared.
  const QString launchLog = QString::fromUtf8(test::readFile(f.logs + QStringLiteral("/launch.log")));
  EXPECT_TRUE(launchLog.contains(
      QStringLiteral("] applicationDidFinishLaunching pid=%1\n").arg(QCoreApplication::applicationPid())))
      << launchLog.toStdString();

  delegate.applicationDidFinishLaunching();  // once only
  // An unchanged file shows that the second call did not write its launch line again.
  EXPECT_EQ(QString::fromUtf8(test::readFile(f.logs + QStringLiteral("/launch.log"))), launchLog);
}

// The wording is checked on the static function, with and without information; a launch after a
// clean end then shows that the warning is left out.
TEST(AppDelegateTest, TheCrashWarningOnlyAfterAnAbnormalEndAndUnknownWithoutInformation) {
  EXPECT_EQ(AppDelegate::previousSessionWarning(std::nullopt),
            "⚠️ Previous session crashed! Info: unknown");
  EXPECT_EQ(AppDelegate::previousSessionWarning(std::string("Session A — terminated unexpectedly")),
            "⚠️ Previous session crashed! Info: Session A — terminated unexpectedly");

  Fixture clean(QByteArray(CrashLogger::cleanShutdownMarker));
  clean.launch();
  EXPECT_FALSE(clean.log().contains(QStringLiteral("Previous session crashed")));
  // Without this, an empty log would also pass the check above.
  EXPECT_TRUE(clean.log().contains(QStringLiteral("applicationDidFinishLaunching complete")));
}

TEST(AppDelegateTest, EmptySeamsAreSkippedAndTheLaunchCompletes) {
  Fixture f;
  // The view-model factories, launch steps and history callbacks are left empty. The delegate must
  // test each before calling it, as calling an empty std::function throws.
  AppDelegate::Components c;
  c.importSandboxSettings = [] { return false; };
  c.logger = f.logger.get();
  c.shortcuts = f.shortcuts.get();
  c.powerOff = std::make_unique<test::FakePowerEvents>();
  c.unifiedLog = f.unifiedLog;
  c.launchLogFolder = f.logs;
  AppDelegate& delegate = f.launch(std::move(c));
  EXPECT_EQ(delegate.screenshotVM(), nullptr);
  EXPECT_TRUE(f.log().contains(QStringLiteral("applicationDidFinishLaunching complete")));
  // Shortcuts pressed before the screenshot view model and the history window exist change nothing.
  for (const auto* name : {&GlobalShortcutName::captureArea(), &GlobalShortcutName::toggleHistory()}) {
    // The combinations are registered even though there is nothing for them to act on.
    EXPECT_TRUE(f.grabber->release(name->initialShortcut));
  }
  QCoreApplication::processEvents();
  // The SHORTCUT lines appear although no action followed, so logging does not depend on the
  // target being there.
  EXPECT_EQ(f.unifiedLines(), (QStringList{"Keyboard shortcuts registered (user-configurable)",
                                           "SHORTCUT: Area Screenshot", "SHORTCUT: Toggle History"}));
}

TEST(AppDelegateTest, ShortcutHandlersLogThenActAndFollowTheCurrentCombination) {
  Fixture f;
  f.launch();
  QCoreApplication::processEvents();  // the updater's start
  f.calls.clear();
  // Drops the line written at launch, so the comparison below sees just the shortcut lines.
  f.unifiedLog->clear();

  EXPECT_TRUE(f.grabber->release(Keys(kCtrlShift, Qt::Key_9)));
  EXPECT_TRUE(f.grabber->release(Keys(kCtrlShift, Qt::Key_8)));
  EXPECT_TRUE(f.grabber->release(Keys(kCtrlShift, Qt::Key_H)));
  // The second press is queued before the first is handled. Visibility must be read when each
  // handler runs: the first shows the window, and the second then finds it open and closes it.
  EXPECT_TRUE(f.grabber->release(Keys(kCtrlShift, Qt::Key_H)));
  EXPECT_TRUE(f.calls.isEmpty()) << "handlers run on a later turn of the main loop";
  QCoreApplication::processEvents();
  EXPECT_EQ(f.calls, (QStringList{"startAreaCapture", "captureFullScreen", "showHistory", "closeHistory"}));
  EXPECT_EQ(f.unifiedLines(), (QStringList{"SHORTCUT: Area Screenshot", "SHORTCUT: Full Screenshot",
                                           "SHORTCUT: Toggle History", "SHORTCUT: Toggle History"}));

  // A capture's combination going down readies the capture; the history's does nothing.
  f.calls.clear();
  // Key down and key release are separate events: the first prepares a capture and the second
  // starts it, so no "startAreaCapture" appears here.
  EXPECT_TRUE(f.grabber->pressDown(Keys(kCtrlShift, Qt::Key_9)));
  EXPECT_TRUE(f.grabber->pressDown(Keys(kCtrlShift, Qt::Key_8)));
  EXPECT_TRUE(f.grabber->pressDown(Keys(kCtrlShift, Qt::Key_H)));
  QCoreApplication::processEvents();
  EXPECT_EQ(f.calls, (QStringList{"prepareCapture", "prepareCapture"}));

  // Over an area capture the window may be open out of sight: the overlay goes, the window shows.
  f.calls.clear();
  // With the window already visible a plain toggle would close it. Because an overlay was put away
  // first, the expected call is "showHistory".
  f.historyVisible = true;
  f.areaCaptureUp = true;
  EXPECT_TRUE(f.grabber->release(Keys(kCtrlShift, Qt::Key_H)));
  QCoreApplication::processEvents();
  EXPECT_EQ(f.calls, (QStringList{"putAwayAreaCapture", "showHistory"}));

  // A combination recorded later answers without a new registration; the old one no longer does.
  f.calls.clear();
  const Keys recorded(Qt::ControlModifier | Qt::AltModifier, Qt::Key_4);
  // Handlers belong to the shortcut's name and not to its keys, so the new combination reaches the
  // handler set at launch, and Ctrl+Shift+9 is given up.
  ASSERT_TRUE(f.shortcuts->setShortcut(GlobalShortcutName::captureArea().name, recorded));
  EXPECT_FALSE(f.grabber->release(Keys(kCtrlShift, Qt::Key_9)));
  EXPECT_TRUE(f.grabber->release(recorded));
  QCoreApplication::processEvents();
  EXPECT_EQ(f.calls, QStringList{"startAreaCapture"});

  // Once the delegate is gone, the capture handlers do nothing.
  f.calls.clear();
  // The shortcuts object outlives the delegate and still holds the grab, so the release below is
  // accepted. The handler must notice that its delegate is gone and not touch the freed view
  // model.
  f.delegate.reset();
  EXPECT_TRUE(f.grabber->release(recorded));
  QCoreApplication::processEvents();
  EXPECT_TRUE(f.calls.isEmpty());
}

TEST(AppDelegateTest, WithoutADisplayTheLaunchLogsThatShortcutsAreUnavailableAndCompletes) {
  // The empty braces give a null marker, so no crash warning is involved.
  Fixture f({}, /*display=*/false);
  f.launch();
  expectInOrder(f.log(), {"[WARNING] [AppDelegate] [t:main] Global shortcuts unavailable: no X11 display\n",
                          "applicationDidFinishLaunching complete\n"});
  EXPECT_EQ(f.shortcuts->status(GlobalShortcutName::captureArea().name),
            platform::GlobalShortcuts::Status::unavailable);
}

TEST(AppDelegateTest, ACombinationTakenByAnotherProgramIsLoggedAtLaunch) {
  Fixture f;
  // Must come before the launch, which is when the combinations are registered. The set holds the
  // key and modifiers packed into one integer, hence toCombined().
  f.grabber->takenElsewhere.insert(Keys(kCtrlShift, Qt::Key_8).toCombined());
  f.launch();
  EXPECT_TRUE(
      f.log().contains(QStringLiteral("[WARNING] [AppDelegate] [t:main] Shortcut captureFullScreen "
                                      "(Ctrl+Shift+8) is taken by another application")))
      << f.log().toStdString();
  // One refused combination does not keep the others from being registered.
  EXPECT_EQ(f.shortcuts->status(GlobalShortcutName::captureArea().name),
            platform::GlobalShortcuts::Status::active);
}

TEST(AppDelegateTest, AStoredCombinationThatCannotBeUsedIsLoggedAndTheDefaultHolds) {
  Fixture f;
  // Two ways a stored value is turned down: "A" has no modifier, and Ctrl+Alt+4 is stored for two
  // shortcuts, of which captureFullScreen keeps it and toggleHistory falls back to its default.
  // The values are written after the shortcuts object is made, but before the launch that applies
  // them.
  f.defaults.set(platform::GlobalShortcuts::defaultsKey(GlobalShortcutName::captureArea().name), "A");
  f.defaults.set(platform::GlobalShortcuts::defaultsKey(GlobalShortcutName::captureFullScreen().name),
                 "Ctrl+Alt+4");
  f.defaults.set(platform::GlobalShortcuts::defaultsKey(GlobalShortcutName::toggleHistory().name),
                 "Ctrl+Alt+4");
  f.launch();
  const QString log = f.log();
  EXPECT_TRUE(
      log.contains(QStringLiteral("[WARNING] [AppDelegate] [t:main] Shortcut setting "
                                  "GlobalShortcut_captureArea \"A\" ignored: a key that types "
                                  "without Ctrl, Alt or Super would be taken from every program; "
                                  "Ctrl+Shift+9 is in force\n")))
      << log.toStdString();
  EXPECT_TRUE(
      log.contains(QStringLiteral("[WARNING] [AppDelegate] [t:main] Shortcut setting "
                                  "GlobalShortcut_toggleHistory \"Ctrl+Alt+4\" ignored: already "
                                  "used by captureFullScreen; Ctrl+Shift+H is in force\n")))
      << log.toStdString();
  EXPECT_FALSE(f.grabber->release(Keys(Qt::NoModifier, Qt::Key_A))) << "typing is left alone";
  EXPECT_TRUE(f.grabber->release(Keys(kCtrlShift, Qt::Key_9)));
  QCoreApplication::processEvents();
  // Counted and not compared as a list, because `calls` still holds the entries from creation and
  // launch.
  EXPECT_EQ(f.calls.count(QStringLiteral("startAreaCapture")), 1);
  EXPECT_TRUE(f.grabber->release(Keys(Qt::ControlModifier | Qt::AltModifier, Qt::Key_4)));
  QCoreApplication::processEvents();
  EXPECT_EQ(f.calls.count(QStringLiteral("captureFullScreen")), 1);
  EXPECT_EQ(f.calls.count(QStringLiteral("closeHistory")) + f.calls.count(QStringLiteral("showHistory")), 0)
      << "one press, one action";
}

// {no setter, Quit row, power-off, end of session, updater} x {a quit request, SIGTERM}.
TEST(AppDelegateTest, TerminationDecision) {
  // One way a quit can become allowed. It runs after the launch, when the delegate and its
  // power-off handlers exist.
  struct Setter {
    const char* name;
    std::function<void(Fixture&)> run;
  };
  const Setter setters[] = {
      {"no setter", [](Fixture&) {}},
      {"Quit row", [](Fixture&) { AppDelegate::userRequestedQuit = true; }},
      {"power-off", [](Fixture& f) { f.powerOff->handlers().willPowerOff(); }},
      {"end of session", [](Fixture& f) { f.delegate->sessionWillEnd(); }},
      {"updater", [](Fixture&) { AppDelegate::userRequestedQuit = true; }},
  };
  // Five setters by two routes make ten cases, each with a new fixture that lowers the static
  // switch again. One is refused: a plain quit request with no setter.
  for (const Setter& setter : setters) {
    for (const bool viaSignal : {false, true}) {
      SCOPED_TRACE(std::string(setter.name) + (viaSignal ? " + SIGTERM" : " + quit request"));
      Fixture f;
      // Stays empty until the delegate's filter has been asked, which keeps "never asked" apart
      // from "let through" (false) and "refused" (true).
      std::optional<bool> consumed;
      // What the application object does with a quit request: the delegate's filter sees it first.
      const auto requestQuit = [&f, &consumed] {
        QEvent quit(QEvent::Quit);
        // The event goes straight to the filter and is not posted, so an allowed quit does not end
        // the test program.
        consumed = f.delegate->eventFilter(QCoreApplication::instance(), &quit);
      };
      AppDelegate::Components c = f.components();
      // On the signal route the delegate makes the quit request itself through this callback.
      c.quit = requestQuit;
      f.launch(std::move(c));
      setter.run(f);
      if (viaSignal) {
        // Called directly, with no real signal raised. The ASSERT below fails if the delegate does
        // not go on to ask for the quit before returning.
        f.delegate->terminationSignalReceived(SIGTERM);
      } else {
        requestQuit();
      }
      ASSERT_TRUE(consumed.has_value());
      // SIGTERM is allowed with no setter at all; a quit request needs one of the other four.
      const bool allowed = viaSignal || std::string(setter.name) != "no setter";
      EXPECT_EQ(*consumed, !allowed);
      // Taken before applicationWillTerminate() is called, so it covers the decision alone. Later
      // checks that need newer lines read the log again.
      const QString log = f.log();
      if (allowed) {
        // The second clean shutdown comes when the application object announces the quit.
        f.delegate->applicationWillTerminate();
        // Each clean-shutdown mark comes once the captures accepted are saved.
        // The bounded wait for them runs once: a second one would double the time a quit can take.
        expectInOrder(f.log(),
                      {"[INFO] [AppDelegate] [t:main] applicationShouldTerminate → terminateNow\n",
                       "[INFO] [Test] [t:main] finishSaves\n", "Clean shutdown: User-initiated quit\n",
                       "[INFO] [AppDelegate] [t:main] applicationWillTerminate called\n",
                       "Clean shutdown: applicationWillTerminate\n"});
        EXPECT_EQ(f.log().count(QStringLiteral("finishSaves")), 1);
        EXPECT_EQ(f.marker(), CrashLogger::cleanShutdownMarker);
        EXPECT_FALSE(log.contains(QStringLiteral("rejecting")));
      } else {
        EXPECT_TRUE(
            log.contains(QStringLiteral("[WARNING] [AppDelegate] [t:main] applicationShouldTerminate: "
                                        "rejecting non-user-initiated terminate (Linux lifecycle)\n")));
        EXPECT_FALSE(log.contains(QStringLiteral("Clean shutdown")));
        EXPECT_FALSE(log.contains(QStringLiteral("finishSaves")));
        // A refused quit must leave the session marked as running; a clean mark here would hide a
        // later crash from the next launch.
        EXPECT_NE(f.marker(), CrashLogger::cleanShutdownMarker);
        // Refused every time it is asked.
        requestQuit();
        EXPECT_TRUE(*consumed);
        // One rejection from the first request and one from the repeat.
        EXPECT_EQ(f.log().count(QStringLiteral("rejecting non-user-initiated")), 2);
      }
      EXPECT_EQ(log.contains(QStringLiteral("Received SIGTERM, quitting")), viaSignal);
    }
  }
  // The last case leaves the switch up.
  AppDelegate::userRequestedQuit = false;
}

// The quit the delegate hands the updater: the switch is up before the application is asked, so the
// request goes through, once.
TEST(AppDelegateTest, ARequestedQuitRaisesTheSwitchBeforeAsking) {
  Fixture f;
  int quits = 0;
  // Filled inside the callback, because a check after requestQuit() returns could not show that
  // the switch was raised before the quit was asked for.
  std::optional<bool> switchWhenAsked;
  std::optional<bool> consumed;
  AppDelegate::Components c = f.components();
  // Refers to f.delegate, which is still null here; the callback runs after launch() has set it.
  c.quit = [&] {
    ++quits;
    switchWhenAsked = AppDelegate::userRequestedQuit;
    QEvent quit(QEvent::Quit);
    consumed = f.delegate->eventFilter(QCoreApplication::instance(), &quit);
  };
  f.launch(std::move(c));
  // The launch itself must not raise the switch, or the check below would prove nothing.
  ASSERT_FALSE(AppDelegate::userRequestedQuit);
  f.delegate->requestQuit();
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(switchWhenAsked, std::optional(true));
  EXPECT_EQ(consumed, std::optional(false)) << "the quit is let through";
  // The clean mark is already written when the quit is accepted, without waiting for
  // applicationWillTerminate().
  EXPECT_EQ(f.marker(), CrashLogger::cleanShutdownMarker);
  EXPECT_FALSE(f.log().contains(QStringLiteral("rejecting")));
  AppDelegate::userRequestedQuit = false;
}

// Covers a quit event for another object and another event for the application object; both must
// pass through.
TEST(AppDelegateTest, OnlyQuitEventsOfTheApplicationObjectAreJudged) {
  Fixture f;
  f.launch();
  QObject other;
  QEvent quit(QEvent::Quit);
  EXPECT_FALSE(f.delegate->eventFilter(&other, &quit));
  QEvent close(QEvent::Close);
  EXPECT_FALSE(f.delegate->eventFilter(QCoreApplication::instance(), &close));
  // The filter also returns false for a quit it allows, so the missing log line is what shows that
  // no decision was made.
  EXPECT_FALSE(f.log().contains(QStringLiteral("applicationShouldTerminate")));
}

TEST(AppDelegateTest, AFailingLaunchDiagnosticDoesNotStopTheLaunch) {
  Fixture f;
  AppDelegate::Components c = f.components();
  // A regular file takes the folder's path, so launch.log cannot be created beneath it.
  c.launchLogFolder = f.dir.filePath(QStringLiteral("file"));
  ASSERT_TRUE(test::writeFile(c.launchLogFolder, "a file where the folder should be"));
  f.launch(std::move(c));
  EXPECT_TRUE(f.log().contains(QStringLiteral("applicationDidFinishLaunching complete")));
  // The last launch step that runs before the updater's queued start, so the launch got through
  // its steps.
  EXPECT_TRUE(f.calls.contains(QStringLiteral("startAnalytics")));
}

TEST(AppDelegateTest, ClosingTheLastWindowNeverQuits) {
  Fixture f;
  f.launch();
  // The answer is given without consulting the quit switch's setters: no window is open and no
  // quit was requested, and the log line records the decision.
  EXPECT_FALSE(f.delegate->applicationShouldTerminateAfterLastWindowClosed());
  EXPECT_TRUE(f.log().contains(QStringLiteral(
      "[INFO] [AppDelegate] [t:main] applicationShouldTerminateAfterLastWindowClosed → false\n")));
}

}  // namespace
}  // namespace glimmora
