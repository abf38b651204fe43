/*
 * Paints a camera picture inside a shaped outline and lets the user select, move and resize the
 * window around it with the mouse. New frames and messages only schedule a repaint of the render
 * view. The container lays that view under a selection layer and takes the mouse events itself. A
 * press, a drag or a resize changes its state, and the window mask is then rebuilt from what is
 * painted. Shapes, handles and screen positions are computed with y up, while Qt events, regions
 * and window geometry have y down, so values are flipped where the two meet.
 */
#include "desktop/camera/CameraOverlayViews.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>
#include <algorithm>
#include <vector>

#include "desktop/recording/RecordingOverlayPainting.h"
#include "shared/models/CameraOverlaySize.h"

namespace glimmora {

using platform::CGPoint;
using platform::CGRect;
using namespace recording_paint;

namespace {

// The shape's outline inside `r`, moved outward by `grow` (an offset curve: circles and corner arcs keep
// their centres).
QPainterPath shapeOutline(CameraShape shape, const QRectF& r, double grow) {
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  const double side = std::min(r.width(), r.height());
  switch (shape) {
    case CameraShape::circle: {
      const QRectF circle(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
      path.addEllipse(circle.adjusted(-grow, -grow, grow, grow));
      break;
    }
    case CameraShape::roundedSquare: {
      // With a side of 200 the corner radius is 30; growing by 2 makes it 32 and moves the edges
      // out by 2, so the arc centres stay put.
      const double radius = 0.15 * side + grow;
      path.addRoundedRect(r.adjusted(-grow, -grow, grow, grow), radius, radius);
      break;
    }
    case CameraShape::square: path.addRect(r.adjusted(-grow, -grow, grow, grow)); break;
  }
  return path;
}

// Screen coordinates with y up: Qt's global y negated, one flip for every screen.
CGPoint screenUp(const QPointF& global) { return {global.x(), -global.y()}; }
// The origin is the lower edge: a rectangle at y 100 with height 200 gets y -300 and reaches up to
// -100.
CGRect screenUp(const QRect& global) {
  return {double(global.x()), -double(global.y() + global.height()), double(global.width()),
          double(global.height())};
}

// The frame and handles, drawn above the picture so that they show on every shape.
class SelectionLayer : public QWidget {
 public:
  explicit SelectionLayer(CameraContainerView* container) : QWidget(container), container_(container) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!container_->isSelected()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The same y-up space as the handle rectangles that mouse presses are tested against, so what
    // is drawn and what can be grabbed agree.
    flipToYUp(painter, height());
    container_->drawSelection(painter);
  }

 private:
  CameraContainerView* const container_;
};

}  // namespace

CameraRenderView::CameraRenderView(CameraShape shape, double borderWidth, QColor borderColor, QWidget* parent)
    : QWidget(parent), shape_(shape), borderWidth_(borderWidth), borderColor_(borderColor) {
  setAttribute(Qt::WA_TranslucentBackground);
}

// A null image removes the picture, and the message, if there is one, shows in its place. Frames
// that arrive before the next paint replace one another; the last one is drawn.
void CameraRenderView::setCurrentFrame(QImage frame) {
  currentFrame_ = std::move(frame);
  update();
}

void CameraRenderView::setMessage(const QString& message) {
  message_ = message;
  update();
}

QRectF CameraRenderView::shapeRect() const {
  // The border pen is centred on the outline, so half its width must fit inside the widget. A
  // border of 4 in a 200 x 200 view gives a 196 x 196 shape, with the stroke covering 0 to 4 from
  // the edge.
  const double half = borderWidth_ / 2;
  return QRectF(0, 0, width(), height()).adjusted(half, half, -half, -half);
}

QPainterPath CameraRenderView::clipPath() const { return shapeOutline(shape_, shapeRect(), 0); }

// Fills the view without distortion, centred, and lets the longer direction stick out. A 1280 x
// 720 frame in a 200 x 200 view becomes about 355.6 wide and starts at x -77.8; the clip cuts off
// the rest.
QRectF CameraRenderView::frameRect() const {
  if (currentFrame_.isNull() || width() <= 0 || height() <= 0) return {};
  const double w = width();
  const double h = height();
  const double a = double(currentFrame_.width()) / currentFrame_.height();
  if (a > w / h) return {(w - h * a) / 2, 0, h * a, h};
  return {0, (h - w / a) / 2, w, w / a};
}

QRegion CameraRenderView::paintedRegion() const {
  if (width() <= 0 || height() <= 0) return {};
  // Grown by half the border, since the outer half of the stroke lies outside the outline.
  const QPainterPath outline = shapeOutline(shape_, shapeRect(), std::max(0.0, borderWidth_ / 2));
  // Filled without antialiasing: exactly the pixels whose centres lie inside, one run per row.
  QImage coverage(size(), QImage::Format_Alpha8);
  coverage.fill(0);
  {
    // The inner scope ends the painter before the pixels are read.
    QPainter painter(&coverage);
    painter.setTransform(QTransform(1, 0, 0, -1, 0, height()));
    painter.fillPath(outline, Qt::black);
  }
  std::vector<QRect> runs;
  for (int y = 0; y < coverage.height(); ++y) {
    const uchar* row = coverage.constScanLine(y);
    for (int x = 0; x < coverage.width();) {
      if (row[x] == 0) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < coverage.width() && row[x] != 0) ++x;
      runs.emplace_back(start, y, x - start, 1);
    }
  }
  QRegion region;
  // setRects needs sorted rectangles that neither overlap nor touch sideways. Scanning from top to
  // bottom and left to right, with an empty pixel between runs of a row, provides that.
  region.setRects(runs.data(), int(runs.size()));
  return region;
}

