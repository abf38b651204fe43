#include "desktop/thumbnails/ThumbnailPreviewWindow.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPropertyAnimation>
#include <functional>
#include <vector>

#include "TestSupport.h"
#include "WaitUntil.h"
#include "platform/Workspace.h"

namespace glimmora {
namespace {

constexpr QRect kVisible(0, 30, 1000, 670);  // a panel on top: the visible area starts at y 30

// Runs the event loop for a while: animations and timers move on.
void pump(int ms) {
  const QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

QImage picture(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(QColor(30, 120, 220));
  return image;
}

// Puts Qt's pointer back where it was once a test that moves it is over.
struct PointerBack {
  QPoint at = QCursor::pos();
  ~PointerBack() { QCursor::setPos(at); }
};

class ThumbnailStackTest : public testing::Test {
 protected:
  void SetUp() override {
    stack.setVisibleFrameProvider([] { return std::optional<QRect>(kVisible); });
    platform::workspace::setHandler([this](const platform::workspace::Request& r) {
      opened.append(r.urls);
      return true;
    });
  }
  void TearDown() override {
    platform::workspace::setHandler(std::nullopt);
    ThumbnailContentView::setFileDragRunner({});
  }

  // Durations no test waits out: finishMoves() runs the moves to their ends, whatever the machine's speed.
  static ThumbnailPreviewWindow::Timing frozen() {
    ThumbnailPreviewWindow::Timing t;
    t.showDelayMs = 0;
    t.autoDismissDelayMs = 600000;
    t.slideInMs = t.slideOutMs = t.moveUpMs = t.restackMs = 600000;
    return t;
  }

  // Runs every animation of every thumbnail panel to its end, and then those that these ends start.
  static void finishMoves() {
    for (int round = 0; round < 10; ++round) {
      QList<QPointer<QPropertyAnimation>> running;
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!qobject_cast<ThumbnailPanel*>(w)) continue;
        for (QPropertyAnimation* a : w->findChildren<QPropertyAnimation*>())
          if (a->state() == QAbstractAnimation::Running) running.append(a);
      }
      if (running.isEmpty()) return;
      for (const QPointer<QPropertyAnimation>& a : running)
        if (a && a->state() == QAbstractAnimation::Running) a->setCurrentTime(a->totalDuration());
    }
    ADD_FAILURE() << "the panels never stop moving";
  }

  // The panels of `s` lie in the bottom-right corner, newest at the bottom, each 8 above the next.
  static void expectStackedInTheCorner(const ThumbnailPreviewWindow& s) {
    int bottom = kVisible.bottom() + 1 - ThumbnailPreviewWindow::kMargin;
    const auto panels = s.panels();
    for (auto it = panels.rbegin(); it != panels.rend(); ++it) {
      const QSize size = (*it)->size();
      const QRect place(QPoint(kVisible.right() + 1 - ThumbnailPreviewWindow::kMargin - size.width(),
                               bottom - size.height()),
                        size);
      const QRect at = (*it)->geometry();
      EXPECT_EQ(at, place) << "panel " << panels.indexOf(*it) << " of " << panels.size() << " at (" << at.x()
                           << ", " << at.y() << ") instead of (" << place.x() << ", " << place.y() << ")";
      bottom = place.top() - ThumbnailPreviewWindow::kStackGap;
    }
  }

  static void showAndWait(ThumbnailPreviewWindow& s, QSize imageSize) {
    const qsizetype before = s.panels().size();
    s.show(picture(imageSize), std::nullopt, 5);
    ASSERT_TRUE(test::waitUntil([&] { return s.panels().size() == before + 1; }, test::kPatience,
                                "the new thumbnail"));
  }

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
  static void settle() { pump(120); }

