#include "desktop/capture/ScreenshotViewModel.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <chrono>

#include "desktop/capture/CaptureDelivery.h"
#include "desktop/capture/ClipboardService.h"
#include "desktop/editor/ScreenSelectionOverlayController.h"
#include "desktop/thumbnails/ThumbnailPreviewWindow.h"
#include "platform/AlertPresenter.h"
#include "platform/EventSound.h"
#include "platform/Geometry.h"
#include "platform/Pasteboard.h"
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

double monotonicSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::optional<QUrl> fileURLOf(const std::optional<CaptureItem>& item) {
  if (!item) return std::nullopt;
  return QUrl::fromLocalFile(item->filePath());
}

constexpr double kFlashAlpha = 0.35;
constexpr int kFlashFadeMs = 150;
constexpr double kSoundGapSeconds = 0.3;
// The X server takes a dismissed overlay off the screen before dismiss() returns; the windows it covered
// (or the compositor) paint that part again a moment later. A capture after one waits that moment.
constexpr int kScreenSettleMs = 100;

}  // namespace

// ---- ShutterFlashWindow ----

ShutterFlashWindow::ShutterFlashWindow()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::BypassWindowManagerHint | Qt::WindowTransparentForInput |
                           Qt::WindowDoesNotAcceptFocus) {
  setObjectName(QStringLiteral("capture.flash"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_QuitOnClose, false);
}

void ShutterFlashWindow::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Qt::white); }

// ---- ScreenshotViewModel ----

ScreenshotViewModel::ScreenshotViewModel() : ScreenshotViewModel(Dependencies{}) {}

ScreenshotViewModel::ScreenshotViewModel(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
  settings();  // the first user of the settings object brings it into being
  // The first capture of a session is the one every user makes: it should not be the one that connects.
  captureService_.prepare();
  if (!deps_.shutterSound)
    deps_.shutterSound = std::make_shared<platform::CanberraEventSound>("screen-capture", "Screenshot taken");
  if (!deps_.uptime) deps_.uptime = &monotonicSeconds;
  if (!deps_.showThumbnail) {
    deps_.showThumbnail = [](const QImage& image, const std::optional<QUrl>& url, qint64 maxStack) {
      ThumbnailPreviewWindow::shared().show(image, url, maxStack);
    };
  }
  if (!deps_.trackCaptureScreen)
    deps_.trackCaptureScreen = [] { UmamiAnalytics::shared().trackScreen(UmamiAnalytics::Screen::capture); };
  if (!deps_.noteInteraction) deps_.noteInteraction = [] { UmamiAnalytics::shared().noteInteraction(); };
}

ScreenshotViewModel::~ScreenshotViewModel() {
  if (overlayController_) {
    overlayController_->dismiss();
    delete overlayController_.data();
  }
  delete flashWindow_.data();
}

CaptureSettings& ScreenshotViewModel::settings() const {
  return deps_.settings ? *deps_.settings : CaptureSettings::shared();
}

StorageService& ScreenshotViewModel::storage() const {
  return deps_.storage ? *deps_.storage : StorageService::shared();
}

QString ScreenshotViewModel::fullScreenNotificationBody(bool saved, bool copySettingOn) {
  if (saved)
    return copySettingOn ? QStringLiteral("Screenshot saved & copied to clipboard")
                         : QStringLiteral("Screenshot saved");
  return copySettingOn ? QStringLiteral("Screenshot copied to clipboard (saving failed)")
                       : QStringLiteral("Screenshot could not be saved");
}

bool ScreenshotViewModel::dropOverlayController() {
  if (!overlayController_) return false;
  ScreenSelectionOverlayController* controller = overlayController_;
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
  controller->onCaptureComplete = [self](const QImage& image) {
    if (self) self->areaCaptureCompleted(image);
  };
  controller->onCancelled = [self] {
    vmLogger().info("onCancelled");
    if (self) self->dropOverlayController();
  };
  overlayController_ = controller;
  if (replacing) {
    QPointer<ScreenSelectionOverlayController> pending(controller);
    QTimer::singleShot(kScreenSettleMs, this, [this, pending] {
      if (pending && pending == overlayController_) pending->show();
    });
  } else {
    controller->show();
  }
  deps_.trackCaptureScreen();
  vmLogger().info("startAreaCapture: overlay shown");
}

void ScreenshotViewModel::areaCaptureCompleted(const QImage& image) {
  CaptureSettings& s = settings();
  if (s.showThumbnailPreview()) {
    // The editor hands back the image it saved. The storage service names the file of its last
    // successful save; it is this capture's only when it was made from this very image, so a failed
    // save never links the thumbnail to an earlier capture's file.
    const StorageService& store = storage();
    std::optional<QUrl> file;
    if (!image.isNull() && store.lastSavedURL() && store.lastSavedImageKey() == image.cacheKey())
      file = store.lastSavedURL();
    deps_.showThumbnail(image, file, s.effectiveThumbnailMaxStack());
  }
  dropOverlayController();
}

