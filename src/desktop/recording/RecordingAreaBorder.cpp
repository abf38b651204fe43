/*
 * Draws a moving outline around a screen area in a window of its own. The controller turns the
 * global y-down area into a y-up rectangle inside a screen-sized window, and the view derives the
 * lines, the corner dots and the window mask from that one rectangle. A repeating timer moves the
 * dash phase and asks for a repaint. The window owns the view, so the controller's view pointer is
 * valid only while the window lives.
 */
#include "desktop/recording/RecordingAreaBorder.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QScreen>
#include <QVBoxLayout>

#include "desktop/recording/RecordingOverlayPainting.h"
#include "platform/Compositor.h"
#include "platform/OverlayWindow.h"

namespace glimmora {

using namespace recording_paint;

AreaBorderAnimatedView::AreaBorderAnimatedView(QRectF selectionRect, QWidget* parent)
    : QWidget(parent), selectionRect_(selectionRect) {
  setAttribute(Qt::WA_TranslucentBackground);
}

AreaBorderAnimatedView::~AreaBorderAnimatedView() {
  if (animTimer_) animTimer_->stop();
  delete animTimer_.data();
}

void AreaBorderAnimatedView::startAnimation() {
  // A second start must not leave the first timer running beside the new one (double speed).
  if (!animTimer_) {
    animTimer_ = new QTimer(this);
    QObject::connect(animTimer_.data(), &QTimer::timeout, this, [this] { advance(); });
  }
  animTimer_->start(1000 / 30);
}

void AreaBorderAnimatedView::advance() {
  dashPhase_ += 1;
  if (dashPhase_ > 20) dashPhase_ = 0;
  update();
}

// Two points out, so the 2 point line centred on this rectangle covers 1 to 3 points outside the
// area and does not touch it.
QRectF AreaBorderAnimatedView::borderRect() const { return selectionRect_.adjusted(-2, -2, 2, 2); }

std::array<QPointF, 4> AreaBorderAnimatedView::cornerCenters() const {
  const QRectF r = borderRect();
  return {QPointF(r.left(), r.top()), QPointF(r.right(), r.top()), QPointF(r.left(), r.bottom()),
          QPointF(r.right(), r.bottom())};
}

QRegion AreaBorderAnimatedView::paintedRegion() const {
  // The border line and the dots, flipped to y-down; the recorded area is never part of it.
  const QRectF r = borderRect();
  // Widget y grows downward: in a view 100 high, a y-up rectangle at y 20 and 10 high lands at 100
  // - 20 - 10 = 70. Fractions round outward, so the mask cuts off no partly covered pixel.
  const auto down = [this](const QRectF& up) {
    return QRectF(up.x(), height() - up.y() - up.height(), up.width(), up.height()).toAlignedRect();
  };
  QRegion region(down(r.adjusted(-1, -1, 1, 1)));
  region -= QRegion(down(r.adjusted(1, 1, -1, -1)));
  // A dot is 8 across with a 1.5 stroke: 9.5, and half a pixel of antialiasing.
  for (const QPointF& c : cornerCenters())
    region += QRegion(down(QRectF(c.x() - 5, c.y() - 5, 10, 10)), QRegion::Ellipse);
  return region - QRegion(down(selectionRect_));
}

void AreaBorderAnimatedView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  flipToYUp(painter, height());
  // The screen recorder reads the screen as shown: the corner dots stop at the recorded area's edge.
  QPainterPath outside;
  // The path's odd-even fill makes the second rectangle a hole, so the clip admits everything but
  // the recorded area.
  outside.addRect(QRectF(0, 0, width(), height()));
  outside.addRect(selectionRect_);
  painter.setClipPath(outside);
  const QRectF r = borderRect();
  painter.setBrush(Qt::NoBrush);
  painter.setPen(pointPen(withAlpha(Qt::white, 0.6), 2));
  painter.drawRect(r);
  painter.setPen(pointPen(systemBlue(), 2, 8, 6, dashPhase_));
  painter.drawRect(r);
  painter.setPen(pointPen(systemBlue(), 1.5));
  painter.setBrush(Qt::white);
  for (const QPointF& c : cornerCenters()) painter.drawEllipse(c, 4, 4);
}

RecordingAreaBorderController::~RecordingAreaBorderController() { close(); }

void RecordingAreaBorderController::show(const QRect& area, QScreen* screen) {
  close();
  if (!screen) screen = QGuiApplication::screenAt(area.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  // Without any screen, a window 10 points larger on each side leaves room for the line and the
  // dots.
  const QRect screenRect = screen ? screen->geometry() : area.adjusted(-10, -10, 10, 10);
  // The area in the window's y-up coordinates.
  const QRectF selection(area.x() - screenRect.x(), screenRect.bottom() + 1 - (area.y() + area.height()),
                         area.width(), area.height());
  window_ = std::make_unique<QWidget>();
  platform::makeOverlayWindow(window_.get(), /*passThrough=*/true, /*takesKeyboard=*/false);
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new AreaBorderAnimatedView(selection, window_.get());
  layout->addWidget(view_);
  window_->setGeometry(screenRect);
  if (!platform::compositingActive()) {
    // The window is not shown yet, so no layout has sized the view; paintedRegion flips with the
    // view's height and needs the final size now.
    view_->resize(screenRect.size());
    window_->setMask(view_->paintedRegion());
  }
  window_->show();
  view_->startAnimation();
}

void RecordingAreaBorderController::close() {
  // Deleting the window deletes the view and its timer, so the pointer is dropped first.
  view_ = nullptr;
  window_.reset();
}

}  // namespace glimmora
