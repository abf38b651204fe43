/*
 * Counts down in a window laid over one screen, then runs a callback. The controller owns the
 * window and the timer; each tick lowers the count and hands it to the view, which repaints the
 * dimming, the disc and the number. The view belongs to the window as its child, so the
 * controller's plain pointer to it is cleared whenever the window goes.
 */
#include "desktop/recording/CountdownOverlay.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "desktop/recording/RecordingOverlayPainting.h"
#include "desktop/support/SystemFont.h"
#include "platform/Compositor.h"
#include "platform/OverlayWindow.h"

namespace glimmora {

using namespace recording_paint;

namespace {
// Shared by numberRect() and paintEvent(), so the measured box fits the drawn number.
QFont numberFont() { return monospacedSystemFont(72, QFont::Bold); }
}  // namespace

CountdownView::CountdownView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void CountdownView::setCount(int count) {
  count_ = count;
  update();
}

void CountdownView::setBackdrop(QImage backdrop) {
  backdrop_ = std::move(backdrop);
  update();
}

// Centred on the view, so it reads the same y-up or y-down: an 800 by 600 view gives a square from
// (330, 230) to (470, 370).
QRectF CountdownView::discRect() const {
  const QPointF c(width() / 2.0, height() / 2.0);
  return {c.x() - 70, c.y() - 70, 140, 140};
}

QRectF CountdownView::numberRect() const {
  const QFontMetricsF metrics(numberFont());
  const QString text = QString::number(count_);
  const QSizeF size(metrics.horizontalAdvance(text), metrics.height());
  const QPointF c(width() / 2.0, height() / 2.0);
  return {c.x() - size.width() / 2, c.y() - size.height() / 2, size.width(), size.height()};
}

void CountdownView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Source mode replaces the old pixels, alpha included; blending a transparent fill would leave
  // the previous number visible.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  if (!backdrop_.isNull())
    painter.drawImage(rect(), backdrop_);
  else
    painter.fillRect(rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // Flipped after the backdrop is drawn, which would otherwise appear upside down.
  flipToYUp(painter, height());
  painter.fillRect(QRectF(0, 0, width(), height()), withAlpha(Qt::black, 0.4));
  const QRectF disc = discRect();
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(Qt::black, 0.6));
  painter.drawEllipse(disc);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(pointPen(systemRed(0.8), 4));
  // A stroke straddles its path, so insetting by half the width of 4 keeps the rim inside the
  // disc.
  painter.drawEllipse(disc.adjusted(2, 2, -2, -2));
  drawUprightText(painter, numberRect().topLeft(), QString::number(count_), numberFont(), Qt::white);
}

CountdownOverlayController::CountdownOverlayController() {
  timer_.setInterval(kStepMs);
  QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
}

CountdownOverlayController::~CountdownOverlayController() { cancel(); }

void CountdownOverlayController::start(QScreen* screen, std::function<void()> onFinished) {
  // Drops the earlier callback too, so a replaced countdown never reports.
  cancel();
  if (!screen) screen = QGuiApplication::primaryScreen();
  onFinished_ = std::move(onFinished);
  count_ = kStart;
  window_ = std::make_unique<QWidget>();
  platform::makeOverlayWindow(window_.get(), /*passThrough=*/false, /*takesKeyboard=*/false);
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new CountdownView(window_.get());
  view_->setCount(count_);
  layout->addWidget(view_);
  if (screen) {
    window_->setGeometry(screen->geometry());
    // Without a compositor the window would black out the desktop: dim a still of it instead.
    if (QGuiApplication::platformName() == QLatin1String("xcb") && !platform::compositingActive()) {
      // Grabbed before the window is shown, so the still does not contain the overlay itself.
      view_->setBackdrop(screen->grabWindow(0).toImage());
    }
  }
  window_->show();
  // The first number stays for a full step, so ticks show 2, then 1, and the third one finishes.
  timer_.start();
}

void CountdownOverlayController::tick() {
  if (!window_) return;
  --count_;
  if (count_ > 0) {
    view_->setCount(count_);
    return;
  }
  timer_.stop();
  window_.reset();
  view_ = nullptr;
  // The callback is moved out of the member before it runs, so it may call start() again without
  // the new callback being lost. The window is already gone by then.
  if (auto done = std::exchange(onFinished_, nullptr)) done();
}

// Harmless when nothing is running, which start() and the destructor rely on.
void CountdownOverlayController::cancel() {
  timer_.stop();
  onFinished_ = nullptr;
  view_ = nullptr;
  window_.reset();
}

}  // namespace glimmora
