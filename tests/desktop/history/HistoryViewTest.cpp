// The history window's widgets on the offscreen platform: the grid, the cards and what they show and do.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "HistoryFixture.h"
#include "WaitUntil.h"
#include "desktop/history/HistoryGrid.h"
#include "desktop/history/HistoryItemCard.h"
#include "desktop/history/HistoryPictureLoader.h"
#include "desktop/history/HistoryView.h"
#include "platform/AlertPresenter.h"
#include "platform/Workspace.h"

namespace glimmora {
namespace {

namespace workspace = platform::workspace;

// Two kinds of window come out of this fixture. shownView() builds the whole HistoryView over the
// fixture's storage, for tests of the grid, search, toast and deletion. loneCard() puts a single
// card in a bare window with callbacks that only note their names, for tests of hover, clicks and
// drawing. Both return an active window with the pointer elsewhere, and pointAt() then starts the
// hover a test needs.
class HistoryViewTest : public testing::Test, public test::HistoryFixture {
 protected:
  // Views and cards are locals of the test bodies, so they are destroyed before this loader, which
  // they are given at construction and which may still be reading for them.
  HistoryPictureLoader loader;
  QList<workspace::Request> desktop;
  test::RecordingPasteboard pasteboard;

  void SetUp() override {
    // The handler answers true to each request and keeps it in desktop, so the request ends here.
    // It captures this and is registered outside the fixture, which is why TearDown has to take it
    // out again before the fixture is destroyed.
    workspace::setHandler([this](const workspace::Request& request) {
      desktop.append(request);
      return true;
    });
  }
  void TearDown() override {
    workspace::setHandler(std::nullopt);
    platform::AlertPresenter::setResponder(std::nullopt);
  }

  // The view shows what the fixture's storage holds, so tests call store() first. The pasteboard
  // is swapped in before the window is shown, so that a copy made by any click lands in the
  // recording one.
  std::unique_ptr<HistoryView> shownView(QSize size = QSize(600, 500)) {
    auto view = std::make_unique<HistoryView>(HistoryStore::over(&storage), nullptr, &loader);
    view->viewModel().setPasteboard(pasteboard);
    view->viewModel().setScreenTracker({});
    view->resize(size);
    view->move(nextPlace());
    view->show();
    // Activation ends any hover: let it happen before a test points at a card.
    view->activateWindow();
    // This is EXPECT and not ASSERT because gtest's fatal assertions return without a value, which
    // does not compile in a function that returns something. A window that never becomes active is
    // therefore reported, and the test goes on.
    EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
    return view;
  }

  // A card on its own, in a window of its own.
  struct LoneCard {
    QWidget window;
    // A child of window, which deletes it; this pointer only gives the tests access. It is valid
    // as long as the LoneCard lives.
    HistoryItemCard* card;
    QStringList calls;
  };
  // The callbacks do nothing but append their name to calls, so a test can click Delete and still
  // have the card, and can read the exact order in which actions ran.
  std::unique_ptr<LoneCard> loneCard(const CaptureItem& item, int width = 180) {
    auto lone = std::make_unique<LoneCard>();
    lone->card = new HistoryItemCard(loader, &lone->window);
    // The callbacks capture this plain pointer because the unique_ptr is moved out to the caller.
    // The LoneCard itself stays at the same heap address, so the pointer stays good after the
    // return.
    LoneCard* raw = lone.get();
    auto record = [raw](const char* name) {
      return [raw, name] { raw->calls << QString::fromLatin1(name); };
    };
    lone->card->setItem(item, {record("open"), record("delete"), record("copy"), record("reveal")});
    // The cell starts at 20,20 and the window is 40 larger both ways, which leaves a strip of 20
    // on each side. With the default width of 180 the window is 220 wide.
    lone->card->setCell(QRect(20, 20, width, HistoryItemCard::heightFor(item)));
    lone->window.resize(width + 40, HistoryItemCard::heightFor(item) + 40);
    lone->window.move(nextPlace());
    lone->window.show();
    lone->window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&lone->window));
    return lone;
  }

