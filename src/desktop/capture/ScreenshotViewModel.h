#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "desktop/app/AppDelegate.h"
#include "desktop/capture/ScreenCaptureService.h"
#include "desktop/editor/ScreenSelectionOverlayController.h"

namespace glimmora {

class CaptureSettings;
class StorageService;
namespace platform {
class EventSound;
class Pasteboard;
}  // namespace platform

// The white window of the shutter flash: above everything, over one screen, letting the pointer through.
class ShutterFlashWindow : public QWidget {
  Q_OBJECT
 public:
  ShutterFlashWindow();

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Where both screenshot roads start. An area capture runs through the selection overlay and its editor,
// whose Save & Copy delivers the result; then the thumbnail follows and the overlay closes. A full-screen
// capture is done here from start to end: the picture, the shutter sound and flash, the scaling to
// points, saving, the optional copy, the notification and the thumbnail. Main thread only.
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
    // The thumbnail stack (ThumbnailPreviewWindow::shared()).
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

  // The notification body of a full-screen capture.
  static QString fullScreenNotificationBody(bool saved, bool copySettingOn);

  ScreenSelectionOverlayController* overlayController() const { return overlayController_; }
  // The flash window once made (tests).
  ShutterFlashWindow* flashWindow() const { return flashWindow_; }
  double lastSoundTime() const { return lastSoundTime_; }

 private:
  void takeFullScreen();
  void deliverFullScreen(const ScreenCaptureService::Screen& screen, const QImage& captured);
  void failFullScreen(const CaptureFailure& failure);
  void areaCaptureCompleted(const QImage& image);
  bool dropOverlayController();
  ShutterFlashWindow* ensureFlashWindow();
  void playShutterEffect(const std::optional<ScreenCaptureService::Screen>& screen);
  void showErrorAlert(const QString& title, const QString& message);

  CaptureSettings& settings() const;
  StorageService& storage() const;

  Dependencies deps_;
  ScreenCaptureService captureService_;
  QPointer<ScreenSelectionOverlayController> overlayController_;
  QPointer<ShutterFlashWindow> flashWindow_;
  double lastSoundTime_ = 0;
};

}  // namespace glimmora
