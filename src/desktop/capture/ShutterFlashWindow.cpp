/*
 * Whitens a screen rectangle and lets the white fade away. Each flash() discards the fade still
 * attached to the window, shows the window over the new frame and starts an opacity animation
 * whose natural end hides it; withdraw() hides it without waiting for that end.
 */
#include "desktop/capture/ShutterFlashWindow.h"

#include <QPainter>
#include <QPropertyAnimation>

namespace glimmora {

namespace {

constexpr double kFlashAlpha = 0.35;
constexpr int kFlashFadeMs = 150;

}  // namespace

std::unique_ptr<ShutterFlash> ShutterFlash::makeWindow() { return std::make_unique<ShutterFlashWindow>(); }

ShutterFlashWindow::ShutterFlashWindow()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::BypassWindowManagerHint | Qt::WindowTransparentForInput |
                           Qt::WindowDoesNotAcceptFocus) {
  setObjectName(QStringLiteral("capture.flash"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_QuitOnClose, false);
}

void ShutterFlashWindow::flash(const QRect& frame) {
  // Stopping a fade before its end does not emit finished, so the old fade can't hide the window
  // just as it is shown again.
  if (auto* running = findChild<QPropertyAnimation*>(QString(), Qt::FindDirectChildrenOnly)) {
    running->stop();
    delete running;
  }
  setGeometry(frame);
  setWindowOpacity(kFlashAlpha);
  show();
  raise();
  auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
  fade->setDuration(kFlashFadeMs);
  fade->setStartValue(kFlashAlpha);
  fade->setEndValue(0.0);
  fade->setEasingCurve(QEasingCurve::OutQuad);
  connect(fade, &QPropertyAnimation::finished, this, &QWidget::hide);
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void ShutterFlashWindow::withdraw() { hide(); }

// The fill itself is opaque; only the window's opacity lets the screen show through.
void ShutterFlashWindow::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Qt::white); }

}  // namespace glimmora
