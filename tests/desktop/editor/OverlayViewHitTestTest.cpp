// What lies under a point: the annotation hit test for every tool, the handle test and the boxes.
#include <gtest/gtest.h>

#include "desktop/editor/OverlayView.h"

namespace glimmora {
namespace {

using CGPoint = platform::CGPoint;
using CGRect = platform::CGRect;
using Handle = OverlayView::ResizeHandle;

// The defaults give a thin, unscaled annotation, so a case spells out only the width, scale or
// points it depends on. Freehand hits and bounds depend on `points`; `start` and `end` do not
// stand in for them.
Annotation make(AnnotationTool tool, CGPoint start, CGPoint end, double width = 2, double scale = 1,
                QList<CGPoint> points = {}) {
  return Annotation(QUuid::createUuid(), tool, start, end, std::move(points), AnnotationColor::red, width,
                    QStringLiteral("t"), 16, scale, QStringLiteral("Helvetica"), false, RGBAColor{}, 0.25);
}

class OverlayViewHitTest : public testing::Test {
 protected:
  OverlayView view{CGRect(0, 0, 800, 600), QImage(800, 600, QImage::Format_RGB32)};

  // Replacing the whole list leaves the tested annotation alone at index 0, so one view serves all
  // cases and no earlier annotation can take the hit.
  bool hits(const Annotation& a, CGPoint p) {
    view.document().setAnnotations({a});
    return view.hitTestAnno(p).has_value();
  }
};

// Most limits are tested by a pair of points, one just within reach and one about 0.1 pt past it,
// so a small change in a tolerance fails a named case.
TEST_F(OverlayViewHitTest, EveryToolIsHitOnItsOwnShape) {
  struct Case {
    const char* what;
    Annotation annotation;
    CGPoint point;
    bool hit;
  };
  const Annotation line = make(AnnotationTool::line, {100, 100}, {300, 100});
  // The reach grows with the stroke: 14 pt at width 20, against 8 pt at width 2.
  const Annotation wide = make(AnnotationTool::arrow, {100, 100}, {300, 100}, 20);
  // About 0.7 pt long, so distance counts from the start alone. (108.1, 100) is 8.1 pt from the
  // start but only about 7.6 pt from the end, and must miss.
  const Annotation dot = make(AnnotationTool::line, {100, 100}, {100.5, 100.5});
  // Only a band of 8 pt on both sides of the outline is hit, which keeps the middle free for what
  // lies beneath.
  const Annotation rect = make(AnnotationTool::rectangle, {100, 100}, {200, 200});
  // At 12 pt a side, the centre is 6 pt from each side, so the inner edges of the band overlap and
  // no free middle remains.
  const Annotation small = make(AnnotationTool::rectangle, {100, 100}, {112, 112});
  // In the cases d is the squared distance from the centre, measured in radii (100 across, 50 up):
  // 0.8401 of a radius gives about 0.7058, just in the band. The band is therefore about 16 pt
  // deep at the sides but 8 pt at the top and bottom.
  const Annotation ellipse = make(AnnotationTool::ellipse, {100, 100}, {300, 200});  // centre (200, 150)
  // With a vertical radius of 0 there is no d to compute; even a point on the flat line must miss.
  const Annotation flat = make(AnnotationTool::ellipse, {100, 100}, {300, 100});
  const Annotation text =
      make(AnnotationTool::text, {100, 100}, {200, 150}, 2, 2);  // scaled box 44..256, 69..181
  const Annotation highlight = make(AnnotationTool::highlight, {100, 100}, {200, 150});
  const Annotation blur = make(AnnotationTool::blur, {100, 100}, {200, 150});
  // Only recorded points count: (50, 0) lies on the drawn stroke but 50 pt from both of them.
  const Annotation stroke = make(AnnotationTool::freehand, {0, 0}, {100, 0}, 2, 1, {{0, 0}, {100, 0}});
  const Annotation empty = make(AnnotationTool::freehand, {0, 0}, {0, 0});
  const Case cases[] = {
      {"line: 8 pt off the segment", line, {200, 108}, true},
      {"line: 8.1 pt off", line, {200, 108.1}, false},
      {"line of width 20: 14 pt off", wide, {200, 114}, true},
      {"line of width 20: 14.1 pt off", wide, {200, 85.9}, false},
      {"line: beyond its end, measured to the end", line, {305, 106}, true},
      {"line: beyond its end, too far", line, {306, 106}, false},
      {"a segment under 1 pt from its start", dot, {107.9, 100}, true},
      {"a segment under 1 pt: 8.1 pt from its start", dot, {108.1, 100}, false},
      {"rectangle: its centre", rect, {150, 150}, false},
      {"rectangle: 7.9 pt outside a side", rect, {207.9, 150}, true},
      {"rectangle: 8.1 pt outside", rect, {208.1, 150}, false},
      {"rectangle: 7.9 pt inside", rect, {192.1, 150}, true},
      {"rectangle: 8.1 pt inside", rect, {191.9, 150}, false},
      {"small rectangle: its inside", small, {106, 106}, true},
      {"small rectangle: 7.9 pt around", small, {92.1, 106}, true},
      {"ellipse: d = 0.7056", ellipse, {200 + 100 * 0.8401, 150}, true},
      {"ellipse: just inside the band", ellipse, {200 + 100 * 0.839, 150}, false},
      {"ellipse: d = 1.3456", ellipse, {200, 150 + 50 * 1.1599}, true},
      {"ellipse: just outside the band", ellipse, {200, 150 + 50 * 1.161}, false},
      {"ellipse: its centre", ellipse, {200, 150}, false},
      {"ellipse of zero height", flat, {200, 100}, false},
      {"text: inside its doubled box grown by 6", text, {44, 69}, true},
      {"text: just outside", text, {43.9, 100}, false},
      {"text: the top edge is outside", text, {150, 181}, false},
      {"highlight: grown by 4", highlight, {203.9, 125}, true},
      {"highlight: 4.1 out", highlight, {204.1, 125}, false},
      {"blur: grown by 8", blur, {150, 92}, true},
      {"blur: 8.1 out", blur, {150, 91.9}, false},
      {"freehand: 8 pt from a point", stroke, {100, 8}, true},
      {"freehand: between points is no hit", stroke, {50, 0}, false},
      {"freehand without points", empty, {0, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(hits(c.annotation, c.point), c.hit) << c.what;
}

// The result is an index into the list, searched so that the last match wins.
TEST_F(OverlayViewHitTest, TheLaterAnnotationWinsAndAnEmptyListHitsNothing) {
  EXPECT_FALSE(view.hitTestAnno({10, 10}).has_value());
  view.document().setAnnotations({make(AnnotationTool::highlight, {0, 0}, {100, 100}),
                                  make(AnnotationTool::blur, {50, 50}, {150, 150}),
                                  make(AnnotationTool::line, {500, 500}, {600, 500})});
  // Inside both the highlight and the blur; index 1 is the later one.
  EXPECT_EQ(view.hitTestAnno({75, 75}), 1);
  EXPECT_EQ(view.hitTestAnno({20, 20}), 0);
  EXPECT_EQ(view.hitTestAnno({550, 503}), 2);
  EXPECT_FALSE(view.hitTestAnno({300, 300}).has_value());
}

// y grows upwards here, so "bottom" handles have the smaller y. The order of testing matters
// wherever two handles are both in reach, as the first match is returned, not the nearest.
TEST(OverlayViewHandles, CornersSidesAndLineEndsInTheirOrder) {
  struct Case {
    const char* what;
    Annotation annotation;
    CGPoint point;
    Handle handle;
  };
  const Annotation rect =
      make(AnnotationTool::rectangle, {100, 100}, {200, 150});  // handles on 96..204, 96..154
  const Annotation text = make(AnnotationTool::text, {100, 100}, {200, 150}, 2, 2);  // box 44..256, 69..181
  // Line ends reuse corner names: bottomLeft is the start, topRight the end. Midway is 6 pt from
  // both, and the start is tested first. Their reach exceeds the corners' 8 pt: 9 pt past the end
  // still grabs it, 11 pt does not.
  const Annotation arrow = make(AnnotationTool::arrow, {100, 100}, {112, 100});
  // The grown box is only 8 pt high, so each corner is within reach of the one above or below it.
  // (104, 12) is 16 pt from bottom-right, which leaves only top-right.
  const Annotation stroke = make(AnnotationTool::freehand, {0, 0}, {100, 0}, 2, 1, {{0, 0}, {100, 0}});
  const Case cases[] = {
      {"rectangle: the drawn corner, 5.66 pt from the handle", rect, {100, 100}, Handle::bottomLeft},
      {"rectangle: 14 pt out along the diagonal", rect, {86, 86}, Handle::none},
      {"rectangle: bottom-right", rect, {204, 96}, Handle::bottomRight},
      {"rectangle: top-left", rect, {96, 154}, Handle::topLeft},
      {"rectangle: top-right within 8", rect, {204 + 8, 154}, Handle::topRight},
      {"rectangle: 8.1 from top-right", rect, {204 + 8.1, 154}, Handle::none},
      {"rectangle: no side handles", rect, {96, 125}, Handle::none},
      {"text: left side of the scaled box", text, {44, 125}, Handle::left},
      {"text: right side", text, {256, 125}, Handle::right},
      {"text: top side", text, {150, 181}, Handle::top},
      {"text: bottom side", text, {150, 69}, Handle::bottom},
      {"text: corner", text, {256, 181}, Handle::topRight},
      {"arrow: midway between ends 12 pt apart", arrow, {106, 100}, Handle::bottomLeft},
      {"arrow: the end", arrow, {121, 100}, Handle::topRight},
      {"arrow: beyond both", arrow, {123, 100}, Handle::none},
      {"freehand: corner of its box grown by 4", stroke, {-4, -4}, Handle::bottomLeft},
      {"freehand: a flat box's top-right lies 8 pt from bottom-right, tested first",
       stroke,
       {104, 4},
       Handle::bottomRight},
      {"freehand: top-right", stroke, {104, 12}, Handle::topRight},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OverlayView::hitTestResizeHandle(c.point, c.annotation), c.handle) << c.what;
  }
}

TEST(OverlayViewHandles, FreehandAndScaledTextBoxes) {
  EXPECT_EQ(
      OverlayView::freehandBounds(make(AnnotationTool::freehand, {0, 0}, {100, 0}, 2, 1, {{0, 0}, {100, 0}})),
      CGRect(-4, -4, 108, 8));
  // Without points the box is zero, not grown by 4, and the start and end corners are ignored.
  EXPECT_EQ(OverlayView::freehandBounds(make(AnnotationTool::freehand, {5, 5}, {9, 9})), CGRect::zero());
  // The corners are given in reverse and must yield the same box: 100 by 50 doubles about the
  // centre (150, 125) to 200 by 100, then grows by 6 on each side to 212 by 112.
  EXPECT_EQ(OverlayView::scaledTextBox(make(AnnotationTool::text, {200, 150}, {100, 100}, 2, 2)),
            CGRect(44, 69, 212, 112));
}

}  // namespace
}  // namespace glimmora