  static int visiblePanels() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<ThumbnailPanel*>(w) && w->isVisible()) ++n;
    return n;
  }

  static void send(QWidget* view, QEvent::Type type, QPointF global, Qt::MouseButtons buttons) {
    const QPointF local = view->mapFromGlobal(global.toPoint());
    QMouseEvent event(type, local, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &event);
  }
  // Presses at the panel's centre, moves by d, and releases there unless told not to.
  static void drag(QWidget* panel, QPointF d, bool release = true) {
    QWidget* view = ThumbnailPreviewWindow::contentView(panel);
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
  EXPECT_EQ(second->y(), 700 - 16 - 140 - 8 - 60);
  EXPECT_NEAR(first->windowOpacity(), 0.7, 0.01) << "the oldest dims when a third arrives";
  EXPECT_NEAR(second->windowOpacity(), 1.0, 0.01);

  const auto& entries = test::systemLog()->entries();
  bool logged = false;
  for (const auto& e : entries)
    logged =
        logged || (e.category == "ThumbnailPreview" && e.message == "Thumbnail shown for a.png, stack=1");
  EXPECT_TRUE(logged);
}

// A captured picture may sit in memory that its capture wants back (a shared-memory segment): a panel,
// which shows it for seconds, keeps a small copy and lets the picture go, whatever its size.
TEST_F(ThumbnailStackTest, APanelLetsGoOfTheCapturedPicture) {
  ThumbnailPreviewWindow lasting{frozen()};  // no panel leaves while the test looks
  lasting.setVisibleFrameProvider([] { return std::optional<QRect>(kVisible); });
  const QSize sizes[] = {{3840, 2160}, {1200, 3000}, {100, 50}};
  for (const QSize size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
    static bool released = false;
    released = false;
    std::vector<uint32_t> pixels(size_t(size.width()) * size_t(size.height()), 0xff1e78dcu);
    QImage captured(
        reinterpret_cast<uchar*>(pixels.data()), size.width(), size.height(), size.width() * 4,
        QImage::Format_RGB32, [](void*) { released = true; }, nullptr);
    const qsizetype before = lasting.panels().size();
    lasting.show(captured, std::nullopt, 5);
    captured = QImage();
    ASSERT_TRUE(test::waitUntil([&] { return lasting.panels().size() == before + 1; }, test::kPatience,
                                "the new thumbnail"));
    const QPointer<ThumbnailPanel> panel = lasting.panels().last();
    EXPECT_TRUE(test::waitUntil([] { return released; }, test::kPatience, "the picture let go"));
    ASSERT_TRUE(panel) << "the panel is still up";
    EXPECT_EQ(panel->size(), ThumbnailPreviewWindow::panelSize(size));
    // It still shows the picture.
    const QImage shown = panel->grab().toImage();
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2).rgb() & 0xffffffu, 0x1e78dcu);
  }
}

TEST_F(ThumbnailStackTest, AFourthThumbnailWithAStackOfThreeLeavesThree) {
  ThumbnailPanel* oldest = showAndSettle({400, 300}, std::nullopt, 3);
  showAndSettle({400, 300}, std::nullopt, 3);
  showAndSettle({400, 300}, std::nullopt, 3);
  showAndSettle({400, 300}, std::nullopt, 3);
  EXPECT_EQ(stack.panels().size(), 3);
  EXPECT_FALSE(stack.panels().contains(oldest));
  ASSERT_TRUE(test::waitUntil([] { return visiblePanels() == 3; }, test::kPatience, "the slide-out"));
  // Re-stacked from the bottom: 1.0 for the newest, 0.8 for the others.
  const auto panels = stack.panels();
  EXPECT_NEAR(panels[2]->windowOpacity(), 1.0, 0.01);
  EXPECT_NEAR(panels[0]->windowOpacity(), 0.8, 0.01);
  EXPECT_EQ(panels[2]->y() + panels[2]->height(), 700 - 16);
  EXPECT_EQ(panels[1]->y() + panels[1]->height(), panels[2]->y() - 8);
}

TEST_F(ThumbnailStackTest, LoweringTheLimitLeavesNoMorePanelsThanTheLimit) {
  for (int i = 0; i < 5; ++i) showAndSettle({400, 300}, std::nullopt, 5);
  ASSERT_EQ(stack.panels().size(), 5);
  showAndSettle({400, 300}, std::nullopt, 2);
  EXPECT_EQ(stack.panels().size(), 2);
  EXPECT_TRUE(test::waitUntil([] { return visiblePanels() == 2; }, test::kPatience, "the slide-outs"));
}

