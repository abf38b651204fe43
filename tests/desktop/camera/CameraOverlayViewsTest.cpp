// The camera overlay's picture, selection, handles and resize drags, drawn and driven offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "RenderedView.h"
#include "desktop/camera/CameraOverlayViews.h"
#include "platform/OverlayWindow.h"

namespace glimmora {
namespace {

using test::pixelUp;
using test::render;

QImage solidFrame(QColor color, QSize size = QSize(1280, 720)) {
  QImage frame(size, QImage::Format_ARGB32);
  frame.fill(color);
  return frame;
}

bool isRed(const QColor& c) { return c.alpha() > 240 && c.red() > 200 && c.green() < 60 && c.blue() < 60; }
bool isGreen(const QColor& c) { return c.alpha() > 240 && c.green() > 200 && c.red() < 60 && c.blue() < 60; }
bool isWhite(const QColor& c) {
  return c.alpha() > 240 && c.red() > 230 && c.green() > 230 && c.blue() > 230;
}
bool isBlue(const QColor& c) { return c.alpha() > 150 && c.blue() > 180 && c.red() < 90; }

QColor systemBlueAt(double alpha) {
  QColor blue(0, 122, 255);
  blue.setAlphaF(float(alpha));
  // As a premultiplied pixel reads back.
  QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
  pixel.fill(blue);
  return pixel.pixelColor(0, 0);
}

const char* name(CameraShape shape) {
  switch (shape) {
    case CameraShape::circle: return "circle";
    case CameraShape::roundedSquare: return "roundedSquare";
    case CameraShape::square: return "square";
  }
  return "?";
}

void expectRect(const QRectF& actual, const QRectF& expected, const char* what) {
  EXPECT_NEAR(actual.x(), expected.x(), 0.01) << what;
  EXPECT_NEAR(actual.y(), expected.y(), 0.01) << what;
  EXPECT_NEAR(actual.width(), expected.width(), 0.01) << what;
  EXPECT_NEAR(actual.height(), expected.height(), 0.01) << what;
}

TEST(CameraRenderView, FrameFillsTheBoundsKeepingItsAspect) {
  const struct {
    QSize frame, view;
    QRectF drawn;
  } cases[] = {
      {{1280, 720}, {200, 200}, {-77.78, 0, 355.56, 200}},  // wider: centred across, overflowing both sides
      {{720, 1280}, {200, 200}, {0, -77.78, 200, 355.56}},  // taller: centred up and down
      {{640, 480}, {300, 100}, {0, -62.5, 300, 225}},       // a wide view still overflows vertically
      {{1280, 720}, {100, 300}, {-216.67, 0, 533.33, 300}},
      {{400, 400}, {200, 200}, {0, 0, 200, 200}},  // same aspect: exactly the bounds
  };
  for (const auto& c : cases) {
    CameraRenderView view(CameraShape::square, 0, Qt::white);
    view.resize(c.view);
    EXPECT_TRUE(view.frameRect().isEmpty()) << "no frame yet";
    view.setCurrentFrame(solidFrame(Qt::green, c.frame));
    expectRect(view.frameRect(), c.drawn, "frame rect");
  }
}

TEST(CameraRenderView, WideFrameIsDrawnUprightScaledAndCropped) {
  // Each pixel says where it came from: red grows with x, green with y (top row 0).
  QImage frame(1280, 720, QImage::Format_ARGB32);
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x) frame.setPixel(x, y, qRgb(x * 255 / 1279, y * 255 / 719, 0));
  CameraRenderView view(CameraShape::square, 0, Qt::white);
  view.resize(200, 200);
  view.setCurrentFrame(frame);
  const QImage image = render(view);
  const double scale = 1280 / 355.556;
  for (int x : {0, 50, 100, 150, 199}) {
    const double source = (x + 0.5 + 77.778) * scale;
    EXPECT_NEAR(image.pixelColor(x, 100).red(), source * 255 / 1279, 4) << "column " << x;
  }
  // The frame's top row is at the top of the view: not upside down.
  EXPECT_LT(image.pixelColor(100, 0).green(), 8);
  EXPECT_GT(image.pixelColor(100, 199).green(), 247);
  EXPECT_NEAR(image.pixelColor(100, 100).green(), 128, 4);
}

TEST(CameraRenderView, ShapesClipThePicture) {
  const struct {
    CameraShape shape;
    QSize size;
    QPointF point;  // y-up
    bool inside;
  } cases[] = {
      {CameraShape::circle, {200, 200}, {100, 100}, true},
      {CameraShape::circle, {200, 200}, {3, 100}, true},
      {CameraShape::circle, {200, 200}, {35, 35}, true},
      {CameraShape::circle, {200, 200}, {10, 10}, false},
      {CameraShape::circle, {200, 200}, {190, 190}, false},
      // A wide view: the circle is as high as the view and centred across it.
      {CameraShape::circle, {300, 200}, {60, 100}, true},
      {CameraShape::circle, {300, 200}, {20, 100}, false},
      {CameraShape::circle, {300, 200}, {280, 100}, false},
      // Corner radius 0.15 x 200 = 30, arcs centred 30 in from each corner.
      {CameraShape::roundedSquare, {200, 200}, {10, 10}, true},
      {CameraShape::roundedSquare, {200, 200}, {4, 4}, false},
      {CameraShape::roundedSquare, {200, 200}, {196, 196}, false},
      {CameraShape::roundedSquare, {200, 200}, {1, 100}, true},
      {CameraShape::roundedSquare, {300, 200}, {8, 100}, true},
      {CameraShape::roundedSquare, {300, 200}, {294, 196}, false},
      {CameraShape::square, {200, 200}, {0, 0}, true},
      {CameraShape::square, {200, 200}, {199, 199}, true},
      {CameraShape::square, {200, 200}, {100, 100}, true},
  };
  for (const auto& c : cases) {
    CameraRenderView view(c.shape, 0, Qt::red);
    view.resize(c.size);
    view.setCurrentFrame(solidFrame(Qt::green));
    EXPECT_EQ(view.shapeRect(), QRectF(QPointF(0, 0), QSizeF(c.size))) << "border 0: the whole bounds";
    const QColor pixel = pixelUp(render(view), c.point.x(), c.point.y());
    if (c.inside) {
      EXPECT_TRUE(isGreen(pixel)) << name(c.shape) << " " << c.point.x() << "," << c.point.y();
    } else {
      EXPECT_EQ(pixel.alpha(), 0) << name(c.shape) << " " << c.point.x() << "," << c.point.y();
    }
    // The region the window may be cut to agrees with the painted pixels (y-down).
    const QPoint down(int(c.point.x()), c.size.height() - 1 - int(c.point.y()));
    EXPECT_EQ(view.paintedRegion().contains(down), c.inside) << name(c.shape) << " region";
  }
}

TEST(CameraRenderView, BorderIsStrokedOnTheShapeInItsColourUnlessItsWidthIsZero) {
  const struct {
    CameraShape shape;
    bool cornerPainted;  // the view's very corner lies on the border only for the square
  } cases[] = {
      {CameraShape::circle, false}, {CameraShape::roundedSquare, false}, {CameraShape::square, true}};
  for (const auto& c : cases) {
    CameraRenderView view(c.shape, 6, Qt::red);
    view.resize(200, 200);
    EXPECT_EQ(view.shapeRect(), QRectF(3, 3, 194, 194));
    view.setCurrentFrame(solidFrame(Qt::green));
    const QImage image = render(view);
    // The border runs 3 points either side of the shape's edge, inside the bounds.
    for (const QPointF p : {QPointF(100, 198), QPointF(100, 1), QPointF(1, 100), QPointF(198, 100)})
      EXPECT_TRUE(isRed(pixelUp(image, p.x(), p.y()))) << name(c.shape) << " " << p.x() << "," << p.y();
    EXPECT_TRUE(isGreen(pixelUp(image, 100, 100))) << name(c.shape);
    EXPECT_TRUE(isGreen(pixelUp(image, 100, 190))) << name(c.shape) << " inside the border";
    if (c.cornerPainted) {
      EXPECT_TRUE(isRed(pixelUp(image, 0, 0))) << "square corners are sharp";
    } else {
      EXPECT_EQ(pixelUp(image, 0, 0).alpha(), 0) << name(c.shape);
    }
    // The painted region reaches the bounds where the border does.
    EXPECT_TRUE(view.paintedRegion().contains(QPoint(100, 0))) << name(c.shape);
    EXPECT_EQ(view.paintedRegion().contains(QPoint(0, 0)), c.cornerPainted) << name(c.shape);

    // Without a frame only the border is drawn.
    CameraRenderView empty(c.shape, 6, Qt::red);
    empty.resize(200, 200);
    const QImage ring = render(empty);
    EXPECT_TRUE(isRed(pixelUp(ring, 100, 198))) << name(c.shape);
    EXPECT_EQ(pixelUp(ring, 100, 100).alpha(), 0) << name(c.shape);
  }

  for (CameraShape shape : {CameraShape::circle, CameraShape::roundedSquare, CameraShape::square}) {
    CameraRenderView view(shape, 0, Qt::red);
    view.resize(120, 120);
    EXPECT_TRUE(render(view) ==
                [] {
                  QImage blank(120, 120, QImage::Format_ARGB32_Premultiplied);
                  blank.fill(Qt::transparent);
                  return blank;
                }())
        << name(shape) << ": border 0 and no frame paint nothing";
    view.setCurrentFrame(solidFrame(Qt::green));
    const QImage image = render(view);
    int reddish = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) reddish += image.pixelColor(x, y).red() > 20 ? 1 : 0;
    EXPECT_EQ(reddish, 0) << name(shape) << ": no border stroked";
  }
}

