// The recording area selector: the drag, the limits, the label, Esc, drawn offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include "RenderedView.h"
#include "desktop/recording/RecordingAreaSelector.h"

namespace glimmora {
namespace {

using test::pixelUp;
using test::render;

// Drives the area selection view and the controller around it with synthetic input, then checks
// the geometry, the rendered pixels and the callbacks. Points given to pressAt, dragTo and
// releaseAt have y pointing up, whereas real mouse events have y pointing down and are flipped by
// the view. A drag has to run press, move, release, and an accepted one reaches onSelected as a
// rectangle in view coordinates. The controller's static conversions turn such a rectangle into
// global points and then into device pixels, and its window is gone after a selection or a cancel.
TEST(AreaSelectorView, DragsAreAcceptedOrDiscarded) {
  const struct {
    QPointF from, to;
    // The limit is inclusive: the drag from 10 to 59 is 49 wide and is discarded although it is
    // 300 high, while 50 by 50 is accepted.
    bool accepted;
    QRectF selection;
    // Fractions are cut off, not rounded: 120.7 by 70.9 reads 120 × 70. Discarded drags leave this
    // empty because their label is not compared.
    const char* label;
  } cases[] = {
      {{300, 200}, {100, 400}, true, {100, 200, 200, 200}, "200 × 200"},
      {{10, 10}, {59, 310}, false, {}, ""},
      {{10, 10}, {60, 60}, true, {10, 10, 50, 50}, "50 × 50"},
      {{10, 10}, {130.7, 80.9}, true, {10, 10, 120.7, 70.9}, "120 × 70"},
      {{42, 42}, {42, 42}, false, {}, ""},  // a click without a drag
  };
  for (const auto& c : cases) {
    AreaSelectorView view;
    view.resize(800, 600);
    std::optional<QRectF> reported;
    view.onSelected = [&](QRectF r) { reported = r; };
    view.pressAt(c.from);
    view.dragTo(c.to);
    if (c.accepted) {
      EXPECT_EQ(view.sizeLabel(), QString::fromUtf8(c.label));
    }
    view.releaseAt(c.to);
    EXPECT_EQ(reported.has_value(), c.accepted) << c.to.x();
    if (c.accepted) {
      // Compared with a tolerance because differences such as 130.7 - 10 are not exact in binary
      // floating point.
      EXPECT_NEAR(reported->x(), c.selection.x(), 1e-9);
      EXPECT_NEAR(reported->y(), c.selection.y(), 1e-9);
      EXPECT_NEAR(reported->width(), c.selection.width(), 1e-9);
      EXPECT_NEAR(reported->height(), c.selection.height(), 1e-9);
      EXPECT_TRUE(view.selection().has_value()) << "an accepted selection stays on screen";
    } else {
      // A discarded drag must leave neither a start point nor a rectangle behind, or the next drag
      // would begin from stale state.
      EXPECT_FALSE(view.dragStart().has_value());
      EXPECT_FALSE(view.selection().has_value());
    }
  }
}

TEST(AreaSelectorView, ReleaseWithoutPressAndNoCallbackAreHarmless) {
  AreaSelectorView view;
  view.resize(400, 300);
  // Neither a release nor a move may create a selection while no press has set a start point.
  view.releaseAt({10, 10});
  view.dragTo({100, 100});
  EXPECT_FALSE(view.selection().has_value());
  view.pressAt({0, 0});
  view.dragTo({100, 100});
  view.releaseAt({100, 100});  // no onSelected
  EXPECT_TRUE(view.selection().has_value());
  view.pressAt({5, 5});  // a new press starts over
  // The press alone already yields an empty rectangle at its point, replacing the earlier 100 by
  // 100 one.
  EXPECT_EQ(view.selection(), QRectF(5, 5, 0, 0));
}

TEST(AreaSelectorView, MouseIsFlippedToYUp) {
  AreaSelectorView view;
  view.resize(400, 300);
  std::optional<QRectF> reported;
  view.onSelected = [&](QRectF r) { reported = r; };
  // In a view 300 high, y 250 from the top is 50 from the bottom, and the release at 100 is 200
  // from the bottom, so the height is 150.
  QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(50, 250));
  // A move has no button that changed, hence NoButton, but the left button has to be listed as
  // held for this to be a drag.
  QMouseEvent move(QEvent::MouseMove, QPointF(150, 100), view.mapToGlobal(QPointF(150, 100)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&view, &move);
  QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(150, 100));
  ASSERT_TRUE(reported);
  EXPECT_EQ(*reported, QRectF(50, 50, 100, 150));
}

TEST(AreaSelectorView, DrawsInstructionThenUndimmedSelectionWithLabelBelow) {
  AreaSelectorView view;
  view.resize(800, 600);
  QImage image = render(view);
  EXPECT_NEAR(pixelUp(image, 5, 5).alphaF(), 0.15, 0.01);
  const QRectF text = view.instructionRect();
  EXPECT_NEAR(text.center().x(), 400, 0.01);
  EXPECT_NEAR(text.center().y(), 300, 0.01);
  // The instruction's dark plate reaches 16 points left of the text.
  EXPECT_GT(pixelUp(image, text.left() - 10, text.center().y()).alphaF(), 0.6);
  EXPECT_NEAR(pixelUp(image, text.left() - 20, text.center().y()).alphaF(), 0.15, 0.01);

  // Normalized, this drag covers x 100 to 300 and y 200 to 400, which puts the three probes below
  // at its centre, left of it and on its left edge.
  view.pressAt({300, 200});
  view.dragTo({100, 400});
  image = render(view);
  EXPECT_EQ(pixelUp(image, 200, 300).alpha(), 0);             // inside: clear
  EXPECT_NEAR(pixelUp(image, 50, 300).alphaF(), 0.15, 0.01);  // outside: dimmed
  EXPECT_GT(pixelUp(image, 100, 300).alpha(), 200);           // the outline
  const QRectF label = view.sizeLabelRect();
  EXPECT_NEAR(label.center().x(), 200, 0.01);
  // With y up, the label's top is y plus height, so it must lie at 192, below the selection's
  // lower edge at 200.
  EXPECT_NEAR(label.y() + label.height(), 200 - 8, 0.01);  // its upper edge hangs 8 points below
  EXPECT_GT(pixelUp(image, label.left() - 3, label.center().y()).alphaF(), 0.7);
}

// The instruction (16 points) and the size label (12 points) in points of the view, that is
// device-independent pixels, whatever the screen's dpi.
TEST(AreaSelectorView, TextsAreSizedInPointsOfTheView) {
  AreaSelectorView view;
  view.resize(800, 600);
  struct Case {
    const char* what;
    bool dragged;
    double size;
    // Ink height over the size: capitals to descenders for the instruction, digits for the label.
    double least, most;
  };
  const Case cases[] = {{"instruction", false, 16, 0.8, 1.15}, {"size label", true, 12, 0.6, 0.8}};
  for (const Case& c : cases) {
    // The drag stays in effect for the rest of the loop, so the instruction has to be measured
    // before the size label.
    if (c.dragged) {
      view.pressAt({300, 200});
      view.dragTo({100, 400});
    }
    const QRectF box = c.dragged ? view.sizeLabelRect() : view.instructionRect();
    // The ink is searched in image rows, which count downwards, so the box is flipped here.
    // Aligning rounds outwards, so no partly covered row is lost.
    const QRect yDown =
        QRectF(box.x(), view.height() - box.y() - box.height(), box.width(), box.height()).toAlignedRect();
    const int ink = test::whiteInkHeight(render(view), yDown);
    // In whole pixels this allows 12 to 18 for the instruction and 7 to 10 for the size label.
    EXPECT_GE(ink, int(c.least * c.size)) << c.what;
    EXPECT_LE(ink, int(c.most * c.size + 0.5)) << c.what;
  }
}

TEST(AreaSelectorView, EscCancelsOnlyInItsOwnWindow) {
  AreaSelectorWindow window;
  // The window is the parent and deletes the view, so the raw pointer needs no delete.
  auto* view = new AreaSelectorView(&window);
  window.resize(300, 200);
  int cancels = 0;
  view->onCancel = [&] { ++cancels; };

  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  EXPECT_TRUE(QApplication::sendEvent(view, &esc) && esc.isAccepted());
  EXPECT_EQ(cancels, 1);

  // Another key passes the monitor and the window drops it.
  QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QApplication::sendEvent(&window, &a);
  EXPECT_EQ(cancels, 1);

  // Esc in another window of the program reaches that window and cancels nothing.
  struct Other : QLineEdit {
    int escapes = 0;
    void keyPressEvent(QKeyEvent* e) override {
      if (e->key() == Qt::Key_Escape) ++escapes;
      QLineEdit::keyPressEvent(e);
    }
  } other;
  QKeyEvent esc2(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&other, &esc2);
  EXPECT_EQ(other.escapes, 1);
  EXPECT_EQ(cancels, 1);

  // Without onCancel Esc is still swallowed.
  view->onCancel = nullptr;
  QKeyEvent esc3(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(view, &esc3);
  EXPECT_EQ(cancels, 1);
}

TEST(RecordingAreaSelector, ConvertsToGlobalPointsAndDevicePixels) {
  const struct {
    QRectF view;
    QRect screen;
    double dpr;
    QRect points, pixels;
  } cases[] = {
      {{100, 200, 200, 200}, {0, 0, 800, 600}, 1, {100, 200, 200, 200}, {100, 200, 200, 200}},
      {{0, 0, 100, 50}, {0, 0, 800, 600}, 2, {0, 550, 100, 50}, {0, 1100, 200, 100}},
      {{10, 10, 60, 60}, {1920, 0, 1280, 1024}, 1, {1930, 954, 60, 60}, {1930, 954, 60, 60}},
  };
  for (const auto& c : cases) {
    // The y axis is turned over within the screen and its origin added: on the screen at x 1920
    // with height 1024, y becomes 1024 - 10 - 60 = 954 and x becomes 1930.
    const QRect points = RecordingAreaSelector::toGlobalPoints(c.view, c.screen);
    EXPECT_EQ(points, c.points);
    // Scaling starts from the global points, not the view rectangle: at a ratio of 2, y 550
    // becomes 1100 and 100 by 50 becomes 200 by 100.
    EXPECT_EQ(RecordingAreaSelector::toDevicePixels(points, c.dpr), c.pixels);
  }
}

TEST(RecordingAreaSelector, ReportsAndClosesOrCancels) {
  RecordingAreaSelector selector;
  std::optional<QRect> points;
  int cancels = 0;
  selector.show(
      nullptr, [&](QRect p, QRect) { points = p; }, [&] { ++cancels; });
  ASSERT_NE(selector.view(), nullptr);
  EXPECT_TRUE(selector.window()->isVisible());
  AreaSelectorView* view = selector.view();
  view->pressAt({10, 10});
  view->dragTo({110, 70});
  view->releaseAt({110, 70});
  ASSERT_TRUE(points);
  EXPECT_EQ(points->size(), QSize(100, 60));
  EXPECT_EQ(selector.window(), nullptr);

  // The same selector is shown again, so closing after a selection must leave it reusable.
  selector.show(
      nullptr, [&](QRect p, QRect) { points = p; }, [&] { ++cancels; });
  QTest::keyClick(selector.view(), Qt::Key_Escape);
  // Exactly one also proves that the accepted selection before did not report a cancel.
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(selector.window(), nullptr);
}

}  // namespace
}  // namespace glimmora