TEST_F(ThumbnailStackTest, AStackLimitBelowOneBehavesAsOne) {
  for (qint64 limit : {0, -4}) {
    ThumbnailPanel* previous = showAndSettle({400, 300}, std::nullopt, limit);
    ThumbnailPanel* next = showAndSettle({400, 300}, std::nullopt, limit);
    EXPECT_EQ(stack.panels(), QList<ThumbnailPanel*>{next}) << limit;
    EXPECT_NE(previous, next);
  }
}

// The pointer is moved for real (Qt's offscreen cursor): a hovered panel also looks where the pointer is.
TEST_F(ThumbnailStackTest, ThePanelLeavesByItselfUnlessThePointerRestsOnIt) {
  // Eats the leave events of a view: X drops them when a button held down outside a panel moved over it.
  struct LostLeave : QObject {
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Leave; }
  };
  const struct {
    const char* how;
    bool leaveArrives;
  } cases[] = {{"the leave event arrives", true}, {"no leave event (a button was held)", false}};
  const PointerBack pointerBack;
  const QPoint offThePanels = kVisible.topLeft() + QPoint(10, 10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    QCursor::setPos(offThePanels);
    ThumbnailPreviewWindow::Timing t = fast();
    t.autoDismissDelayMs = 300;
    ThumbnailPreviewWindow quick(t);
    quick.setVisibleFrameProvider([] { return std::optional<QRect>(kVisible); });
    quick.show(picture({400, 300}), std::nullopt, 3);
    quick.show(picture({400, 300}), std::nullopt, 3);
    ASSERT_TRUE(test::waitUntil([&] { return quick.panels().size() == 2; }, test::kPatience, "two panels"));
    // The newest: the re-stack after the other one leaves does not move it from under the pointer.
    QPointer<ThumbnailPanel> hovered = quick.panels()[1];
    ThumbnailContentView* view = ThumbnailPreviewWindow::contentView(hovered);
    const QRect place(844, 700 - 16 - 105, 140, 105);
    ASSERT_TRUE(test::waitUntil([&] { return hovered->geometry() == place; }, test::kPatience, "moved up"));
    LostLeave lostLeave;
    if (!c.leaveArrives) view->installEventFilter(&lostLeave);

    QCursor::setPos(place.center());
    ASSERT_TRUE(test::waitUntil([&] { return view->isHovered(); }, test::kPatience, "the pointer on it"));
    EXPECT_FALSE(quick.timerActive(hovered));
    EXPECT_TRUE(
        test::waitUntil([&] { return view->closeButtonOpacity() > 0.99; }, test::kPatience, "close button"));

    // The other one leaves; the hovered one stays well past its 300 ms.
    ASSERT_TRUE(
        test::waitUntil([&] { return quick.panels().size() == 1; }, test::kPatience, "the unhovered leaves"));
    pump(500);
    EXPECT_EQ(quick.panels(), QList<ThumbnailPanel*>{hovered});

    QCursor::setPos(offThePanels);
    ASSERT_TRUE(test::waitUntil([&] { return !view->isHovered(); }, test::kPatience,
                                "the hover to end once the pointer is off the panel"));
    EXPECT_TRUE(quick.timerActive(hovered)) << "leaving starts a fresh timer";
    EXPECT_TRUE(
        test::waitUntil([&] { return quick.panels().isEmpty(); }, test::kPatience, "the fresh timer"));
  }
}

