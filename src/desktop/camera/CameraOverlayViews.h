#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QWidget>
#include <array>
#include <functional>

#include "platform/Geometry.h"
#include "shared/models/CameraShape.h"

namespace glimmora {

// The webcam picture clipped to the overlay's shape, with its border. Geometry is in y-up view
// coordinates (origin bottom-left); the frame itself is drawn upright.
class CameraRenderView : public QWidget {
 public:
  CameraRenderView(CameraShape shape, double borderWidth, QColor borderColor, QWidget* parent = nullptr);

  CameraShape shape() const { return shape_; }
  double borderWidth() const { return borderWidth_; }
  QColor borderColor() const { return borderColor_; }

  // The last frame to draw (none at first); setting it asks for a redraw.
  void setCurrentFrame(QImage frame);
  const QImage& currentFrame() const { return currentFrame_; }
  // Shown inside the shape, on a dark fill, while there is no frame (why there is no picture); empty:
  // nothing.
  void setMessage(const QString& message);
  const QString& message() const { return message_; }

  // The bounds inset by half the border width.
  QRectF shapeRect() const;
  // The circle, rounded square or square inside shapeRect that clips the picture and carries the border.
  QPainterPath clipPath() const;
  // Where the current frame is drawn: it fills the bounds keeping its aspect ratio, centred on the axis
  // that overflows. Empty without a frame.
  QRectF frameRect() const;
  // What the view paints, in y-down widget coordinates: the clip path grown by half the border width.
  QRegion paintedRegion() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const CameraShape shape_;
  const double borderWidth_;
  const QColor borderColor_;
  QImage currentFrame_;
  QString message_;
};

// Hosts the render view over its whole bounds and handles selection, the four corner handles and the
// resize drags that move the window's frame. Geometry is y-up: the view's own coordinates flip at its
// height, screen coordinates are Qt's global ones with y negated.
class CameraContainerView : public QWidget {
 public:
  static constexpr double handleSize = 10;
  static constexpr double handleInset = -3;
  // How far outside its square a handle still takes a click.
  static constexpr double handleHitMargin = 6;

  explicit CameraContainerView(CameraRenderView* cameraView, QWidget* parent = nullptr);

  CameraRenderView* cameraView() const { return cameraView_; }
  bool isSelected() const { return isSelected_; }
  bool isResizing() const { return isResizing_; }
  int resizeCorner() const { return resizeCorner_; }
  // Where the current (or last) resize drag began: the mouse and the window's frame, screen y-up.
  platform::CGPoint resizeStartPoint() const { return resizeStartPoint_; }
  platform::CGRect resizeStartFrame() const { return resizeStartFrame_; }

  // Told the new side length after each resize step.
  std::function<void(double)> onResized;

  // Top left, top right, bottom left, bottom right, from the current bounds.
  virtual std::array<QRectF, 4> cornerRects() const;

  // What the container paints with its render view, y-down: the picture's region, and the selection
  // frame and handles while selected.
  QRegion paintedRegion() const;
  // Keeps the window's shape to paintedRegion() through selection changes and resizes (for a screen
  // without a compositor, where unpainted pixels would show black); off clears the shape.
  void setShapesWindow(bool on);
  bool shapesWindow() const { return shapesWindow_; }

  // Draws the selection frame and the handles (y-up painter); the layer above the picture calls it.
  void drawSelection(QPainter& painter) const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void resizeStep(const QPointF& globalPosition);
  // The default handling of a press that is not ours: the window moves with the mouse.
  void startWindowMove(const QPointF& globalPosition);
  void updateCursor(const platform::CGPoint& viewPoint);
  void updateWindowShape();
  platform::CGPoint toView(const QPointF& widgetPoint) const;

  CameraRenderView* const cameraView_;
  QWidget* selectionLayer_ = nullptr;
  bool isSelected_ = false;
  bool isResizing_ = false;
  int resizeCorner_ = -1;
  platform::CGPoint resizeStartPoint_;
  platform::CGRect resizeStartFrame_;
  bool shapesWindow_ = false;
  // Moving the window by hand where no window manager does it.
  bool movingWindow_ = false;
  QPointF moveStartGlobal_;
  QPoint moveStartPosition_;
};

}  // namespace glimmora
