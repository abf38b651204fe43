/*
 * Runs full-screen and area captures against fake screens, a fake display capture, a recording
 * pasteboard and a recording notification centre, and checks what reached each of them. The
 * fixture installs some fakes as process-wide defaults and passes the others to the view model as
 * dependencies, whose callbacks append to the fixture's own vectors and counters. A capture ends
 * asynchronously, so a test starts it and then waits for a sign of the end, such as a notification
 * body, an alert or a thumbnail. The area tests wait for the overlay and then mostly call its
 * callbacks in the editor's place. A view model has to be made before a capture is started, and it
 * is destroyed before the fakes it points to.
 */
#include "desktop/capture/ScreenshotViewModel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QThread>
#include <QThreadPool>
#include <cmath>
#include <limits>
#include <vector>

#include "FakeCapture.h"
#include "PrivateHome.h"
#include "RecordingPasteboard.h"
#include "TestSettings.h"
#include "TestSupport.h"
#include "WaitUntil.h"
#include "desktop/capture/ClipboardService.h"
#include "desktop/capture/ShutterFlashWindow.h"
#include "desktop/editor/OverlayView.h"
#include "desktop/editor/ScreenSelectionOverlayController.h"
#include "desktop/preferences/GeneralTab.h"
#include "desktop/preferences/PreferencesForm.h"
#include "desktop/preferences/ScreenshotTab.h"
#include "platform/AlertPresenter.h"
#include "platform/Autostart.h"
#include "platform/EventSound.h"
#include "platform/ImageEncoder.h"
#include "platform/Pasteboard.h"
#include "platform/UserDefaults.h"
#include "platform/UserNotificationCenter.h"
#include "platform/X11DisplayCapture.h"
#include "shared/models/CaptureItem.h"
#include "shared/models/CaptureSettings.h"
#include "shared/services/LoginItemManager.h"
#include "shared/services/StorageService.h"
#include "shared/services/UmamiAnalytics.h"
#include "shared/utils/PermissionManager.h"

namespace glimmora {
namespace {

using platform::DisplayDescription;

// Answers both authorization calls at once, so posting never waits for a user. The bodies stay in
// order of arrival, and their count tells the tests how many captures have been announced.
struct FakeCenter final : platform::UserNotificationCenter {
  QStringList bodies;
  void getAuthorizationStatus(std::function<void(platform::NotificationAuthorization)> reply) override {
    reply(platform::NotificationAuthorization::authorized);
  }
  void requestAuthorization(std::function<void(bool)> reply) override { reply(true); }
  void add(const platform::NotificationRequest& request) override { bodies << request.body; }
};

// Counts stops and plays separately, so a test can see that a sound was stopped before it was
// started again.
struct FakeSound final : platform::EventSound {
  int plays = 0;
  int stops = 0;
  void stop() override { ++stops; }
  void play() override { ++plays; }
};

// The arguments of one showThumbnail call. The file is empty when the capture has no saved file of
// its own.
struct Thumbnail {
  QImage image;
  std::optional<QUrl> file;
  qint64 maxStack;
};

// Records every alert and answers with the second button ("OK" of the guidance, or the only "OK").
struct AlertLog {
  std::vector<platform::AlertRequest> shown;
  AlertLog() {
    // The responder is process-wide and holds a pointer to this object, so it may stay installed
    // only as long as the object lives.
    platform::AlertPresenter::setResponder(
        platform::AlertPresenter::Responder{[this](const platform::AlertRequest& r) {
                                              shown.push_back(r);
                                              // The index of the last button: 1 - 1 = 0 for an
                                              // alert with a single button, 2 - 1 = 1 for one with
                                              // two.
                                              return int(r.buttons.size()) - 1;
                                            },
                                            {}});
  }
  // Removes the responder while the vector it writes to still exists.
  ~AlertLog() { platform::AlertPresenter::setResponder(std::nullopt); }
};

class ScreenshotViewModelTest : public testing::Test {
 protected:
  void SetUp() override {
    // A screen of scale factor 2: 400 x 300 points, 800 x 600 pixels.
    screens->list = {test::fakeScreen("panel", {0, 0, 400, 300}, 2, 9)};
    // Set separately from the list: a test that replaces the list and also relies on the main
    // screen has to set both.
    screens->main = screens->list.front();
    screens->pointer = {20, 20};
    // The id 9 is the one the fake screen carries, which ties the screen in points to this display
    // in pixels: 400 x 2 = 800 and 300 x 2 = 600.
    capture->displays = QList<DisplayDescription>{{9, {0, 0, 800, 600}}};
    // These defaults outlive the fixture object unless they are taken back, which is why TearDown
    // sets them to null again.
    ScreenCaptureService::setDefaultSources(screens, capture);
    platform::UserNotificationCenter::setCurrent(&center);
    settings.setSaveDirectory(home.file(QStringLiteral("Shots")));
    QDir().mkpath(settings.saveDirectory());
    settings.setImageFormat(ImageFormat::png);
  }
  // The order matters. The view model goes first, while everything it points to is alive; the
  // pool's workers then get up to 5 seconds to finish, and what they posted to the main thread is
  // run before the process-wide fakes are withdrawn.
  void TearDown() override {
    vm.reset();
    capture->open();
    QThreadPool::globalInstance()->waitForDone(5000);
    QCoreApplication::processEvents();
    // processEvents does not run deferred deletions outside an event loop, so windows and
    // controllers released with deleteLater are deleted by this explicit call.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ScreenCaptureService::setDefaultSources(nullptr, nullptr);
    platform::UserNotificationCenter::setCurrent(nullptr);
  }