TEST(CameraRenderView, NewFrameReplacesTheOldOne) {
  CameraRenderView view(CameraShape::square, 0, Qt::white);
  view.resize(100, 100);
  view.setCurrentFrame(solidFrame(Qt::green));
  view.setCurrentFrame(solidFrame(Qt::red, QSize(640, 480)));
  EXPECT_EQ(view.currentFrame().size(), QSize(640, 480));
  EXPECT_TRUE(isRed(render(view).pixelColor(50, 50)));
}

// A 200-point overlay in a window at (300, 200) (Qt's global y-down points), driven by mouse events
// with explicit global positions as the window moves under them.
struct Overlay {
  explicit Overlay(CameraShape shape = CameraShape::circle, double border = 3, QColor color = Qt::white) {
    platform::makeOverlayWindow(&host, false, false);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    renderView = new CameraRenderView(shape, border, color);
    container = new CameraContainerView(renderView);
    layout->addWidget(container);
    host.setGeometry(300, 200, 200, 200);
    host.show();
  }

  // A y-up point of the container in its y-down widget coordinates.
  QPointF local(QPointF up) const { return {up.x(), container->height() - up.y()}; }

  void press(QPointF up) {
    pressGlobal = container->mapToGlobal(local(up));
    send(QEvent::MouseButtonPress, pressGlobal, Qt::LeftButton, Qt::LeftButton);
  }
  // Drags to the press point moved by (dx, dy) screen points, y up.
  void dragBy(double dx, double dy) {
    send(QEvent::MouseMove, pressGlobal + QPointF(dx, -dy), Qt::NoButton, Qt::LeftButton);
  }
  void release(double dx = 0, double dy = 0) {
    send(QEvent::MouseButtonRelease, pressGlobal + QPointF(dx, -dy), Qt::LeftButton, Qt::NoButton);
  }
  void click(QPointF up) {
    press(up);
    release();
  }
  void hover(QPointF up) {
    send(QEvent::MouseMove, container->mapToGlobal(local(up)), Qt::NoButton, Qt::NoButton);
  }
  void send(QEvent::Type type, QPointF global, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, container->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(container, &event);
  }