void CameraRenderView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  const QTransform up(1, 0, 0, -1, 0, height());
  const QPainterPath path = clipPath();
  if (!currentFrame_.isNull()) {
    painter.save();
    painter.setTransform(up);
    painter.setClipPath(path);
    // The clip stays where it was set; the image goes in y-down so that it stands upright.
    painter.resetTransform();
    const QRectF r = frameRect();
    painter.drawImage(QRectF(r.x(), height() - r.y() - r.height(), r.width(), r.height()), currentFrame_);
    painter.restore();
  } else if (!message_.isEmpty()) {
    // Without a picture the shape would be an empty ring (or black where no compositor shows through).
    painter.save();
    painter.setTransform(up);
    painter.fillPath(path, QColor(28, 28, 30));
    painter.resetTransform();
    QFont font = painter.font();
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // Within the square inscribed in a circle, so that the text stays inside every shape.
    const QRectF box = shapeRect();
    // 0.7 is just below 1/√2: in a circle of diameter 200 the text square is 140 wide, and its
    // diagonal of about 198 still fits.
    const double side = std::min(box.width(), box.height()) * 0.7;
    const QRectF text(box.center().x() - side / 2, height() - box.center().y() - side / 2, side, side);
    painter.drawText(text, Qt::AlignCenter | Qt::TextWordWrap, message_);
    painter.restore();
  }
  // Drawn last, so that the inner half of the stroke covers the clipped edge of the picture.
  if (borderWidth_ > 0) {
    painter.setTransform(up);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(borderColor_, borderWidth_, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.drawPath(path);
  }
}

CameraContainerView::CameraContainerView(CameraRenderView* cameraView, QWidget* parent)
    : QWidget(parent), cameraView_(cameraView) {
  // Without tracking, moves arrive only while a button is down, and the cursor could not change on
  // hovering over a handle.
  setMouseTracking(true);
  setAttribute(Qt::WA_TranslucentBackground);
  // The container owns the view from here on. Changing the parent also hides a widget, hence the
  // show() below.
  cameraView_->setParent(this);
  // The picture and the selection layer leave every mouse event to the container.
  cameraView_->setAttribute(Qt::WA_TransparentForMouseEvents);
  cameraView_->setGeometry(rect());
  cameraView_->show();
  selectionLayer_ = new SelectionLayer(this);
  selectionLayer_->setGeometry(rect());
  selectionLayer_->raise();
}

