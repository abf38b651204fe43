/*
 * Builds a floating top-level window around a review view and settles who frees it. While window_
 * points at the window, the title bar's close only hides it, and dismiss or orphan() frees it
 * later. Once a newer window or the controller's destruction has cut that tie, the window frees
 * itself on closing. Guarded pointers let the button callbacks outlive the controller.
 */
#include "desktop/recording/RecordingReviewWindowController.h"

#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include "desktop/recording/RecordingReviewView.h"
#include "platform/SystemLog.h"

namespace glimmora {

namespace {

// Frees a window whose controller is gone: now when it is already closed, else when the user closes it.
void orphan(QWidget* window) {
  if (!window) return;
  if (window->isVisible()) {
    window->setAttribute(Qt::WA_DeleteOnClose);
  } else {
    // A hidden window gets no further close from the user, so WA_DeleteOnClose would not fire for
    // it.
    window->deleteLater();
  }
}

}  // namespace

RecordingReviewWindowController::RecordingReviewWindowController(QObject* parent) : QObject(parent) {}

RecordingReviewWindowController::~RecordingReviewWindowController() { orphan(window_); }

RecordingReviewView* RecordingReviewWindowController::view() const {
  return window_ ? window_->findChild<RecordingReviewView*>() : nullptr;
}

void RecordingReviewWindowController::show(const QString& path, double duration,
                                           std::function<void()> onDelete) {
  auto* window = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                          Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint |
                                          Qt::WindowStaysOnTopHint);
  window->setObjectName(QStringLiteral("recording.review.window"));
  window->setWindowTitle(QStringLiteral("Recording Preview"));
  window->setAttribute(Qt::WA_DeleteOnClose, false);

  // Each action closes its own window; it tells this controller only while it still owns that window.
  QPointer<RecordingReviewWindowController> owner(this);
  QPointer<QWidget> self(window);
  // close() comes first, so the view is hidden while it is still whole. In an orphaned window
  // close() also schedules the deletion; the second deleteLater() is harmless, as Qt deletes the
  // object once.
  auto dismiss = [owner, self] {
    if (!self) return;
    self->close();
    if (owner && owner->window_ == self) owner->window_ = nullptr;
    self->deleteLater();
  };
  auto* view = new RecordingReviewView(path, duration, dismiss, [onDelete, dismiss] {
    if (onDelete) onDelete();
    dismiss();
  });
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view);
  window->resize(520, 400);

  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) {
    const QRect area = screen->availableGeometry();
    // Half of 520 x 400 is taken off the centre: an area of 1920 x 1080 at the origin has its
    // centre at (959, 539), so the window goes to (699, 339).
    window->move(area.center() - QPoint(260, 200));
  }

  // The earlier window is let go before window_ is overwritten, else nothing would free it.
  orphan(window_);
  window_ = window;
  window->show();
  window->raise();
  window->activateWindow();

  static const platform::SystemLog log("com.glimmora", "RecordingReview");
  log.info(("Review window shown for: " + QFileInfo(path).fileName()).toStdString());
}

}  // namespace glimmora