  // Gives the view model plain pointers into the fixture, so the fixture has to outlive it. A
  // second call builds the new view model first and then destroys the old one, as the test with
  // one view model per scale does.
  ScreenshotViewModel& makeViewModel() {
    ScreenshotViewModel::Dependencies d;
    d.settings = &settings;
    d.storage = &storage;
    d.pasteboard = &pasteboard;
    d.shutterSound = sound;
    // Time moves only when a test changes clock, so the interval between two sounds does not
    // depend on how fast the machine is.
    d.uptime = [this] { return clock; };
    d.showThumbnail = [this](const QImage& image, const std::optional<QUrl>& file, qint64 maxStack) {
      thumbnails.push_back({image, file, maxStack});
    };
    d.trackCaptureScreen = [this] { ++screenViews; };
    // Called once for each full-screen capture that is delivered, so flashes gets at most one
    // entry per capture. It reaches the window through vm, which is set by the time a capture
    // runs.
    d.noteInteraction = [this] {
      ++interactions;
      // Right after the flash started, whatever the save that follows takes.
      if (ShutterFlashWindow* window = flashWindow())
        flashes.push_back({window->isVisible(), window->windowOpacity(), window->geometry()});
    };
    vm = std::make_unique<ScreenshotViewModel>(std::move(d));
    return *vm;
  }

  // Runs one full-screen capture to its end: the notification, the alert or nothing, as the case may be.
  void captureFullScreenAndWait(const std::function<bool()>& done) {
    vm->captureFullScreen();
    // A failed assertion here leaves only this helper, not the test that called it, so the checks
    // after the call still run.
    ASSERT_TRUE(test::waitUntil(done, test::kPatience, "the full-screen capture"));
  }

  // How the flash stood as each capture was delivered.
  struct FlashSeen {
    bool visible;
    double opacity;
    QRect geometry;
  };
  std::vector<FlashSeen> flashes;

  // The program's own flash window, once the view model has made it.
  ShutterFlashWindow* flashWindow() const { return dynamic_cast<ShutterFlashWindow*>(vm->shutterFlash()); }

  // Lists the Shots folder even when the settings point elsewhere, so a save into another place
  // leaves the count unchanged.
  QStringList savedFiles() const { return QDir(home.file(QStringLiteral("Shots"))).entryList(QDir::Files); }

  // Filters the log by category, since other parts of the program write to it too, and keeps the
  // order of the entries.
  std::vector<std::string> vmLog() const {
    std::vector<std::string> lines;
    for (const auto& e : test::systemLog()->entries())
      if (e.category == "ScreenshotVM") lines.push_back(e.message);
    return lines;
  }

  test::PrivateHome home;
  // The members from here on depend on their order: settings refers to defaults and loginItems,
  // and storage to defaults and settings. Each has to be declared after the ones it uses, so that
  // it is built later and destroyed earlier.
  platform::UserDefaults defaults{home.file(QStringLiteral("prefs.plist"))};
  LoginItemManager loginItems{std::make_unique<test::NoLoginItem>()};
  CaptureSettings settings{defaults, loginItems};
  StorageService storage{defaults, &settings};
  test::RecordingPasteboard pasteboard;
  FakeCenter center;
  std::shared_ptr<FakeSound> sound = std::make_shared<FakeSound>();
  // The fake uptime in seconds. Tests add to it by hand.
  double clock = 1000;
  std::vector<Thumbnail> thumbnails;
  int screenViews = 0;
  int interactions = 0;
  std::shared_ptr<test::FakeScreens> screens = std::make_shared<test::FakeScreens>();
  std::shared_ptr<test::FakeDisplayCapture> capture = std::make_shared<test::FakeDisplayCapture>();
  std::unique_ptr<ScreenshotViewModel> vm;
};

// One view model serves all four combinations of a working or failing save with copying on or off,
// so every record is emptied before each case.
TEST_F(ScreenshotViewModelTest, FullScreenDeliversEachSavedAndCopiedCombination) {
  struct Case {
    bool saves;
    bool copy;
    QString body;
    qint64 stackLimit;  // never the default 3, which a fixed number would pass
  };
  const Case cases[] = {
      {true, true, "Screenshot saved & copied to clipboard", 5},
      {true, false, "Screenshot saved", 1},
      {false, true, "Screenshot copied to clipboard (saving failed)", 4},
      {false, false, "Screenshot could not be saved", 2},
  };
  makeViewModel();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.toStdString());
    // Without this the wait below would end at once on the body of the previous case.
    center.bodies.clear();
    thumbnails.clear();
    pasteboard.calls.clear();
    pasteboard.item.reset();
    const QString folder = home.file(c.saves ? QStringLiteral("Shots") : QStringLiteral("NotAFolder"));
    // A plain file at this path makes it unusable as a folder, so the save fails without any
    // change to permissions.
    if (!c.saves) test::writeFile(folder, "a file where the folder should be");
    settings.setSaveDirectory(folder);
    settings.setCopyToClipboardAfterScreenshot(c.copy);
    settings.setThumbnailMaxStack(c.stackLimit);
    // The folder keeps the files of earlier cases: the count goes from 0 to 1, then to 2, and
    // stays at 2 through the two failing saves.
    const int filesBefore = int(savedFiles().size());

