/*
 * Turns the recording service's reports into main-thread work. A finished recording is registered
 * with the storage service and opened in a review window, while a failure is logged and shown in
 * an alert. The constructor installs both handlers, which reach the view model through a guarded
 * pointer. The setters announce each change through one signal, and the recording mode and
 * selected area they store decide the size written to the record.
 */
#include "desktop/recording/RecordingViewModel.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QUrl>
#include <cmath>

#include "desktop/recording/RecordingReviewWindowController.h"
#include "platform/AlertPresenter.h"
#include "platform/MainThread.h"
#include "shared/models/CaptureItem.h"
#include "shared/models/CaptureSettings.h"
#include "shared/services/CrashLogger.h"
#include "shared/services/StorageService.h"

namespace glimmora {

namespace {

// The default for mainScreenSize_; a caller can supply another function through Dependencies.
std::optional<QSize> primaryScreenSize() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  return screen->geometry().size();
}

// Whole points, truncated toward zero; anything that is not a usable size counts as none.
int wholePoints(double value) {
  // The range is checked before the cast because converting a double that does not fit an int is
  // undefined. 1279.9 becomes 1279, while NaN, -1 and 2e9 become 0.
  if (!std::isfinite(value) || value < 0 || value > 1e9) return 0;
  return static_cast<int>(value);
}

}  // namespace

RecordingViewModel::RecordingViewModel(QObject* parent) : RecordingViewModel(Dependencies{}, parent) {}

// Fields left null or empty fall back to the shared objects and primaryScreenSize, so the pointers
// are set from here on. Installing the handlers replaces those set on the same service before.
RecordingViewModel::RecordingViewModel(Dependencies d, QObject* parent)
    : QObject(parent),
      recordingService_(d.recordingService ? d.recordingService : &ScreenRecordingService::shared()),
      settings_(d.settings ? d.settings : &CaptureSettings::shared()),
      storage_(d.storage ? d.storage : &StorageService::shared()),
      logger_(d.logger ? d.logger : &CrashLogger::shared()),
      mainScreenSize_(d.mainScreenSize ? std::move(d.mainScreenSize) : primaryScreenSize) {
  // The service reports on its capture threads; the handlers run on the main thread while this exists.
  QPointer<RecordingViewModel> weak(this);
  recordingService_->setOnRecordingComplete([weak](const QString& path, double duration) {
    platform::runOnMain(
        [weak, path, duration] {
          // Tested again on the main thread, since the view model may be destroyed between posting
          // and running.
          if (weak) weak->handleRecordingComplete(path, duration);
        },
        weak.data());
  });
  recordingService_->setOnError([weak](const RecordingError& error) {
    platform::runOnMain(
        [weak, error] {
          if (weak) weak->handleRecordingError(error);
        },
        weak.data());
  });
}

// Defined here because the unique_ptr member needs the complete RecordingReviewWindowController to
// delete it, and the header only declares that class. An open review window survives this and
// frees itself when closed.
RecordingViewModel::~RecordingViewModel() = default;

// The signal goes out before the assignment, so a directly connected slot still reads the old
// value. It is also emitted when the new value equals the old one.
#define GLIMMORA_PUBLISHED_SETTER(Name, member, Type) \
  void RecordingViewModel::set##Name(Type value) {    \
    emit objectWillChange();                          \
    member = std::move(value);                        \
  }
GLIMMORA_PUBLISHED_SETTER(IsRecording, isRecording_, bool)
GLIMMORA_PUBLISHED_SETTER(IsPaused, isPaused_, bool)
GLIMMORA_PUBLISHED_SETTER(ElapsedSeconds, elapsedSeconds_, double)
GLIMMORA_PUBLISHED_SETTER(RecordingMode, recordingMode_, RecordingMode)
GLIMMORA_PUBLISHED_SETTER(SelectedArea, selectedArea_, std::optional<QRectF>)
GLIMMORA_PUBLISHED_SETTER(CameraPanelOpen, cameraPanelOpen_, bool)
GLIMMORA_PUBLISHED_SETTER(AudioPanelOpen, audioPanelOpen_, bool)
GLIMMORA_PUBLISHED_SETTER(MousePanelOpen, mousePanelOpen_, bool)
#undef GLIMMORA_PUBLISHED_SETTER

bool RecordingViewModel::hasOverlayWindows() const {
  // The review window is not counted here, but a live timer is.
  return timer_ || setupWindowController_ || floatingToolbarWindow_ || areaBorderController_ ||
         previewAreaBorder_ || mouseClickOverlay_ || cameraPreview_ || countdownOverlay_;
}

// An area recording holds the area, not the whole screen.
QSize RecordingViewModel::recordedSize() const {
  // isValid() is false for a zero or negative width or height, so such an area falls through to
  // the screen size. A valid area of 640.8 x 360.2 gives 640 x 360.
  if (recordingMode_ == RecordingMode::area && selectedArea_ && selectedArea_->isValid()) {
    return {wholePoints(selectedArea_->width()), wholePoints(selectedArea_->height())};
  }
  if (const auto size = mainScreenSize_()) return *size;
  // Used when there is no screen, so that the record still gets a size.
  return {1920, 1080};
}

void RecordingViewModel::handleRecordingComplete(const QString& path, double duration) {
  const QSize size = recordedSize();
  const CaptureItem record = storage_->registerVideoCaptureInBackground(
      QUrl::fromLocalFile(path), CaptureItemType::screenRecording, size.width(), size.height(), duration);
  auto controller = std::make_unique<RecordingReviewWindowController>();
  // The delete callback captures the storage pointer and not this, because the review window can
  // outlive the view model. The storage service must therefore outlive the window.
  StorageService* storage = storage_;
  // Deleting a recording also drops its record, so that no record names a deleted file.
  controller->show(path, duration, [storage, record, path] {
    storage->removeFromHistoryInBackground(record, {});
    QFile::remove(path);
  });
  // Replacing the controller destroys the previous one, which leaves its window open if the user
  // has not closed it yet.
  reviewWindowController_ = std::move(controller);
}

void RecordingViewModel::handleRecordingError(const RecordingError& error) {
  const QString message = QStringLiteral("Recording error: ") + error.description + QStringLiteral(" | ") +
                          QStringLiteral("Type: ") + error.typeName + QStringLiteral(" | ") +
                          QStringLiteral("IsRecording: ") +
                          (isRecording_ ? QStringLiteral("true") : QStringLiteral("false")) +
                          QStringLiteral(" | ") + QStringLiteral("Mode: ") + rawValue(recordingMode_);
  // The log line carries the type, state and mode for diagnosis; the user sees only the
  // description.
  logger_->log(CrashLogger::Level::error, "Recording", message);
  platform::AlertPresenter::run({QStringLiteral("Recording Error"),
                                 error.description,
                                 {QStringLiteral("OK")},
                                 platform::AlertRequest::Style::warning});
}

}  // namespace glimmora
