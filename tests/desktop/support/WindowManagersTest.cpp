/*
 * Checks how the history and preferences windows are opened, reused, closed and replaced, and how
 * long they float above others. A manager reuses its window while that is visible and builds a new
 * one, with new content from its factory, after it was closed. Time is driven by a manual clock,
 * so the half-second step that lowers the window level runs only when a test advances it. That
 * pending step also keeps a closed window alive, so deletions are checked only after both the
 * clock and the event queue have moved on.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <memory>

#include "WaitUntil.h"
#include "desktop/history/HistoryWindowManager.h"
#include "desktop/preferences/PreferencesWindowManager.h"
#include "platform/DelayedCall.h"
#include "platform/WindowLevel.h"

namespace glimmora {
namespace {

using platform::WindowLevel;
using std::chrono::milliseconds;

// Deferred deletions are sent explicitly, because processEvents() alone does not deliver them in
// every case. Whatever they post is handled afterwards.
void flushDeletes() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// A window that was closed but not yet deleted is hidden and so does not count.
int windowsTitled(const QString& title) {
  int count = 0;
  for (QWidget* widget : QApplication::topLevelWidgets())
    count += widget->windowTitle() == title && !widget->testAttribute(Qt::WA_WState_Hidden);
  return count;
}

class HistoryWindowManagerTest : public testing::Test {
 protected:
  // Windows are found by title and not through the manager, which may have let go of a minimized
  // one. The manager then goes, and the flush keeps leftovers from reaching the next test.
  void TearDown() override {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->windowTitle() == QLatin1String("Glimmora History")) widget->close();
    manager.reset();
    flushDeletes();
  }
  // Declared before the manager so that it is there first and outlives it. It is not passed in,
  // yet the manager's delayed steps run on it.
  platform::ManualScheduler clock;
  int contentsMade = 0;
  // Each content is numbered, so a label's text tells which call of the factory made it.
  std::unique_ptr<HistoryWindowManager> manager = std::make_unique<HistoryWindowManager>(
      [this] { return new QLabel(QStringLiteral("history %1").arg(++contentsMade)); });
};

TEST_F(HistoryWindowManagerTest, TheWindowHasItsTitleSizeAndButtons) {
  manager->show();
  QWidget* window = manager->window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "Glimmora History");
  EXPECT_EQ(window->size(), QSize(600, 500));
  EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
  // The manager goes on holding a closed window, so closing must not delete it.
  EXPECT_FALSE(window->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_NE(window->findChild<QLabel*>(), nullptr);
}

TEST_F(HistoryWindowManagerTest, ShowingTwiceKeepsOneWindowAndItsContent) {
  manager->show();
  QWidget* first = manager->window();
  manager->show();
  EXPECT_EQ(manager->window(), first);
  EXPECT_EQ(contentsMade, 1);
  EXPECT_EQ(windowsTitled("Glimmora History"), 1);
}

TEST_F(HistoryWindowManagerTest, ShowingAfterCloseMakesANewWindowWithFreshContent) {
  manager->show();
  // A QPointer turns null when the window is destroyed, which lets the test see the moment it
  // goes.
  QPointer<QWidget> first = manager->window();
  first->close();
  EXPECT_NE(first, nullptr);  // closing keeps the window
  EXPECT_FALSE(manager->isWindowVisible());
  manager->show();
  EXPECT_NE(manager->window(), first.data());
  EXPECT_EQ(contentsMade, 2);
  EXPECT_EQ(manager->window()->findChild<QLabel*>()->text(), "history 2");
  // Runs the first window's pending level step, after which nothing keeps it from being deleted.
  clock.advance(milliseconds(500));
  flushDeletes();
  EXPECT_EQ(first, nullptr);  // the closed window goes once nothing holds it
  EXPECT_EQ(windowsTitled("Glimmora History"), 1);
}

TEST_F(HistoryWindowManagerTest, ToggleClosesAVisibleWindowAndShowsOtherwise) {
  manager->toggle();
  ASSERT_TRUE(manager->isWindowVisible());
  QWidget* window = manager->window();
  manager->toggle();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(manager->window(), window);  // closed, still held
  manager->toggle();
  EXPECT_TRUE(manager->isWindowVisible());
}

// Qt reports a minimized window as visible, so the manager has to look at the minimized state as
// well. The toggle then opens a second window and leaves the first to the user.
TEST_F(HistoryWindowManagerTest, AMinimizedWindowCountsAsNotVisibleAndStaysWhereItIs) {
  manager->show();
  QPointer<QWidget> minimized = manager->window();
  minimized->showMinimized();
  EXPECT_FALSE(manager->isWindowVisible());
  manager->toggle();
  EXPECT_NE(manager->window(), minimized.data());
  EXPECT_TRUE(manager->isWindowVisible());
  clock.advance(milliseconds(500));
  flushDeletes();
  // Half a second has passed and the manager holds another window, yet this one survives because
  // it is still open.
  ASSERT_NE(minimized, nullptr);
  EXPECT_TRUE(minimized->isVisible());
  EXPECT_TRUE(minimized->windowState() & Qt::WindowMinimized);
  // It goes when the user closes it.
  minimized->close();
  flushDeletes();
  EXPECT_EQ(minimized, nullptr);
}

// Each case does something different 200 ms after showing. The level must still be floating at 200
// + 299 = 499 ms and normal at 500 ms, on the window that was shown first.
TEST_F(HistoryWindowManagerTest, TheLevelReturnsToNormalAfterHalfASecondEvenWhenClosedOrReplaced) {
  struct Case {
    const char* name;
    std::function<void(HistoryWindowManager&)> meanwhile;
  };
  const Case cases[] = {
      {"StaysOpen", [](HistoryWindowManager&) {}},
      {"Closed", [](HistoryWindowManager& m) { m.window()->close(); }},
      {"ClosedAndReplaced",
       [](HistoryWindowManager& m) {
         m.window()->close();
         m.show();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager->show();
    QPointer<QWidget> window = manager->window();
    EXPECT_EQ(platform::windowLevel(window), WindowLevel::floating);
    clock.advance(milliseconds(200));
    c.meanwhile(*manager);
    // Delivers any deletion already posted, so a window released too early would be gone at the
    // next check.
    flushDeletes();
    ASSERT_NE(window, nullptr);  // the pending step keeps it
    clock.advance(milliseconds(299));
    EXPECT_EQ(platform::windowLevel(window), WindowLevel::floating);
    clock.advance(milliseconds(1));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(platform::windowLevel(window), WindowLevel::normal);
    // The replacement was shown at 200 ms, so its own step is due at 700 ms; this runs it out
    // before the next case starts.
    clock.advance(milliseconds(1000));
    // Closed here so that the next case's show() makes a new window with a new pending step.
    manager->window()->close();
  }
}

TEST(PreferencesWindowManager, OneWindowWhileVisibleANewOneAfterCloseWithTheSettingsGiven) {
  platform::ManualScheduler clock;
  std::vector<CaptureSettings*> given;
  PreferencesWindowManager manager([&](CaptureSettings* settings) {
    given.push_back(settings);
    return new QLabel(QStringLiteral("General"));
  });
  auto* settings = reinterpret_cast<CaptureSettings*>(0x1000);  // only passed through, never used
  manager.show(settings);
  QWidget* first = manager.window();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->windowTitle(), "Glimmora Preferences");
  EXPECT_EQ(first->size(), QSize(580, 520));
  EXPECT_FALSE(first->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(platform::windowLevel(first), WindowLevel::floating);
  manager.show(settings);
  EXPECT_EQ(manager.window(), first);
  first->close();
  manager.show(settings);
  EXPECT_NE(manager.window(), first);
  // Three calls to show() made two contents, since the second call reused the open window. Each
  // content got the settings pointer of its own call.
  EXPECT_EQ(given, (std::vector<CaptureSettings*>{settings, settings}));
  clock.advance(milliseconds(500));
  EXPECT_EQ(platform::windowLevel(manager.window()), WindowLevel::normal);
  manager.window()->close();
}

// Another window has the focus when the user asks for the one already open: it comes up and takes it.
TEST(WindowManagers, ShowingAnOpenWindowAgainActivatesIt) {
  {
    platform::ManualScheduler clock;
    HistoryWindowManager history([] { return new QLabel(QStringLiteral("history")); });
    PreferencesWindowManager preferences(
        [](CaptureSettings*) { return new QLabel(QStringLiteral("General")); });
    const struct {
      const char* name;
      std::function<void()> show;
      std::function<QWidget*()> window;
    } cases[] = {
        {"history", [&] { history.show(); }, [&] { return history.window(); }},
        {"preferences", [&] { preferences.show(nullptr); }, [&] { return preferences.window(); }},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      c.show();
      QWidget* window = c.window();
      ASSERT_NE(window, nullptr);
      QWidget other;
      other.resize(120, 80);
      other.show();
      other.activateWindow();
      // The other window must really be active first, or the check below could pass on focus the
      // tested window never lost.
      ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
      ASSERT_NE(QApplication::activeWindow(), window);

      c.show();
      EXPECT_EQ(c.window(), window) << "the open window is reused";
      // The window system grants activation later, so it is waited for.
      EXPECT_TRUE(test::waitUntil([&] { return QApplication::activeWindow() == window; }, test::kPatience,
                                  "the window brought forward to be active"));
      window->close();
    }
    // Runs out the pending level steps while both managers and their windows still exist.
    clock.advance(milliseconds(1000));
  }
  // The managers are gone by now, so windows they left for deletion are removed before another
  // test looks at the top-level widgets.
  flushDeletes();
}

}  // namespace
}  // namespace glimmora