    captureFullScreenAndWait([&] { return !center.bodies.isEmpty(); });
    EXPECT_EQ(center.bodies, QStringList{c.body});

    ASSERT_EQ(thumbnails.size(), 1u);
    EXPECT_EQ(thumbnails[0].maxStack, c.stackLimit);
    if (c.saves) {
      ASSERT_TRUE(thumbnails[0].file.has_value());
      EXPECT_TRUE(QFile::exists(thumbnails[0].file->toLocalFile()));
      EXPECT_EQ(storage.lastSavedURL(), thumbnails[0].file);
    } else {
      EXPECT_FALSE(thumbnails[0].file.has_value()) << "a failed save shows the thumbnail without a file";
    }

    if (c.copy) {
      EXPECT_EQ(pasteboard.writes(), 1);
      ASSERT_NE(pasteboard.item, nullptr);
      // The clipboard offers a file link only when there is a file. The PNG data is there in both
      // cases, so a failed save still leaves something to paste.
      EXPECT_EQ(pasteboard.item->hasFormat(ClipboardService::kFileURLType), c.saves);
      EXPECT_TRUE(pasteboard.item->hasFormat(ClipboardService::kPNGType));
    } else {
      EXPECT_EQ(pasteboard.writes(), 0) << "the copy setting is off: the clipboard stays untouched";
    }
    EXPECT_EQ(int(savedFiles().size()), filesBefore + (c.saves ? 1 : 0));
    // Moves the fake uptime on by one second, so that no two cases capture at the same instant.
    clock += 1;
  }
}

// With notifications off there is no body to wait for, so the end of the capture is read from the
// saved file and the pasteboard instead.
TEST_F(ScreenshotViewModelTest, NotificationsOffPostNothingButTheCaptureIsStillDelivered) {
  settings.setShowNotificationAfterCapture(false);
  settings.setShowThumbnailPreview(false);
  makeViewModel();
  // The copy follows the save, on the main thread.
  captureFullScreenAndWait([&] { return storage.lastSavedURL().has_value() && pasteboard.writes() > 0; });
  // Runs what is still queued, so that a notification or thumbnail sent after the copy would be
  // seen by the checks below.
  QCoreApplication::processEvents();
  EXPECT_TRUE(center.bodies.isEmpty());
  EXPECT_TRUE(thumbnails.empty()) << "thumbnails are off";
  // The test never turns copying on: this is the setting's default.
  EXPECT_EQ(pasteboard.writes(), 1);
  EXPECT_EQ(interactions, 1);
  EXPECT_EQ(screenViews, 0) << "a full-screen capture records the interaction only";
}