  QWidget host;
  CameraRenderView* renderView = nullptr;
  CameraContainerView* container = nullptr;
  QPointF pressGlobal;
};

const QPointF kMiddle(100, 100);

TEST(CameraContainerView, CornerRectsFollowTheBounds) {
  const struct {
    QSize size;
    std::array<QRectF, 4> corners;
  } cases[] = {
      {{200, 200},
       {QRectF(-3, 193, 10, 10), QRectF(193, 193, 10, 10), QRectF(-3, -3, 10, 10), QRectF(193, -3, 10, 10)}},
      {{300, 120},
       {QRectF(-3, 113, 10, 10), QRectF(293, 113, 10, 10), QRectF(-3, -3, 10, 10), QRectF(293, -3, 10, 10)}},
  };
  for (const auto& c : cases) {
    CameraContainerView container(new CameraRenderView(CameraShape::circle, 3, Qt::white));
    container.resize(c.size);
    container.show();
    EXPECT_EQ(container.cornerRects(), c.corners) << c.size.width();
    EXPECT_EQ(container.cameraView()->geometry(), QRect(QPoint(0, 0), c.size)) << "the picture fills it";
  }
}

TEST(CameraContainerView, FrameAndHandlesShowOnlyWhileSelected) {
  for (CameraShape shape : {CameraShape::circle, CameraShape::roundedSquare, CameraShape::square}) {
    Overlay overlay(shape, 3, Qt::red);
    overlay.renderView->setCurrentFrame(solidFrame(Qt::green));
    const QImage idle = render(*overlay.container);
    overlay.click(kMiddle);
    ASSERT_TRUE(overlay.container->isSelected());
    const QImage selected = render(*overlay.container);

    // Handle centres (the view's corners + 2): white discs above the picture while selected.
    for (const QPointF c : {QPointF(2, 198), QPointF(198, 198), QPointF(2, 2), QPointF(198, 2)}) {
      EXPECT_TRUE(isWhite(pixelUp(selected, c.x(), c.y()))) << name(shape) << " " << c.x() << "," << c.y();
      // Their blue outline, 5 points out from the centre, inside the view.
      const double rim = c.x() < 100 ? c.x() + 4 : c.x() - 5;
      EXPECT_TRUE(isBlue(pixelUp(selected, rim, c.y()))) << name(shape) << " rim " << rim << "," << c.y();
    }
    // The frame: blue along every edge, away from the handles.
    for (const QPointF p : {QPointF(1, 60), QPointF(198, 60), QPointF(60, 1), QPointF(60, 198)}) {
      EXPECT_TRUE(isBlue(pixelUp(selected, p.x(), p.y()))) << name(shape) << " " << p.x() << "," << p.y();
      EXPECT_FALSE(isBlue(pixelUp(idle, p.x(), p.y()))) << name(shape);
    }
    EXPECT_TRUE(isGreen(pixelUp(selected, 100, 100))) << "the picture stays";
    EXPECT_TRUE(isGreen(pixelUp(idle, 100, 100)));
    EXPECT_EQ(idle, render(*overlay.renderView)) << name(shape) << ": unselected, only the picture";

    overlay.click(kMiddle);
    EXPECT_FALSE(overlay.container->isSelected());
    EXPECT_EQ(render(*overlay.container), idle) << name(shape) << ": deselecting removes frame and handles";
  }
}

