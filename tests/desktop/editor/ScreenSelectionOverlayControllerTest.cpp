/*
 * Runs the overlay controller from show() to its end against a faked screen and a faked display
 * capture, which the fixture installs as the default sources of the capture service. The freeze is
 * answered later, so the tests wait for a window or a cancellation instead of looking right after
 * show(). Closing the fake capture holds a freeze in progress and opening it lets the freeze
 * finish; an error or an empty list in place of its displays makes it fail. Results are read from
 * the owner's callbacks, the recorded alerts and the logs.
 */
#include "desktop/editor/ScreenSelectionOverlayController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImageReader>
#include <QThreadPool>

#include "FakeCapture.h"
#include "TestSupport.h"
#include "WaitUntil.h"
#include "desktop/editor/OverlayView.h"
#include "platform/AlertPresenter.h"
#include "platform/X11DisplayCapture.h"
#include "shared/services/CrashLogger.h"
#include "shared/utils/PermissionManager.h"

namespace glimmora {
namespace {

using platform::DisplayDescription;

// Looks at all top-level windows of the application and not at one controller's, so an overlay
// left behind by a controller that was already dismissed is counted too. A window that is hidden
// and only waiting to be deleted is not.
int visibleOverlays() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<OverlayWindow*>(w) && w->isVisible()) ++n;
  }
  return n;
}

// The message has to match as a whole, not in part, so the expected texts include the exact number
// format.
bool systemLogHas(const std::string& text) {
  for (const auto& e : test::systemLog()->entries()) {
    if (e.category == "CaptureOverlay" && e.message == text) return true;
  }
  return false;
}

