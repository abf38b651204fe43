#include "desktop/recording/MouseClickOverlay.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QSemaphore>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "desktop/recording/RecordingOverlayPainting.h"
#include "platform/Compositor.h"
#include "platform/OverlayWindow.h"
#include "platform/PointerEventMonitor.h"
#include "shared/models/CaptureSettings.h"

namespace glimmora {

using namespace recording_paint;

namespace {
double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

MouseClickOverlayView::MouseClickOverlayView(MouseClickStyle clickStyle, QColor clickColor,
                                             bool showHighlight, QColor highlightColor,
                                             double highlightRadius, QWidget* parent)
    : QWidget(parent),
      clickStyle_(clickStyle),
      clickColor_(clickColor),
      showHighlight_(showHighlight),
      highlightColor_(highlightColor),
      highlightRadius_(highlightRadius),
      clock_(steadySeconds) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

MouseClickOverlayView::~MouseClickOverlayView() {
  if (animTimer_) animTimer_->stop();
}

void MouseClickOverlayView::addClick(QPointF center, bool isRight) {
  activeClicks_.push_back({center, isRight, 0, now()});
  requestRedraw();
}

void MouseClickOverlayView::setCursorPosition(std::optional<QPointF> position) {
  cursorPosition_ = position;
  // A redraw asked for since the last paint shows the highlight where it is now, so it must cover
  // both places.
  if (repaintPending_ && showHighlight_) {
    update(shownRegion_ | contentRegion());
    shownRegion_ = QRegion();
  }
}

void MouseClickOverlayView::startTimer60() {
  if (!animTimer_) {
    animTimer_ = new QTimer(this);
    QObject::connect(animTimer_.data(), &QTimer::timeout, this, [this] { updateAnimations(); });
  }
  animTimer_->start(1000 / 60);
}

void MouseClickOverlayView::updateAnimations() {
  const double t = now();
  const bool hadClicks = !activeClicks_.empty();
  for (ClickAnimation& click : activeClicks_)
    click.progress = std::min(1.0, (t - click.startTime) / kDuration);
  std::erase_if(activeClicks_, [](const ClickAnimation& c) { return c.progress >= 1; });
  if (hadClicks || showHighlight_) requestRedraw();
}

void MouseClickOverlayView::requestRedraw() {
  ++redrawRequests_;
  repaintPending_ = true;
  const QRegion content = contentRegion();
  // With no click running and the highlight fully painted where it is, the screen already shows this.
  if (activeClicks_.empty() && (!showHighlight_ || cursorPosition_ == paintedCursor_) &&
      shownRegion_ == content)
    return;
  // Only what was painted (to clear it) and what will be painted: a full-screen repaint per frame is
  // far too slow on large screens.
  update(shownRegion_ | content);
  shownRegion_ = QRegion();
}

QRect MouseClickOverlayView::boxAround(QPointF center, double extent) const {
  // Two pixels spare for antialiasing and for rounding at fractional scales.
  const QPointF c(center.x(), height() - center.y());
  return QRectF(c.x() - extent, c.y() - extent, 2 * extent, 2 * extent)
      .toAlignedRect()
      .adjusted(-2, -2, 2, 2);
}

std::vector<QRect> MouseClickOverlayView::figureBoxes() const {
  std::vector<QRect> boxes;
  if (showHighlight_ && cursorPosition_)
    boxes.push_back(boxAround(*cursorPosition_, std::abs(highlightRadius_) + 0.75));
  for (const ClickAnimation& click : activeClicks_) {
    const ClickShape s = shapeFor(clickStyle_, click.progress);
    boxes.push_back(
        boxAround(click.center, std::max(std::abs(s.radius) + s.lineWidth / 2, s.dotDiameter / 2)));
  }
  return boxes;
}

QRegion MouseClickOverlayView::contentRegion() const {
  QRegion region;
  for (const QRect& box : figureBoxes()) region += box;
  return region;
}

MouseClickOverlayView::ClickShape MouseClickOverlayView::shapeFor(MouseClickStyle style, double p) {
  const double a = 1 - p;
  ClickShape shape;
  switch (style) {
    case MouseClickStyle::ripple:
      shape.radius = 30 * p;
      shape.strokeAlpha = 0.8 * a;
      shape.lineWidth = 2 * (1 - 0.5 * p);
      if (p < 0.3) {
        shape.dotDiameter = 6 * a;
        shape.dotAlpha = a;
      }
      break;
    case MouseClickStyle::spotlight:
      shape.radius = 20;
      shape.fillAlpha = 0.25 * a;
      shape.strokeAlpha = 0.6 * a;
      shape.lineWidth = 2;
      break;
    case MouseClickStyle::ring:
      shape.radius = 15;
      shape.strokeAlpha = a;
      shape.lineWidth = 3 * (1 - 0.5 * p);
      break;
  }
  return shape;
}

QColor MouseClickOverlayView::colorFor(const ClickAnimation& click) const {
  return click.isRight ? systemRed() : clickColor_;
}

void MouseClickOverlayView::drawClick(QPainter& painter, const ClickAnimation& click) {
  const ClickShape s = shapeFor(clickStyle_, click.progress);
  const QColor c = colorFor(click);
  const auto alpha = [this](double a) { return translucent_ ? a : 1.0; };
  if (s.fillAlpha > 0 && translucent_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(c, s.fillAlpha));
    painter.drawEllipse(click.center, s.radius, s.radius);
  }
  painter.setBrush(Qt::NoBrush);
  painter.setPen(pointPen(withAlpha(c, alpha(s.strokeAlpha)), s.lineWidth));
  painter.drawEllipse(click.center, s.radius, s.radius);
  if (s.dotDiameter > 0) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(c, alpha(s.dotAlpha)));
    painter.drawEllipse(click.center, s.dotDiameter / 2, s.dotDiameter / 2);
  }
}

