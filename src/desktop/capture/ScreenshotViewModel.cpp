/*
 * Carries the two screenshot commands from request to thumbnail. An area capture opens a selection
 * overlay and ends in that controller's callbacks. A full-screen capture first drops any overlay,
 * takes the screen through the capture service, gives sound and flash, and hands the image to
 * CaptureDelivery, whose result comes back for the thumbnail. Both commands share one overlay
 * slot, so starting either puts away the overlay of an earlier area capture. Callables missing
 * from the dependencies get defaults in the constructor, and the rest of the code calls them
 * without a check.
 */
#include "desktop/capture/ScreenshotViewModel.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <chrono>

#include "desktop/capture/CaptureDelivery.h"
#include "desktop/editor/ScreenSelectionOverlayController.h"
#include "desktop/thumbnails/ThumbnailStack.h"
#include "platform/AlertPresenter.h"
#include "platform/EventSound.h"
#include "platform/Geometry.h"
#include "platform/SystemLog.h"
#include "shared/models/CaptureSettings.h"
#include "shared/services/StorageService.h"
#include "shared/services/UmamiAnalytics.h"
#include "shared/utils/PermissionManager.h"

namespace glimmora {

namespace {

const platform::SystemLog& vmLogger() {
  static const platform::SystemLog log("com.glimmora", "ScreenshotVM");
  return log;
}

// A steady clock does not jump when the system time is changed, so the gap between two sounds
// stays a true elapsed time.
double monotonicSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Without a record there is no URL, and the thumbnail is shown with the image alone.
std::optional<QUrl> fileURLOf(const std::optional<CaptureItem>& item) {
  if (!item) return std::nullopt;
  return QUrl::fromLocalFile(item->filePath());
}

constexpr double kSoundGapSeconds = 0.3;
// The X server takes a dismissed overlay off the screen before dismiss() returns; the windows it covered
// (or the compositor) paint that part again a moment later. A capture after one waits that moment.
constexpr int kScreenSettleMs = 100;

}  // namespace

ScreenshotViewModel::ScreenshotViewModel() : ScreenshotViewModel(Dependencies{}) {}

ScreenshotViewModel::ScreenshotViewModel(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
  settings();  // the first user of the settings object brings it into being
  // The first capture of a session is the one every user makes: it should not be the one that connects.
  captureService_.prepare();
  StorageService::prepareToSave(settings().imageFormat());
  // A capture that the last run recorded but had not yet put in place is put there now.
  (deps_.storage ? *deps_.storage : StorageService::shared())
      .tidyFolderInBackground(settings().saveDirectory());
  // Each default fills only a slot left empty, so a caller can replace one dependency and keep the
  // others.
  if (!deps_.shutterSound)
    deps_.shutterSound = std::make_shared<platform::CanberraEventSound>("screen-capture", "Screenshot taken");
  if (!deps_.uptime) deps_.uptime = &monotonicSeconds;
  if (!deps_.makeShutterFlash) deps_.makeShutterFlash = &ShutterFlash::makeWindow;
  if (!deps_.showThumbnail) deps_.showThumbnail = &showCaptureThumbnail;
  if (!deps_.trackCaptureScreen)
    deps_.trackCaptureScreen = [] { UmamiAnalytics::shared().trackScreen(UmamiAnalytics::Screen::capture); };
  if (!deps_.noteInteraction) deps_.noteInteraction = [] { UmamiAnalytics::shared().noteInteraction(); };
}

ScreenshotViewModel::~ScreenshotViewModel() {
  // The overlay is taken down while the members still exist. A direct delete takes effect at once,
  // whereas deleteLater() would need another turn of the event loop.
  if (overlayController_) {
    overlayController_->dismiss();
    delete overlayController_.data();
  }
}

CaptureSettings& ScreenshotViewModel::settings() const {
  return deps_.settings ? *deps_.settings : CaptureSettings::shared();
}

// Returns true when a controller was in the slot. Both capture commands use that to decide whether
// the screen needs time to settle.
bool ScreenshotViewModel::dropOverlayController() {
  if (!overlayController_) return false;
  ScreenSelectionOverlayController* controller = overlayController_;
  // Emptied before dismiss(), so a callback that comes back here during it finds no controller and
  // returns false instead of dismissing twice.
  overlayController_ = nullptr;
  controller->dismiss();
  // Later: the controller's callbacks run from inside the overlay's own event handling.
  controller->deleteLater();
  return true;
}

bool ScreenshotViewModel::putAwayAreaCapture() { return dropOverlayController(); }

void ScreenshotViewModel::startAreaCapture() {
  vmLogger().info("startAreaCapture");
  const bool replacing = dropOverlayController();

  auto* controller = new ScreenSelectionOverlayController(this);
  QPointer<ScreenshotViewModel> self(this);
  // The callbacks hold a guarded pointer because a dropped controller is deleted later and may
  // still exist when this object is gone.
  controller->onCaptureComplete = [self](const QImage& image, const std::optional<CaptureItem>& saved) {
    if (self) self->areaCaptureCompleted(image, saved);
  };
  controller->onCancelled = [self] {
    vmLogger().info("onCancelled");
    if (self) self->dropOverlayController();
  };
  // Stored before show(), so a callback that fires while the overlay opens already finds the
  // controller in the slot.
  overlayController_ = controller;
  if (replacing) {
    QPointer<ScreenSelectionOverlayController> pending(controller);
    // Another command may drop this controller during the wait. It is then either deleted, which
    // makes `pending` null, or still alive but no longer the one in the slot; in both cases it
    // must not appear. With `this` as context, the timer does not fire after this object is
    // destroyed.
    QTimer::singleShot(kScreenSettleMs, this, [this, pending] {
      if (pending && pending == overlayController_) pending->show();
    });
  } else {
    controller->show();
  }
  deps_.trackCaptureScreen();
  vmLogger().info("startAreaCapture: overlay shown");
}

void ScreenshotViewModel::areaCaptureCompleted(const QImage& image, const std::optional<CaptureItem>& saved) {
  // The editor hands back the record of the file it saved, so a failed save never links the thumbnail
  // to another capture's file.
  showThumbnail(image, saved);
  dropOverlayController();
}

// Both roads end here. The preview setting is read at this point, so switching it off while a
// full-screen capture is still being saved suppresses the thumbnail.
void ScreenshotViewModel::showThumbnail(const QImage& image, const std::optional<CaptureItem>& saved) {
  CaptureSettings& s = settings();
  if (s.showThumbnailPreview()) deps_.showThumbnail(image, fileURLOf(saved), s.effectiveThumbnailMaxStack());
}

void ScreenshotViewModel::prepareCapture() { captureService_.prepareCapture(); }

void ScreenshotViewModel::captureFullScreen() {
  vmLogger().info("captureFullScreen");
  // The delay is paid only when an overlay was dropped; otherwise the capture starts at once. The
  // timer is bound to this object, so a capture still waiting when it is destroyed does not run.
  if (dropOverlayController()) {
    QTimer::singleShot(kScreenSettleMs, this, [this] { takeFullScreen(); });
    return;
  }
  takeFullScreen();
}

void ScreenshotViewModel::takeFullScreen() {
  // Chosen after any settling delay, so it is the screen under the pointer now, not when the
  // command came. From here on it is fixed: the capture, the scale and the flash use this same
  // screen even if the pointer moves away.
  const std::optional<ScreenCaptureService::Screen> screen = captureService_.activeScreen();
  if (!screen) {
    vmLogger().error("captureFullScreen: no active screen found");
    return;
  }
  const platform::DisplayID display = captureService_.displayID(*screen);
  const QRect& f = screen->frame;
  vmLogger().info(QStringLiteral("captureFullScreen: targeting display %1 at %2")
                      .arg(display)
                      .arg(platform::CGRect(f.x(), f.y(), f.width(), f.height()).debugDescription())
                      .toStdString());
  // No flash of an earlier capture may lie over the screen that is about to be taken.
  ensureFlash().withdraw();

  QPointer<ScreenshotViewModel> self(this);
  const ScreenCaptureService::Screen target = *screen;
  // The failure may be dereferenced in the other branch because succeeded() is false only when it
  // holds a value.
  captureService_.captureFullScreen(target, this, [self, target](CaptureOutcome outcome) {
    if (!self) return;
    if (outcome.succeeded())
      self->deliverFullScreen(target, outcome.image);
    else
      self->failFullScreen(*outcome.failure);
  });
}

// Sound and flash come as soon as the image exists, ahead of the delivery. The thumbnail follows
// when the background save has ended, with the file's URL if there is a record and without it if
// saving failed.
void ScreenshotViewModel::deliverFullScreen(const ScreenCaptureService::Screen& screen,
                                            const QImage& captured) {
  vmLogger().info(QStringLiteral("captureFullScreen: got image %1x%2")
                      .arg(captured.width())
                      .arg(captured.height())
                      .toStdString());
  playShutterEffect(screen);
  deps_.noteInteraction();

  CaptureDelivery::Request request;
  request.road = CaptureDelivery::Road::fullScreen;
  request.image = captured;
  // Used when the retina setting is off: a 2880x1800 capture at scale 2 is then delivered, and
  // shown as a thumbnail, at 1440x900.
  request.scale = screen.scaleFactor;
  request.services = {deps_.settings, deps_.storage, deps_.pasteboard};
  QPointer<ScreenshotViewModel> self(this);
  request.done = [self](const CaptureDelivery::Result& result) {
    if (self) self->showThumbnail(result.image, result.item);
  };
  CaptureDelivery::deliver(std::move(request));
}

void ScreenshotViewModel::failFullScreen(const CaptureFailure& failure) {
  const QString description = failure.localizedDescription();
  // Logged before the branch, so a refusal, which opens the permission guidance and shows no alert
  // from here, leaves its description in the log as well.
  vmLogger().error("captureFullScreen: FAILED - " + description.toStdString());
  if (failure.is(CaptureError::permissionDenied)) {
    PermissionManager::shared().openScreenRecordingSettings(
        failure.waylandSession() ? PermissionManager::Guidance::x11Session
                                 : PermissionManager::Guidance::screenRecording);
    return;
  }
  showErrorAlert(QStringLiteral("Screenshot Failed"), description);
}

// Made on first need and then kept, so that withdraw() before a capture acts on the same object
// that played the earlier flash. The factory must return an object, since the result is
// dereferenced.
ShutterFlash& ScreenshotViewModel::ensureFlash() {
  if (!flash_) flash_ = deps_.makeShutterFlash();
  return *flash_;
}

void ScreenshotViewModel::playShutterEffect(const std::optional<ScreenCaptureService::Screen>& screen) {
  if (settings().playSound() && deps_.shutterSound) {
    // If a capture at 10.0 s sounds, one at 10.2 s is silent and one at 10.4 s sounds again: a
    // skipped capture leaves lastSoundTime_ alone, so the gap is measured from the last sound
    // played.
    const double now = deps_.uptime();
    // Two captures close together make one sound, restarted rather than layered.
    if (now - lastSoundTime_ > kSoundGapSeconds) {
      deps_.shutterSound->stop();
      deps_.shutterSound->play();
      lastSoundTime_ = now;
    }
  }

  // The flash happens whatever the sound setting.
  std::optional<QRect> frame;
  // A given screen comes first, so the flash lies over what was captured. Without one, the active
  // screen and then Qt's primary screen stand in; when none of them exists there is no flash.
  if (screen) {
    frame = screen->frame;
  } else if (auto active = captureService_.activeScreen()) {
    frame = active->frame;
  } else if (QScreen* primary = QGuiApplication::primaryScreen()) {
    frame = primary->geometry();
  }
  if (!frame) return;

  ensureFlash().flash(*frame);
}

void ScreenshotViewModel::showErrorAlert(const QString& title, const QString& message) {
  // Written before the alert runs, so the message is in the log while the alert is still open.
  vmLogger().error(QStringLiteral("showErrorAlert: %1 - %2").arg(title, message).toStdString());
  platform::AlertRequest request;
  request.title = title;
  request.message = message;
  request.buttons = {QStringLiteral("OK")};
  request.style = platform::AlertRequest::Style::warning;
  platform::AlertPresenter::run(request);
}

}  // namespace glimmora
