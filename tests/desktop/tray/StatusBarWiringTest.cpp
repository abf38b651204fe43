// The status bar inside the application: launched by the delegate, its rows reaching the view model,
// the history toggle, the shortcut component's texts and the guarded quit.
#include "desktop/tray/StatusBarWiring.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "FakeKeyGrabber.h"
#include "FakeSystemSources.h"
#include "TestSupport.h"
#include "desktop/history/HistoryWindowManager.h"
#include "desktop/tray/MenuBarView.h"
#include "desktop/tray/MenuItem.h"
#include "desktop/tray/StatusPopover.h"
#include "platform/DelayedCall.h"
#include "platform/GlobalShortcuts.h"
#include "platform/UserDefaults.h"
#include "shared/services/CrashLogger.h"

namespace glimmora {
namespace {

using std::chrono::milliseconds;

// Writes each command into a list the test owns, held by reference, so the list must outlive every
// instance.
class Screenshots final : public ScreenshotCommands {
 public:
  explicit Screenshots(QStringList& calls) : calls_(calls) {}
  void startAreaCapture() override { calls_.append(QStringLiteral("area")); }
  void captureFullScreen() override { calls_.append(QStringLiteral("full")); }

 private:
  QStringList& calls_;
};

// Walks all top-level widgets and yields a popover only when exactly one exists. Two popovers give
// null just as none does, so a duplicate left by another launch fails the test instead of being
// picked at random.
StatusPopover* thePopover() {
  StatusPopover* found = nullptr;
  int count = 0;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* popover = qobject_cast<StatusPopover*>(widget)) {
      found = popover;
      ++count;
    }
  return count == 1 ? found : nullptr;
}

// Finds a row by its object name, such as "menu.History". Null means no single popover or no such
// row, and callers that dereference the result directly rely on the row being there.
MenuItem* row(const char* name) {
  StatusPopover* popover = thePopover();
  return popover ? popover->findChild<MenuItem*>(QString::fromUtf8(name)) : nullptr;
}

TEST(StatusBarWiring, TheLaunchMakesTheMenuWhoseRowsReachTheApplication) {
  platform::ManualScheduler clock;
  QTemporaryDir dir;
  const QString logs = dir.filePath(QStringLiteral("Glimmora"));
  CrashLogger::Options options{logs, std::make_shared<platform::RecordingSink>()};
  test::FakeSources fakes;
  fakes.fill(options);
  options.processInfo = test::fakeProcessInfo();
  options.installCrashHandlers = false;
  // The options are moved from here, so every field has to be set above this line.
  CrashLogger logger(std::move(options));
  logger.install(nullptr);
  platform::UserDefaults defaults(dir.filePath(QStringLiteral("defaults.plist")));
  platform::GlobalShortcuts shortcuts(defaults, std::make_unique<test::FakeKeyGrabber>());

  QStringList calls;
  // This flag is static and outlives the delegate, so it is set before the first refusal check and
  // cleared again at the end for later tests.
  AppDelegate::userRequestedQuit = false;
  AppDelegate::Components c;
  c.importSandboxSettings = [] { return false; };
  c.makeScreenshotViewModel = [&] { return std::make_unique<Screenshots>(calls); };
  c.logger = &logger;
  c.shortcuts = &shortcuts;
  c.powerOff = std::make_unique<test::FakePowerEvents>();
  c.launchLogFolder = logs;
  // An empty quit keeps the test process alive when the Quit row is clicked; only the flag and the
  // delegate's answer are checked.
  c.quit = [] {};
  AppDelegate* running = nullptr;
  // The wiring fills the components before they are moved into the delegate, when no delegate
  // exists yet. The lambda captures the pointer by reference, so calls made after the assignment
  // below get the real delegate.
  wireStatusBar(c, [&running] { return running; });
  auto delegate = std::make_unique<AppDelegate>(std::move(c));
  running = delegate.get();
  EXPECT_FALSE(delegate->applicationShouldTerminate());  // a quit nobody asked for is refused

  delegate->applicationDidFinishLaunching();
  ASSERT_NE(thePopover(), nullptr);
  EXPECT_TRUE(test::readFile(logs + QStringLiteral("/launch.log")).contains("setupStatusItem begin"));
  // The placement check waits 3 s.
  EXPECT_EQ(clock.pending(), std::vector<milliseconds>{milliseconds(3000)});

  // Hints come from the shortcut component, falling back to the initial combination when removed.
  ASSERT_TRUE(shortcuts.setShortcut(QStringLiteral("captureArea"), Qt::CTRL | Qt::ALT | Qt::Key_4));
  thePopover()->view()->refresh();
  ASSERT_NE(row("menu.Area Screenshot"), nullptr);
  EXPECT_EQ(row("menu.Area Screenshot")->shortcut(), "Ctrl+Alt+4");
  // An empty optional removes the combination set above, so after the refresh the hint goes from
  // Ctrl+Alt+4 to Ctrl+Shift+9.
  ASSERT_TRUE(shortcuts.setShortcut(QStringLiteral("captureArea"), std::nullopt));
  thePopover()->view()->refresh();
  EXPECT_EQ(row("menu.Area Screenshot")->shortcut(), "Ctrl+Shift+9");

  row("menu.Area Screenshot")->click();
  clock.advance(milliseconds(300));
  EXPECT_EQ(calls, QStringList{"area"});

  // History toggles the shared history window, like the history shortcut.
  HistoryWindowManager& history = HistoryWindowManager::shared();
  row("menu.History")->click();
  clock.advance(milliseconds(100));
  EXPECT_TRUE(history.isWindowVisible());
  row("menu.History")->click();
  clock.advance(milliseconds(100));
  EXPECT_FALSE(history.isWindowVisible());

  row("menu.Quit Glimmora")->click();
  EXPECT_TRUE(AppDelegate::userRequestedQuit);
  EXPECT_TRUE(delegate->applicationShouldTerminate());
  AppDelegate::userRequestedQuit = false;
  delegate.reset();
  // Deferred deletions wait for an event loop, and the test starts none itself, so they are
  // delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace glimmora