TEST(CameraContainerView, PressNearAHandleResizesOnlyWhenSelected) {
  // Points measured from each handle square's inner corner towards the middle, y-up.
  const std::array<QPointF, 4> innerCorner{QPointF(7, 193), QPointF(193, 193), QPointF(7, 7),
                                           QPointF(193, 7)};
  const std::array<QPointF, 4> inward{QPointF(1, -1), QPointF(-1, -1), QPointF(1, 1), QPointF(-1, 1)};
  const struct {
    double distance;  // beyond the square, along both axes
    bool hits;
  } distances[] = {{-3, true}, {0, true}, {5.5, true}, {6.5, false}, {20, false}};
  for (int corner = 0; corner < 4; ++corner) {
    for (const auto& d : distances) {
      const QPointF point = innerCorner[corner] + inward[corner] * d.distance;
      SCOPED_TRACE(testing::Message() << "corner " << corner << " at " << d.distance);
      // Unselected: the press only selects.
      Overlay overlay;
      overlay.press(point);
      EXPECT_TRUE(overlay.container->isSelected());
      EXPECT_FALSE(overlay.container->isResizing());
      EXPECT_EQ(overlay.container->resizeCorner(), -1);
      overlay.release();
      // Selected: a resize on the hit area, else the press deselects.
      overlay.press(point);
      EXPECT_EQ(overlay.container->isResizing(), d.hits);
      EXPECT_EQ(overlay.container->isSelected(), d.hits) << "a press off the handles toggles";
      if (d.hits) {
        EXPECT_EQ(overlay.container->resizeCorner(), corner);
        EXPECT_EQ(overlay.container->resizeStartFrame(), platform::CGRect(300, -400, 200, 200));
        // Global mouse positions arrive in whole points.
        EXPECT_NEAR(overlay.container->resizeStartPoint().x(), 300 + point.x(), 0.5);
        EXPECT_NEAR(overlay.container->resizeStartPoint().y(), -(400 - point.y()), 0.5);
      }
      overlay.release();
      EXPECT_FALSE(overlay.container->isResizing());
    }
  }
}