// The saved size follows from scale and setting: 800 x 600 pixels at scale 2 become 400 x 300 with
// retina off and stay as they are with it on, while at scale 1 points and pixels are equal and
// nothing is scaled.
TEST_F(ScreenshotViewModelTest, RetinaOffScalesToPointsAndScaleOneKeepsThePixels) {
  struct Case {
    double scale;
    bool retina;
    QSize saved;
  };
  const Case cases[] = {
      {2, false, {400, 300}},
      {2, true, {800, 600}},
      {1, false, {400, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    // The list, the main screen and the display have to change together, or the screen's scale
    // would no longer match the number of pixels captured.
    screens->list = {test::fakeScreen("panel", {0, 0, 400, 300}, c.scale, 9)};
    screens->main = screens->list.front();
    capture->displays = QList<DisplayDescription>{{9, {0, 0, int(400 * c.scale), int(300 * c.scale)}}};
    settings.setRetinaResolution(c.retina);
    makeViewModel();
    center.bodies.clear();
    thumbnails.clear();
    captureFullScreenAndWait([&] { return !center.bodies.isEmpty(); });
    ASSERT_TRUE(storage.lastSavedURL().has_value());
    // The size comes from the file on disk. The thumbnail and the pasteboard are checked against
    // the same size, so all three outputs must have been scaled alike.
    EXPECT_EQ(QImageReader(storage.lastSavedURL()->toLocalFile()).size(), c.saved);
    ASSERT_EQ(thumbnails.size(), 1u);
    EXPECT_EQ(thumbnails[0].image.size(), c.saved);
    QImage png;
    png.loadFromData(pasteboard.item->data(ClipboardService::kPNGType), "PNG");
    EXPECT_EQ(png.size(), c.saved);
    clock += 1;
  }
}

TEST_F(ScreenshotViewModelTest, TwoCapturesCloseTogetherMakeOneSoundAndTwoFlashes) {
  makeViewModel();
  captureFullScreenAndWait([&] { return center.bodies.size() == 1; });
  ASSERT_EQ(flashes.size(), 1u);
  EXPECT_TRUE(flashes[0].visible);
  // The flash covers the screen in points, not in the 800 x 600 pixels of the capture.
  EXPECT_EQ(flashes[0].geometry, QRect(0, 0, 400, 300));
  clock += 0.2;
  // The bodies are not cleared between these captures, so each wait asks for the next total.
  captureFullScreenAndWait([&] { return center.bodies.size() == 2; });
  EXPECT_EQ(sound->plays, 1) << "0.2 s after the last sound: no second sound";
  ASSERT_EQ(flashes.size(), 2u);
  EXPECT_TRUE(flashes[1].visible) << "but a second flash";
  // Read right after the flash began again, so it is near the starting opacity. A flash that
  // merely went on fading from the first capture would be lower; the tolerance allows for a little
  // fading before the reading.
  EXPECT_NEAR(flashes[1].opacity, 0.35, 0.05);

  // The clock is now 0.5 s past the second capture but 0.7 s past the last sound that played,
  // since the silent capture did not count as one.
  clock += 0.5;
  captureFullScreenAndWait([&] { return center.bodies.size() == 3; });
  EXPECT_EQ(sound->plays, 2);
  // Two stops for two plays: the first sound is preceded by a stop as well, and the capture
  // without a sound stops nothing.
  EXPECT_EQ(sound->stops, 2) << "a sound still playing is stopped before it starts again";
  // An exact comparison of doubles is right here, because the view model got this very value from
  // the uptime callback and the clock has not moved since.
  EXPECT_EQ(vm->lastSoundTime(), clock);

  EXPECT_TRUE(test::waitUntil([&] { return !flashWindow()->isVisible(); }, test::kPatience, "the fade"));
}

TEST_F(ScreenshotViewModelTest, SoundOffStillFlashesWhite) {
  settings.setPlaySound(false);
  makeViewModel();
  captureFullScreenAndWait([&] { return !center.bodies.isEmpty(); });
  EXPECT_EQ(sound->plays, 0);
  ASSERT_NE(flashWindow(), nullptr);
  ASSERT_EQ(flashes.size(), 1u);
  EXPECT_TRUE(flashes[0].visible);
  EXPECT_NEAR(flashes[0].opacity, 0.35, 0.05);
  // Grabbing paints the widget itself, without the window's opacity, so the pixel is pure white
  // although the window is shown at about 0.35.
  EXPECT_EQ(flashWindow()->grab().toImage().pixelColor(10, 10), QColor(Qt::white));
  // Clicks go through the flash to whatever lies under it while it fades.
  EXPECT_TRUE(flashWindow()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(ScreenshotViewModelTest, AFailedCaptureShowsTheAlertAndDeliversNothing) {
  AlertLog alerts;
  capture->displays = QList<DisplayDescription>{};  // no display
  makeViewModel();
  // A failed capture posts no notification, so the alert is the sign that it has ended.
  captureFullScreenAndWait([&] { return !alerts.shown.empty(); });
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0].title, QStringLiteral("Screenshot Failed"));
  EXPECT_EQ(alerts.shown[0].message, QStringLiteral("No display found"));
  EXPECT_EQ(alerts.shown[0].style, platform::AlertRequest::Style::warning);
  EXPECT_EQ(alerts.shown[0].buttons, QStringList{"OK"});
  EXPECT_TRUE(center.bodies.isEmpty());
  EXPECT_TRUE(savedFiles().isEmpty());
  EXPECT_TRUE(thumbnails.empty());
  EXPECT_EQ(pasteboard.writes(), 0);
  EXPECT_EQ(sound->plays, 0);
  EXPECT_EQ(interactions, 0);
  // Both states are accepted: no flash window was ever made, or there is one but it is hidden.
  EXPECT_TRUE(flashWindow() == nullptr || !flashWindow()->isVisible());
  const auto log = vmLog();
  // The failure is logged twice, once by the capture and once by the alert, with the same reason
  // in both lines.
  EXPECT_NE(std::find(log.begin(), log.end(), "captureFullScreen: FAILED - No display found"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "showErrorAlert: Screenshot Failed - No display found"),
            log.end());
}

TEST_F(ScreenshotViewModelTest, ACaptureRefusedForPermissionGuidesTheUserInsteadOfTheAlert) {
  PermissionManager::setSharedSystem(test::screenReadingRefused());
  AlertLog alerts;
  // The error's domain and code mark it as a refusal by the user, which leads to the permission
  // guidance and not to the "Screenshot Failed" alert.
  capture->displays = platform::PlatformError{platform::kCaptureErrorDomain, platform::kCaptureUserDeclined,
                                              QStringLiteral("declined")};
  makeViewModel();
  captureFullScreenAndWait([&] { return !alerts.shown.empty(); });
  // Gives a second alert, if one were queued, the chance to appear before the alerts are counted.
  QCoreApplication::processEvents();
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0].title, QStringLiteral("Screen Recording Permission"));
  EXPECT_TRUE(savedFiles().isEmpty());
  EXPECT_EQ(sound->plays, 0);
}

TEST_F(ScreenshotViewModelTest, ACaptureRefusedByAWaylandSessionSaysToLogInToAnX11Session) {
  // The session the manager sees says X11: the refusal's own kind chooses the guidance.
  PermissionManager::setSharedSystem(test::screenReadingRefused());
  AlertLog alerts;
  // This refusal comes from the display capture itself, so the test does not depend on the kind of
  // session it runs in.
  capture->displays = platform::X11DisplayCapture::waylandRefusal();
  makeViewModel();
  captureFullScreenAndWait([&] { return !alerts.shown.empty(); });
  QCoreApplication::processEvents();
  const std::string text =
      "Glimmora captures the screen through X11, and this Wayland session does not let it read the screen. "
      "Log out and log in to an X11 session (such as \"GNOME on Xorg\" at the login screen).";
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0].title, QStringLiteral("Screen Recording Permission"));
  EXPECT_EQ(alerts.shown[0].message, QString::fromStdString(text));
  EXPECT_EQ(alerts.shown[0].buttons, QStringList{"OK"});
  const auto log = vmLog();
  // The log line carries the whole guidance text after its prefix, not a shortened reason.
  EXPECT_NE(std::find(log.begin(), log.end(), "captureFullScreen: FAILED - " + text), log.end());
}

