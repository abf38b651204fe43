// What lies under the pointer: the topmost annotation, a handle of the selected one, and the boxes that
// both the hit tests and the drawn handles use.
#include <algorithm>
#include <cmath>

#include "desktop/editor/OverlayView.h"

namespace glimmora {

namespace {

using platform::CGFloat;
using platform::CGPoint;
using platform::CGRect;

CGFloat distance(CGPoint a, CGPoint b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

// How far from a stroke a press still hits it: 8 pt, growing with strokes wider than 8.
CGFloat strokeTolerance(const Annotation& a) {
  const CGFloat half = a.lineWidth / 2;
  return half <= 4 ? 8 : half + 4;
}

// Projects p onto the line through a and b, with t = 0 at a and 1 at b. Clamping t measures a
// press beyond an end to that end: for a (0,0), b (10,0) and p (13,4), t falls from 1.3 to 1 and
// the result is 5.
CGFloat distanceToSegment(CGPoint p, CGPoint a, CGPoint b) {
  const CGFloat dx = b.x() - a.x();
  const CGFloat dy = b.y() - a.y();
  const CGFloat lengthSquared = dx * dx + dy * dy;
  // A segment shorter than one point counts as a single point, which also keeps the division below
  // away from zero.
  if (lengthSquared < 1) return distance(p, a);
  const CGFloat t = std::clamp(((p.x() - a.x()) * dx + (p.y() - a.y()) * dy) / lengthSquared, 0.0, 1.0);
  return distance(p, CGPoint(a.x() + t * dx, a.y() + t * dy));
}

bool hits(const Annotation& a, CGPoint p) {
  const CGRect box = CGRect::boxOf(a.startPoint, a.endPoint);
  switch (a.tool) {
    case AnnotationTool::arrow:
    case AnnotationTool::line: return distanceToSegment(p, a.startPoint, a.endPoint) <= strokeTolerance(a);
    case AnnotationTool::rectangle: {
      // The outline band; a rectangle too small for a hollow is hit anywhere.
      const CGFloat g = 4 + std::max<CGFloat>(8, a.lineWidth) / 2;
      if (!box.grownBy(g).contains(p)) return false;
      // With a line width of 2, g is 8, so a 100 by 60 box has an 84 by 44 hollow that lets
      // presses through to annotations underneath.
      const CGRect hollow = box.insetBy(g, g);
      return !(hollow.width() > 0 && hollow.height() > 0) || !hollow.contains(p);
    }
    case AnnotationTool::ellipse: {
      const CGFloat ra = box.width() / 2;
      const CGFloat rb = box.height() / 2;
      // A flat ellipse can't be hit; the divisions by ra, rb and m need both radii positive.
      if (!(ra > 0) || !(rb > 0)) return false;
      const CGFloat m = std::min(ra, rb);
      const CGFloat k = std::max<CGFloat>(a.lineWidth, 8) / (2 * m);
      const CGFloat e = 4 / m;
      const CGFloat nx = (p.x() - box.midX()) / ra;
      const CGFloat ny = (p.y() - box.midY()) / rb;
      // Squared distance from the centre in units of the radii: 1 on the outline, whatever the
      // ellipse's proportions.
      const CGFloat d = nx * nx + ny * ny;
      // Radii 100 and 40 with line width 2 give k = e = 0.1, so the band runs from 0.8 to 1.2.
      // When k + e reaches 1 the whole inside hits; without the floor at 0, squaring a negative
      // would open a hole again.
      const CGFloat inner = std::max<CGFloat>(0, 1 - k - e);
      const CGFloat outer = 1 + k + e;
      return inner * inner <= d && d <= outer * outer;
    }
    case AnnotationTool::text: return OverlayView::scaledTextBox(a).contains(p);
    case AnnotationTool::highlight: return box.grownBy(4).contains(p);
    case AnnotationTool::freehand: {
      const CGFloat t = strokeTolerance(a);
      // Measures to the recorded points, not to the segments between them; an empty stroke is
      // never hit.
      return std::any_of(a.points.begin(), a.points.end(), [&](CGPoint q) { return distance(p, q) <= t; });
    }
    default: return box.grownBy(8).contains(p);
  }
}

}  // namespace

OverlayView::CGRect OverlayView::freehandBounds(const Annotation& annotation) {
  if (annotation.points.isEmpty()) return CGRect::zero();
  CGFloat x1 = annotation.points.first().x(), x2 = x1;
  CGFloat y1 = annotation.points.first().y(), y2 = y1;
  for (const CGPoint& q : annotation.points) {
    x1 = std::min(x1, q.x());
    x2 = std::max(x2, q.x());
    y1 = std::min(y1, q.y());
    y2 = std::max(y2, q.y());
  }
  // The padding gives even a one-point stroke an 8 by 8 box with separate corners.
  return CGRect(x1, y1, x2 - x1, y2 - y1).grownBy(4);
}

OverlayView::CGRect OverlayView::scaledTextBox(const Annotation& annotation) {
  const CGRect box = CGRect::boxOf(annotation.startPoint, annotation.endPoint);
  const CGFloat w = box.width() * annotation.scale;
  const CGFloat h = box.height() * annotation.scale;
  // Padding comes after scaling, so it stays 6 at any scale: a 100 by 40 box at scale 1.5 becomes
  // 150 by 60, then 162 by 72.
  return CGRect(box.midX() - w / 2, box.midY() - h / 2, w, h).grownBy(6);
}

std::optional<int> OverlayView::hitTestAnno(CGPoint p) const {
  // Runs backwards so that the annotation added last wins where several overlap.
  for (int i = document_.count() - 1; i >= 0; --i) {
    if (hits(document_.at(i), p)) return i;
  }
  return std::nullopt;
}

OverlayView::ResizeHandle OverlayView::hitTestResizeHandle(CGPoint p, const Annotation& annotation) {
  if (annotation.tool == AnnotationTool::arrow || annotation.tool == AnnotationTool::line) {
    // For lines the result only says that an end was grabbed; mouseDown picks the nearer end
    // itself.
    if (distance(p, annotation.startPoint) <= 10) return ResizeHandle::bottomLeft;
    if (distance(p, annotation.endPoint) <= 10) return ResizeHandle::topRight;
    return ResizeHandle::none;
  }
  const bool text = annotation.tool == AnnotationTool::text;
  const CGRect h = text ? scaledTextBox(annotation)
                   : annotation.tool == AnnotationTool::freehand
                       ? freehandBounds(annotation)
                       : CGRect::boxOf(annotation.startPoint, annotation.endPoint).grownBy(4);
  const std::pair<CGPoint, ResizeHandle> corners[] = {
      {{h.minX(), h.minY()}, ResizeHandle::bottomLeft},
      {{h.maxX(), h.minY()}, ResizeHandle::bottomRight},
      {{h.minX(), h.maxY()}, ResizeHandle::topLeft},
      {{h.maxX(), h.maxY()}, ResizeHandle::topRight},
  };
  // Corners go before sides, so they win where the two overlap on a small text box.
  for (const auto& [corner, handle] : corners) {
    if (distance(p, corner) <= 8) return handle;
  }
  // Only text has side handles: for other shapes mouseDown sets the resize anchor at corners
  // alone, and a side would leave an old anchor in use.
  if (text) {
    const std::pair<CGPoint, ResizeHandle> sides[] = {
        {{h.minX(), h.midY()}, ResizeHandle::left},
        {{h.maxX(), h.midY()}, ResizeHandle::right},
        {{h.midX(), h.maxY()}, ResizeHandle::top},
        {{h.midX(), h.minY()}, ResizeHandle::bottom},
    };
    for (const auto& [mid, handle] : sides) {
      if (distance(p, mid) <= 8) return handle;
    }
  }
  return ResizeHandle::none;
}

}  // namespace glimmora