TEST(CameraContainerView, HandleDragsResizeTheWindowKeepingTheOppositeCorner) {
  // The window starts at (300, 200) y-down, 200 square: y-up origin (300, -400). Moves are y-up.
  const struct {
    int corner;
    double dx, dy;
    double side;
    QRect window;  // y-down
  } cases[] = {
      {3, 50, -30, 250, {300, 200, 250, 250}},  // grows by the larger movement, top-left kept
      {3, 10, -45, 245, {300, 200, 245, 245}},  // downward movement dominates
      {3, 400, 0, 500, {300, 200, 500, 500}},   // 600 stops at 500
      {3, -160, 160, 80, {300, 200, 80, 80}},   // 40 stops at 80
      {0, -30, 20, 230, {270, 170, 230, 230}},  // bottom-right kept at (500, 400)
      {0, 150, -150, 80, {420, 320, 80, 80}},
      {1, 10, 40, 240, {300, 160, 240, 240}},  // bottom-left kept at (300, 400)
      {1, 400, 400, 500, {300, -100, 500, 500}},
      {2, -20, -50, 250, {250, 200, 250, 250}},  // top-right kept at (500, 200)
      {2, 60, 10, 190, {310, 200, 190, 190}},    // shrinking: the larger growth is still negative
  };
  const std::array<QPointF, 4> handleCentre{QPointF(2, 198), QPointF(198, 198), QPointF(2, 2),
                                            QPointF(198, 2)};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "corner " << c.corner << " by " << c.dx << "," << c.dy);
    Overlay overlay;
    std::vector<double> reported;
    overlay.container->onResized = [&](double s) { reported.push_back(s); };
    overlay.click(kMiddle);
    overlay.press(handleCentre[c.corner]);
    ASSERT_TRUE(overlay.container->isResizing());
    // A step on the way: each step measures from where the drag began, not from the last step.
    overlay.dragBy(c.dx / 2, c.dy / 2);
    overlay.dragBy(c.dx, c.dy);
    EXPECT_EQ(overlay.host.geometry(), c.window);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_DOUBLE_EQ(reported.back(), c.side);
    EXPECT_TRUE(overlay.container->isSelected());
    overlay.release(c.dx, c.dy);
    EXPECT_FALSE(overlay.container->isResizing());
    EXPECT_TRUE(overlay.container->isSelected()) << "a resize leaves the selection as it was";
    // After the release, drags resize nothing.
    overlay.dragBy(c.dx + 30, c.dy + 30);
    EXPECT_EQ(overlay.host.geometry(), c.window);
    EXPECT_EQ(reported.size(), 2u);
  }
}

TEST(CameraContainerView, OnlyThePressThatDeselectsMovesTheWindow) {
  Overlay overlay;
  // The first press selects; its drag is swallowed.
  overlay.press(kMiddle);
  overlay.dragBy(40, -25);
  EXPECT_TRUE(overlay.container->isSelected());
  EXPECT_EQ(overlay.host.pos(), QPoint(300, 200));
  overlay.release(40, -25);

  // The second press off the handles deselects and hands the drag on: the window follows the mouse.
  overlay.press(kMiddle);
  EXPECT_FALSE(overlay.container->isSelected());
  EXPECT_FALSE(overlay.container->isResizing());
  overlay.dragBy(40, -25);
  EXPECT_EQ(overlay.host.pos(), QPoint(340, 225));
  overlay.dragBy(-10, 5);
  EXPECT_EQ(overlay.host.pos(), QPoint(290, 195));
  overlay.release(-10, 5);
  overlay.dragBy(100, 100);
  EXPECT_EQ(overlay.host.pos(), QPoint(290, 195)) << "the release ends the move";
  EXPECT_EQ(overlay.host.size(), QSize(200, 200));

  // Other buttons neither select nor move.
  overlay.send(QEvent::MouseButtonPress, overlay.container->mapToGlobal(QPointF(100, 100)), Qt::RightButton,
               Qt::RightButton);
  EXPECT_FALSE(overlay.container->isSelected());
}