void ScreenshotViewModel::captureFullScreen() {
  vmLogger().info("captureFullScreen");
  if (dropOverlayController()) {
    QTimer::singleShot(kScreenSettleMs, this, [this] { takeFullScreen(); });
    return;
  }
  takeFullScreen();
}

void ScreenshotViewModel::takeFullScreen() {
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
  ensureFlashWindow()->hide();

  QPointer<ScreenshotViewModel> self(this);
  const ScreenCaptureService::Screen target = *screen;
  captureService_.captureFullScreen(target, this, [self, target](CaptureOutcome outcome) {
    if (!self) return;
    if (outcome.succeeded())
      self->deliverFullScreen(target, outcome.image);
    else
      self->failFullScreen(*outcome.failure);
  });
}

void ScreenshotViewModel::deliverFullScreen(const ScreenCaptureService::Screen& screen,
                                            const QImage& captured) {
  vmLogger().info(QStringLiteral("captureFullScreen: got image %1x%2")
                      .arg(captured.width())
                      .arg(captured.height())
                      .toStdString());
  playShutterEffect(screen);
  deps_.noteInteraction();

  CaptureSettings& s = settings();
  const double scale = screen.scaleFactor;
  const bool copy = s.copyToClipboardAfterScreenshot();  // read once: decides the copy and the text
  platform::Pasteboard& pasteboard = deps_.pasteboard ? *deps_.pasteboard : platform::Pasteboard::general();

  QImage image = captured;
  if (!s.retinaResolution()) {
    if (std::optional<QImage> scaled = CaptureDelivery::scaledDown(captured, scale))
      image = std::move(*scaled);
  }

  const std::optional<CaptureItem> item =
      storage().saveScreenshot(image, s.imageFormat(), s.effectiveImageQuality(), s.saveDirectory());
  if (copy) ClipboardService::copyScreenshot(image, fileURLOf(item), pasteboard);
  if (s.showNotificationAfterCapture())
    CaptureDelivery::notify(fullScreenNotificationBody(item.has_value(), copy));

  const CaptureDelivery::Result result{image, item};
  if (s.showThumbnailPreview())
    deps_.showThumbnail(result.image, fileURLOf(result.item), s.effectiveThumbnailMaxStack());
}

void ScreenshotViewModel::failFullScreen(const CaptureFailure& failure) {
  const QString description = failure.localizedDescription();
  vmLogger().error("captureFullScreen: FAILED - " + description.toStdString());
  if (failure.is(CaptureError::permissionDenied)) {
    PermissionManager::shared().openScreenRecordingSettings(
        failure.waylandSession() ? PermissionManager::Guidance::x11Session
                                 : PermissionManager::Guidance::screenRecording);
    return;
  }
  showErrorAlert(QStringLiteral("Screenshot Failed"), description);
}

ShutterFlashWindow* ScreenshotViewModel::ensureFlashWindow() {
  if (!flashWindow_) flashWindow_ = new ShutterFlashWindow();
  return flashWindow_;
}

void ScreenshotViewModel::playShutterEffect(const std::optional<ScreenCaptureService::Screen>& screen) {
  if (settings().playSound() && deps_.shutterSound) {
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
  if (screen) {
    frame = screen->frame;
  } else if (auto active = captureService_.activeScreen()) {
    frame = active->frame;
  } else if (QScreen* primary = QGuiApplication::primaryScreen()) {
    frame = primary->geometry();
  }
  if (!frame) return;

  ShutterFlashWindow* flash = ensureFlashWindow();
  if (auto* running = flash->findChild<QPropertyAnimation*>(QString(), Qt::FindDirectChildrenOnly)) {
    running->stop();
    delete running;
  }
  flash->setGeometry(*frame);
  flash->setWindowOpacity(kFlashAlpha);
  flash->show();
  flash->raise();
  auto* fade = new QPropertyAnimation(flash, "windowOpacity", flash);
  fade->setDuration(kFlashFadeMs);
  fade->setStartValue(kFlashAlpha);
  fade->setEndValue(0.0);
  fade->setEasingCurve(QEasingCurve::OutQuad);
  connect(fade, &QPropertyAnimation::finished, flash, &QWidget::hide);
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void ScreenshotViewModel::showErrorAlert(const QString& title, const QString& message) {
  vmLogger().error(QStringLiteral("showErrorAlert: %1 - %2").arg(title, message).toStdString());
  platform::AlertRequest request;
  request.title = title;
  request.message = message;
  request.buttons = {QStringLiteral("OK")};
  request.style = platform::AlertRequest::Style::warning;
  platform::AlertPresenter::run(request);
}

}  // namespace glimmora
