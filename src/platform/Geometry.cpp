/*
 * Does rectangle arithmetic in which a size may be negative and an infinite origin marks the null
 * rectangle. The edge accessors read through standardized(), and inset, offset, intersection,
 * union and integral work on those edges, so their results come out standardized. Each of these
 * tests for null first, since infinite edges would otherwise leak into the sums. YFlip carries
 * rectangles between y-down and y-up coordinates.
 */
#include "platform/Geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace glimmora::platform {

namespace {

constexpr CGFloat kInf = std::numeric_limits<CGFloat>::infinity();

QString number(CGFloat v) {
  // Whole numbers keep one decimal ("0.0"), as Swift prints doubles.
  if (std::isfinite(v) && v == std::floor(v) && std::abs(v) < 1e15) return QString::number(v, 'f', 1);
  // Seventeen significant digits identify a double exactly, so 0.1 prints as 0.10000000000000001.
  // Infinite origins and very large whole numbers also end up here.
  return QString::number(v, 'g', 17);
}

}  // namespace

CGRect CGRect::null() { return {kInf, kInf, 0, 0}; }

CGRect CGRect::boxOf(CGPoint a, CGPoint b) {
  return {std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(a.x() - b.x()), std::abs(a.y() - b.y())};
}

bool CGRect::isNull() const { return std::isinf(origin.x()) || std::isinf(origin.y()); }

bool CGRect::isEmpty() const { return isNull() || size.width == 0 || size.height == 0; }

// An origin x of 10 with width -4 becomes x 6 with width 4: the same area, now named by its
// smaller edge.
CGRect CGRect::standardized() const {
  if (isNull()) return null();
  CGRect r = *this;
  if (r.size.width < 0) {
    r.origin.setX(r.origin.x() + r.size.width);
    r.size.width = -r.size.width;
  }
  if (r.size.height < 0) {
    r.origin.setY(r.origin.y() + r.size.height);
    r.size.height = -r.size.height;
  }
  return r;
}

CGFloat CGRect::minX() const { return standardized().origin.x(); }
CGFloat CGRect::midX() const { return minX() + width() / 2; }
CGFloat CGRect::maxX() const { return minX() + width(); }
CGFloat CGRect::minY() const { return standardized().origin.y(); }
CGFloat CGRect::midY() const { return minY() + height() / 2; }
CGFloat CGRect::maxY() const { return minY() + height(); }
CGFloat CGRect::width() const { return std::abs(size.width); }
CGFloat CGRect::height() const { return std::abs(size.height); }

bool CGRect::contains(CGPoint p) const {
  if (isEmpty()) return false;
  const CGRect s = standardized();
  return p.x() >= s.minX() && p.x() < s.maxX() && p.y() >= s.minY() && p.y() < s.maxY();
}

bool CGRect::contains(const CGRect& other) const {
  if (isNull() || other.isNull()) return false;
  // The union is standardized, so this side must be too, or a negative size would never compare
  // equal. Shared edges count as inside, unlike in the point test.
  return unionWith(other) == standardized();
}

CGRect CGRect::insetBy(CGFloat dx, CGFloat dy) const {
  if (isNull()) return null();
  CGRect s = standardized();
  s.origin = {s.origin.x() + dx, s.origin.y() + dy};
  s.size = {s.size.width - 2 * dx, s.size.height - 2 * dy};
  // Must be tested here, because a negative size would later be read as a valid flipped rectangle.
  // Width 10 inset by 5 leaves width 0 and is kept; inset by 6 gives -2 and null.
  if (s.size.width < 0 || s.size.height < 0) return null();
  return s;
}

CGRect CGRect::offsetBy(CGFloat dx, CGFloat dy) const {
  if (isNull()) return null();
  CGRect s = standardized();
  s.origin = {s.origin.x() + dx, s.origin.y() + dy};
  return s;
}

CGRect CGRect::intersection(const CGRect& other) const {
  if (isNull() || other.isNull()) return null();
  const CGFloat x1 = std::max(minX(), other.minX());
  const CGFloat x2 = std::min(maxX(), other.maxX());
  const CGFloat y1 = std::max(minY(), other.minY());
  const CGFloat y2 = std::min(maxY(), other.maxY());
  // Strict, so 0..10 and 10..20 meet in a zero-width rectangle at 10, while 0..10 and 12..20 give
  // null.
  if (x1 > x2 || y1 > y2) return null();
  return {x1, y1, x2 - x1, y2 - y1};
}

bool CGRect::intersects(const CGRect& other) const { return !intersection(other).isEmpty(); }

CGRect CGRect::unionWith(const CGRect& other) const {
  if (isNull()) return other.standardized();
  if (other.isNull()) return standardized();
  const CGFloat x1 = std::min(minX(), other.minX());
  const CGFloat x2 = std::max(maxX(), other.maxX());
  const CGFloat y1 = std::min(minY(), other.minY());
  const CGFloat y2 = std::max(maxY(), other.maxY());
  return {x1, y1, x2 - x1, y2 - y1};
}

CGRect CGRect::integral() const {
  if (isNull()) return null();
  // Edges are rounded, not the size: x 0.5 with width 1 spans 0.5..1.5 and becomes 0..2, where
  // rounding the width alone would cut off the end.
  const CGFloat x1 = std::floor(minX());
  const CGFloat y1 = std::floor(minY());
  const CGFloat x2 = std::ceil(maxX());
  const CGFloat y2 = std::ceil(maxY());
  return {x1, y1, x2 - x1, y2 - y1};
}

QRectF CGRect::toQRectF() const {
  const CGRect s = standardized();
  return {s.origin.x(), s.origin.y(), s.size.width, s.size.height};
}

QString CGRect::debugDescription() const {
  return QStringLiteral("(%1, %2, %3, %4)")
      .arg(number(origin.x()), number(origin.y()), number(size.width), number(size.height));
}

CGRect YFlip::toView(const QRectF& widgetRect) const {
  const QRectF r = widgetRect.normalized();
  // The widget rectangle's bottom edge becomes the view origin: in a view of height 100, y 10 with
  // height 20 gives y 70. toWidget reverses it through maxY, 100 - 90 = 10.
  return {r.x(), height_ - r.y() - r.height(), r.width(), r.height()};
}

QRectF YFlip::toWidget(const CGRect& viewRect) const {
  const CGRect s = viewRect.standardized();
  return {s.minX(), height_ - s.maxY(), s.width(), s.height()};
}

}  // namespace glimmora::platform
