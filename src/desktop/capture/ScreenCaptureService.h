#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Screens.h"

namespace glimmora {

// The error of the screenshot side.
enum class CaptureError { noDisplay, permissionDenied, recordingFailed };

// The text the user and the event log see.
QString errorDescription(CaptureError error);

// A failed capture: one of ours, or, when every fallback failed, the platform's own error.
struct CaptureFailure {
  std::optional<CaptureError> captureError;
  platform::PlatformError platformError;

  bool is(CaptureError e) const { return captureError == e; }
  // Refused because the session is Wayland's: access cannot be given, only another session helps.
  bool waylandSession() const;
  QString localizedDescription() const;
};

// The end of one capture: the image, or the failure.
struct CaptureOutcome {
  QImage image;
  std::optional<CaptureFailure> failure;

  bool succeeded() const { return !failure.has_value(); }
};

// Still images of one display: the one under the pointer, or the one whose screen the caller names.
// Holds no state between calls; any number of instances behave alike.
class ScreenCaptureService {
 public:
  using Screen = platform::ScreenDescription;

  // The system's screens and the X server's root window; tests give their own.
  ScreenCaptureService();
  ScreenCaptureService(std::shared_ptr<platform::ScreenSource> screens,
                       std::shared_ptr<platform::DisplayCaptureSource> capture);

  // The screen under the pointer, else the main screen; absent only when there is no screen.
  std::optional<Screen> activeScreen() const;
  // The screen's display number, else the main display's identifier.
  platform::DisplayID displayID(const Screen& screen) const;

  // Does ahead, on a worker, what the first capture would otherwise do on its way (connecting to the
  // display server). Returns at once.
  void prepare() const;
  // A capture of the screen under the pointer is about to be asked for: readies, on a worker, the memory
  // it will be taken into. Returns at once.
  void prepareCapture() const;

  // Takes the still image of the screen's display at its pixel size, without the cursor. Returns at
  // once; the work runs on a worker thread and `completion` runs on the main thread, unless `context`
  // is gone by then. Call on the main thread.
  void captureFullScreen(const std::optional<Screen>& screen, QObject* context,
                         std::function<void(CaptureOutcome)> completion) const;

  // The pixel size that a screen is captured at: its frame times its scale factor, fractions dropped.
  static QSize pixelSize(const Screen& screen);

  // Process-wide replacement of what new default-constructed services use (tests, benchmarks); null
  // restores the system's.
  static void setDefaultSources(std::shared_ptr<platform::ScreenSource> screens,
                                std::shared_ptr<platform::DisplayCaptureSource> capture);

 private:
  std::shared_ptr<platform::ScreenSource> screens_;
  std::shared_ptr<platform::DisplayCaptureSource> capture_;
};

}  // namespace glimmora
