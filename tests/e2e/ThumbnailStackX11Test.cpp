// The thumbnail stack on a real X server: where the panels land on the screen and what they show.
// Run alone: the panels lie over the screen that other tests capture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QWindow>

#include "WaitUntil.h"
#include "desktop/thumbnails/ThumbnailPreviewWindow.h"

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

// Drives the harness's pointer through XTest, as a user's mouse would.
bool xdotool(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("xdotool"), arguments);
  return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit &&
         process.exitCode() == 0;
}
QString number(int n) { return QString::number(n); }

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

// The second arrives while the first still slides in: the first ends above it, not where its slide-in
// was cut off, beside the stack and partly past the screen's edge.
TEST(ThumbnailStackX11Alone, TwoCapturesInQuickSuccessionEndStackedInTheCorner) {
  ThumbnailPreviewWindow stack;
  const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
  stack.show(solid({400, 200}, Qt::red), std::nullopt, 3);
  pump(150);
  stack.show(solid({400, 200}, Qt::blue), std::nullopt, 3);
  ASSERT_TRUE(test::waitUntil([&] { return stack.panels().size() == 2; }, test::kPatience, "two panels"));

  const int x = visible.right() + 1 - 16 - 140;
  const QRect newer(x, visible.bottom() + 1 - 16 - 70, 140, 70);
  const QRect older = newer.translated(0, -70 - 8);
  EXPECT_TRUE(test::waitUntil(
      [&] { return stack.panels()[0]->geometry() == older && stack.panels()[1]->geometry() == newer; },
      test::kPatience, "both panels in their places"));
  EXPECT_TRUE(test::waitUntil(
      [&] {
        const QImage shot = screenImage();
        return shot.pixelColor(older.center()) == QColor(Qt::red) &&
               shot.pixelColor(newer.center()) == QColor(Qt::blue) &&
               shot.pixelColor(visible.right() - 2, older.center().y()) != QColor(Qt::red);
      },
      test::kPatience, "the screen to show the older one above the newer, nothing of it at the edge"));
}

// A button held down away from the panels while one slides in under the pointer, moved on the panel,
// off it, and let go there: X then sends no leave to the panel. It still leaves once its time is up.
TEST(ThumbnailStackX11Alone, APanelThatSlidIntoAHeldPointerLeavesOnceThePointerIsOff) {
  ThumbnailPreviewWindow::Timing timing;
  timing.autoDismissDelayMs = 1000;  // the shipped 5 s: ThumbnailTiming in the unit tests
  ThumbnailPreviewWindow stack(timing);
  const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect place(visible.right() + 1 - 16 - 140, visible.bottom() + 1 - 16 - 70, 140, 70);
  const QPoint on = place.center();
  struct Restore {
    QPoint pointer = QCursor::pos();
    ~Restore() {
      xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
      QCursor::setPos(pointer);
    }
  } restore;
  ASSERT_TRUE(xdotool({"mousemove", number(on.x()), number(on.y()), "mousedown", "1"}));

  stack.show(solid({400, 200}, Qt::red), std::nullopt, 3);
  ASSERT_TRUE(test::waitUntil([&] { return stack.panels().size() == 1; }, test::kPatience, "the panel"));
  ThumbnailPanel* panel = stack.panels()[0];
  ThumbnailContentView* view = ThumbnailPreviewWindow::contentView(panel);
  ASSERT_TRUE(test::waitUntil([&] { return view->isHovered(); }, test::kPatience, "it under the pointer"));
  EXPECT_FALSE(stack.timerActive(panel));

  // Qt's X backend takes such a move as the start of a press on the panel and drops the leave after it.
  struct HeldMoves : QObject {
    bool seen = false;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::MouseMove && static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton)
        seen = true;
      return false;
    }
  } heldMoves;
  panel->windowHandle()->installEventFilter(&heldMoves);
  ASSERT_TRUE(xdotool({"mousemove", number(on.x() + 5), number(on.y() + 3)}));
  ASSERT_TRUE(xdotool({"mousemove", number(on.x() + 10), number(on.y() + 6)}));
  ASSERT_TRUE(
      test::waitUntil([&] { return heldMoves.seen; }, test::kPatience, "a move with the button held"));
  panel->windowHandle()->removeEventFilter(&heldMoves);

  ASSERT_TRUE(xdotool({"mousemove", number(visible.x() + 100), number(visible.y() + 100), "mouseup", "1"}));
  EXPECT_TRUE(test::waitUntil([&] { return stack.panels().isEmpty(); }, test::kPatience,
                              "the panel to leave after the pointer went off it"));
}

}  // namespace
}  // namespace glimmora
