// The click overlay's animations on a fake clock, its figures and its pixels, offscreen.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <cmath>

#include "PrivateHome.h"
#include "TestSettings.h"
#include "WaitUntil.h"
#include "desktop/recording/MouseClickOverlay.h"
#include "desktop/recording/RecordingOverlayPainting.h"

namespace glimmora {
namespace {

struct Fixture {
  double t = 100;
  MouseClickOverlayView view;
  explicit Fixture(MouseClickStyle style = MouseClickStyle::ripple, bool highlight = false)
      : view(style, QColor(0, 200, 0), highlight, QColor(0, 0, 255), 30) {
    view.resize(200, 200);
    view.setClock([this] { return t; });
  }
  QImage render() {
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view.render(&image);
    return image;
  }
};

TEST(MouseClickOverlayView, FiguresByStyleAndProgress) {
  using S = MouseClickStyle;
  const struct {
    S style;
    double p;
    double radius, lineWidth, strokeAlpha, fillAlpha, dot;
  } cases[] = {
      {S::ripple, 0.5, 15, 1.5, 0.4, 0, 0},  // past 0.3: no dot
      {S::ripple, 0.0, 0, 2, 0.8, 0, 6},
      {S::ripple, 0.2, 6, 1.8, 0.64, 0, 4.8},
      {S::spotlight, 0.0, 20, 2, 0.6, 0.25, 0},
      {S::spotlight, 0.9, 20, 2, 0.06, 0.025, 0},  // keeps its size, only fades
      {S::ring, 0.5, 15, 2.25, 0.5, 0, 0},
  };
  for (const auto& c : cases) {
    const auto s = MouseClickOverlayView::shapeFor(c.style, c.p);
    EXPECT_NEAR(s.radius, c.radius, 1e-9) << int(c.style) << " " << c.p;
    EXPECT_NEAR(s.lineWidth, c.lineWidth, 1e-9) << int(c.style) << " " << c.p;
    EXPECT_NEAR(s.strokeAlpha, c.strokeAlpha, 1e-9) << int(c.style) << " " << c.p;
    EXPECT_NEAR(s.fillAlpha, c.fillAlpha, 1e-9) << int(c.style) << " " << c.p;
    EXPECT_NEAR(s.dotDiameter, c.dot, 1e-9) << int(c.style) << " " << c.p;
  }
}

TEST(MouseClickOverlayView, ProgressRemovalAndRedraws) {
  Fixture f;
  f.view.addClick({50, 50}, false);
  f.t += 0.1;
  f.view.addClick({150, 150}, true);
  f.t += 0.15;  // first at 0.25 s, second at 0.15 s
  int before = f.view.redrawRequests();
  f.view.updateAnimations();
  ASSERT_EQ(f.view.activeClicks().size(), 2u);
  EXPECT_NEAR(f.view.activeClicks()[0].progress, 0.5, 1e-9);
  EXPECT_NEAR(f.view.activeClicks()[1].progress, 0.3, 1e-9);
  EXPECT_EQ(f.view.redrawRequests(), before + 1);
  f.t += 0.25;  // first at exactly 0.5 s: gone; the second keeps its place
  f.view.updateAnimations();
  ASSERT_EQ(f.view.activeClicks().size(), 1u);
  EXPECT_TRUE(f.view.activeClicks()[0].isRight);
  f.t += 1;
  before = f.view.redrawRequests();
  f.view.updateAnimations();  // removes the last one and still redraws once
  EXPECT_TRUE(f.view.activeClicks().empty());
  EXPECT_EQ(f.view.redrawRequests(), before + 1);
  f.view.updateAnimations();  // idle, highlight off: no redraw
  f.view.updateAnimations();
  EXPECT_EQ(f.view.redrawRequests(), before + 1);

  Fixture lit(MouseClickStyle::ripple, true);
  const int start = lit.view.redrawRequests();
  lit.view.updateAnimations();
  EXPECT_EQ(lit.view.redrawRequests(), start + 1);
}

TEST(MouseClickOverlayView, PixelsRightClickRedHighlightAndTransparentRest) {
  Fixture f(MouseClickStyle::spotlight, true);
  f.view.setCursorPosition(QPointF(100, 100));
  f.view.addClick({40, 40}, true);     // y-up: image row 159
  f.view.addClick({160, 160}, false);  // image row 39
  const QImage image = f.render();
  const QColor right = image.pixelColor(40, 159);
  EXPECT_GT(right.red(), 3 * std::max(right.green(), 1));
  const QColor left = image.pixelColor(160, 39);
  EXPECT_GT(left.green(), 3 * std::max(left.red(), 1));
  // The highlight: blue at 0.15 inside its radius.
  const QColor lit = image.pixelColor(100, 100);
  EXPECT_NEAR(lit.alphaF(), 0.15, 0.02);
  EXPECT_GT(lit.blue(), 200);
  EXPECT_EQ(image.pixelColor(5, 100).alpha(), 0);
  EXPECT_EQ(image.pixelColor(100, 195).alpha(), 0);
}

// A shown view whose frames repaint only what changed; counts its paints.
class ShownView : public MouseClickOverlayView {
 public:
  double t = 100;
  int paints = 0;
  ShownView(MouseClickStyle style, bool highlight)
      : MouseClickOverlayView(style, QColor(0, 200, 0), highlight, QColor(0, 0, 255), 30) {
    setClock([this] { return t; });
    setGeometry(0, 0, 320, 200);
    show();
    QCoreApplication::processEvents();
  }
  void frame() {
    t += 1.0 / 60;
    updateAnimations();
    QCoreApplication::sendPostedEvents();
  }
  // What the repaints left in the window against a paint of the whole view.
  void expectScreenIsAWholePaint(const std::string& where) {
    const QImage onScreen = screen()->grabWindow(winId()).toImage().convertToFormat(QImage::Format_RGB32);
    // The offscreen window is opaque black underneath, so the reference is painted onto black too.
    QImage whole(size(), QImage::Format_RGB32);
    whole.fill(Qt::black);
    render(&whole);
    ASSERT_EQ(onScreen.size(), whole.size());
    EXPECT_TRUE(onScreen == whole) << where;
    EXPECT_TRUE(onScreen == paintedInPlace()) << where << ": not as one painter draws it in place";
  }
  // The highlight and the clicks drawn by one painter straight onto the whole view.
  QImage paintedInPlace() {
    QImage image(size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, translucent());
    recording_paint::flipToYUp(painter, height());
    if (cursorPosition()) {
      if (translucent()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(recording_paint::withAlpha(QColor(0, 0, 255), 0.15));
        painter.drawEllipse(*cursorPosition(), 30, 30);
      }
      painter.setBrush(Qt::NoBrush);
      painter.setPen(recording_paint::pointPen(
          recording_paint::withAlpha(QColor(0, 0, 255), translucent() ? 0.3 : 1), 1.5));
      painter.drawEllipse(*cursorPosition(), 30, 30);
    }
    for (const ClickAnimation& click : activeClicks()) drawClick(painter, click);
    return image;
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    ++paints;
    MouseClickOverlayView::paintEvent(event);
  }
};

TEST(MouseClickOverlayView, FramesRepaintEverythingThatChanged) {
  const struct {
    MouseClickStyle style;
    bool translucent;  // off: opaque figures without antialiasing, as without a compositor
  } cases[] = {{MouseClickStyle::ripple, true},
               {MouseClickStyle::spotlight, true},
               {MouseClickStyle::ring, true},
               {MouseClickStyle::ripple, false}};
  for (const auto& [style, translucent] : cases) {
    ShownView view(style, true);
    view.setTranslucent(translucent);
    const std::string name = "style " + std::to_string(int(style)) + (translucent ? "" : " opaque");
    // Overlapping clicks, one on the edge, one half off the view, started at different times.
    const QPointF clicks[] = {{60, 60}, {80, 70}, {0, 100}, {310, 195}, {200, 40}};
    int frame = 0;
    for (const QPointF& c : clicks) {
      view.addClick(c, frame % 2 == 1);
      view.setCursorPosition(QPointF(40 + 7 * frame, 150 - 3 * frame));
      view.frame();
      view.frame();
      frame += 2;
      view.expectScreenIsAWholePaint(name + " frame " + std::to_string(frame));
    }
    // Until every click has gone; the pointer moves before a frame's update or between the update and
    // its paint.
    for (int i = 0; i < 40; ++i, ++frame) {
      const QPointF pointer(160 + 60 * std::sin(frame / 5.0), 100 + 50 * std::cos(frame / 7.0));
      view.t += 1.0 / 60;
      if (i % 2 == 0) view.setCursorPosition(pointer);
      view.updateAnimations();
      if (i % 2 == 1) view.setCursorPosition(pointer);
      QCoreApplication::sendPostedEvents();
      view.expectScreenIsAWholePaint(name + " frame " + std::to_string(frame));
    }
    EXPECT_TRUE(view.activeClicks().empty()) << name;
    // Once more so the highlight seen in the last paint is fully painted, then the pointer rests: an
    // update repaints nothing, until the pointer moves again.
    view.frame();
    view.expectScreenIsAWholePaint(name + " settled");
    const int paints = view.paints;
    const int redraws = view.redrawRequests();
    view.frame();
    view.frame();
    EXPECT_EQ(view.paints, paints) << name;
    EXPECT_EQ(view.redrawRequests(), redraws + 2) << name;
    // Any move repaints, even by a fraction of a pixel.
    for (const QPointF pointer : {QPointF(20, 20), QPointF(20.2, 20)}) {
      const int before = view.paints;
      view.setCursorPosition(pointer);
      view.frame();
      EXPECT_EQ(view.paints, before + 1) << name;
      view.expectScreenIsAWholePaint(name + " moved");
    }
  }
}

TEST(MouseClickOverlayView, LastFrameClearsTheScreenWithoutHighlight) {
  ShownView view(MouseClickStyle::ripple, false);
  view.addClick({100, 100}, false);
  view.addClick({250, 30}, true);
  for (int i = 0; i < 10; ++i) view.frame();
  view.expectScreenIsAWholePaint("running");
  view.t += 1;
  view.frame();  // removes both and repaints where they were
  EXPECT_TRUE(view.activeClicks().empty());
  QImage black(view.size(), QImage::Format_RGB32);
  black.fill(Qt::black);
  EXPECT_TRUE(view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32) ==
              black);
  const int paints = view.paints;
  view.frame();
  view.frame();
  EXPECT_EQ(view.paints, paints);
}

TEST(MouseClickOverlayController, RootPixelsBecomeYUpViewPoints) {
  const struct {
    QPoint pixel;
    QRect screen;
    double dpr;
    QPointF view;
  } cases[] = {
      {{200, 150}, {0, 0, 1024, 768}, 1, {200, 618}},
      {{400, 300}, {0, 0, 1024, 768}, 2, {200, 618}},
      {{2000, 10}, {1920, 0, 1280, 1024}, 1, {80, 1014}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MouseClickOverlayController::toView(c.pixel, c.screen, c.dpr), c.view) << c.pixel.x();
}

TEST(MouseClickOverlayController, ClickThroughWindowFromTheSettings) {
  MouseClickOverlayController controller(nullptr);
  controller.show();
  ASSERT_NE(controller.window(), nullptr);
  EXPECT_TRUE(controller.window()->windowFlags().testFlag(Qt::WindowTransparentForInput));
  ASSERT_NE(controller.overlayView(), nullptr);
  EXPECT_TRUE(controller.overlayView()->animTimer() && controller.overlayView()->animTimer()->isActive());
  EXPECT_EQ(controller.overlayView()->animTimer()->interval(), 1000 / 60);
  controller.close();
  EXPECT_EQ(controller.window(), nullptr);
}

// Without a compositor the window shows only where it paints (what it leaves transparent would be black),
// and the figures are drawn opaque and unfilled: alpha is not blended with the desktop there.
TEST(MouseClickOverlayController, WithoutCompositorTheWindowIsCutToWhatItPaints) {
  test::PrivateHome home;
  test::TestSettings testSettings{home.file(QStringLiteral("prefs.plist"))};
  const std::shared_ptr<CaptureSettings> settings(std::shared_ptr<void>(), &testSettings.settings);
  const struct {
    MouseClickStyle style;
    double radius;  // of the figure at half time
  } cases[] = {
      {MouseClickStyle::ripple, 15},
      {MouseClickStyle::ring, 15},
      {MouseClickStyle::spotlight, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.style));
    testSettings.settings.setMouseClickStyle(c.style);
    MouseClickOverlayController controller(settings);
    controller.show();  // offscreen there is no compositor
    MouseClickOverlayView* view = controller.overlayView();
    ASSERT_NE(view, nullptr);
    double t = 100;
    view->setClock([&] { return t; });
    EXPECT_FALSE(controller.window()->isVisible()) << "nothing painted, nothing shown";
    view->addClick({200, 300}, false);
    t = 100 + MouseClickOverlayView::kDuration / 2;
    ASSERT_TRUE(test::waitUntil([&] { return controller.window()->isVisible(); }, test::kPatience, "shown"));
    const QRegion mask = controller.window()->mask();
    const int y = view->height() - 300;
    const auto near = [&](int x, int yy) {
      for (int d = -2; d <= 2; ++d)
        if (mask.contains(QPoint(x + d, yy)) || mask.contains(QPoint(x, yy + d))) return true;
      return false;
    };
    EXPECT_TRUE(near(200 + int(c.radius), y)) << "on the circle";
    EXPECT_TRUE(near(200, y - int(c.radius))) << "on the circle";
    EXPECT_FALSE(mask.contains(QPoint(200, y))) << "the centre";
    EXPECT_FALSE(mask.contains(QPoint(200 + int(c.radius) + 4, y))) << "outside the circle";
    EXPECT_FALSE(mask.contains(QPoint(200 + int(c.radius) - 4, y))) << "inside the circle";
    EXPECT_FALSE(mask.contains(QPoint(200 + int(c.radius), y - int(c.radius)))) << "corner of its box";
    QImage image(view->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    view->render(&image);
    QRgb strongest = 0;
    for (int x = 200 + int(c.radius) - 2; x <= 200 + int(c.radius) + 2; ++x)
      if (qAlpha(image.pixel(x, y)) > qAlpha(strongest)) strongest = image.pixel(x, y);
    // Faded, the circle would reach at most 0.4 of full alpha; opaque, only its antialiased edge is less.
    EXPECT_GT(qAlpha(strongest), 180) << "the half-faded circle drawn opaque";
    EXPECT_EQ(strongest & 0xffffff, qRgb(255, 204, 0) & 0xffffff);
    EXPECT_EQ(qAlpha(image.pixel(200, y)), 0) << "no fill";
    t += MouseClickOverlayView::kDuration;
    EXPECT_TRUE(
        test::waitUntil([&] { return !controller.window()->isVisible(); }, test::kPatience, "hidden"));
  }
}

}  // namespace
}  // namespace glimmora