  // Each window a little off the last one, so that no test starts with the pointer resting on a card.
  static QPoint nextPlace() {
    static int count = 0;
    ++count;
    // The place repeats after 16 windows. The first one goes to 29,27, the fifteenth to 155,125
    // and the sixteenth back to 20,20, so two windows in a row never share a place.
    return QPoint(20 + (count % 16) * 9, 20 + (count % 16) * 7);
  }

  // The widget must be inside the window, as mapTo() needs a parent to map to. The result is in
  // window coordinates, which is what the QTest calls on a QWindow take.
  static QPoint centreIn(QWidget* widget, QWidget* window) {
    return widget->mapTo(window, widget->rect().center());
  }

  // Moves the pointer onto a point of a window. A move to where the pointer already is counts for
  // nothing, so it first goes next to it.
  static void pointAt(QWidget* window, QPoint position) {
    // windowHandle() is null until the window has been created natively, so the window has to be
    // shown before this. Sending the move to the window and not to the card lets Qt work out which
    // widget is under the pointer, as it does for a real mouse.
    QTest::mouseMove(window->windowHandle(), position + QPoint(1, 1));
    QTest::mouseMove(window->windowHandle(), position);
  }
};

TEST_F(HistoryViewTest, EmptyHistoryShowsTheEmptyStateWithoutPickerOrClearButton) {
  auto view = shownView();
  EXPECT_FALSE(view->isShowingGrid());
  // isVisible() is also false for a child of a hidden window. These checks mean something because
  // shownView() has already put the window on screen.
  EXPECT_FALSE(view->typePicker()->isVisible());
  EXPECT_FALSE(view->clearButton()->isVisible());
  auto* title = view->emptyState()->findChild<QLabel*>(QStringLiteral("history.empty.title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), QStringLiteral("No captures yet"));
  EXPECT_TRUE(title->isVisible());
  EXPECT_EQ(view->searchField()->placeholderText(), QStringLiteral("Search..."));
  EXPECT_EQ(view->minimumSize(), QSize(500, 400));
}

TEST_F(HistoryViewTest, TypingASearchThatMatchesNothingShowsTheEmptyState) {
  store({capture(QStringLiteral("Glimmora_a.png")), capture(QStringLiteral("Glimmora_b.jpg"))});
  auto view = shownView();
  EXPECT_TRUE(view->isShowingGrid());
  EXPECT_TRUE(view->clearButton()->isVisible());
  EXPECT_EQ(view->clearButton()->toolTip(), QStringLiteral("Clear All History"));
  // The typed text is in capitals while the file is Glimmora_a.png, so the one remaining item also
  // shows that the search ignores case.
  QTest::keyClicks(view->searchField(), QStringLiteral("PNG"));
  EXPECT_EQ(view->grid()->items().size(), 1);
  EXPECT_TRUE(view->isShowingGrid());
  // A text that only the folder holds.
  view->searchField()->setText(QStringLiteral("Pictures"));
  EXPECT_FALSE(view->isShowingGrid());
  EXPECT_TRUE(view->emptyState()->isVisible());
}

TEST_F(HistoryViewTest, PickerAppearsWithARecordingAndItsSegmentsFilter) {
  store({capture(QStringLiteral("clip.mp4"), CaptureItemType::screenRecording, 3),
         capture(QStringLiteral("face.mov"), CaptureItemType::cameraRecording, 2),
         capture(QStringLiteral("shot.png"), CaptureItemType::screenshot, 1)});
  auto view = shownView();
  HistoryTypePicker* picker = view->typePicker();
  ASSERT_TRUE(picker->isVisible());
  EXPECT_EQ(picker->width(), 240);
  EXPECT_EQ(HistoryTypePicker::titles(), (QStringList{"All", "Screenshots", "Recordings"}));
  // The camera recording face.mov belongs to neither of the narrower segments: it is listed under
  // segment 0 alone. That segment is clicked last, when the filter of segment 1 has taken two
  // items out, so the click has to bring them back.
  const std::pair<int, QStringList> cases[] = {
      {2, {"clip.mp4"}},
      {1, {"shot.png"}},
      {0, {"clip.mp4", "face.mov", "shot.png"}},
  };
  for (const auto& [segment, expected] : cases) {
    QTest::mouseClick(view->windowHandle(), Qt::LeftButton, {},
                      picker->mapTo(view.get(), picker->segmentRect(segment).center()));
    EXPECT_EQ(picker->selectedSegment(), segment);
    EXPECT_EQ(names(view->grid()->items()), expected) << segment;
  }
}

TEST_F(HistoryViewTest, GridColumnsAreAdaptiveBetween160And200PointsAndCentred) {
  QList<CaptureItem> items;
  for (int i = 0; i < 12; ++i)
    items << capture(QStringLiteral("shot%1.png").arg(i), CaptureItemType::screenshot, 100 - i);
  store(items);
  // As many columns are used as fit at 160 each. For a viewport of 600, three need 3 * 160 + 2 *
  // 16 = 512 of the 576 available and four would need 688, so there are three of (576 - 32) / 3 =
  // 181. For 500, two could be 230 wide but stop at 200; they take 416 of 476, and half of the 60
  // left over moves the first one from 12 to 42.
  struct Case {
    int viewportWidth;
    int columns;
    int columnWidth;
    int left;
  };
  // Available width is the viewport less 12 on each side; columns are 16 apart.
  const Case cases[] = {
      {600, 3, 181, 12},   // 576: three columns of 181
      {500, 2, 200, 42},   // 476: two columns at most 200 wide, centred
      {1000, 5, 182, 13},  // 976: five columns of 182, the 2 left over split on either side
      {200, 1, 176, 12},   // 176: one column
  };
  HistoryGrid* grid = new HistoryGrid(loader, [](const CaptureItem&) { return HistoryItemCard::Actions{}; });
  std::unique_ptr<HistoryGrid> owner(grid);
  grid->setItems(items);
  grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grid->show();
  for (const Case& c : cases) {
    // Tall enough that no scroll bar takes width.
    grid->resize(c.viewportWidth, 2000);
    // The expected numbers are worked out from the viewport and not from the widget, so a frame or
    // scroll bar that took some of the width would make the rest of the row meaningless. The test
    // stops here in that case.
    ASSERT_EQ(grid->viewport()->width(), c.viewportWidth);
    EXPECT_EQ(grid->columnCount(), c.columns) << c.viewportWidth;
    EXPECT_EQ(grid->columnWidth(), c.columnWidth) << c.viewportWidth;
    EXPECT_EQ(grid->cellRect(0).left(), c.left) << c.viewportWidth;
    EXPECT_EQ(grid->cellRect(0).top(), 12);
    if (c.columns > 1) {
      // QRect::right() is the last column inside the rectangle, hence the extra 1. With 181 wide
      // columns the first cell spans 12 to 192 and the second starts at 209: 209 - 192 - 1 = 16.
      EXPECT_EQ(grid->cellRect(1).left() - grid->cellRect(0).right() - 1, 16);
    }
    // The cell whose index equals the column count is the first of the second row. Twelve items
    // are enough for one to exist even with five columns.
    EXPECT_EQ(grid->cellRect(c.columns).top() - grid->cellRect(0).bottom() - 1, 16);
  }
}

TEST_F(HistoryViewTest, FiveHundredRecordsCostOnlyTheCardsOnScreen) {
  QList<CaptureItem> items;
  // The dates fall from 1000 to 501, so record 499 is the oldest and is the one expected at the
  // very bottom.
  for (int i = 0; i < 500; ++i)
    items << CaptureItem(QUuid::createUuid(), CaptureItemType::screenshot, Date{double(1000 - i)},
                         QDir(folder).filePath(QStringLiteral("Glimmora_%1.png").arg(i)), std::nullopt, 1, 1,
                         1, std::nullopt);
  store(items);
  auto view = shownView();
  HistoryGrid* grid = view->grid();
  ASSERT_EQ(grid->items().size(), 500);
  const int firstScreen = grid->cardWidgetCount();
  EXPECT_GT(firstScreen, 0);
  EXPECT_LT(firstScreen, 30);
  QScrollBar* bar = grid->verticalScrollBar();
  // Half a page at a time, so that each row is on screen at some step. The steps need not land on
  // the maximum, so the line below goes there explicitly.
  for (int value = 0; value <= bar->maximum(); value += bar->pageStep() / 2) bar->setValue(value);
  bar->setValue(bar->maximum());
  // Scrolling through 500 records may add two rows of cards at most, for rows cut by the edges.
  // With three columns that is six more than at the start. Cards that stayed behind after leaving
  // the screen would soon exceed it.
  EXPECT_LE(grid->cardWidgetCount(), firstScreen + 2 * grid->columnCount());
  const auto visible = grid->visibleCards();
  ASSERT_FALSE(visible.isEmpty());
  EXPECT_EQ(visible.last()->item()->id(), items.last().id());
  EXPECT_EQ(historyFileName(*visible.last()->item()), QStringLiteral("Glimmora_499.png"));
}

TEST_F(HistoryViewTest, BadgeAndPlaceholderFollowTheType) {
  struct Case {
    CaptureItemType type;
    QColor badge;
  };
  const Case cases[] = {
      {CaptureItemType::screenshot, QColor(0, 122, 255)},
      {CaptureItemType::screenRecording, QColor(255, 59, 48)},
      {CaptureItemType::cameraRecording, QColor(255, 59, 48)},
      {CaptureItemType::combinedRecording, QColor(255, 59, 48)},
  };
  for (const Case& c : cases) {
    // The file is no picture: the placeholder shows.
    auto lone = loneCard(capture(QStringLiteral("file.bin"), c.type));
    // Both calls are needed before the negative check. waitForIdle() lets the read finish and
    // processEvents() lets its result be delivered; without them the card would have no thumbnail
    // simply because nothing had arrived yet.
    loader.waitForIdle();
    QApplication::processEvents();
    EXPECT_FALSE(lone->card->hasThumbnail());
    const QImage shot = lone->card->grab().toImage();
    const QRect card = lone->card->cardRect();
    // The badge circle, 6 in from the top-right corner and 18 across; sampled near its rim.
    const QColor rim = shot.pixelColor(card.right() - 6 - 9, card.top() + 6 + 2);
    EXPECT_NEAR(rim.red(), c.badge.red(), 30) << int(c.type);
    EXPECT_NEAR(rim.green(), c.badge.green(), 30) << int(c.type);
    EXPECT_NEAR(rim.blue(), c.badge.blue(), 30) << int(c.type);
    const HistoryCardAppearance look = historyCardAppearance(c.type);
    EXPECT_EQ(look.placeholder, c.type == CaptureItemType::screenshot ? Symbol::photo : Symbol::film);
    EXPECT_EQ(look.badge,
              c.type == CaptureItemType::screenshot ? Symbol::cameraViewfinderFill : Symbol::recordCircle);
  }
}

TEST_F(HistoryViewTest, CardShowsThePictureOnceReadAndTheDurationLineOnlyForRecordings) {
  const CaptureItem shot =
      capture(QStringLiteral("shot.png"), CaptureItemType::screenshot, 1, picture(Qt::green, 400, 220));
  const CaptureItem clip =
      capture(QStringLiteral("clip.mp4"), CaptureItemType::screenRecording, 1, QImage(), 65.0);
  EXPECT_EQ(clip.formattedDuration(), QStringLiteral("01:05"));
  // The heights differ because the clip has a duration, 65 seconds shown as 01:05, and the
  // screenshot has none to give a line to.
  EXPECT_GT(HistoryItemCard::heightFor(clip), HistoryItemCard::heightFor(shot));

  auto lone = loneCard(shot);
  ASSERT_TRUE(test::waitUntil([&] { return lone->card->hasThumbnail(); }, test::kPatience, "picture read"));
  const QImage drawn = lone->card->grab().toImage();
  const QRect card = lone->card->cardRect();
  EXPECT_EQ(drawn.pixelColor(card.left() + 20, card.top() + 60), QColor(Qt::green));
  // The picture area is 110 high; the information lines start below it.
  EXPECT_NE(drawn.pixelColor(card.left() + 20, card.top() + 112), QColor(Qt::green));
  EXPECT_EQ(lone->card->pictureArea()->objectName(), QStringLiteral("history.card"));
  EXPECT_EQ(lone->card->pictureArea()->height(), 110);
}

TEST_F(HistoryViewTest, LongFileNamesAreShortenedInTheMiddle) {
  const QString name =
      QStringLiteral("Glimmora_2026-12-17_08-10-11-123_ABCDEF12_and_a_long_tail_of_words.png");
  auto lone = loneCard(capture(name), 160);
  // How many characters survive depends on the font, so the checks look at the two ends and the
  // ellipsis and not at a fixed text. The short name further down, at the same width, shows that a
  // name that fits is left alone.
  const QString shown = lone->card->shownFileName();
  EXPECT_NE(shown, name);
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Glim"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral(".png"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_FALSE(shown.contains(u'\n'));
  auto wide = loneCard(capture(QStringLiteral("short.png")), 160);
  EXPECT_EQ(wide->card->shownFileName(), QStringLiteral("short.png"));
}

TEST_F(HistoryViewTest, HoverShowsTheThreeButtonsAndLeavingOrAnotherWindowTakingFocusEndsIt) {
  auto lone = loneCard(capture(QStringLiteral("shot.png")));
  HistoryItemCard* card = lone->card;
  EXPECT_FALSE(card->isHovering());
  for (ActionButton* button : card->actionButtons()) EXPECT_FALSE(button->isActive());

  pointAt(&lone->window, card->mapTo(&lone->window, card->cardRect().center()));
  ASSERT_TRUE(test::waitUntil([&] { return card->isHovering(); }, test::kPatience, "hover"));
  // The buttons are waited for separately from the hover, since a card can already be hovered
  // while its buttons do not yet take clicks. A click sent in between would be lost.
  ASSERT_TRUE(test::waitUntil([&] { return card->actionButtons().at(2)->isActive(); }, test::kPatience,
                              "buttons shown"));
  QStringList ids, tooltips;
  int lastX = -1;
  for (ActionButton* button : card->actionButtons()) {
    ids << button->objectName();
    tooltips << button->toolTip();
    EXPECT_GT(button->x(), lastX);  // left to right
    lastX = button->x();
    EXPECT_TRUE(card->pictureArea()->geometry().contains(button->geometry().center()));
  }
  EXPECT_EQ(ids, (QStringList{"history.copy", "history.reveal", "history.delete"}));
  EXPECT_EQ(tooltips, (QStringList{"Copy to Clipboard", "Reveal in File Manager", "Delete"}));

  // Into the margin around the card: no longer over it.
  pointAt(&lone->window, card->mapTo(&lone->window, QPoint(3, 3)));
  EXPECT_TRUE(test::waitUntil([&] { return !card->isHovering(); }, test::kPatience, "hover ends"));

  pointAt(&lone->window, card->mapTo(&lone->window, card->cardRect().center()));
  ASSERT_TRUE(test::waitUntil([&] { return card->isHovering(); }, test::kPatience, "hover again"));
  // The pointer stays over the card here. Only the activation moves to another window, so the
  // hover has to end without any mouse event telling the card so.
  QWidget other;
  other.resize(100, 100);
  other.show();
  other.activateWindow();
  EXPECT_TRUE(test::waitUntil([&] { return !card->isHovering(); }, test::kPatience, "resign-key reset"));
}

TEST_F(HistoryViewTest, OverlayButtonsAndDoubleClickRunTheirActionsWithoutConfirmation) {
  for (const CaptureItemType type : {CaptureItemType::screenshot, CaptureItemType::screenRecording}) {
    auto lone = loneCard(capture(QStringLiteral("any.png"), type));
    HistoryItemCard* card = lone->card;
    pointAt(&lone->window, card->mapTo(&lone->window, card->cardRect().center()));
    ASSERT_TRUE(
        test::waitUntil([&] { return card->actionButtons().at(0)->isActive(); }, test::kPatience, "buttons"));
    // The clicks follow the order of actionButtons(), and calls is read straight after them with
    // no waiting: each action has run by the time its click returns, with no question in between.
    for (ActionButton* button : card->actionButtons())
      QTest::mouseClick(lone->window.windowHandle(), Qt::LeftButton, {}, centreIn(button, &lone->window));
    EXPECT_EQ(lone->calls, (QStringList{"copy", "reveal", "delete"}));
    lone->calls.clear();
    // A double-click on the picture opens; one on the information lines does nothing.
    QTest::mouseDClick(lone->window.windowHandle(), Qt::LeftButton, {},
                       card->pictureArea()->mapTo(&lone->window, QPoint(8, 8)));
    QTest::mouseDClick(
        lone->window.windowHandle(), Qt::LeftButton, {},
        card->mapTo(&lone->window, QPoint(card->cardRect().center().x(), card->cardRect().bottom() - 4)));
    EXPECT_EQ(lone->calls, QStringList{"open"});
  }
}

TEST_F(HistoryViewTest, AnOverlayButtonActsOnlyWhenTheMouseIsReleasedOverIt) {
  // Each row presses the copy button and lets go somewhere, in card coordinates.
  const struct {
    const char* name;
    // A function and not a point, because the button positions are known only once the card of
    // that round exists and has been laid out.
    std::function<QPoint(HistoryItemCard*)> releaseAt;
    QStringList calls;
  } cases[] = {
      {"on the delete button",
       [](HistoryItemCard* card) {
         ActionButton* del = card->actionButtons().at(2);
         return del->mapTo(card, del->rect().center());
       },
       {}},
      {"on the picture beside the buttons",
       [](HistoryItemCard* card) { return card->pictureArea()->mapTo(card, QPoint(8, 8)); },
       {}},
      {"off the card", [](HistoryItemCard*) { return QPoint(3, 3); }, {}},
      {"back on the copy button after leaving it",
       [](HistoryItemCard* card) {
         ActionButton* copy = card->actionButtons().at(0);
         return copy->mapTo(card, copy->rect().center());
       },
       {"copy"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lone = loneCard(capture(QStringLiteral("any.png")));
    HistoryItemCard* card = lone->card;
    QWindow* window = lone->window.windowHandle();
    pointAt(&lone->window, card->mapTo(&lone->window, card->cardRect().center()));
    ASSERT_TRUE(
        test::waitUntil([&] { return card->actionButtons().at(0)->isActive(); }, test::kPatience, "buttons"));
    const QPoint copy = centreIn(card->actionButtons().at(0), &lone->window);
    const QPoint release = card->mapTo(&lone->window, c.releaseAt(card));
    QTest::mousePress(window, Qt::LeftButton, {}, copy);
    // The pointer leaves the copy button before it goes to the release point. Without this step
    // the last row would press and release in one place and would not show that coming back counts
    // as a click.
    QTest::mouseMove(window, card->mapTo(&lone->window, card->pictureArea()->geometry().bottomLeft()));
    QTest::mouseMove(window, release);
    QTest::mouseRelease(window, Qt::LeftButton, {}, release);
    EXPECT_EQ(lone->calls, c.calls);
  }
}

TEST_F(HistoryViewTest, CopyAndDeleteOnACardReachTheClipboardAndTheHistory) {
  const CaptureItem a = capture(QStringLiteral("a.png"), CaptureItemType::screenshot, 2, picture(Qt::red));
  const CaptureItem b = capture(QStringLiteral("b.png"), CaptureItemType::screenshot, 1);
  store({a, b});
  auto view = shownView();
  HistoryItemCard* card = view->grid()->cardFor(a.id());
  ASSERT_NE(card, nullptr);
  pointAt(view.get(), card->mapTo(view.get(), card->cardRect().center()));
  ASSERT_TRUE(
      test::waitUntil([&] { return card->actionButtons().at(2)->isActive(); }, test::kPatience, "buttons"));

  QTest::mouseClick(view->windowHandle(), Qt::LeftButton, {},
                    centreIn(card->actionButtons().at(0), view.get()));
  // The picture is read on the loader's threads; the toast comes once the clipboard holds it.
  ASSERT_TRUE(
      test::waitUntil([&] { return view->toast()->message() == QStringLiteral("Copied to clipboard"); },
                      test::kPatience, "the copy's toast"));
  // The source picture is plain red, so one pixel is enough to tell that the clipboard got this
  // record's picture and not another's.
  EXPECT_EQ(pasteboard.png().pixelColor(3, 3), QColor(Qt::red));

  QTest::mouseClick(view->windowHandle(), Qt::LeftButton, {},
                    centreIn(card->actionButtons().at(2), view.get()));
  // The store makes the change off the main thread; the toast follows it.
  ASSERT_TRUE(test::waitUntil([&] { return view->toast()->message() == QStringLiteral("Deleted"); },
                              test::kPatience, "the delete's toast"));
  // The toast read "Copied to clipboard" until now, so waiting for the other text cannot be
  // satisfied by the earlier action. The record has left the grid and its file has left the disk
  // as well; card is not used past this point, since the record it showed is gone.
  EXPECT_EQ(names(view->grid()->items()), QStringList{"b.png"});
  EXPECT_FALSE(QFileInfo::exists(a.filePath()));
  EXPECT_EQ(view->toast()->message(), QStringLiteral("Deleted"));
  EXPECT_TRUE(view->toast()->isShowing());
}

TEST_F(HistoryViewTest, AReadThatFinishesAfterItsCardMovedOnOrWentAwayChangesNothing) {
  const CaptureItem pictured = capture(QStringLiteral("pictured.png"), CaptureItemType::screenshot, 2,
                                       picture(Qt::magenta, 1200, 700));
  const CaptureItem bare = capture(QStringLiteral("bare.png"), CaptureItemType::screenshot, 1);
  // The card shows another record before the first one's picture is handed over (that happens on a
  // later turn of the event loop).
  HistoryItemCard card(loader);
  // No event is processed between the two setItem() calls, so the first picture cannot have been
  // handed over yet. If its result were applied regardless of the record now shown, bare would end
  // up with the magenta picture.
  card.setItem(pictured, {});
  card.setItem(bare, {});
  loader.waitForIdle();
  QApplication::processEvents();
  EXPECT_FALSE(card.hasThumbnail());
  EXPECT_EQ(card.item()->id(), bare.id());
  // The control: left alone, the card gets its picture.
  HistoryItemCard control(loader);
  control.setItem(pictured, {});
  EXPECT_TRUE(test::waitUntil([&] { return control.hasThumbnail(); }, test::kPatience, "picture"));

  // The whole window goes while its pictures are being read.
  store({pictured, bare});
  auto view = shownView();
  // The cards are destroyed while the fixture's loader lives on and may still be reading for them.
  // Waiting for it and then running the event loop makes any late result arrive now, when its card
  // no longer exists.
  view.reset();
  loader.waitForIdle();
  QApplication::processEvents();
  // And a new window still gets its pictures.
  auto again = shownView();
  EXPECT_TRUE(test::waitUntil(
      [&] {
        // cardFor() gives null when the record has no card at the moment; that counts as not yet,
        // and the wait goes on.
        HistoryItemCard* card = again->grid()->cardFor(pictured.id());
        return card && card->hasThumbnail();
      },
      test::kPatience, "picture in the new window"));
}

TEST_F(HistoryViewTest, DragPreviewIsThePictureOrTheFileName) {
  auto bare = loneCard(capture(QStringLiteral("noimage.png")));
  loader.waitForIdle();
  QApplication::processEvents();
  const QPixmap label = bare->card->dragPreview();
  EXPECT_GT(label.width(), label.height());
  // Dividing by the device pixel ratio gives the size in logical units, so the comparison holds on
  // a scaled screen too.
  EXPECT_NE(label.size() / label.devicePixelRatio(), QSize(120, 80));

  auto pictured = loneCard(
      capture(QStringLiteral("pic.png"), CaptureItemType::screenshot, 1, picture(Qt::blue, 300, 100)));
  ASSERT_TRUE(test::waitUntil([&] { return pictured->card->hasThumbnail(); }, test::kPatience, "picture"));
  const QPixmap preview = pictured->card->dragPreview();
  // The source is 300 by 100, three to one, while the preview is three to two. The size is thus
  // fixed whatever the picture's shape, and the blue pixel at 60,40 shows that the middle is
  // covered by the picture.
  EXPECT_EQ(preview.size() / preview.devicePixelRatio(), QSize(120, 80));
  EXPECT_EQ(preview.toImage().pixelColor(60, 40), QColor(Qt::blue));
}

}  // namespace
}  // namespace glimmora
