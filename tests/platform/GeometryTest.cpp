#include <gtest/gtest.h>

#include <QPainter>

#include "platform/Geometry.h"

namespace glimmora::platform {
namespace {

TEST(Geometry, BoxOfTwoPointsIsStandardizedWhicheverCornerComesFirst) {
  const CGRect expected(10, 20, 30, 40);
  EXPECT_EQ(CGRect::boxOf({10, 20}, {40, 60}), expected);
  EXPECT_EQ(CGRect::boxOf({40, 60}, {10, 20}), expected);
  EXPECT_EQ(CGRect::boxOf({40, 20}, {10, 60}), expected);
  // A negative size reads through its standardized form.
  const CGRect negative(40, 60, -30, -40);
  EXPECT_EQ(negative.standardized(), expected);
  EXPECT_DOUBLE_EQ(negative.minX(), 10);
  EXPECT_DOUBLE_EQ(negative.maxY(), 60);
  EXPECT_DOUBLE_EQ(negative.width(), 30);
}

TEST(Geometry, ContainmentIsHalfOpen) {
  const CGRect r(0, 0, 10, 10);
  struct Case {
    CGPoint p;
    bool inside;
  };
  const Case cases[] = {
      {{0, 0}, true},       {{9.999, 9.999}, true}, {{10, 5}, false}, {{5, 10}, false},
      {{-0.001, 5}, false}, {{5, 0}, true},         {{0, 5}, true},   {{10, 10}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r.contains(c.p), c.inside) << c.p.x() << "," << c.p.y();
  }
  // A negative-size rectangle covers the same points as its standardized form.
  EXPECT_TRUE(CGRect(10, 10, -10, -10).contains({0, 0}));
  EXPECT_FALSE(CGRect(10, 10, -10, -10).contains({10, 10}));
  // Empty and null rectangles contain nothing, not even their origin.
  EXPECT_FALSE(CGRect(5, 5, 0, 10).contains({5, 5}));
  EXPECT_FALSE(CGRect::null().contains({0, 0}));
}

TEST(Geometry, InsetGrowsAndShrinksUntilNothingIsLeft) {
  const CGRect r(10, 10, 20, 8);
  EXPECT_EQ(r.grownBy(4), CGRect(6, 6, 28, 16));
  EXPECT_EQ(r.insetBy(2, 3), CGRect(12, 13, 16, 2));
  EXPECT_EQ(r.insetBy(4, 4), CGRect(14, 14, 12, 0));  // exactly zero: empty, not null
  EXPECT_TRUE(r.insetBy(4, 4).isEmpty());
  EXPECT_FALSE(r.insetBy(4, 4).isNull());
  EXPECT_TRUE(r.insetBy(5, 5).isNull());  // past the middle
  EXPECT_TRUE(r.insetBy(5, 5).isEmpty());
  EXPECT_FALSE(r.insetBy(5, 5).contains({20, 14}));
  EXPECT_TRUE(CGRect::null().grownBy(10).isNull());
}

TEST(Geometry, IntersectionUnionAndIntegral) {
  const CGRect a(0, 0, 10, 10);
  EXPECT_EQ(a.intersection(CGRect(5, 5, 10, 10)), CGRect(5, 5, 5, 5));
  EXPECT_TRUE(a.intersection(CGRect(20, 0, 5, 5)).isNull());
  // Touching edges meet in a line: not null, but empty, and the rectangles do not intersect.
  EXPECT_EQ(a.intersection(CGRect(10, 0, 5, 5)), CGRect(10, 0, 0, 5));
  EXPECT_FALSE(a.intersects(CGRect(10, 0, 5, 5)));
  EXPECT_TRUE(a.intersects(CGRect(9, 9, 5, 5)));

  EXPECT_EQ(a.unionWith(CGRect(20, -5, 5, 5)), CGRect(0, -5, 25, 15));
  EXPECT_EQ(a.unionWith(CGRect::null()), a);
  EXPECT_EQ(CGRect::null().unionWith(a), a);
  EXPECT_TRUE(a.contains(CGRect(2, 2, 8, 8)));
  EXPECT_FALSE(a.contains(CGRect(2, 2, 9, 8)));

  EXPECT_EQ(CGRect(0.5, 1.2, 10.1, 2.3).integral(), CGRect(0, 1, 11, 3));
  EXPECT_EQ(CGRect(-0.5, -1.5, 1, 1).integral(), CGRect(-1, -2, 2, 2));
  EXPECT_EQ(CGRect(3, 4, 5, 6).offsetBy(1, -1), CGRect(4, 3, 5, 6));
}

TEST(Geometry, DebugDescriptionWritesFramesAsLogLinesShowThem) {
  EXPECT_EQ(CGRect(0, 0, 1512, 982).debugDescription(), QStringLiteral("(0.0, 0.0, 1512.0, 982.0)"));
  EXPECT_EQ(CGRect(1.5, -2, 3, 4).debugDescription(), QStringLiteral("(1.5, -2.0, 3.0, 4.0)"));
}

TEST(YFlip, PointsAndRectanglesCrossTheBoundaryBothWays) {
  const YFlip flip(1000);
  // The widget's top-left pixel row is the view's top: y = height.
  EXPECT_EQ(flip.toView(QPointF(0, 0)), CGPoint(0, 1000));
  EXPECT_EQ(flip.toView(QPointF(30, 990)), CGPoint(30, 10));
  EXPECT_EQ(flip.toWidget(CGPoint(30, 10)), QPointF(30, 990));

  // A child 100x40 at widget (20, 50): its bottom edge is at widget y 90, view y 910.
  const CGRect view = flip.toView(QRectF(20, 50, 100, 40));
  EXPECT_EQ(view, CGRect(20, 910, 100, 40));
  EXPECT_EQ(flip.toWidget(view), QRectF(20, 50, 100, 40));
  // A view rectangle given with a negative height lands on the same widget rectangle.
  EXPECT_EQ(flip.toWidget(CGRect(20, 950, 100, -40)), QRectF(20, 50, 100, 40));
}

TEST(YFlip, PainterTransformDrawsViewCoordinatesAtTheFlippedPixels) {
  QImage image(20, 10, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter p(&image);
    p.setTransform(YFlip(10).painterTransform());
    // View rectangle at the bottom-left: x 0..4, y 0..2.
    p.fillRect(QRectF(0, 0, 4, 2), Qt::red);
  }
  EXPECT_EQ(image.pixelColor(0, 9), QColor(Qt::red));  // bottom row of the image
  EXPECT_EQ(image.pixelColor(3, 8), QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(0, 7), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white));
}

}  // namespace
}  // namespace glimmora::platform