// A panel on its way somewhere when the stack moves goes on from where it was going, not from where
// it happened to be: one sliding in ends in the stack (not beside it, past the screen's edge).
TEST_F(ThumbnailStackTest, CapturesArrivingWhileTheStackMovesEndStackedInTheCorner) {
  const std::vector<std::vector<QSize>> cases = {
      {{400, 300}, {1000, 500}},
      {{400, 300}, {1000, 500}, {500, 1000}},
  };
  for (const auto& sizes : cases) {
    SCOPED_TRACE(testing::Message() << sizes.size() << " captures");
    ThumbnailPreviewWindow s(frozen());
    s.setVisibleFrameProvider([] { return std::optional<QRect>(kVisible); });
    for (const QSize& size : sizes) ASSERT_NO_FATAL_FAILURE(showAndWait(s, size));
    finishMoves();
    ASSERT_EQ(s.panels().size(), qsizetype(sizes.size()));
    expectStackedInTheCorner(s);
  }
}

// The stack moves while the oldest panel is being swiped: let go short of the swipe's end it goes back
// into the stack; swiped away it still leaves.
TEST_F(ThumbnailStackTest, APanelBeingSwipedWhenTheStackMovesEndsWhereItWasGoing) {
  using Steps = std::function<void(ThumbnailPreviewWindow&, ThumbnailPanel * swiped)>;
  const struct {
    const char* what;
    bool newerFirst;  // a newer panel is shown before the swipe
    Steps steps;
    bool swipedStays;
  } cases[] = {
      {"held at 30, a capture arrives, let go", false,
       [](ThumbnailPreviewWindow& s, ThumbnailPanel* swiped) {
         drag(swiped, {30, 0}, false);
         showAndWait(s, {1000, 500});
         QWidget* view = ThumbnailPreviewWindow::contentView(swiped);
         send(view, QEvent::MouseButtonRelease, swiped->geometry().center(), Qt::NoButton);
       },
       true},
      {"swiped away, a capture arrives while it slides out", false,
       [](ThumbnailPreviewWindow& s, ThumbnailPanel* swiped) {
         drag(swiped, {60, 0});
         showAndWait(s, {1000, 500});
       },
       false},
      {"swiped away, the newer one is closed while it slides out", true,
       [](ThumbnailPreviewWindow& s, ThumbnailPanel* swiped) {
         drag(swiped, {60, 0});
         ThumbnailPreviewWindow::contentView(s.panels().last())->closeButton()->click();
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ThumbnailPreviewWindow s(frozen());
    s.setVisibleFrameProvider([] { return std::optional<QRect>(kVisible); });
    ASSERT_NO_FATAL_FAILURE(showAndWait(s, {400, 300}));
    QPointer<ThumbnailPanel> swiped = s.panels().first();
    if (c.newerFirst) {
      ASSERT_NO_FATAL_FAILURE(showAndWait(s, {500, 1000}));
    }
    finishMoves();
    c.steps(s, swiped);
    if (!c.swipedStays && swiped) {
      // Half way through the move it is on now, it is further out: still on its way off the screen.
      const int x = swiped->x();
      for (QPropertyAnimation* a : swiped->findChildren<QPropertyAnimation*>())
        if (a->state() == QAbstractAnimation::Running && a->propertyName() == "geometry")
          a->setCurrentTime(a->totalDuration() / 2);
      EXPECT_GT(swiped->x(), x);
    }
    finishMoves();
    EXPECT_EQ(s.panels().contains(swiped), c.swipedStays);
    EXPECT_EQ(swiped && swiped->isVisible(), c.swipedStays);
    if (c.swipedStays && swiped) {
      EXPECT_NEAR(swiped->windowOpacity(), 1.0, 0.01);
    }
    expectStackedInTheCorner(s);
  }
}

TEST_F(ThumbnailStackTest, AClickOpensTheFileAndDismissesButWithoutAFileDoesNothing) {
  const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/shot one.png"));
  ThumbnailPanel* withFile = showAndSettle({400, 300}, file);
  drag(withFile, {0, 0});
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
  ThumbnailContentView::setFileDragRunner([&](QWidget*, const QUrl& url, const QImage&) { dragged << url; });
  using D = ThumbnailContentView::DragDirection;

  // 10 points: nothing yet.
  ThumbnailPanel* panel = showAndSettle({400, 300}, file);
  const int restingX = panel->x();
  drag(panel, {10, 0}, false);
  EXPECT_EQ(ThumbnailPreviewWindow::contentView(panel)->dragDirection(), D::undecided);
  EXPECT_EQ(panel->x(), restingX);

  // 30 right and 5 down: a swipe that moves and fades the panel; released at 35 it snaps back.
  drag(panel, {30, 5}, false);
  EXPECT_EQ(ThumbnailPreviewWindow::contentView(panel)->dragDirection(), D::swipeRight);
  EXPECT_EQ(panel->x(), restingX + 30);
  EXPECT_NEAR(panel->windowOpacity(), 0.7, 0.01);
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
  EXPECT_EQ(ThumbnailPreviewWindow::contentView(panel)->dragDirection(), D::undecided);
  EXPECT_TRUE(
      test::waitUntil([&] { return !stack.panels().contains(panel); }, test::kPatience, "the slide-out"));
  EXPECT_TRUE(dragged.isEmpty());

  // 30 down: a file drag of the file, after which the panel goes.
  ThumbnailPanel* other = showAndSettle({400, 300}, file);
  drag(other, {0, 30});
  EXPECT_EQ(dragged, QList<QUrl>{file});
  EXPECT_FALSE(stack.panels().contains(other));
  EXPECT_TRUE(opened.isEmpty());

  // Without a file a drag starts nothing and the panel stays.
  ThumbnailPanel* noFile = showAndSettle({400, 300});
  drag(noFile, {0, 30});
  EXPECT_EQ(dragged.size(), 1);
  EXPECT_TRUE(stack.panels().contains(noFile));
}

// While a file drag runs the pointer is elsewhere, and the panel's timer stays paused until the drop.
TEST_F(ThumbnailStackTest, AFileDragKeepsThePanelsTimerPausedWhileThePointerIsElsewhere) {
  const PointerBack pointerBack;
  QCursor::setPos(kVisible.topLeft() + QPoint(10, 10));  // off the panel, where the drag has taken it
  ThumbnailPanel* panel = showAndSettle({400, 300}, QUrl::fromLocalFile(QStringLiteral("/tmp/shot.png")));
  ASSERT_NE(panel, nullptr);
  ThumbnailContentView* view = ThumbnailPreviewWindow::contentView(panel);
  bool pausedThroughout = false;
  ThumbnailContentView::setFileDragRunner([&](QWidget*, const QUrl&, const QImage&) {
    pump(1000);  // long enough for the panel to look for the pointer a few times
    pausedThroughout = stack.panels().contains(panel) && !stack.timerActive(panel);
  });
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), panel->mapToGlobal(QPointF(5, 5)));
  QCoreApplication::sendEvent(view, &enter);
  drag(panel, {0, 30});
  EXPECT_TRUE(pausedThroughout);
  EXPECT_FALSE(stack.panels().contains(panel)) << "the drop dismisses it";
}

TEST_F(ThumbnailStackTest, TheCloseButtonSitsTopRightAndDismissesAtOnce) {
  ThumbnailPanel* panel = showAndSettle({400, 300});
  ThumbnailContentView* view = ThumbnailPreviewWindow::contentView(panel);
  QAbstractButton* close = view->closeButton();
  EXPECT_EQ(close->geometry(), QRect(panel->width() - 22, 4, 18, 18));
  EXPECT_EQ(close->accessibleName(), QStringLiteral("Close"));
  EXPECT_DOUBLE_EQ(view->closeButtonOpacity(), 0.0) << "hidden until the pointer is over the panel";
  close->click();
  EXPECT_TRUE(stack.panels().isEmpty());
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
  ThumbnailContentView view(image, std::nullopt, 6, {}, {}, {}, {}, nullptr);
  view.resize(100, 100);
  const QImage shot = view.grab().toImage();
  EXPECT_EQ(shot.pixelColor(5, 50), QColor(Qt::green));
  EXPECT_EQ(shot.pixelColor(94, 50), QColor(Qt::green));
}

}  // namespace
}  // namespace glimmora
