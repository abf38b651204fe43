#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QVideoFrame>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "desktop/camera/CameraOverlayViews.h"
#include "shared/models/CameraBackgroundMode.h"
#include "shared/models/CameraOverlayPosition.h"
#include "shared/models/CameraOverlaySize.h"
#include "shared/models/CameraShape.h"

class QComboBox;
class QScreen;
class QWidget;

namespace glimmora {

class CaptureSettings;
namespace platform {
class CameraCapture;
class PersonSegmenter;
class ScreenSource;
class SerialQueue;
class UserDefaults;
}  // namespace platform

// The webcam overlay of a screen recording: the camera's frames, mirrored and with the chosen
// background treatment, in a small always-on-top window with a toolbar panel below it. Frames are
// processed on a serial queue that keeps only the newest frame waiting; everything else runs on the
// main thread.
class CameraPreviewController : public QObject {
  Q_OBJECT

 public:
  using SegmenterFactory = std::function<std::unique_ptr<platform::PersonSegmenter>()>;

  struct Options {
    std::weak_ptr<CaptureSettings> settings;
    // Makes the segmenter on the first segmented frame; empty: the system's.
    SegmenterFactory makeSegmenter;
    // Where the overlay's position is stored; null: the standard user defaults.
    platform::UserDefaults* defaults = nullptr;
    // The screens the overlay is kept on; null: the system's.
    std::shared_ptr<platform::ScreenSource> screens;
    // False: show() opens no camera (frames come from elsewhere).
    bool useCamera = true;
    // The ids of the cameras on offer; empty: the system's.
    std::function<QList<QByteArray>()> cameraDevices;
  };

  static constexpr double kToolbarHeight = 44;
  static constexpr double kToolbarGap = 4;

  CameraPreviewController();
  explicit CameraPreviewController(Options options);
  ~CameraPreviewController() override;
  CameraPreviewController(const CameraPreviewController&) = delete;
  CameraPreviewController& operator=(const CameraPreviewController&) = delete;

  // --- Windows (main thread) ---
  // Builds the overlay and toolbar windows at the stored position (kept on a visible screen) or in the
  // settings' corner of `screen` (the main one when null), then starts the camera.
  void show(QScreen* screen = nullptr);
  // Stops the camera and closes both windows.
  void close();

  QWidget* window() const { return window_; }
  QWidget* toolbarWindow() const { return toolbarWindow_; }
  CameraRenderView* cameraView() const { return cameraView_; }
  CameraContainerView* containerView() const { return containerView_; }
  platform::CameraCapture* captureSession() const { return captureSession_.get(); }

  // The overlay window's frame in y-up screen points (origin at the bottom-left of the main screen).
  QRectF windowFrame() const;
  void setWindowFrame(const QRectF& yUpFrame);
  QRectF toolbarFrame() const;

  // Keep the toolbar under the overlay; the move also stores the position.
  void windowDidMove();
  void windowDidResize();
  // Writes the overlay's y-up origin under "cameraLastX" and "cameraLastY" in one write.
  void autoSavePosition();

  // Where the overlay goes when shown: the stored y-up origin, moved as little as needed to keep the
  // overlay and its toolbar on the screen it overlaps most; without one on any screen, the corner of
  // `home`. Screens are in Qt's global points; the result is y-up against the main screen.
  static QRectF placement(std::optional<QPointF> storedOrigin, double side, const QList<QRect>& screens,
                          const QRect& main, const QRect& home, CameraOverlayPosition corner);

  // --- Appearance (main thread) ---
  CameraBackgroundMode backgroundMode() const { return backgroundMode_.load(); }
  // Also shown by the toolbar's pickers.
  void setBackgroundMode(CameraBackgroundMode mode);
  CameraShape shape() const { return shape_; }
  double borderWidth() const { return borderWidth_; }
  QColor borderColor() const { return borderColor_; }
  double opacity() const { return opacity_; }
  // Shape and border are fixed in a render view, so a change rebuilds it.
  void setAppearance(CameraShape shape, double borderWidth, QColor borderColor);
  void setOpacity(double opacity);

  // Told after the toolbar changed a setting.
  std::function<void()> onSettingsChanged;

  // --- Frame pipeline (any thread) ---
  // A camera frame: queued for the pipeline, replacing a frame that still waits.
  void captureOutput(const QVideoFrame& frame);
  void captureOutput(const QImage& frame);
  // Applies the background treatment to a mirrored frame and shows the result (pipeline queue).
  void processWithSegmentation(const QImage& mirroredFrame, CameraBackgroundMode mode);
  // Hands the image to the render view on the main thread; a null image is dropped.
  void updateView(const QImage& image);
  // Waits until every frame queued so far went through the pipeline (not the main-thread step).
  void drainPipeline();

  // What was shown last: the render view's frame. Null before any.
  QImage currentFrame() const;

 signals:
  // A processed frame reached the render view (main thread).
  void frameShown();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct PendingFrame {
    QImage image;
    QVideoFrame video;
  };

  void enqueue(PendingFrame frame);
  void processPending();
  void process(const QImage& frame);
  platform::PersonSegmenter* segmentationRequest();
  void showFrame(const QImage& image);

  void readSettings();
  void buildViews();
  void buildToolbar();
  void applyWindowShape();
  void startCamera();
  // No camera could be opened: the overlay says so instead of showing an empty shape.
  void showNoCamera();
  void placeToolbar();
  void syncToolbar();
  platform::UserDefaults& defaults() const;
  QRect mainScreenFrame() const;

  Options options_;
  std::unique_ptr<platform::SerialQueue> queue_;

  // Pipeline state: the waiting frame under its lock; the segmenter only on the queue.
  std::mutex pendingMutex_;
  std::optional<PendingFrame> pending_;
  bool drainScheduled_ = false;
  std::unique_ptr<platform::PersonSegmenter> segmenter_;
  bool segmenterMade_ = false;
  // Images reused from frame to frame (queue only). The shown ones rotate, since the render view
  // holds the last one it got.
  std::array<QImage, 3> shownBuffers_;
  QImage maskBuffer_;
  QImage blurBuffer_;
  QImage* freeShownBuffer();
  std::atomic<CameraBackgroundMode> backgroundMode_{CameraBackgroundMode::camera};

  // Main thread.
  QPointer<QWidget> window_;
  QPointer<QWidget> toolbarWindow_;
  QPointer<CameraRenderView> cameraView_;
  QPointer<CameraContainerView> containerView_;
  QPointer<QComboBox> shapePicker_;
  QPointer<QComboBox> backgroundPicker_;
  std::unique_ptr<platform::CameraCapture> captureSession_;
  CameraShape shape_ = CameraShape::circle;
  double borderWidth_ = 3.0;
  QColor borderColor_{255, 255, 255};
  double opacity_ = 1.0;
  QString cameraID_;
  // "No camera" was logged and not followed by a camera since: it is logged once, not at every show.
  bool noCameraLogged_ = false;
  bool composited_ = false;
  QImage lastFrame_;
};

}  // namespace glimmora
