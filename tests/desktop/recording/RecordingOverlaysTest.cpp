// The countdown and the recorded area's border, drawn offscreen and stepped by hand.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include "RenderedView.h"
#include "desktop/recording/CountdownOverlay.h"
#include "desktop/recording/RecordingAreaBorder.h"

namespace glimmora {
namespace {

using test::pixelUp;
using test::render;

TEST(CountdownView, DrawsDimmingDiscRimAndCentredCount) {
  CountdownView view;
  view.resize(600, 400);
  EXPECT_EQ(view.count(), 3);
  EXPECT_EQ(view.discRect(), QRectF(230, 130, 140, 140));

  const QImage image = render(view);
  // Dimming over the whole view, corners included.
  for (const QPoint p : {QPoint(0, 0), QPoint(599, 0), QPoint(0, 399), QPoint(599, 399)})
    EXPECT_NEAR(image.pixelColor(p).alphaF(), 0.4, 0.01) << p.x() << "," << p.y();
  // Inside the disc away from the digit: black at 0.4 then 0.6 over it.
  EXPECT_NEAR(pixelUp(image, 250, 200).alphaF(), 1 - 0.6 * 0.4, 0.02);
  // The rim, 2 points inside the disc's edge at the right: red.
  const QColor rim = pixelUp(image, 368, 200);
  EXPECT_GT(rim.red(), 150);
  EXPECT_LT(rim.green(), 80);
  // White pixels of the number exist only inside its box, and the box is centred.
  const QRectF box = view.numberRect();
  EXPECT_NEAR(box.center().x(), 300, 0.01);
  EXPECT_NEAR(box.center().y(), 200, 0.01);
  int white = 0, outside = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 200 && c.green() > 200 && c.blue() > 200) {
        ++white;
        if (!box.adjusted(-1, -1, 1, 1).contains(QPointF(x, image.height() - 1 - y))) ++outside;
      }
    }
  EXPECT_GT(white, 50);
  EXPECT_EQ(outside, 0);
}

// 72 points of the view are 72 device-independent pixels on any screen: a digit stands about 0.7 of
// that (not a third more, as a font's own points at 96 dpi would make it).
TEST(CountdownView, TheCountIsSeventyTwoPointsOfTheViewHigh) {
  CountdownView view;
  view.resize(600, 400);
  const int digit = test::whiteInkHeight(render(view), QRect(230, 130, 140, 140));
  EXPECT_GE(digit, int(0.6 * 72));
  EXPECT_LE(digit, int(0.8 * 72));
}

TEST(CountdownView, TwoDigitsStayCentredAndTheCircleKeepsItsSize) {
  CountdownView view;
  view.resize(600, 400);
  const QRectF one = view.numberRect();
  view.setCount(10);
  const QRectF two = view.numberRect();
  EXPECT_GT(two.width(), one.width() * 1.5);
  EXPECT_NEAR(two.center().x(), one.center().x(), 0.01);
  EXPECT_NEAR(two.center().y(), one.center().y(), 0.01);
  EXPECT_EQ(view.discRect(), QRectF(230, 130, 140, 140));
}

TEST(CountdownOverlayController, CountsDownClosesAndReportsOnceOrCancels) {
  CountdownOverlayController controller;
  int finished = 0;
  controller.start(nullptr, [&] { ++finished; });
  ASSERT_NE(controller.window(), nullptr);
  EXPECT_TRUE(controller.window()->isVisible());
  EXPECT_TRUE(controller.isRunning());
  EXPECT_EQ(controller.view()->count(), 3);
  controller.tick();
  EXPECT_EQ(controller.view()->count(), 2);
  controller.tick();
  EXPECT_EQ(controller.view()->count(), 1);
  EXPECT_EQ(finished, 0);
  controller.tick();
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(controller.window(), nullptr);
  EXPECT_FALSE(controller.isRunning());
  controller.tick();
  EXPECT_EQ(finished, 1);

  controller.start(nullptr, [&] { ++finished; });
  controller.tick();
  controller.cancel();
  EXPECT_EQ(controller.window(), nullptr);
  EXPECT_FALSE(controller.isRunning());
  controller.tick();
  controller.tick();
  EXPECT_EQ(finished, 1);
}