// The order is top left, top right, bottom left, bottom right, with y up. The index is stored as
// the dragged corner and resizeStep switches on it, so both must change together.
std::array<QRectF, 4> CameraContainerView::cornerRects() const {
  const double w = width();
  const double h = height();
  const double far = handleSize + handleInset;
  return {QRectF(handleInset, h - far, handleSize, handleSize),
          QRectF(w - far, h - far, handleSize, handleSize),
          QRectF(handleInset, handleInset, handleSize, handleSize),
          QRectF(w - far, handleInset, handleSize, handleSize)};
}

void CameraContainerView::drawSelection(QPainter& painter) const {
  painter.setBrush(Qt::NoBrush);
  // A shaped window has no alpha: a translucent frame would show darkened, so it is drawn opaque there.
  painter.setPen(pointPen(systemBlue(shapesWindow_ ? 1 : 0.8), 2.5));
  painter.drawRect(QRectF(0, 0, width(), height()).adjusted(1, 1, -1, -1));
  painter.setPen(pointPen(systemBlue(), 1.5));
  painter.setBrush(Qt::white);
  for (const QRectF& r : cornerRects()) painter.drawEllipse(r);
}

QRegion CameraContainerView::paintedRegion() const {
  QRegion region = cameraView_->paintedRegion().translated(cameraView_->pos());
  if (isSelected_) {
    // Only pixels the frame and the handles cover well: a shaped window shows thin edges as dark lines.
    region += QRegion(rect()) - QRegion(rect().adjusted(2, 2, -2, -2));
    for (const QRectF& r : cornerRects()) {
      // Handles are kept with y up, but a region counts from the top.
      const QRectF down(r.x(), height() - r.y() - r.height(), r.width(), r.height());
      region += QRegion(down.toAlignedRect(), QRegion::Ellipse);
    }
  }
  return region & QRegion(rect());
}

void CameraContainerView::setShapesWindow(bool on) {
  shapesWindow_ = on;
  // The opacity of the selection frame depends on this flag.
  selectionLayer_->update();
  if (on) {
    updateWindowShape();
  } else {
    window()->clearMask();
  }
}

// The mask does not follow by itself: this must run after every change of size or selection, or
// newly painted parts are cut off.
void CameraContainerView::updateWindowShape() {
  if (!shapesWindow_) return;
  QWidget* host = window();
  host->setMask(paintedRegion().translated(mapTo(host, QPoint(0, 0))));
}

CGPoint CameraContainerView::toView(const QPointF& widgetPoint) const {
  return platform::YFlip(height()).toView(widgetPoint);
}

// A press on a handle of a selected overlay starts a resize and leaves the selection alone. A
// press elsewhere flips the selection, and one that clears it also starts moving the window.
void CameraContainerView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  const CGPoint p = toView(event->position());
  if (isSelected_) {
    const std::array<QRectF, 4> corners = cornerRects();
    for (int i = 0; i < int(corners.size()); ++i) {
      if (!CGRect::fromQRectF(corners[i]).grownBy(handleHitMargin).contains(p)) continue;
      isResizing_ = true;
      resizeCorner_ = i;
      // Kept in screen coordinates, because the window itself shifts under the pointer while it is
      // resized.
      resizeStartPoint_ = screenUp(event->globalPosition());
      resizeStartFrame_ = screenUp(window()->geometry());
      return;
    }
  }
  isSelected_ = !isSelected_;
  selectionLayer_->update();
  updateWindowShape();
  updateCursor(p);
  if (!isSelected_ && !isResizing_) startWindowMove(event->globalPosition());
}