TEST_F(ScreenshotViewModelTest, WithoutAnyScreenNothingHappens) {
  screens->list.clear();
  screens->main.reset();
  makeViewModel();
  // Called directly, since without a screen there is no notification or alert that the waiting
  // helper could look for.
  vm->captureFullScreen();
  QCoreApplication::processEvents();
  const auto log = vmLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "captureFullScreen: no active screen found"), log.end());
  // The capture stops before the display source is asked for anything.
  EXPECT_TRUE(capture->asked().empty());
  EXPECT_EQ(flashWindow(), nullptr);
}

// ---- the area road ----

class ScreenshotViewModelAreaTest : public ScreenshotViewModelTest {
 protected:
  // The controller exists before its view does, because the screen is captured first, so both are
  // tested. Returns null after the timeout, and callers have to check for that. The view belongs
  // to the overlay and must not be used once the capture is finished or cancelled.
  OverlayView* waitForOverlay() {
    if (!test::waitUntil([&] { return vm->overlayController() && vm->overlayController()->overlayView(); },
                         test::kPatience, "the overlay"))
      return nullptr;
    return vm->overlayController()->overlayView();
  }
  // What the editor's Save & Copy does with the image before it hands it back: a save that works or not.
  void finishEditor(OverlayView* view, const QImage& image, bool saves) {
    const QString folder = saves ? settings.saveDirectory() : home.file(QStringLiteral("NotAFolder"));
    if (!saves) test::writeFile(folder, "x");
    const std::optional<CaptureItem> saved = storage.saveScreenshot(image, ImageFormat::png, 1, folder);
    // Makes sure the save really worked or failed as the test intends before the result is handed
    // back.
    ASSERT_EQ(saved.has_value(), saves);
    // Hands back the image together with the item of this very save, which is empty after a
    // failure. This call closes the overlay, so the view is not touched afterwards.
    view->onDone(image, saved);
  }
  static QImage picture(QColor colour) {
    QImage image(120, 80, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
  }
};

TEST_F(ScreenshotViewModelAreaTest, AFinishedCaptureShowsItsFileAndClosesTheOverlay) {
  settings.setThumbnailMaxStack(5);  // not the default, so the stored limit is what arrives
  makeViewModel();
  vm->startAreaCapture();
  EXPECT_EQ(screenViews, 1) << "the screen view is recorded right after asking the overlay to show";
  OverlayView* view = waitForOverlay();
  ASSERT_NE(view, nullptr);
  // A guarded pointer, because closing the overlay may delete the window; it then reads as null
  // instead of dangling.
  QPointer<OverlayWindow> window = vm->overlayController()->window;

  const QImage image = picture(Qt::red);
  finishEditor(view, image, true);
  ASSERT_EQ(thumbnails.size(), 1u);
  EXPECT_EQ(thumbnails[0].file, storage.lastSavedURL());
  EXPECT_EQ(thumbnails[0].image.size(), image.size());
  EXPECT_EQ(thumbnails[0].maxStack, 5);
  // No events have run since the editor handed back its image, so the controller is let go within
  // that call.
  EXPECT_EQ(vm->overlayController(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window.isNull() || !window->isVisible());
  EXPECT_EQ(sound->plays, 0) << "no sound on the area road";
}

TEST_F(ScreenshotViewModelAreaTest, AFailedSaveNeverLinksTheThumbnailToAnEarlierCapturesFile) {
  makeViewModel();
  vm->startAreaCapture();
  OverlayView* first = waitForOverlay();
  ASSERT_NE(first, nullptr);
  finishEditor(first, picture(Qt::red), true);
  // Kept to show at the end that the failed save leaves the storage's last file as it was. That is
  // why this value cannot tell which file belongs to the second capture.
  const std::optional<QUrl> earlier = storage.lastSavedURL();
  ASSERT_TRUE(earlier.has_value());

  vm->startAreaCapture();
  OverlayView* second = waitForOverlay();
  ASSERT_NE(second, nullptr);
  finishEditor(second, picture(Qt::blue), false);
  ASSERT_EQ(thumbnails.size(), 2u);
  // The message is built only when the check fails, which means the file has a value, so it may be
  // dereferenced there.
  EXPECT_FALSE(thumbnails[1].file.has_value())
      << "linked to " << thumbnails[1].file->toString().toStdString();
  EXPECT_EQ(storage.lastSavedURL(), earlier);
}

TEST_F(ScreenshotViewModelAreaTest, AnEarlierSaveInTheSameOverlayIsNotThisCapturesFile) {
  // Esc with a selection saves and keeps the overlay open; the final save then fails.
  makeViewModel();
  vm->startAreaCapture();
  OverlayView* view = waitForOverlay();
  ASSERT_NE(view, nullptr);
  // The very same picture both times: its pixels cannot tell the two saves apart.
  const QImage image = picture(Qt::green);
  // Stands for the save made while the overlay stays open. From here on the storage has a last
  // saved file, and the final save below fails with the same image.
  ASSERT_TRUE(storage.saveScreenshot(image, ImageFormat::png, 1, settings.saveDirectory()));
  finishEditor(view, image, false);
  ASSERT_EQ(thumbnails.size(), 1u);
  EXPECT_FALSE(thumbnails[0].file.has_value());
}

// The editor's own Save & Copy, whose file is written on the storage's worker; another capture is saved
// on the main thread before the editor's handing back runs there. The thumbnail still links this
// capture's file, not the one saved last.
TEST_F(ScreenshotViewModelAreaTest, TheThumbnailLinksTheFileThisCaptureWasSavedTo) {
  // With retina on, the editor's picture keeps its pixels, so its size below is twice the
  // selection in points.
  settings.setRetinaResolution(true);
  makeViewModel();
  vm->startAreaCapture();
  OverlayView* view = waitForOverlay();
  ASSERT_NE(view, nullptr);
  // The view runs its own save and copy in this test, so it is given the fixture's settings,
  // storage and pasteboard; its files and writes then land where the checks look.
  view->captureSettings = &settings;
  view->storage = &storage;
  view->pasteboard = &pasteboard;
  // From (10, 20) to (110, 70) is 100 x 50 points, which at scale 2 gives the 200 x 100 pixels
  // expected at the end.
  view->document().setSelection(platform::CGPoint(10, 20), platform::CGPoint(110, 70));
  view->selected = true;

  view->saveAndCopyToClipboard(true);
  // Waits for the worker's save without running the main thread's events.
  const QDeadlineTimer deadline(test::kPatience);
  while (!storage.lastSavedURL() && !deadline.hasExpired()) QThread::msleep(2);
  ASSERT_TRUE(storage.lastSavedURL().has_value()) << "the editor's save";
  // Copied now, because the save that follows replaces the storage's last file.
  const QUrl editorsFile = *storage.lastSavedURL();
  const std::optional<CaptureItem> later =
      storage.saveScreenshot(picture(Qt::blue), ImageFormat::png, 1, settings.saveDirectory());
  ASSERT_TRUE(later.has_value());

  // Only this wait runs the main thread's events, and with them the editor's handing back. By then
  // the last saved file is the blue one, so a thumbnail linked through the storage would show the
  // wrong file.
  ASSERT_TRUE(test::waitUntil([&] { return !thumbnails.empty(); }, test::kPatience, "the thumbnail"));
  ASSERT_EQ(thumbnails.size(), 1u);
  EXPECT_EQ(thumbnails[0].file, editorsFile);
  EXPECT_NE(thumbnails[0].file, later->fileURL());
  EXPECT_EQ(thumbnails[0].image.size(), QSize(200, 100));
  EXPECT_EQ(vm->overlayController(), nullptr);
}

TEST_F(ScreenshotViewModelAreaTest, ThumbnailsOffShowNothingButStillCloseTheOverlay) {
  settings.setShowThumbnailPreview(false);
  makeViewModel();
  vm->startAreaCapture();
  OverlayView* view = waitForOverlay();
  ASSERT_NE(view, nullptr);
  finishEditor(view, picture(Qt::red), true);
  // Only the preview is skipped: the check after this one shows that the overlay is still put
  // away.
  EXPECT_TRUE(thumbnails.empty());
  EXPECT_EQ(vm->overlayController(), nullptr);
}

TEST_F(ScreenshotViewModelAreaTest, ACancelledCaptureLeavesNoThumbnailAndNoController) {
  makeViewModel();
  vm->startAreaCapture();
  OverlayView* view = waitForOverlay();
  ASSERT_NE(view, nullptr);
  // Calls the view's cancel callback directly, with no key event. The overlay is gone when the
  // call returns.
  view->onCancel();
  EXPECT_EQ(vm->overlayController(), nullptr);
  EXPECT_TRUE(thumbnails.empty());
  const auto log = vmLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "onCancelled"), log.end());
}