TEST(AreaBorderAnimatedView, BorderAndCornerDotsLieTwoPointsOutside) {
  AreaBorderAnimatedView view(QRectF(100, 100, 400, 300));
  view.resize(700, 500);
  EXPECT_EQ(view.borderRect(), QRectF(98, 98, 404, 304));
  const std::array<QPointF, 4> expected{QPointF(98, 98), QPointF(502, 98), QPointF(98, 402),
                                        QPointF(502, 402)};
  EXPECT_EQ(view.cornerCenters(), expected);

  const QImage image = render(view);
  // Corner dots: white centre; the inside of the area and the far outside stay transparent.
  for (const QPointF& c : expected) {
    const QColor dot = pixelUp(image, c.x(), c.y());
    EXPECT_GT(dot.alpha(), 200);
    EXPECT_GT(dot.blue(), 200);
  }
  EXPECT_EQ(pixelUp(image, 300, 250).alpha(), 0);
  EXPECT_EQ(pixelUp(image, 50, 50).alpha(), 0);
  // The recorded area itself is never painted, not even where the dots reach into its corners.
  for (const QPointF& p : {QPointF(100.5, 250), QPointF(100.5, 100.5), QPointF(499.5, 100.5),
                           QPointF(100.5, 399.5), QPointF(499.5, 399.5)})
    EXPECT_EQ(pixelUp(image, p.x(), p.y()).alpha(), 0) << p.x() << "," << p.y();
  // The line along the left edge is painted (white or blue) at x = 98.
  EXPECT_GT(pixelUp(image, 97.5, 250).alpha(), 100);
}

TEST(AreaBorderAnimatedView, PhaseCyclesThroughTwentyOneValuesAndTheDashesMove) {
  AreaBorderAnimatedView view(QRectF(10, 10, 200, 100));
  view.resize(240, 140);
  const struct {
    int ticks;
    double phase;
  } cases[] = {{0, 0}, {1, 1}, {20, 20}, {21, 0}, {22, 1}, {42, 0}};
  for (const auto& c : cases) {
    AreaBorderAnimatedView v(QRectF(10, 10, 200, 100));
    for (int i = 0; i < c.ticks; ++i) v.advance();
    EXPECT_EQ(v.dashPhase(), c.phase) << c.ticks;
  }
  const QImage before = render(view);
  for (int i = 0; i < 3; ++i) view.advance();
  EXPECT_NE(render(view), before);
}

TEST(AreaBorderAnimatedView, OneTimerHowOftenStartedAndItStopsWithTheView) {
  auto* view = new AreaBorderAnimatedView(QRectF(0, 0, 100, 100));
  view->startAnimation();
  QPointer<QTimer> first = view->animTimer();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isActive());
  EXPECT_EQ(first->interval(), 1000 / 30);
  view->startAnimation();
  EXPECT_EQ(view->animTimer(), first.data());
  EXPECT_EQ(view->findChildren<QTimer*>().size(), 1);
  delete view;
  EXPECT_TRUE(first.isNull());
}

TEST(RecordingAreaBorderController, CoversTheScreenPassesClicksAndPlacesTheAreaYUp) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect g = screen->geometry();
  RecordingAreaBorderController controller;
  controller.show(QRect(g.x() + 100, g.y() + 50, 300, 200), screen);
  ASSERT_NE(controller.window(), nullptr);
  EXPECT_TRUE(controller.window()->windowFlags().testFlag(Qt::WindowTransparentForInput));
  EXPECT_TRUE(controller.window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(controller.window()->geometry(), g);
  EXPECT_EQ(controller.view()->selectionRect(), QRectF(100, g.height() - 250, 300, 200));
  EXPECT_TRUE(controller.view()->animTimer() && controller.view()->animTimer()->isActive());
  // Without a compositor the window is cut to what it paints: the area inside is not part of it.
  const QRegion mask = controller.window()->mask();
  EXPECT_FALSE(mask.contains(QPoint(250, 150)));
  EXPECT_TRUE(mask.contains(QPoint(98, 48)));
  controller.close();
  EXPECT_EQ(controller.window(), nullptr);
}

}  // namespace
}  // namespace glimmora