TEST(CameraContainerView, CursorIsACrosshairOverHandlesOfASelectedOverlay) {
  const struct {
    bool selected;
    QPointF point;  // y-up
    Qt::CursorShape cursor;
  } cases[] = {
      {true, {2, 198}, Qt::CrossCursor},       {true, {12.5, 187.5}, Qt::CrossCursor},
      {true, {198, 2}, Qt::CrossCursor},       {true, {187.5, 12.5}, Qt::CrossCursor},
      {true, {13.5, 100}, Qt::ArrowCursor},    {true, {100, 100}, Qt::ArrowCursor},
      {true, {186.5, 186.5}, Qt::ArrowCursor}, {false, {2, 198}, Qt::ArrowCursor},
      {false, {198, 2}, Qt::ArrowCursor},      {false, {100, 100}, Qt::ArrowCursor},
  };
  for (const auto& c : cases) {
    Overlay overlay;
    if (c.selected) overlay.click(kMiddle);
    // Start from the other cursor so that a missing update shows.
    overlay.container->setCursor(c.cursor == Qt::CrossCursor ? Qt::ArrowCursor : Qt::CrossCursor);
    overlay.hover(c.point);
    EXPECT_EQ(overlay.container->cursor().shape(), c.cursor)
        << c.selected << " " << c.point.x() << "," << c.point.y();
  }
}

TEST(CameraContainerView, WindowShapeFollowsSelectionAndSize) {
  Overlay overlay(CameraShape::circle, 3);
  EXPECT_TRUE(overlay.host.mask().isEmpty());
  overlay.container->setShapesWindow(true);
  // Unselected: the circle only.
  EXPECT_TRUE(overlay.host.mask().contains(QPoint(100, 100)));
  EXPECT_TRUE(overlay.host.mask().contains(QPoint(100, 0)));
  EXPECT_FALSE(overlay.host.mask().contains(QPoint(2, 2)));
  EXPECT_FALSE(overlay.host.mask().contains(QPoint(1, 60)));
  // Selected: the frame and the handles too, but not the space between them and the circle.
  overlay.click(kMiddle);
  EXPECT_TRUE(overlay.host.mask().contains(QPoint(2, 2)));
  EXPECT_TRUE(overlay.host.mask().contains(QPoint(1, 60)));
  EXPECT_TRUE(overlay.host.mask().contains(QPoint(197, 197)));
  EXPECT_FALSE(overlay.host.mask().contains(QPoint(15, 15)));
  EXPECT_EQ(overlay.host.mask(), overlay.container->paintedRegion());
  // Without alpha in the window the frame is opaque; with it, 80 % opaque.
  EXPECT_EQ(pixelUp(render(*overlay.container), 1, 60), systemBlueAt(1));
  overlay.container->setShapesWindow(false);
  EXPECT_EQ(pixelUp(render(*overlay.container), 1, 60), systemBlueAt(0.8));
  overlay.container->setShapesWindow(true);
  // A resize re-cuts it to the new size.
  overlay.press(QPointF(198, 2));
  overlay.dragBy(60, 0);
  EXPECT_EQ(overlay.host.size(), QSize(260, 260));
  EXPECT_TRUE(overlay.host.mask().contains(QPoint(258, 258)));
  EXPECT_TRUE(overlay.host.mask().contains(QPoint(130, 259)));
  overlay.release(60, 0);
  overlay.container->setShapesWindow(false);
  EXPECT_TRUE(overlay.host.mask().isEmpty());
}

}  // namespace
}  // namespace glimmora