void MouseClickOverlayView::paintFigures(QPainter& painter, const QRect& within) {
  const std::vector<QRect> boxes = figureBoxes();
  size_t next = 0;
  if (showHighlight_ && cursorPosition_ && boxes[next++].intersects(within)) {
    if (translucent_) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(withAlpha(highlightColor_, 0.15));
      painter.drawEllipse(*cursorPosition_, highlightRadius_, highlightRadius_);
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(pointPen(withAlpha(highlightColor_, translucent_ ? 0.3 : 1.0), 1.5));
    painter.drawEllipse(*cursorPosition_, highlightRadius_, highlightRadius_);
  }
  for (const ClickAnimation& click : activeClicks_)
    if (boxes[next++].intersects(within)) drawClick(painter, click);
}

namespace {
// Runs f(0) ... f(count - 1) on Qt's global pool, split into one group per thread, and waits. A group
// that gets no thread at once runs here, so nothing waits on queued work.
template <typename F>
void forEachOnPool(size_t count, const F& f) {
  QThreadPool* pool = QThreadPool::globalInstance();
  const size_t groups = std::clamp<size_t>(size_t(std::max(1, pool->maxThreadCount())), 1, count);
  QSemaphore done;
  int started = 0;
  std::vector<size_t> here;
  for (size_t g = 0; g < groups; ++g) {
    const bool ok = pool->tryStart([&f, &done, g, groups, count] {
      for (size_t i = g; i < count; i += groups) f(i);
      done.release();
    });
    if (ok)
      ++started;
    else
      here.push_back(g);
  }
  for (const size_t g : here)
    for (size_t i = g; i < count; i += groups) f(i);
  done.acquire(started);
}
}  // namespace

void MouseClickOverlayView::paintTiles(QPainter& painter, const QRegion& region, int scale) {
  // Disjoint tiles, each holding whole figures, for the figures this paint touches.
  std::vector<QRect> tiles;
  for (const QRect& box : figureBoxes()) {
    if (!region.intersects(box)) continue;
    QRect tile = box;
    for (bool merged = true; merged;) {
      merged = false;
      for (auto it = tiles.begin(); it != tiles.end(); ++it) {
        if (it->intersects(tile)) {
          tile |= *it;
          tiles.erase(it);
          merged = true;
          break;
        }
      }
    }
    tiles.push_back(tile);
  }
  if (tiles.empty()) return;
  // Qt's raster engine hands every larger fill to its global pool unless it already runs there; for
  // figures this small the hand-offs cost several times the drawing. Painted on the pool, each tile
  // is drawn in one go, and the tiles side by side. Moved by whole pixels, each looks exactly as it
  // would painted in place.
  std::vector<QImage> images(tiles.size());
  for (size_t i = 0; i < tiles.size(); ++i) {
    images[i] = QImage(tiles[i].size() * scale, QImage::Format_ARGB32_Premultiplied);
    images[i].setDevicePixelRatio(scale);
  }
  forEachOnPool(tiles.size(), [&](size_t i) {
    images[i].fill(Qt::transparent);
    QPainter tilePainter(&images[i]);
    tilePainter.setRenderHint(QPainter::Antialiasing, translucent_);
    tilePainter.translate(-tiles[i].topLeft());
    flipToYUp(tilePainter, height());
    paintFigures(tilePainter, tiles[i]);
  });
  for (size_t i = 0; i < tiles.size(); ++i) {
    for (const QRect& r : region& tiles[i]) {
      painter.setClipRect(r);  // a plain rectangle lets the copy be a straight blit
      painter.drawImage(tiles[i].topLeft(), images[i]);
    }
  }
  painter.setClipping(false);
}

void MouseClickOverlayView::paintEvent(QPaintEvent* event) {
  repaintPending_ = false;
  const QRegion region = event->region();
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  for (const QRect& r : region) painter.fillRect(r, Qt::transparent);
  const double scale = devicePixelRatioF();
  if (scale == std::floor(scale) && scale >= 1) {
    paintTiles(painter, region, int(scale));
  } else {
    // Unblended, antialiased edges would show as dark fringes.
    painter.setRenderHint(QPainter::Antialiasing, translucent_);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    flipToYUp(painter, height());
    paintFigures(painter, rect());
  }
  shownRegion_ += contentRegion();
  // The highlight counts as painted only when this paint was not clipped anywhere across it.
  const bool wholeHighlight =
      cursorPosition_ &&
      (QRegion(boxAround(*cursorPosition_, std::abs(highlightRadius_) + 0.75)) - region).isEmpty();
  paintedCursor_ = wholeHighlight ? cursorPosition_ : std::nullopt;
}