TEST_F(ScreenshotViewModelAreaTest, AFailedFreezeReachesTheCancelHandlerWithoutAMessage) {
  AlertLog alerts;
  // With no display to capture, the overlay cannot get its frozen picture, so its view never
  // appears.
  capture->displays = QList<DisplayDescription>{};
  makeViewModel();
  vm->startAreaCapture();
  EXPECT_EQ(screenViews, 1) << "recorded also when the capture fails later";
  ASSERT_TRUE(
      test::waitUntil([&] { return vm->overlayController() == nullptr; }, test::kPatience, "the cancel"));
  // The same missing display raises an alert in a full-screen capture; the area road ends quietly.
  EXPECT_TRUE(alerts.shown.empty());
  EXPECT_TRUE(thumbnails.empty());
}

TEST_F(ScreenshotViewModelAreaTest, StartingAgainReplacesTheOverlayAtOnceOnTheScreenNowUnderThePointer) {
  // Two screens side by side: the left one covers x from 0 to 399 and the right one from 400 to
  // 599, each with a display of the same id.
  screens->list = {test::fakeScreen("left", {0, 0, 400, 300}, 1, 9),
                   test::fakeScreen("right", {400, 0, 200, 100}, 1, 10)};
  capture->displays = QList<DisplayDescription>{{9, {0, 0, 400, 300}}, {10, {400, 0, 200, 100}}};
  makeViewModel();
  vm->startAreaCapture();
  ASSERT_NE(waitForOverlay(), nullptr);
  // Guarded, since the second start replaces this controller and may delete it.
  QPointer<ScreenSelectionOverlayController> first = vm->overlayController();
  QPointer<OverlayWindow> firstWindow = first->window;

  // 450 lies between 400 and 599 and 50 is below the height of 100, so the pointer is now on the
  // right screen.
  screens->pointer = {450, 50};
  vm->startAreaCapture();
  EXPECT_TRUE(firstWindow.isNull() || !firstWindow->isVisible()) << "the earlier overlay goes at once";
  // Holds also if the first controller is already deleted: its pointer is then null, while the new
  // controller is not.
  EXPECT_NE(vm->overlayController(), first.data());
  ASSERT_NE(waitForOverlay(), nullptr);
  EXPECT_EQ(vm->overlayController()->window->geometry(), QRect(400, 0, 200, 100));
  EXPECT_EQ(screenViews, 2);
}

