/*
 * Drives the thumbnail stack with made-up pictures and synthetic mouse events, and checks where
 * panels sit, how opaque they are and when they leave. The fixture gives the stack a fixed visible
 * area and short animations, and catches requests to open files in a list. Most tests show a
 * thumbnail, let the event loop run until it has settled, then send events to its content view and
 * look at the list of panels. A panel can leave that list while its window is still sliding out,
 * so list and visible windows are checked separately.
 */
#include "desktop/views/ThumbnailPreviewWindow.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QEnterEvent>
#include <QMouseEvent>

#include "TestSupport.h"
#include "WaitUntil.h"
#include "platform/Workspace.h"

namespace glimmora {
namespace {

// The bottom edge is 30 + 670 = 700 and the right edge 1000; the expected positions below are
// computed from these two.
constexpr QRect kVisible(0, 30, 1000, 670);  // a panel on top: the visible area starts at y 30

// Runs the event loop for a while: animations and timers move on.
void pump(int ms) {
  const QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // processEvents does not deliver deferred deletes, so without this call widgets released by
    // deleteLater would live on and still be counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

QImage picture(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(QColor(30, 120, 220));
  return image;
}

class ThumbnailStackTest : public testing::Test {
 protected:
  void SetUp() override {
    // Positions then don't depend on the screen the tests run on.
    stack.setVisibleFrameProvider([] { return std::optional<QRect>(kVisible); });
    // Takes the place of the desktop's own opening of files. It captures the fixture, so TearDown
    // has to remove it before the fixture is destroyed.
    platform::workspace::setHandler([this](const platform::workspace::Request& r) {
      opened.append(r.urls);
      return true;
    });
  }
  void TearDown() override {
    platform::workspace::setHandler(std::nullopt);
    // The runner is shared by all content views and may hold a reference to a local variable of
    // the test that set it, so it must not survive into the next test.
    ThumbnailContentView::setFileDragRunner({});
  }

  // The dismissal delay keeps its default of 5000 ms, so panels don't leave by themselves while a
  // test is looking at them.
  static ThumbnailPreviewWindow::Timing fast() {
    ThumbnailPreviewWindow::Timing t;
    t.showDelayMs = 0;
    t.slideInMs = 20;
    t.slideOutMs = 20;
    t.moveUpMs = 20;
    t.restackMs = 20;
    return t;
  }

  // Shows one thumbnail and waits until it has arrived in the stack and finished sliding in.
  ThumbnailPanel* showAndSettle(QSize imageSize, std::optional<QUrl> file = std::nullopt,
                                qint64 maxStack = 3) {
    // The earlier panels are remembered because the count alone can't show an arrival: with a full
    // stack a new panel comes and an old one goes, and the size stays the same.
    const QList<ThumbnailPanel*> old = stack.panels();
    stack.show(picture(imageSize), file, maxStack);
    EXPECT_TRUE(test::waitUntil(
        [&] {
          const auto now = stack.panels();
          return !now.isEmpty() && !old.contains(now.last());
        },
        test::kPatience, "the new thumbnail"));
    settle();
    return stack.panels().isEmpty() ? nullptr : stack.panels().last();
  }
  // 120 ms covers several of the 20 ms animations in a row.
  static void settle() { pump(120); }

  // Counts windows, not entries of the stack's list, so panels that are still sliding out are
  // included.
  static int visiblePanels() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<ThumbnailPanel*>(w) && w->isVisible()) ++n;
    return n;
  }