MouseClickOverlayController::MouseClickOverlayController(std::shared_ptr<CaptureSettings> settings)
    : settings_(std::move(settings)) {}

MouseClickOverlayController::~MouseClickOverlayController() { close(); }

QPointF MouseClickOverlayController::toView(QPoint rootPixel, const QRect& g, double dpr) {
  const QPointF points(rootPixel.x() / dpr, rootPixel.y() / dpr);
  return {points.x() - g.x(), g.height() - (points.y() - g.y())};
}

void MouseClickOverlayController::show(QScreen* screen) {
  close();
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect geometry = screen ? screen->geometry() : QRect(0, 0, 800, 600);
  const double dpr = screen ? screen->devicePixelRatio() : 1.0;
  const bool clicks = !settings_ || settings_->showMouseClicks();
  window_ = std::make_unique<QWidget>();
  platform::makeOverlayWindow(window_.get(), /*passThrough=*/true, /*takesKeyboard=*/false);
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  overlayView_ =
      settings_ ? new MouseClickOverlayView(settings_->mouseClickStyle(), settings_->mouseClickColor(),
                                            settings_->highlightCursor(), settings_->cursorHighlightColor(),
                                            settings_->cursorHighlightRadius(), window_.get())
                : new MouseClickOverlayView(MouseClickStyle::ripple, QColor(255, 204, 0), false,
                                            QColor(255, 204, 0), 30, window_.get());
  layout->addWidget(overlayView_);
  window_->setGeometry(geometry);
  overlayView_->resize(geometry.size());
  composited_ = platform::compositingActive();
  overlayView_->setTranslucent(composited_);
  QPointer<MouseClickOverlayView> view = overlayView_;
  monitor_ = std::make_unique<platform::PointerEventMonitor>(platform::PointerEventMonitor::Handlers{
      [this, view, geometry, dpr, clicks](QPoint pixel, bool isRight) {
        if (!view || !clicks) return;
        view->addClick(toView(pixel, geometry, dpr), isRight);
        reshape();
      },
      [this, view, geometry, dpr](QPoint pixel) {
        if (!view) return;
        view->setCursorPosition(toView(pixel, geometry, dpr));
        reshape();
      }});
  overlayView_->startTimer60();
  QObject::connect(overlayView_->animTimer(), &QTimer::timeout, overlayView_, [this] { reshape(); });
  if (composited_) window_->show();
}

void MouseClickOverlayController::reshape() {
  if (composited_ || !window_ || !overlayView_) return;
  // Without a compositor the window is cut to the pixels it paints (what it leaves transparent would
  // show black), and unmapped while it paints nothing. Only the figures' boxes are looked at.
  QRegion boxes;
  const int h = overlayView_->height();
  const auto box = [&](QPointF c, double r) {
    boxes += QRectF(c.x() - r, h - c.y() - r, 2 * r, 2 * r).toAlignedRect();
  };
  const MouseClickStyle style = settings_ ? settings_->mouseClickStyle() : MouseClickStyle::ripple;
  for (const auto& click : overlayView_->activeClicks()) {
    const auto shape = MouseClickOverlayView::shapeFor(style, click.progress);
    box(click.center, std::max(shape.radius + shape.lineWidth, shape.dotDiameter) + 2);
  }
  if (settings_ && settings_->highlightCursor() && overlayView_->cursorPosition())
    box(*overlayView_->cursorPosition(), settings_->cursorHighlightRadius() + 3);
  QRegion region;
  for (const QRect& r : boxes) {
    QImage pixels(r.size(), QImage::Format_ARGB32_Premultiplied);
    pixels.fill(Qt::transparent);
    // The figures as the view paints them, without counting as one of its paints.
    QPainter painter(&pixels);
    painter.setRenderHint(QPainter::Antialiasing, overlayView_->translucent_);
    painter.translate(-r.topLeft());
    flipToYUp(painter, h);
    overlayView_->paintFigures(painter, r);
    painter.end();
    region +=
        QRegion(QBitmap::fromImage(pixels.createAlphaMask(Qt::ThresholdAlphaDither))).translated(r.topLeft());
  }
  // Runs on every animation frame and pointer move; the shape often stays the same.
  if (region == shape_ && window_->isVisible() == !region.isEmpty()) return;
  shape_ = region;
  if (region.isEmpty()) {
    window_->hide();
    return;
  }
  window_->setMask(region);
  if (!window_->isVisible()) window_->show();
}

bool MouseClickOverlayController::isMonitoring() const { return monitor_ && monitor_->isActive(); }

void MouseClickOverlayController::close() {
  monitor_.reset();
  overlayView_ = nullptr;
  window_.reset();
}

}  // namespace glimmora
