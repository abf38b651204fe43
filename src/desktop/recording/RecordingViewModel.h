/*
 * Declares the observable state of a recording together with the services and windows it depends
 * on. State changes go through setters that emit objectWillChange(), and interested parties then
 * read the getters. The services are borrowed through raw pointers, while the review window's
 * controller is owned. The handlers for completion and errors are private, as they are reached
 * through callbacks installed on the service by the constructor.
 */
#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "desktop/recording/AudioDuckingEngine.h"
#include "desktop/recording/ScreenRecordingService.h"
#include "shared/models/RawValueEnum.h"

namespace glimmora {

class CaptureSettings;
class CaptureItem;
class CrashLogger;
class StorageService;
// Held by unique_ptr below, so the view model's destructor has to be defined where this class is
// complete.
class RecordingReviewWindowController;
class RecordingSetupWindowController;
class RecordingAreaBorderController;
class MouseClickOverlayController;
class CameraPreviewController;
class CountdownOverlayController;

enum class RecordingMode { fullScreen, area };

// Ties each mode to its text, which the error log writes through rawValue(). A new mode needs a
// row here too.
template <>
struct RawValues<RecordingMode> {
  static constexpr std::array table{RawCase{RecordingMode::fullScreen, u"Full Screen"},
                                    RawCase{RecordingMode::area, u"Area"}};
};

// Holds one feature panel; releasing the controller releases the panel.
class FeaturePanelController {
 public:
  std::unique_ptr<QWidget> window;
};

// The recording state as the user interface sees it, the windows around a recording, and what happens
// when the recording service reports a finished recording or a failure. Lives on the main thread.
class RecordingViewModel : public QObject {
  Q_OBJECT

 public:
  // Replaceable collaborators. A null pointer or empty function selects the shared object or the
  // primary screen, and nothing passed by pointer is owned, so it must outlive the view model.
  struct Dependencies {
    ScreenRecordingService* recordingService = nullptr;  // null: the shared one
    CaptureSettings* settings = nullptr;
    StorageService* storage = nullptr;
    CrashLogger* logger = nullptr;
    // The main screen's size in points; none when there is no screen.
    std::function<std::optional<QSize>()> mainScreenSize;
  };

  explicit RecordingViewModel(QObject* parent = nullptr);
  explicit RecordingViewModel(Dependencies dependencies, QObject* parent = nullptr);
  ~RecordingViewModel() override;

  bool isRecording() const { return isRecording_; }
  void setIsRecording(bool value);
  bool isPaused() const { return isPaused_; }
  void setIsPaused(bool value);
  double elapsedSeconds() const { return elapsedSeconds_; }
  void setElapsedSeconds(double value);
  RecordingMode recordingMode() const { return recordingMode_; }
  void setRecordingMode(RecordingMode value);
  // Returns a reference to the member, so a held result changes with the next setSelectedArea()
  // and is gone with the view model. Copy it to keep a value.
  const std::optional<QRectF>& selectedArea() const { return selectedArea_; }
  void setSelectedArea(std::optional<QRectF> value);
  bool cameraPanelOpen() const { return cameraPanelOpen_; }
  void setCameraPanelOpen(bool value);
  bool audioPanelOpen() const { return audioPanelOpen_; }
  void setAudioPanelOpen(bool value);
  bool mousePanelOpen() const { return mousePanelOpen_; }
  void setMousePanelOpen(bool value);

  CaptureSettings& settings() const { return *settings_; }

  // What the windows look like after creation (tests).
  RecordingReviewWindowController* reviewWindowController() const { return reviewWindowController_.get(); }
  const FeaturePanelController& cameraPanelController() const { return cameraPanelController_; }
  const AudioToolbarController& audioToolbarController() const { return audioToolbarController_; }
  const FeaturePanelController& mousePanelController() const { return mousePanelController_; }
  // True while the timer, the setup window, the toolbar or one of the border, click, camera or
  // countdown overlays exists. The feature panels and the review window do not count.
  bool hasOverlayWindows() const;

 signals:
  // Emitted before the member changes. A listener that needs the new value has to read it after
  // the setter has returned, for example through a queued connection.
  void objectWillChange();

 private:
  void handleRecordingComplete(const QString& path, double duration);
  void handleRecordingError(const RecordingError& error);
  // The size stored with the record: the selected area in area mode, else the main screen, else a
  // fixed default.
  QSize recordedSize() const;

  bool isRecording_ = false;
  bool isPaused_ = false;
  double elapsedSeconds_ = 0;
  RecordingMode recordingMode_ = RecordingMode::fullScreen;
  // Read for the size only in area mode; it may stay set while the mode is fullScreen.
  std::optional<QRectF> selectedArea_;
  bool cameraPanelOpen_ = false;
  bool audioPanelOpen_ = false;
  bool mousePanelOpen_ = false;

  // Borrowed, and not null once the constructor has filled in the shared defaults. The same holds
  // for the three pointers below.
  ScreenRecordingService* recordingService_;
  CaptureSettings* settings_;
  StorageService* storage_;
  CrashLogger* logger_;
  std::function<std::optional<QSize>()> mainScreenSize_;

  // A guarded pointer, which becomes null by itself when the timer is destroyed, so
  // hasOverlayWindows() does not see a stale one.
  QPointer<QObject> timer_;
  // shared_ptr takes its deleter when it is given an object, so these controllers can stay
  // incomplete types in this header.
  std::shared_ptr<RecordingSetupWindowController> setupWindowController_;
  QPointer<QWidget> floatingToolbarWindow_;
  std::shared_ptr<RecordingAreaBorderController> areaBorderController_;
  std::shared_ptr<RecordingAreaBorderController> previewAreaBorder_;
  std::shared_ptr<MouseClickOverlayController> mouseClickOverlay_;
  std::shared_ptr<CameraPreviewController> cameraPreview_;
  std::shared_ptr<CountdownOverlayController> countdownOverlay_;
  std::unique_ptr<RecordingReviewWindowController> reviewWindowController_;
  FeaturePanelController cameraPanelController_;
  AudioToolbarController audioToolbarController_;
  FeaturePanelController mousePanelController_;
};

}  // namespace glimmora
