#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>

namespace glimmora::platform {

// Geometry with CoreGraphics' meaning, for code that keeps y-up coordinates (the overlay editor).
// Points are QPointF; sizes and rectangles are the types below, whose rules differ from QSizeF and
// QRectF: a rectangle may have a negative size and is read through its standardized form, containment
// is half-open (minimum edges inside, maximum edges outside), and there is a null rectangle.
using CGFloat = double;
using CGPoint = QPointF;

struct CGSize {
  CGFloat width = 0;
  CGFloat height = 0;

  friend bool operator==(const CGSize&, const CGSize&) = default;
  QSizeF toQSizeF() const { return {width, height}; }
};

struct CGRect {
  CGPoint origin;
  CGSize size;

  constexpr CGRect() = default;
  CGRect(CGFloat x, CGFloat y, CGFloat width, CGFloat height) : origin(x, y), size{width, height} {}
  CGRect(CGPoint origin, CGSize size) : origin(origin), size(size) {}

  // The rectangle that stands for "no rectangle": the result of an empty intersection or of an inset
  // past the middle. It contains nothing and is empty.
  static CGRect null();
  static CGRect zero() { return {}; }
  // The box of two points: origin at the smaller x and y, size the absolute differences.
  static CGRect boxOf(CGPoint a, CGPoint b);
  static CGRect fromQRectF(const QRectF& r) { return {r.x(), r.y(), r.width(), r.height()}; }

  bool isNull() const;
  // Null, or a width or height of zero.
  bool isEmpty() const;
  // The same rectangle with a non-negative width and height.
  CGRect standardized() const;

  CGFloat minX() const;
  CGFloat midX() const;
  CGFloat maxX() const;
  CGFloat minY() const;
  CGFloat midY() const;
  CGFloat maxY() const;
  // Absolute width and height.
  CGFloat width() const;
  CGFloat height() const;

  // Half-open: minX <= x < maxX and minY <= y < maxY. An empty rectangle contains no point.
  bool contains(CGPoint p) const;
  // The other rectangle lies inside this one (union unchanged); never true for a null rectangle.
  bool contains(const CGRect& other) const;
  // Each side moves in by dx and dy (out for negative values); null when the width or height would
  // become negative.
  CGRect insetBy(CGFloat dx, CGFloat dy) const;
  // Each side moves out by g: the inset by -g.
  CGRect grownBy(CGFloat g) const { return insetBy(-g, -g); }
  CGRect offsetBy(CGFloat dx, CGFloat dy) const;
  // Null when the two do not meet; rectangles that only touch give a rectangle of zero width or height.
  CGRect intersection(const CGRect& other) const;
  // True when the intersection is not empty (touching edges do not count).
  bool intersects(const CGRect& other) const;
  // The smallest rectangle holding both; a null operand is ignored.
  CGRect unionWith(const CGRect& other) const;
  // Expanded outward to whole numbers (floor of the minimum edges, ceiling of the maximum edges).
  CGRect integral() const;

  QRectF toQRectF() const;
  // "(x, y, width, height)", each with at least one decimal, as frames are written in log lines.
  QString debugDescription() const;

  friend bool operator==(const CGRect& a, const CGRect& b) {
    return a.origin.x() == b.origin.x() && a.origin.y() == b.origin.y() && a.size == b.size;
  }
};

// The boundary between Qt's widget coordinates (origin top-left, y down) and the editor's view
// coordinates (origin bottom-left, y up) for a view of the given height. Everything coming in from Qt
// (mouse positions, child frames) goes through toView; everything going out through toWidget.
class YFlip {
 public:
  explicit YFlip(CGFloat viewHeight) : height_(viewHeight) {}

  CGFloat viewHeight() const { return height_; }
  CGPoint toView(const QPointF& widgetPoint) const { return {widgetPoint.x(), height_ - widgetPoint.y()}; }
  QPointF toWidget(const CGPoint& viewPoint) const { return {viewPoint.x(), height_ - viewPoint.y()}; }
  // A widget rectangle (top-left origin) as a view rectangle (bottom-left origin), and back.
  CGRect toView(const QRectF& widgetRect) const;
  QRectF toWidget(const CGRect& viewRect) const;
  // The painter transform that lets view coordinates be drawn on the widget: y' = height - y.
  // Text and images drawn under it must be flipped back locally to stand upright.
  QTransform painterTransform() const { return QTransform(1, 0, 0, -1, 0, height_); }

 private:
  CGFloat height_;
};

}  // namespace glimmora::platform