class OverlayControllerTest : public testing::Test {
 protected:
  void SetUp() override {
    // The screen is given in points at scale 2 and its display, matched by the number 9, in
    // pixels: 400x300 points are 800x600 pixels.
    screens->list = {test::fakeScreen("panel", {100, 50, 400, 300}, 2, 9)};
    screens->pointer = {120, 60};
    capture->displays = QList<DisplayDescription>{{9, {200, 100, 800, 600}}};
    ScreenCaptureService::setDefaultSources(screens, capture);
  }
  // The order matters. The capture is opened first, or a freeze still held would keep the pool
  // busy until the timeout. Once the workers are done, their results are handled on this thread,
  // and only then are the fake sources removed. Deferred deletions come last and are sent
  // explicitly, because processEvents() alone does not carry them out here.
  void TearDown() override {
    capture->open();
    QThreadPool::globalInstance()->waitForDone(5000);
    QCoreApplication::processEvents();
    ScreenCaptureService::setDefaultSources(nullptr, nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  std::shared_ptr<test::FakeScreens> screens = std::make_shared<test::FakeScreens>();
  std::shared_ptr<test::FakeDisplayCapture> capture = std::make_shared<test::FakeDisplayCapture>();
};

TEST_F(OverlayControllerTest, ShowFreezesTheScreenIntoAFramelessWindowExactlyOverIt) {
  ScreenSelectionOverlayController controller;
  controller.show();
  ASSERT_TRUE(test::waitUntil([&] { return controller.window != nullptr; }, test::kPatience, "the overlay"));
  OverlayWindow* window = controller.window;
  EXPECT_TRUE(window->isVisible());
  // The window is measured in points and the frozen image below in pixels, hence 400x300 here and
  // 800x600 there.
  EXPECT_EQ(window->geometry(), QRect(100, 50, 400, 300));
  EXPECT_EQ(window->objectName(), QStringLiteral("capture.overlay"));
  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(flags.testFlag(Qt::BypassWindowManagerHint));
  OverlayView* view = controller.overlayView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->geometry(), QRect(0, 0, 400, 300));
  EXPECT_EQ(view->frozenImage.size(), QSize(800, 600));
  EXPECT_EQ(view->frozenImage.pixelColor(5, 5), capture->colour);
  EXPECT_TRUE(view->hasKeyMonitor());
  EXPECT_TRUE(systemLogHas("show: active screen=(100.0, 50.0, 400.0, 300.0)"));
  EXPECT_TRUE(systemLogHas("show: frozenImage=800x600"));
  EXPECT_TRUE(systemLogHas("presentOverlay: 800x600"));

  controller.dismiss();
  EXPECT_EQ(controller.window, nullptr);
  // The view is still read after dismiss() has let go of the window, so the deletion has to be
  // left to a later event.
  EXPECT_FALSE(view->hasKeyMonitor());
  EXPECT_EQ(visibleOverlays(), 0);
  controller.dismiss();  // nothing left to close
}

TEST_F(OverlayControllerTest, TwoCapturesStartedBackToBackLeaveExactlyOneOverlay) {
  // The view model's order: the first freeze still runs when the second capture starts.
  capture->close();
  // Shared by both callbacks of the first controller, so a completion and a cancellation are
  // equally noticed.
  int firstCallbacks = 0;
  auto first = std::make_unique<ScreenSelectionOverlayController>();
  first->onCaptureComplete = [&](const QImage&, const std::optional<CaptureItem>&) { ++firstCallbacks; };
  first->onCancelled = [&] { ++firstCallbacks; };
  first->show();
  ASSERT_TRUE(
      test::waitUntil([&] { return capture->asked().size() == 1; }, test::kPatience, "the first freeze"));
  // Dismissed with its freeze still held. The controller itself stays alive to the end of the
  // test, so it is the dismissal and not the destruction that must silence the late result.
  first->dismiss();

  ScreenSelectionOverlayController second;
  second.show();
  // Releases both freezes, so the stale one can finish while the second overlay is being put up.
  capture->open();
  ASSERT_TRUE(
      test::waitUntil([&] { return second.window != nullptr; }, test::kPatience, "the second overlay"));
  // Both freezes have to be over and their results handled before overlays are counted, or a late
  // first one would be missed. The second round of events takes care of what the first round
  // posted.
  ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(first->window, nullptr);
  EXPECT_EQ(visibleOverlays(), 1);
  EXPECT_EQ(firstCallbacks, 0) << "a stale capture must not reach the owner, who has moved on";
  second.dismiss();
  EXPECT_EQ(visibleOverlays(), 0);
}

TEST_F(OverlayControllerTest, AFreezeRefusedForPermissionGuidesTheUserAndCancels) {
  PermissionManager::setSharedSystem(test::screenReadingRefused());
  std::vector<QString> alerts;
  platform::AlertPresenter::setResponder(
      platform::AlertPresenter::Responder{[&](const platform::AlertRequest& r) {
                                            alerts.push_back(r.title);
                                            return 1;
                                          },
                                          {}});
  // The same member holds either the list of displays or an error, and the error is what the
  // freeze then gets.
  capture->displays = platform::PlatformError{platform::kCaptureErrorDomain, platform::kCaptureUserDeclined,
                                              QStringLiteral("declined")};

  ScreenSelectionOverlayController controller;
  int cancelled = 0;
  controller.onCancelled = [&] { ++cancelled; };
  controller.show();
  ASSERT_TRUE(test::waitUntil([&] { return cancelled == 1; }, test::kPatience, "the cancellation"));
  // The responder refers to the local list of alerts, so it is removed before that list goes out
  // of scope.
  platform::AlertPresenter::setResponder(std::nullopt);
  EXPECT_EQ(alerts, std::vector<QString>{"Screen Recording Permission"});
  EXPECT_EQ(controller.window, nullptr);
  EXPECT_TRUE(systemLogHas(
      "show: capture failed: Screen recording permission not granted. Go to Settings → Privacy & Security → "
      "Screen Recording and enable Glimmora."));
  // The log file is written in the background, so reading it without this wait could miss the
  // newest line.
  CrashLogger::shared().waitUntilWritten();
  EXPECT_TRUE(
      test::readFile(CrashLogger::shared().activeLogFile())
          .contains("[ERROR] [CaptureOverlay] [t:main] Area capture failed: Screen recording permission "
                    "not granted."));
}

TEST_F(OverlayControllerTest, AFreezeRefusedByAWaylandSessionSaysToLogInToAnX11Session) {
  // The session the manager sees says X11: the refusal's own kind chooses the guidance.
  PermissionManager::setSharedSystem(test::screenReadingRefused());
  std::vector<platform::AlertRequest> alerts;
  platform::AlertPresenter::setResponder(
      platform::AlertPresenter::Responder{[&](const platform::AlertRequest& r) {
                                            alerts.push_back(r);
                                            return 0;
                                          },
                                          {}});
  // Takes the refusal from the X11 capture class itself, so the test follows the error that class
  // produces and not a copy of it.
  capture->displays = platform::X11DisplayCapture::waylandRefusal();

  ScreenSelectionOverlayController controller;
  int cancelled = 0;
  controller.onCancelled = [&] { ++cancelled; };
  controller.show();
  ASSERT_TRUE(test::waitUntil([&] { return cancelled == 1; }, test::kPatience, "the cancellation"));
  platform::AlertPresenter::setResponder(std::nullopt);
  const QString text = QStringLiteral(
      "Glimmora captures the screen through X11, and this Wayland session does not let it read the screen. "
      "Log out and log in to an X11 session (such as \"GNOME on Xorg\" at the login screen).");
  // Stops the test here if the count is wrong, since the lines below index into the list.
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, "Screen Recording Permission");
  EXPECT_EQ(alerts[0].message, text);
  EXPECT_EQ(alerts[0].buttons, QStringList{"OK"});
  CrashLogger::shared().waitUntilWritten();
  EXPECT_TRUE(test::readFile(CrashLogger::shared().activeLogFile())
                  .contains(("[ERROR] [CaptureOverlay] [t:main] Area capture failed: " + text).toUtf8()));
}

