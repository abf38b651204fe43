/*
 * Takes a still image of one display on a pool thread and brings the outcome back to the main
 * thread. The screen and its display are settled on the calling thread; the worker lists the
 * displays and shoots the matching one. The toolkit's image of the screen is tried only when that
 * failed for a reason other than refused access. Tasks copy the shared pointer to their source, so
 * they can outlive the service that started them. The process-wide default sources sit behind a
 * mutex and are read when a service is default-constructed.
 */
#include "desktop/capture/ScreenCaptureService.h"

#include <QPointer>
#include <QThreadPool>
#include <cmath>
#include <mutex>
#include <utility>

#include "platform/Geometry.h"
#include "platform/MainThread.h"
#include "platform/SystemLog.h"
#include "platform/X11DisplayCapture.h"
#include "shared/services/CrashLogger.h"

namespace glimmora {

namespace {

const platform::SystemLog& logger() {
  static const platform::SystemLog log(CrashLogger::subsystem, "ScreenCapture");
  return log;
}

// Guards the two default pointers below; the constructor and setDefaultSources() hold it for as
// long as they touch them. All three are function-local statics, so they exist on first use even
// during static initialisation.
std::mutex& defaultsMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<platform::ScreenSource>& defaultScreens() {
  static std::shared_ptr<platform::ScreenSource> s;
  return s;
}
std::shared_ptr<platform::DisplayCaptureSource>& defaultCapture() {
  static std::shared_ptr<platform::DisplayCaptureSource> c;
  return c;
}

std::string frameText(const QRect& frame) {
  return platform::CGRect(frame.x(), frame.y(), frame.width(), frame.height())
      .debugDescription()
      .toStdString();
}

// What the worker found: an image, a failure, or the need for the toolkit's fallback image.
struct WorkerResult {
  // capture() fills in one of image, failure or tryFallback; captureError has a meaning only
  // together with tryFallback.
  QImage image;
  std::optional<CaptureFailure> failure;
  bool tryFallback = false;
  platform::PlatformError captureError;  // the error that sent us to the fallback
};

// The display that stands for the screen and the size it is taken at. When it is not listed, the first
// display is taken, at that display's own size: the screen's size would crop or pad another monitor's
// picture. The list is not empty.
std::pair<platform::DisplayDescription, QSize> displayFor(const QList<platform::DisplayDescription>& list,
                                                          const ScreenCaptureService::Screen& screen,
                                                          platform::DisplayID displayID) {
  // A listed screen of 1440x900 at scale 2 is taken at 2880x1800. If its identifier is missing and
  // the first display's pixelRect is 1920x1080, that display is taken at 1920x1080 instead.
  for (const auto& d : list) {
    if (d.displayID == displayID) return {d, ScreenCaptureService::pixelSize(screen)};
  }
  return {list.first(), list.first().pixelRect.size()};
}

// Runs on the worker. An error from listing the displays and one from taking the shot meet in the
// same handling below. An empty list carries no platform error: it ends as noDisplay, without a
// fallback.
WorkerResult capture(platform::DisplayCaptureSource& source, const ScreenCaptureService::Screen& screen,
                     platform::DisplayID displayID) {
  WorkerResult result;
  platform::PlatformError error;
  auto displays = source.shareableDisplays();
  if (auto* list = std::get_if<QList<platform::DisplayDescription>>(&displays)) {
    if (list->isEmpty()) {
      result.failure = CaptureFailure{CaptureError::noDisplay, {}};
      return result;
    }
    const auto [display, size] = displayFor(*list, screen, displayID);
    auto shot = source.captureDisplay(display, size);
    if (auto* image = std::get_if<QImage>(&shot)) {
      logger().info(QStringLiteral("captureFullScreen: screen capture success %1x%2")
                        .arg(image->width())
                        .arg(image->height())
                        .toStdString());
      result.image = std::move(*image);
      return result;
    }
    error = std::get<platform::PlatformError>(shot);
  } else {
    error = std::get<platform::PlatformError>(displays);
  }

  CrashLogger::shared().log(CrashLogger::Level::error, "ScreenCapture",
                            QStringLiteral("captureFullScreen: screen capture failed: ") + error.description);
  // These two codes settle the matter by themselves; for other errors the preflight is asked
  // whether access is there. Only an error that passes both tests goes on to the fallback.
  const bool refused =
      error.domain == QLatin1String(platform::kCaptureErrorDomain) &&
      (error.code == platform::kCaptureUserDeclined || error.code == platform::kCaptureWaylandSession);
  if (refused || !source.preflightScreenCaptureAccess()) {
    // The error goes along: a Wayland session needs other guidance than a refusing X server.
    result.failure = CaptureFailure{CaptureError::permissionDenied, error};
    return result;
  }
  // The fallback image is not taken here, because displayImage() is called on the main thread. The
  // error travels along so that it can still be reported if the fallback fails too.
  result.tryFallback = true;
  result.captureError = error;
  return result;
}

}  // namespace

QString errorDescription(CaptureError error) {
  switch (error) {
    case CaptureError::noDisplay: return QStringLiteral("No display found");
    case CaptureError::permissionDenied:
      return QStringLiteral(
          "Screen recording permission not granted. Go to Settings → Privacy & Security → Screen Recording "
          "and enable Glimmora.");
    case CaptureError::recordingFailed: return QStringLiteral("Recording failed");
  }
  // Reached only by a value outside the enumerators. Without a default case the compiler can warn
  // when a new enumerator has no text.
  return {};
}

bool CaptureFailure::waylandSession() const {
  return platformError.domain == QLatin1String(platform::kCaptureErrorDomain) &&
         platformError.code == platform::kCaptureWaylandSession;
}

QString CaptureFailure::localizedDescription() const {
  // Must come before the captureError test: a Wayland failure from capture() also carries
  // permissionDenied, and that text would send the user to a permission that does not help there.
  if (waylandSession()) return platformError.description;
  if (captureError) return errorDescription(*captureError);
  return platformError.description;
}

ScreenCaptureService::ScreenCaptureService() {
  std::lock_guard lock(defaultsMutex());
  // Each source falls back on its own, so one can be replaced without the other. The instance
  // keeps its own pointers, and a later setDefaultSources() does not reach it.
  screens_ = defaultScreens() ? defaultScreens() : platform::ScreenSource::system();
  capture_ = defaultCapture() ? defaultCapture() : platform::X11DisplayCapture::system();
}

ScreenCaptureService::ScreenCaptureService(std::shared_ptr<platform::ScreenSource> screens,
                                           std::shared_ptr<platform::DisplayCaptureSource> capture)
    : screens_(std::move(screens)), capture_(std::move(capture)) {}

void ScreenCaptureService::setDefaultSources(std::shared_ptr<platform::ScreenSource> screens,
                                             std::shared_ptr<platform::DisplayCaptureSource> capture) {
  std::lock_guard lock(defaultsMutex());
  defaultScreens() = std::move(screens);
  defaultCapture() = std::move(capture);
}

std::optional<ScreenCaptureService::Screen> ScreenCaptureService::activeScreen() const {
  return platform::screenContaining(screens_->screens(), screens_->pointerLocation(), screens_->mainScreen());
}

platform::DisplayID ScreenCaptureService::displayID(const Screen& screen) const {
  if (screen.displayNumber) return *screen.displayNumber;
  return screens_->mainDisplayID();
}

QSize ScreenCaptureService::pixelSize(const Screen& screen) {
  // A frame 1366 wide at scale 1.25 comes to 1707.5 and is taken as 1707.
  return {int(std::trunc(screen.frame.width() * screen.scaleFactor)),
          int(std::trunc(screen.frame.height() * screen.scaleFactor))};
}

void ScreenCaptureService::captureFullScreen(const std::optional<Screen>& requested, QObject* context,
                                             std::function<void(CaptureOutcome)> completion) const {
  // The guard is null both when no context was given and when the context has been destroyed. This
  // flag tells the two apart: without a context the completion still runs, with a destroyed one it
  // is dropped.
  const bool hasContext = context != nullptr;
  QPointer<QObject> guard(context);
  auto finish = [hasContext, guard, completion](CaptureOutcome outcome) {
    if (hasContext && !guard) return;
    completion(std::move(outcome));
  };

  std::optional<Screen> screen = requested ? requested : activeScreen();
  if (!screen) {
    platform::runOnMain([finish] { finish({{}, CaptureFailure{CaptureError::noDisplay, {}}}); });
    return;
  }
  const platform::DisplayID id = displayID(*screen);
  logger().info(QStringLiteral("captureFullScreen: displayID=%1, screen=%2")
                    .arg(id)
                    .arg(QString::fromStdString(frameText(screen->frame)))
                    .toStdString());

  // The task gets copies of the source, the screen and the identifier instead of `this`, so the
  // service may be destroyed while the capture is running.
  auto source = capture_;
  const Screen target = *screen;
  QThreadPool::globalInstance()->start([source, target, id, finish] {
    WorkerResult result = capture(*source, target, id);
    // Must be read before the result is moved into the lambda below; afterwards the image here is
    // null and prepareNext() would not run.
    const bool captured = !result.image.isNull();
    platform::runOnMain([source, target, finish, result = std::move(result)]() mutable {
      if (!result.tryFallback) {
        finish({std::move(result.image), std::move(result.failure)});
        return;
      }
      QImage image = source->displayImage(target);
      if (image.isNull()) {
        // Reports the error of the first attempt, since a null fallback image brings none of its
        // own. With captureError left empty, localizedDescription() gives the platform's text.
        finish({{}, CaptureFailure{std::nullopt, result.captureError}});
        return;
      }
      logger().info(QStringLiteral("captureFullScreen: fallback image success %1x%2")
                        .arg(image.width())
                        .arg(image.height())
                        .toStdString());
      finish({std::move(image), std::nullopt});
    });
    // Captures come in runs: the next one should find what it needs ready.
    if (captured) source->prepareNext();
  });
}

void ScreenCaptureService::prepare() const {
  auto source = capture_;
  QThreadPool::globalInstance()->start([source] { source->prepare(); });
}

// Chooses screen, display and size by the same steps as a capture without a named screen, so the
// memory fits as long as the pointer stays on that screen. With no screen, a failed listing or an
// empty one it quietly does nothing; the capture lists the displays again and reports the failure
// itself.
void ScreenCaptureService::prepareCapture() const {
  const std::optional<Screen> screen = activeScreen();
  if (!screen) return;
  auto source = capture_;
  const platform::DisplayID id = displayID(*screen);
  QThreadPool::globalInstance()->start([source, screen = *screen, id] {
    const auto displays = source->shareableDisplays();
    const auto* list = std::get_if<QList<platform::DisplayDescription>>(&displays);
    if (!list || list->isEmpty()) return;
    const auto [display, size] = displayFor(*list, screen, id);
    source->prepareCapture(display, size);
  });
}

}  // namespace glimmora