TEST_F(ScreenshotViewModelAreaTest, AFullScreenCaptureOverTheOverlayPutsItAwayFirstAndSavesNothingOfIt) {
  makeViewModel();
  vm->startAreaCapture();
  ASSERT_NE(waitForOverlay(), nullptr);
  QPointer<OverlayWindow> window = vm->overlayController()->window;

  vm->captureFullScreen();
  // Checked before any events run: the overlay has to be gone before the screen is read, or it
  // would be part of the picture.
  EXPECT_EQ(vm->overlayController(), nullptr);
  EXPECT_TRUE(window.isNull() || !window->isVisible()) << "the overlay goes at once";
  ASSERT_TRUE(test::waitUntil([&] { return !center.bodies.isEmpty(); }, test::kPatience, "the full screen"));
  EXPECT_EQ(center.bodies, QStringList{"Screenshot saved & copied to clipboard"});
  // One file only, that of the full screen; the overlay that was put away adds none.
  EXPECT_EQ(savedFiles().size(), 1);
  ASSERT_EQ(thumbnails.size(), 1u);
  // The 800 x 600 pixels come out as 400 x 300, because retina resolution is off unless a test
  // turns it on.
  EXPECT_EQ(thumbnails[0].image.size(), QSize(400, 300));
}

TEST_F(ScreenshotViewModelTest, TheProgramsAnalyticsSeeTheCaptureScreenAndTheFullScreenInteraction) {
  // Built without makeViewModel, because that would replace the analytics callbacks with counters.
  // Left unset here, they let the view model report to the program's shared analytics.
  ScreenshotViewModel::Dependencies d;
  d.settings = &settings;
  d.storage = &storage;
  d.pasteboard = &pasteboard;
  d.shutterSound = sound;
  d.showThumbnail = [](const QImage&, const std::optional<QUrl>&, qint64) {};
  vm = std::make_unique<ScreenshotViewModel>(std::move(d));
  UmamiAnalytics& analytics = UmamiAnalytics::shared();

  // Starts from another screen, so that the change to the capture screen can be seen. The same is
  // done again before the full-screen part, where the screen must not change.
  analytics.trackScreen(UmamiAnalytics::Screen::menu);
  vm->startAreaCapture();
  EXPECT_EQ(analytics.currentScreen(), UmamiAnalytics::Screen::capture);
  // Puts the overlay away before the full-screen part begins.
  vm->overlayController()->dismiss();

  analytics.trackScreen(UmamiAnalytics::Screen::menu);
  const std::optional<Date> before = analytics.lastInteraction();
  // Lets real time pass, so that a new interaction gets a time different from the one remembered
  // above.
  QThread::msleep(5);
  captureFullScreenAndWait([&] { return !center.bodies.isEmpty(); });
  EXPECT_EQ(analytics.currentScreen(), UmamiAnalytics::Screen::menu)
      << "a full-screen capture is no screen view";
  ASSERT_TRUE(analytics.lastInteraction().has_value());
  EXPECT_NE(analytics.lastInteraction(), before);
}