  static void send(QWidget* view, QEvent::Type type, QPointF global, Qt::MouseButtons buttons) {
    // Worked out anew for each event, because a swipe moves the panel under the pointer between
    // two events.
    const QPointF local = view->mapFromGlobal(global.toPoint());
    QMouseEvent event(type, local, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &event);
  }
  // Presses at the panel's centre, moves by d, and releases there unless told not to.
  static void drag(QWidget* panel, QPointF d, bool release = true) {
    QWidget* view = ThumbnailPreviewWindow::contentView(panel);
    // Taken once, before the press. The later points must be measured from here and not from the
    // centre of a panel that is already moving.
    const QPointF start = panel->geometry().center();
    send(view, QEvent::MouseButtonPress, start, Qt::LeftButton);
    send(view, QEvent::MouseMove, start + d / 2, Qt::LeftButton);
    send(view, QEvent::MouseMove, start + d, Qt::LeftButton);
    if (release) send(view, QEvent::MouseButtonRelease, start + d, Qt::NoButton);
  }

  ThumbnailPreviewWindow stack{fast()};
  QList<QUrl> opened;
};

TEST(ThumbnailPanelSize, LongSideIs140AndTheShortOneAtLeast60) {
  struct Case {
    QSize image;
    QSize panel;
  };
  // The long side is scaled to 140 and the short one by the same factor, then raised to 60 if it
  // is less. 1000 x 100 would give 14, so 60; 3840 x 2160 gives 78.75, rounded to 79.
  const Case cases[] = {
      {{1000, 100}, {140, 60}}, {{100, 1000}, {60, 140}}, {{500, 500}, {140, 140}},
      {{1000, 500}, {140, 70}}, {{500, 1000}, {70, 140}}, {{3840, 2160}, {140, 79}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ThumbnailPreviewWindow::panelSize(c.image), c.panel) << c.image.width();
}

// Every other test here runs on shortened durations: these are the ones the program's stack gets, a
// thumbnail leaving after 5 s among them.
TEST(ThumbnailTiming, TheProgramsStackRunsOnTheShippedDurations) {
  const ThumbnailPreviewWindow::Timing shipped;
  const struct {
    const char* name;
    int actual;
    int expected;
  } durations[] = {
      {"show delay", shipped.showDelayMs, 300}, {"auto dismissal", shipped.autoDismissDelayMs, 5000},
      {"slide in", shipped.slideInMs, 350},     {"slide out", shipped.slideOutMs, 250},
      {"move up", shipped.moveUpMs, 250},       {"restack", shipped.restackMs, 200},
  };
  for (const auto& d : durations) EXPECT_EQ(d.actual, d.expected) << d.name << " (ms)";
}

TEST_F(ThumbnailStackTest, ANewThumbnailSitsBottomRightAndPushesTheOlderOnesUp) {
  ThumbnailPanel* first = showAndSettle({1000, 500}, QUrl::fromLocalFile("/tmp/a.png"));
  ASSERT_NE(first, nullptr);
  // The margin is 16 on both sides: x is 1000 - 140 - 16 = 844 and y is 700 - 16 - 70 = 614.
  EXPECT_EQ(first->geometry(), QRect(1000 - 140 - 16, 700 - 16 - 70, 140, 70));
  EXPECT_EQ(first->objectName(), QStringLiteral("capture.thumbnail"));
  EXPECT_TRUE(first->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(first->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(first->testAttribute(Qt::WA_ShowWithoutActivating));

  ThumbnailPanel* second = showAndSettle({500, 500});
  EXPECT_EQ(second->geometry(), QRect(844, 700 - 16 - 140, 140, 140));
  EXPECT_EQ(first->geometry(), QRect(844, 700 - 16 - 70 - 140 - 8, 140, 70)) << "moved up by 140 + 8";
  EXPECT_DOUBLE_EQ(first->windowOpacity(), 1.0) << "two panels: nobody dims yet";

  ThumbnailPanel* third = showAndSettle({1000, 100});
  EXPECT_EQ(third->geometry(), QRect(844, 700 - 16 - 60, 140, 60));
  // Each arrival lifts the older panels by its own height plus the gap of 8: here from 544 by 60 +
  // 8 to 476.
  EXPECT_EQ(second->y(), 700 - 16 - 140 - 8 - 60);
  EXPECT_NEAR(first->windowOpacity(), 0.7, 0.01) << "the oldest dims when a third arrives";
  EXPECT_NEAR(second->windowOpacity(), 1.0, 0.01);

  const auto& entries = test::systemLog()->entries();
  bool logged = false;
  // The log can hold entries from elsewhere, so the whole of it is searched. The message carries
  // the file's name without its folder, and the count includes the new panel.
  for (const auto& e : entries)
    logged =
        logged || (e.category == "ThumbnailPreview" && e.message == "Thumbnail shown for a.png, stack=1");
  EXPECT_TRUE(logged);
}

TEST_F(ThumbnailStackTest, AFourthThumbnailWithAStackOfThreeLeavesThree) {
  ThumbnailPanel* oldest = showAndSettle({400, 300}, std::nullopt, 3);
  showAndSettle({400, 300}, std::nullopt, 3);
  showAndSettle({400, 300}, std::nullopt, 3);
  showAndSettle({400, 300}, std::nullopt, 3);
  EXPECT_EQ(stack.panels().size(), 3);
  EXPECT_FALSE(stack.panels().contains(oldest));
  // The list shrinks first; the window of the dropped panel goes only after its slide-out, hence
  // the wait.
  ASSERT_TRUE(test::waitUntil([] { return visiblePanels() == 3; }, test::kPatience, "the slide-out"));
  // Re-stacked from the bottom: 1.0 for the newest, 0.8 for the others.
  const auto panels = stack.panels();
  // panels() runs from oldest to newest, so index 2 is the bottom one. 400 x 300 gives panels of
  // 140 x 105: the newest has its top at 579, and the one above ends at 571.
  EXPECT_NEAR(panels[2]->windowOpacity(), 1.0, 0.01);
  EXPECT_NEAR(panels[0]->windowOpacity(), 0.8, 0.01);
  EXPECT_EQ(panels[2]->y() + panels[2]->height(), 700 - 16);
  EXPECT_EQ(panels[1]->y() + panels[1]->height(), panels[2]->y() - 8);
}

TEST_F(ThumbnailStackTest, LoweringTheLimitLeavesNoMorePanelsThanTheLimit) {
  for (int i = 0; i < 5; ++i) showAndSettle({400, 300}, std::nullopt, 5);
  ASSERT_EQ(stack.panels().size(), 5);
  // The sixth thumbnail comes with a limit of 2, so four panels must go at once; dropping just one
  // per arrival would leave five.
  showAndSettle({400, 300}, std::nullopt, 2);
  EXPECT_EQ(stack.panels().size(), 2);
  EXPECT_TRUE(test::waitUntil([] { return visiblePanels() == 2; }, test::kPatience, "the slide-outs"));
}

TEST_F(ThumbnailStackTest, AStackLimitBelowOneBehavesAsOne) {
  // With the limit taken as 1, each new thumbnail replaces the previous one and is itself kept.
  for (qint64 limit : {0, -4}) {
    ThumbnailPanel* previous = showAndSettle({400, 300}, std::nullopt, limit);
    ThumbnailPanel* next = showAndSettle({400, 300}, std::nullopt, limit);
    EXPECT_EQ(stack.panels(), QList<ThumbnailPanel*>{next}) << limit;
    EXPECT_NE(previous, next);
  }
}

TEST_F(ThumbnailStackTest, ThePanelLeavesByItselfUnlessThePointerRestsOnIt) {
  // Needs a stack of its own, since the fixture's keeps the long dismissal delay.
  ThumbnailPreviewWindow::Timing t = fast();
  t.autoDismissDelayMs = 300;
  ThumbnailPreviewWindow quick(t);
  quick.setVisibleFrameProvider([] { return std::optional<QRect>(kVisible); });
  quick.show(picture({400, 300}), std::nullopt, 3);
  quick.show(picture({400, 300}), std::nullopt, 3);
  ASSERT_TRUE(test::waitUntil([&] { return quick.panels().size() == 2; }, test::kPatience, "two panels"));
  ThumbnailPanel* hovered = quick.panels()[0];
  ThumbnailContentView* view = ThumbnailPreviewWindow::contentView(hovered);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), hovered->mapToGlobal(QPointF(5, 5)));
  // Sent straight to the view, so the test doesn't depend on where the real pointer is.
  QCoreApplication::sendEvent(view, &enter);
  EXPECT_FALSE(quick.timerActive(hovered));
  EXPECT_TRUE(view->isHovered());
  EXPECT_TRUE(
      test::waitUntil([&] { return view->closeButtonOpacity() > 0.99; }, test::kPatience, "close button"));

  // The other one leaves; the hovered one stays well past its 300 ms.
  ASSERT_TRUE(
      test::waitUntil([&] { return quick.panels().size() == 1; }, test::kPatience, "the unhovered leaves"));
  // 500 ms is longer than the whole 300 ms delay, so a timer still running would have removed the
  // panel by now.
  pump(500);
  EXPECT_EQ(quick.panels(), QList<ThumbnailPanel*>{hovered});

  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(view, &leave);
  EXPECT_TRUE(quick.timerActive(hovered)) << "leaving starts a fresh timer";
  EXPECT_TRUE(test::waitUntil([&] { return quick.panels().isEmpty(); }, test::kPatience, "the fresh timer"));
}

TEST_F(ThumbnailStackTest, AClickOpensTheFileAndDismissesButWithoutAFileDoesNothing) {
  const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/shot one.png"));
  ThumbnailPanel* withFile = showAndSettle({400, 300}, file);
  drag(withFile, {0, 0});
  // Checked without waiting: the file is opened and the panel leaves the list while the release is
  // being handled.
  EXPECT_EQ(opened, QList<QUrl>{file});
  EXPECT_FALSE(stack.panels().contains(withFile));

  opened.clear();
  ThumbnailPanel* withoutFile = showAndSettle({400, 300});
  drag(withoutFile, {0, 0});
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_TRUE(stack.panels().contains(withoutFile));
}

TEST_F(ThumbnailStackTest, DragsBecomeNothingASwipeOrAFileDragByDirectionAndDistance) {
  const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/shot.png"));
  QList<QUrl> dragged;
  // Records the URL in place of a real drag and drop.
  ThumbnailContentView::setFileDragRunner([&](QWidget*, const QUrl& url, const QImage&) { dragged << url; });
  using D = ThumbnailContentView::DragDirection;

  // 10 points: nothing yet.
  ThumbnailPanel* panel = showAndSettle({400, 300}, file);
  const int restingX = panel->x();
  // Left unreleased, as a release after so short a way could count as a click and dismiss the
  // panel.
  drag(panel, {10, 0}, false);
  EXPECT_EQ(ThumbnailPreviewWindow::contentView(panel)->dragDirection(), D::undecided);
  EXPECT_EQ(panel->x(), restingX);

  // 30 right and 5 down: a swipe that moves and fades the panel; released at 35 it snaps back.
  drag(panel, {30, 5}, false);
  EXPECT_EQ(ThumbnailPreviewWindow::contentView(panel)->dragDirection(), D::swipeRight);
  EXPECT_EQ(panel->x(), restingX + 30);
  EXPECT_NEAR(panel->windowOpacity(), 0.7, 0.01);
  // The panel's centre has already moved by 30, so adding 5 puts the pointer 35 points to the
  // right of the press, still short of the 40 that dismiss.
  send(ThumbnailPreviewWindow::contentView(panel), QEvent::MouseMove,
       panel->geometry().center() + QPointF(5, 0), Qt::LeftButton);
  send(ThumbnailPreviewWindow::contentView(panel), QEvent::MouseButtonRelease,
       panel->geometry().center() + QPointF(5, 0), Qt::NoButton);
  EXPECT_TRUE(test::waitUntil([&] { return panel->x() == restingX && panel->windowOpacity() > 0.99; },
                              test::kPatience, "the snap back"));
  EXPECT_TRUE(stack.panels().contains(panel));
  EXPECT_TRUE(opened.isEmpty()) << "a swipe is not a click";

  // Past 40 points: slides out.
  drag(panel, {60, 0});
  // The release sets the direction back, ready for another press.
  EXPECT_EQ(ThumbnailPreviewWindow::contentView(panel)->dragDirection(), D::undecided);
  EXPECT_TRUE(
      test::waitUntil([&] { return !stack.panels().contains(panel); }, test::kPatience, "the slide-out"));
  EXPECT_TRUE(dragged.isEmpty());

  // 30 down: a file drag of the file, after which the panel goes.
  ThumbnailPanel* other = showAndSettle({400, 300}, file);
  // The two moves are 15 and 30 points straight down. The file drag runs within these events, so
  // its result is there without a wait.
  drag(other, {0, 30});
  EXPECT_EQ(dragged, QList<QUrl>{file});
  EXPECT_FALSE(stack.panels().contains(other));
  EXPECT_TRUE(opened.isEmpty());

  // Without a file a drag starts nothing and the panel stays.
  ThumbnailPanel* noFile = showAndSettle({400, 300});
  drag(noFile, {0, 30});
  // Still the one drag recorded for the panel before.
  EXPECT_EQ(dragged.size(), 1);
  EXPECT_TRUE(stack.panels().contains(noFile));
}

TEST_F(ThumbnailStackTest, TheCloseButtonSitsTopRightAndDismissesAtOnce) {
  ThumbnailPanel* panel = showAndSettle({400, 300});
  ThumbnailContentView* view = ThumbnailPreviewWindow::contentView(panel);
  QAbstractButton* close = view->closeButton();
  // The button is 18 wide with a margin of 4, so it starts 22 from the right edge: x is 118 on a
  // panel 140 wide.
  EXPECT_EQ(close->geometry(), QRect(panel->width() - 22, 4, 18, 18));
  EXPECT_EQ(close->accessibleName(), QStringLiteral("Close"));
  EXPECT_DOUBLE_EQ(view->closeButtonOpacity(), 0.0) << "hidden until the pointer is over the panel";
  close->click();
  EXPECT_TRUE(stack.panels().isEmpty());
  // Only the pending deletes are delivered and no time is given to animations, so a count of 0
  // shows that the window went without sliding out.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(visiblePanels(), 0);
}

TEST_F(ThumbnailStackTest, ThePictureFillsThePanelCroppedEquallyOnBothSides) {
  // Wide image: left third red, middle green, right third blue. In a square panel only green shows
  // at the edges' centre line, and red/blue are cut away equally.
  QImage image(300, 100, QImage::Format_RGB32);
  for (int x = 0; x < 300; ++x)
    for (int y = 0; y < 100; ++y)
      image.setPixelColor(x, y, x < 100 ? Qt::red : x < 200 ? Qt::green : Qt::blue);
  // The view is used alone, without a stack or panel, so only its painting is tested.
  ThumbnailContentView view(image, std::nullopt, 6, {}, {}, {}, {}, nullptr);
  // The picture already has the height of 100, so it isn't scaled: 100 columns are cut off on each
  // side and x 100 to 199 remain, all green.
  view.resize(100, 100);
  const QImage shot = view.grab().toImage();
  // Columns 5 and 94 lie equally far from their edges; an uneven crop would show red in one or
  // blue in the other.
  EXPECT_EQ(shot.pixelColor(5, 50), QColor(Qt::green));
  EXPECT_EQ(shot.pixelColor(94, 50), QColor(Qt::green));
}

}  // namespace
}  // namespace glimmora