void CameraContainerView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) {
    updateCursor(toView(event->position()));
    return;
  }
  if (isResizing_) {
    resizeStep(event->globalPosition());
  } else if (movingWindow_) {
    // Measured from the start of the drag, so rounding errors do not add up from one event to the
    // next.
    window()->move(moveStartPosition_ + (event->globalPosition() - moveStartGlobal_).toPoint());
  } else if (!isSelected_) {
    QWidget::mouseMoveEvent(event);
  }
  // A selected overlay swallows drags that did not start on a handle.
}

void CameraContainerView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    isResizing_ = false;
    movingWindow_ = false;
  }
  QWidget::mouseReleaseEvent(event);
}

void CameraContainerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  cameraView_->setGeometry(rect());
  selectionLayer_->setGeometry(rect());
  // After the children have their new size, since the mask is computed from the camera view's
  // size.
  updateWindowShape();
}

void CameraContainerView::resizeStep(const QPointF& globalPosition) {
  const CGPoint now = screenUp(globalPosition);
  const double dx = now.x() - resizeStartPoint_.x();
  const double dy = now.y() - resizeStartPoint_.y();
  const CGRect& start = resizeStartFrame_;
  // The axis that moved furthest outward decides. At the top right corner, a drag of 30 right and
  // 10 up grows the side by 30; 30 left and 10 down shrinks it by only 10.
  double growth = 0;
  switch (resizeCorner_) {
    case 0: growth = std::max(-dx, dy); break;
    case 1: growth = std::max(dx, dy); break;
    case 2: growth = std::max(-dx, -dy); break;
    case 3: growth = std::max(dx, -dy); break;
    default: break;
  }
  // Only the starting width counts, so the window becomes square whatever its height was.
  const double side =
      std::max(kCameraOverlayMinimumSide, std::min(kCameraOverlayMaximumSide, start.width() + growth));
  // The corner opposite the dragged handle stays where it was.
  CGPoint origin = start.origin;
  switch (resizeCorner_) {
    // With a left edge at 100 and a width of 200, growing to 230 puts the left edge at 70 and
    // keeps the right one at 300.
    case 0: origin = {start.maxX() - side, start.minY()}; break;
    case 1: origin = {start.minX(), start.minY()}; break;
    case 2: origin = {start.maxX() - side, start.maxY() - side}; break;
    case 3: origin = {start.minX(), start.maxY() - side}; break;
    default: break;
  }
  QWidget* host = window();
  // Back to y down: the top edge is the negated upper edge, origin plus side.
  host->setGeometry(QRect(qRound(origin.x()), qRound(-(origin.y() + side)), qRound(side), qRound(side)));
  host->repaint();
  // Called on each step of the drag, with the limited but unrounded side.
  if (onResized) onResized(side);
}

void CameraContainerView::startWindowMove(const QPointF& globalPosition) {
  QWidget* host = window();
  // When the system takes over the move, movingWindow_ stays false and mouseMoveEvent leaves the
  // window's position alone.
  if (QWindow* handle = host->windowHandle(); handle && handle->startSystemMove()) return;
  // No window manager to move it: follow the mouse until the button is released.
  movingWindow_ = true;
  moveStartGlobal_ = globalPosition;
  moveStartPosition_ = host->pos();
}

// Tests the same enlarged handle areas as a press, so the cross appears exactly where a press
// would start a resize.
void CameraContainerView::updateCursor(const CGPoint& viewPoint) {
  bool overHandle = false;
  if (isSelected_) {
    for (const QRectF& r : cornerRects())
      overHandle = overHandle || CGRect::fromQRectF(r).grownBy(handleHitMargin).contains(viewPoint);
  }
  setCursor(overHandle ? Qt::CrossCursor : Qt::ArrowCursor);
}

}  // namespace glimmora
