/*
 * Freezes the active screen into an image and lays an editor over it in a window that takes the
 * keyboard and pointer. show() requests the capture; its callback builds the overlay through
 * presentOverlay() or, on failure, tells the owner through onCancelled. The editor's outcome
 * travels back through closures set on the view. The owner ends the capture with dismiss(), whose
 * dismissed_ flag also makes a late image be dropped. Within the window, present() starts
 * tryGrab(), the timer repeats it, and every way out passes through releaseGrabs().
 */
#include "desktop/editor/ScreenSelectionOverlayController.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QWindow>

#include "desktop/editor/OverlayView.h"
#include "platform/ApplicationWindows.h"
#include "shared/services/CrashLogger.h"
#include "shared/utils/PermissionManager.h"

namespace glimmora {

namespace {

std::string frameText(const QRect& frame) {
  return platform::CGRect(frame.x(), frame.y(), frame.width(), frame.height())
      .debugDescription()
      .toStdString();
}

}  // namespace

// ---- OverlayWindow ----

OverlayWindow::OverlayWindow(const platform::ScreenDescription& screen)
    : QWidget(nullptr,
              Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint) {
  setObjectName(QStringLiteral("capture.overlay"));
  setAttribute(Qt::WA_QuitOnClose, false);  // closing the overlay never ends the program
  setMouseTracking(true);
  // Forces the native window into being: without it windowHandle() would still be null on the next
  // line.
  winId();
  if (screen.screen) windowHandle()->setScreen(screen.screen);
  setGeometry(screen.frame);
  grabRetry_.setInterval(50);
  connect(&grabRetry_, &QTimer::timeout, this, &OverlayWindow::tryGrab);
}

// Runs while the QWidget base still exists, so there is still a window handle to release the grabs
// through.
OverlayWindow::~OverlayWindow() { releaseGrabs(); }

// The window becomes the view's parent and so its owner. Qt hides a widget that moves to a new
// parent, hence the explicit show().
void OverlayWindow::setContentView(QWidget* view) {
  content_ = view;
  if (!view) return;
  view->setParent(this);
  view->setGeometry(rect());
  view->show();
}

// The window is shown first because tryGrab() gives up on an invisible one. Resetting the counter
// gives each call its full number of attempts.
void OverlayWindow::present() {
  show();
  raise();
  activateWindow();
  if (content_) content_->setFocus(Qt::ActiveWindowFocusReason);
  grabAttempts_ = 0;
  tryGrab();
}

// Called once by present() and then by the timer. The two grabs are taken separately, so one
// already held is not asked for again while the other is still refused.
void OverlayWindow::tryGrab() {
  QWindow* handle = windowHandle();
  if (!handle || !isVisible()) {
    grabRetry_.stop();
    return;
  }
  if (!keyboardGrabbed_) keyboardGrabbed_ = handle->setKeyboardGrabEnabled(true);
  if (!pointerGrabbed_) pointerGrabbed_ = handle->setMouseGrabEnabled(true);
  // Starts with the first grab of either kind, not when both are held, and lasts until
  // releaseGrabs().
  if ((keyboardGrabbed_ || pointerGrabbed_) && !preferencesFromMemory_) preferencesFromMemory_.emplace();
  // Success stops the timer without counting. Otherwise the first attempt is immediate and 39 more
  // follow at 50 ms, about 1.95 seconds in all. After the last one a single grab that was obtained
  // stays held until releaseGrabs().
  if (holdsGrabs() || ++grabAttempts_ >= 40) {
    grabRetry_.stop();
    if (!holdsGrabs()) overlayLogger().error("present: keyboard or pointer is held by another client");
    return;
  }
  if (!grabRetry_.isActive()) grabRetry_.start();
}

// May be called repeatedly, as dismiss(), the hide event and the destructor do in turn: only grabs
// marked as held are given back, and the flags are cleared even when there is no window handle.
void OverlayWindow::releaseGrabs() {
  grabRetry_.stop();
  if (QWindow* handle = windowHandle()) {
    if (keyboardGrabbed_) handle->setKeyboardGrabEnabled(false);
    if (pointerGrabbed_) handle->setMouseGrabEnabled(false);
  }
  keyboardGrabbed_ = false;
  pointerGrabbed_ = false;
  preferencesFromMemory_.reset();
}

void OverlayWindow::copy() {
  // The cast gives null when the content is gone or is another kind of widget, and the command
  // then does nothing.
  if (auto* view = qobject_cast<OverlayView*>(content_.data())) view->saveAndCopyToClipboard(true);
}

void OverlayWindow::keyPressEvent(QKeyEvent* event) {
  // Unhandled keys are dropped quietly; the editor handles Esc itself.
  event->accept();
}

void OverlayWindow::hideEvent(QHideEvent* event) {
  releaseGrabs();
  QWidget::hideEvent(event);
}

void OverlayWindow::closeEvent(QCloseEvent* event) {
  releaseGrabs();
  QWidget::closeEvent(event);
}

void OverlayWindow::resizeEvent(QResizeEvent* event) {
  if (content_) content_->setGeometry(rect());
  QWidget::resizeEvent(event);
}

// ---- ScreenSelectionOverlayController ----

ScreenSelectionOverlayController::ScreenSelectionOverlayController(QObject* parent) : QObject(parent) {}

ScreenSelectionOverlayController::~ScreenSelectionOverlayController() {
  // The window never outlives its capture, and neither does its grab.
  if (window) {
    if (auto* view = overlayView()) view->removeKeyMonitor();
    window->releaseGrabs();
    window->hide();
    // Deferred because the owner may drop this controller from inside a callback that the view
    // itself is still running. After dismiss() the pointer is null and this whole block is
    // skipped.
    window->deleteLater();
  }
}

OverlayView* ScreenSelectionOverlayController::overlayView() const {
  return window ? qobject_cast<OverlayView*>(window->contentView()) : nullptr;
}

void ScreenSelectionOverlayController::show() {
  ScreenCaptureService service;
  const auto screen = service.activeScreen();
  if (!screen) return;
  overlayLogger().info("show: active screen=" + frameText(screen->frame));
  // Copied so that the callback, which can run after show() has returned, has its own description
  // of the screen.
  const platform::ScreenDescription target = *screen;
  service.captureFullScreen(target, this, [this, target](CaptureOutcome outcome) {
    if (dismissed_) {
      // The owner moved on (another capture began): an overlay opened now would have no one to close it.
      overlayLogger().info("show: stale capture discarded");
      return;
    }
    if (outcome.succeeded()) {
      overlayLogger().info(QStringLiteral("show: frozenImage=%1x%2")
                               .arg(outcome.image.width())
                               .arg(outcome.image.height())
                               .toStdString());
      presentOverlay(target, outcome.image);
      return;
    }
    const QString description = outcome.failure->localizedDescription();
    overlayLogger().error("show: capture failed: " + description.toStdString());
    CrashLogger::shared().log(CrashLogger::Level::error, "CaptureOverlay",
                              QStringLiteral("Area capture failed: ") + description);
    // Opening the settings may let other code run that destroys this controller, so its members
    // are read afterwards only if it still exists.
    QPointer<ScreenSelectionOverlayController> self(this);
    if (outcome.failure->is(CaptureError::permissionDenied))
      PermissionManager::shared().openScreenRecordingSettings(
          outcome.failure->waylandSession() ? PermissionManager::Guidance::x11Session
                                            : PermissionManager::Guidance::screenRecording);
    if (self && onCancelled) {
      // The owner may destroy the controller inside this call, and the stored function with it;
      // the local copy stays valid until it returns.
      const auto cancelled = onCancelled;
      cancelled();
    }
  });
}

void ScreenSelectionOverlayController::presentOverlay(const platform::ScreenDescription& screen,
                                                      const QImage& frozenImage) {
  overlayLogger().info(QStringLiteral("presentOverlay: %1x%2")
                           .arg(frozenImage.width())
                           .arg(frozenImage.height())
                           .toStdString());
  auto* overlay = new OverlayWindow(screen);
  // The view's coordinates start at 0,0 inside the window, while the window itself sits at the
  // frame's position on the desktop.
  auto* view = new OverlayView(platform::CGRect(0, 0, screen.frame.width(), screen.frame.height()),
                               frozenImage, overlay);
  // The view can outlive the controller, since its window is deleted later; the closures then find
  // a null pointer and do nothing.
  QPointer<ScreenSelectionOverlayController> self(this);
  view->onDone = [self](const QImage& image, const std::optional<CaptureItem>& saved) {
    if (self && self->onCaptureComplete) {
      const auto complete = self->onCaptureComplete;
      complete(image, saved);
    }
  };
  view->onCancel = [self] {
    if (self && self->onCancelled) {
      const auto cancelled = self->onCancelled;
      cancelled();
    }
  };
  overlay->setContentView(view);
  overlay->present();
  if (window && window != overlay) window->deleteLater();
  window = overlay;
}

void ScreenSelectionOverlayController::dismiss() {
  // Never set back, so a controller that has been dismissed presents no further capture.
  dismissed_ = true;
  if (window) {
    if (auto* view = overlayView()) view->removeKeyMonitor();
    window->releaseGrabs();
    window->hide();
    // A capture taken next (a new area, the full screen) comes from another connection: it must not
    // find the overlay still on the screen.
    platform::waitForWindowSystem();
    // Later: dismiss() is often called from inside the window's own key or mouse handling.
    window->deleteLater();
  }
  window = nullptr;
}

}  // namespace glimmora
