#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "desktop/app/AppDelegate.h"
#include "desktop/capture/ScreenCaptureService.h"
#include "desktop/capture/ShutterFlash.h"
#include "desktop/editor/ScreenSelectionOverlayController.h"

namespace glimmora {

class CaptureSettings;
class StorageService;
namespace platform {
class EventSound;
class Pasteboard;
}  // namespace platform

// Where both screenshot roads start. An area capture runs through the selection overlay and its editor,
// whose Save & Copy delivers the result; then the thumbnail follows and the overlay closes. A full-screen
// capture is done here from start to end: the picture, the shutter sound and flash, the scaling to
// points, saving, the optional copy and the notification (CaptureDelivery's full-screen road), and the
// thumbnail. Main thread only.
class ScreenshotViewModel : public QObject, public ScreenshotCommands {
  Q_OBJECT

 public:
  // What the view model works with; each one left empty is the program's own.
  struct Dependencies {
    CaptureSettings* settings = nullptr;                 // CaptureSettings::shared()
    StorageService* storage = nullptr;                   // StorageService::shared()
    platform::Pasteboard* pasteboard = nullptr;          // the desktop's clipboard
    std::shared_ptr<platform::EventSound> shutterSound;  // the theme's "screen-capture" sound
    std::function<double()> uptime;                      // seconds since boot (monotonic)
    // Makes the shutter flash at its first use (ShutterFlash::makeWindow).
    std::function<std::unique_ptr<ShutterFlash>()> makeShutterFlash;
    // The thumbnail stack (showCaptureThumbnail).
    std::function<void(const QImage&, const std::optional<QUrl>&, qint64 maxStack)> showThumbnail;
    // The usage analytics (UmamiAnalytics::shared()).
    std::function<void()> trackCaptureScreen;
    std::function<void()> noteInteraction;
  };

  ScreenshotViewModel();
  explicit ScreenshotViewModel(Dependencies dependencies, QObject* parent = nullptr);
  ~ScreenshotViewModel() override;

  // An area capture already in progress is put away first; the new freeze waits until it is off the screen.
  void startAreaCapture() override;
  // Over an area capture in progress: puts it away first and takes the screen without it.
  void captureFullScreen() override;
  bool putAwayAreaCapture() override;
  // Readies the memory the capture about to be asked for will be taken into.
  void prepareCapture() override;

  ScreenSelectionOverlayController* overlayController() const { return overlayController_; }
  // The shutter flash once made (tests).
  ShutterFlash* shutterFlash() const { return flash_.get(); }
  double lastSoundTime() const { return lastSoundTime_; }

 private:
  void takeFullScreen();
  void deliverFullScreen(const ScreenCaptureService::Screen& screen, const QImage& captured);
  void failFullScreen(const CaptureFailure& failure);
  void areaCaptureCompleted(const QImage& image, const std::optional<CaptureItem>& saved);
  // The thumbnail of a delivered capture, when thumbnails are on, linked to its saved file.
  void showThumbnail(const QImage& image, const std::optional<CaptureItem>& saved);
  bool dropOverlayController();
  ShutterFlash& ensureFlash();
  void playShutterEffect(const std::optional<ScreenCaptureService::Screen>& screen);
  void showErrorAlert(const QString& title, const QString& message);

  CaptureSettings& settings() const;

  Dependencies deps_;
  ScreenCaptureService captureService_;
  QPointer<ScreenSelectionOverlayController> overlayController_;
  std::unique_ptr<ShutterFlash> flash_;
  double lastSoundTime_ = 0;
};

}  // namespace glimmora
