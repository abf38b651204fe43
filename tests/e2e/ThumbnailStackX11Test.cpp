// The thumbnail stack on a real X server: where the panels land on the screen and what they show.
// Run alone: the panels lie over the screen that other tests capture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include "WaitUntil.h"
#include "desktop/views/ThumbnailPreviewWindow.h"

namespace glimmora {
namespace {

void pump(int ms) {
  const QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

QImage solid(QSize size, QColor colour) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

QImage screenImage() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

TEST(ThumbnailStackX11Alone, AFourthThumbnailWithAStackOfThreeLeavesThreeInTheBottomRightCorner) {
  ThumbnailPreviewWindow stack;  // the real timings: 0.3 s delay, slide-ins, 5 s dismissal
  const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
  const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
  for (const QColor& colour : colours) {
    stack.show(solid({400, 200}, colour), std::nullopt, 3);
    pump(450);
  }
  ASSERT_TRUE(test::waitUntil([&] { return stack.panels().size() == 3; }, test::kPatience, "three panels"));
  pump(500);  // the eviction's slide-out and the re-stack

  const QImage shot = screenImage();
  // 400 x 200 gives 140 x 70 panels, 16 from the right and bottom edges, 8 apart, newest at the bottom.
  const int x = visible.right() + 1 - 16 - 140;
  int bottom = visible.bottom() + 1 - 16;
  for (const QColor& expected : {QColor(Qt::yellow), QColor(Qt::blue), QColor(Qt::green)}) {
    const QRect panel(x, bottom - 70, 140, 70);
    EXPECT_EQ(shot.pixelColor(panel.center()), expected) << panel.y();
    EXPECT_EQ(shot.pixelColor(panel.left() + 10, panel.top() + 35), expected) << panel.y();
    bottom = panel.top() - 8;
  }
  // Nothing of the evicted panel is left above them, nor anywhere right of the stack.
  const QRect evicted(x, bottom - 70, 140, 70);
  EXPECT_NE(shot.pixelColor(evicted.center()), QColor(Qt::red));
  EXPECT_NE(shot.pixelColor(visible.right() - 2, visible.bottom() - 40), QColor(Qt::yellow));
  for (ThumbnailPanel* panel : stack.panels()) EXPECT_TRUE(panel->isVisible());
}

}  // namespace
}  // namespace glimmora