// A stored number the Preferences do not offer (the settings load any): the page shows the value the
// program works with, and a capture works with that very value.
TEST_F(ScreenshotViewModelTest, OutOfRangeStoredNumbersAreShownAsTheProgramUsesThem) {
  constexpr qint64 max = std::numeric_limits<qint64>::max(), min = std::numeric_limits<qint64>::min();
  constexpr double inf = std::numeric_limits<double>::infinity();
  enum class Setting { historyLimit, stackLimit, quality };
  // Each case uses one of the two stored columns and the used column that goes with it: count for
  // the limits, quality for the quality. The other columns are 0 and are not checked.
  struct Case {
    Setting setting;
    qint64 count;    // stored history or stack limit
    double quality;  // stored quality
    const char* shown;
    qint64 usedCount;
    double usedQuality;
  };
  // The limits are raised to at least 1 and have no upper bound: 0, -2 and the smallest number all
  // become 1, while the largest stays as it is. The quality is kept between 0.01 and 1, so 0.001
  // becomes 0.01 and 2.5 becomes 1; a value that is not a number counts as 1.
  const Case cases[] = {
      {Setting::historyLimit, 3, 0, "3", 3, 0},
      {Setting::historyLimit, 0, 0, "1", 1, 0},
      {Setting::historyLimit, min, 0, "1", 1, 0},
      {Setting::historyLimit, 230, 0, "230", 230, 0},
      {Setting::historyLimit, max, 0, "9223372036854775807", max, 0},
      {Setting::stackLimit, 0, 0, "1", 1, 0},
      {Setting::stackLimit, -2, 0, "1", 1, 0},
      {Setting::stackLimit, 9, 0, "9", 9, 0},
      {Setting::stackLimit, max, 0, "9223372036854775807", max, 0},
      {Setting::quality, 0, 0.3, "30%", 0, 0.3},
      {Setting::quality, 0, 0.001, "1%", 0, 0.01},
      {Setting::quality, 0, -inf, "1%", 0, 0.01},
      {Setting::quality, 0, 2.5, "100%", 0, 1.0},
      {Setting::quality, 0, inf, "100%", 0, 1.0},
      {Setting::quality, 0, std::nan(""), "100%", 0, 1.0},
  };
  // The page needs a permission manager. This one reports that access is granted, so the real
  // system is not asked.
  PermissionManager::System system;
  system.preflight = [] { return true; };
  system.request = [] { return true; };
  system.probe = [] { return std::optional<QString>(); };
  PermissionManager permissions(system);
  // The quality cases compare JPEG bytes, so the captures have to be saved in that format.
  settings.setImageFormat(ImageFormat::jpg);
  makeViewModel();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shown) + " from " + std::to_string(c.count) + " / " +
                 std::to_string(c.quality));
    // Puts all three settings back in range, so that each case differs from the ordinary state in
    // one setting only.
    settings.setScreenshotLimit(20);
    settings.setThumbnailMaxStack(3);
    settings.setImageQuality(0.85);
    // Records of files that are gone: trimming them deletes nothing.
    QList<CaptureItem> seeded;
    // Enough records to reach the limit, but never more than 230, since the largest limit could
    // not be filled. The cases that do not test the history start with none.
    const qint64 seededCount = c.setting == Setting::historyLimit ? std::min<qint64>(c.usedCount, 230) : 0;
    for (qint64 i = 0; i < seededCount; ++i)
      seeded << CaptureItem(QUuid::createUuid(), CaptureItemType::screenshot, Date{double(i)},
                            home.file(QStringLiteral("gone.png")), std::nullopt, 1, 1, 1, std::nullopt);
    // Writes the history straight into the stored key. An empty one is removed, so that records of
    // the previous case do not count in this one.
    if (seeded.isEmpty())
      defaults.remove(QStringLiteral("captureHistory"));
    else
      defaults.set(QStringLiteral("captureHistory"), CaptureItem::encodeList(seeded).value());
    switch (c.setting) {
      case Setting::historyLimit: settings.setScreenshotLimit(c.count); break;
      case Setting::stackLimit: settings.setThumbnailMaxStack(c.count); break;
      case Setting::quality: settings.setImageQuality(c.quality); break;
    }

    QString shown;
    if (c.setting == Setting::quality) {
      // The page is made after the value was stored, so its label shows what it reads from the
      // settings.
      ScreenshotTab page(settings);
      shown = page.percentLabel()->text();
    } else {
      GeneralTab page(settings, permissions, defaults);
      // The size, the showing and the round of events let the layout run; before that the width
      // measured below would mean nothing.
      page.resize(600, 900);
      page.show();
      QCoreApplication::processEvents();
      auto* stepper = page.findChild<prefs::StepperBox*>(c.setting == Setting::historyLimit
                                                             ? QStringLiteral("prefs.general.historyLimit")
                                                             : QStringLiteral("prefs.general.stackLimit"));
      ASSERT_NE(stepper, nullptr);
      shown = stepper->text();
      QLineEdit* edit = stepper->findChild<QLineEdit*>();
      ASSERT_NE(edit, nullptr);
      // The longest case has 19 digits, so the field must be wide enough for the text it really
      // shows, not just for small numbers.
      EXPECT_GE(edit->width(), edit->fontMetrics().horizontalAdvance(shown)) << "the whole number shows";
    }
    EXPECT_EQ(shown, QString::fromLatin1(c.shown));

    thumbnails.clear();
    center.bodies.clear();
    captureFullScreenAndWait([&] { return !center.bodies.isEmpty(); });
    ASSERT_EQ(thumbnails.size(), 1u);
    ASSERT_TRUE(thumbnails[0].file.has_value());
    // The second half of the rule: the capture has just run, and its result must match the number
    // the page showed.
    switch (c.setting) {
      case Setting::historyLimit:
        // The capture adds one record to the seeded ones, and the limit then trims them: limit 3
        // gives min(3, 4) = 3, limit 230 gives min(230, 231) = 230, and the largest limit keeps
        // all 231.
        EXPECT_EQ(storage.loadHistory().size(), std::min<qint64>(c.usedCount, seededCount + 1));
        break;
      case Setting::stackLimit: EXPECT_EQ(thumbnails[0].maxStack, c.usedCount); break;
      case Setting::quality: {
        QFile saved(thumbnails[0].file->toLocalFile());
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        QString error;
        // Encodes the delivered image again at the expected quality and compares every byte with
        // the file. This works because the thumbnail gets the same picture that was saved and the
        // encoder gives the same bytes for the same input.
        const std::optional<QByteArray> expected =
            platform::ImageEncoder::forEncoding(platform::ImageEncoding::jpeg)
                .encode(thumbnails[0].image, c.usedQuality, &error);
        ASSERT_TRUE(expected.has_value()) << error.toStdString();
        EXPECT_TRUE(saved.readAll() == *expected) << "the file is encoded at the quality shown";
        break;
      }
    }
    clock += 1;
  }
}

}  // namespace
}  // namespace glimmora