TEST_F(OverlayControllerTest, AnyOtherFailedFreezeCancelsWithoutAMessage) {
  // An empty list is an answer and not an error: the freeze fails only because no display is found
  // for the screen.
  capture->displays = QList<DisplayDescription>{};  // no display
  std::vector<QString> alerts;
  platform::AlertPresenter::setResponder(
      platform::AlertPresenter::Responder{[&](const platform::AlertRequest& r) {
                                            alerts.push_back(r.title);
                                            return 1;
                                          },
                                          {}});
  ScreenSelectionOverlayController controller;
  int cancelled = 0;
  controller.onCancelled = [&] { ++cancelled; };
  controller.show();
  ASSERT_TRUE(test::waitUntil([&] { return cancelled == 1; }, test::kPatience, "the cancellation"));
  platform::AlertPresenter::setResponder(std::nullopt);
  EXPECT_TRUE(alerts.empty());
  CrashLogger::shared().waitUntilWritten();
  EXPECT_TRUE(test::readFile(CrashLogger::shared().activeLogFile())
                  .contains("[ERROR] [CaptureOverlay] [t:main] Area capture failed: No display found"));

  // No screen at all: nothing happens, not even a cancellation.
  screens->list.clear();
  screens->main.reset();
  ScreenSelectionOverlayController none;
  none.onCancelled = [&] { ++cancelled; };
  none.show();
  // Nothing is expected to happen, so there is no condition to wait for. Finishing the workers and
  // handling their events gives a wrong cancellation the chance to show up.
  ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));
  QCoreApplication::processEvents();
  // The counter is shared with the first controller, so 1 is its cancellation and nothing was
  // added since. No grab was asked for in either half of the test.
  EXPECT_EQ(cancelled, 1);
  EXPECT_TRUE(capture->asked().empty());
}

TEST_F(OverlayControllerTest, TheEditorsOutcomeReachesTheOwnerOnlyWhileTheControllerLives) {
  // Held by pointer so that it can be destroyed in the middle of the test.
  auto controller = std::make_unique<ScreenSelectionOverlayController>();
  QImage completed;
  std::optional<CaptureItem> record;
  int cancelled = 0;
  controller->onCaptureComplete = [&](const QImage& image, const std::optional<CaptureItem>& saved) {
    completed = image;
    record = saved;
  };
  controller->onCancelled = [&] { ++cancelled; };
  controller->show();
  ASSERT_TRUE(test::waitUntil([&] { return controller->window != nullptr; }, test::kPatience, "the overlay"));
  OverlayView* view = controller->overlayView();

  // The window's copy command finishes like Save & Copy: a 100x50 pt selection at scale 2, delivered
  // at its size in points (the default).
  view->document().setSelection(platform::CGPoint(10, 20), platform::CGPoint(110, 70));
  view->selected = true;
  controller->window->copy();
  ASSERT_TRUE(test::waitUntil([&] { return !completed.isNull(); }, test::kPatience, "the delivery"));
  // From (10, 20) to (110, 70) is 100x50 points. The same area of the frozen image is 200x100
  // pixels, so the delivered image has been scaled down.
  EXPECT_EQ(completed.size(), QSize(100, 50));
  // With the record of the file it was saved to.
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(QImageReader(record->filePath()).size(), QSize(100, 50));
  view->onCancel();
  EXPECT_EQ(cancelled, 1);

  // The controller goes: its window and grab go with it, and a late call reaches no one.
  const auto onCancel = view->onCancel;
  // Becomes null by itself when the window is destroyed, which a plain pointer could not show.
  QPointer<OverlayWindow> window = controller->window;
  controller.reset();
  // Calls a copy of the callback taken before the controller went. It has to notice that its
  // controller is gone and do nothing, so the count stays at 1.
  onCancel();
  EXPECT_EQ(cancelled, 1);
  // The window is deleted through a posted event, so that event is delivered before the pointer is
  // checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window.isNull());
}

}  // namespace
}  // namespace glimmora
