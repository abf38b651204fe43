/*
 * Sends key events to a shown overlay editor and checks what they do to its document, its open
 * text field, its cursor and its cancel callback. The fixture's view overrides committing, saving
 * and toolbar hiding with a record of calls, so a test can compare which operations a key chose,
 * and in what order, with no file written. Tests that run a table call SetUp again for each row,
 * which replaces the view and makes pointers into the previous one stale. The last test leaves the
 * fixture aside: it fills the process-wide defaults first and then builds a plain editor, because
 * the stored values must be in place when the constructor runs.
 */
#include "desktop/editor/OverlayView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QTest>
#include <QWindow>
#include <cmath>
#include <functional>

#include "platform/UserDefaults.h"

namespace glimmora {
namespace {

using CGPoint = platform::CGPoint;
using CGRect = platform::CGRect;

// Each call makes a fresh id, which is how the tests recognise an annotation after removals, undo
// and redo have shifted its index. Colour, line width and font are fixed because no check in these
// tests depends on them.
Annotation makeAnnotation(AnnotationTool tool, CGPoint start, CGPoint end, std::optional<QString> text = {}) {
  return Annotation(QUuid::createUuid(), tool, start, end, {}, AnnotationColor::red, 2, std::move(text), 16,
                    1, QStringLiteral("Helvetica"), false, RGBAColor{}, 0.5);
}

// The editor with its text, toolbar and Save & Copy operations replaced by a record of the calls, so
// that the routing of keys is seen on its own. Committing a non-empty new text does what the text
// files do: one undo step, the text becomes the selected annotation.
class WatchedOverlayView : public OverlayView {
 public:
  WatchedOverlayView() : OverlayView(CGRect(0, 0, 800, 600), frozen(), nullptr) {}

  // Static because the constructor calls it while building its base class, before any member of
  // this class exists. Two pixels per point match the 800x600 view, and one flat colour is enough
  // as no test here looks at pixels.
  static QImage frozen() {
    QImage image(1600, 1200, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    return image;
  }

  // Entries are appended in call order and the list starts empty with each new view. Tests compare
  // it whole, so an extra or misplaced call fails as surely as a missing one.
  QStringList calls;

  // With no field open nothing is recorded, so a needless call leaves no trace. An empty text is
  // recorded as "commit:" but leaves the document's annotations as they were.
  void commitTextField() override {
    if (!activeTextField) return;
    calls << QStringLiteral("commit:") + activeTextField->toPlainText();
    const QString text = activeTextField->toPlainText();
    if (!text.isEmpty()) {
      // A set editing index means the field re-edits an existing annotation, whose text is
      // replaced in place and the list keeps its length. Without an index the text becomes a new
      // annotation at the end.
      if (const auto editing = document().editingIndex()) {
        document().edit(*editing).text = text;
      } else {
        document().add(makeAnnotation(AnnotationTool::text, textInsertPoint, textInsertPoint, text));
        // The new entry is the last one: with one annotation already there the count is now 2 and
        // index 1 is selected, which the Esc test relies on for its second step.
        document().select(document().count() - 1);
      }
    }
    // Deleted at once, not later through the event loop, so that checks straight after the key
    // already see the field gone.
    delete activeTextField.data();
    activeTextField = nullptr;
    // Cleared last, since the branch above needs it. Left set, the next new text would be written
    // into the annotation edited before.
    document().setEditingIndex(std::nullopt);
  }
  // Commits nothing itself, so a "commit:" entry ahead of the save shows that the key's handling
  // committed the text first. The flag is kept in the entry: finishing keys give "save+close", the
  // Esc ladder gives "save".
  void saveAndCopyToClipboard(bool autoClose) override {
    calls << (autoClose ? QStringLiteral("save+close") : QStringLiteral("save"));
  }
  void hideToolbar() override { calls << QStringLiteral("hideToolbar"); }

  // A text field being typed in, with the focus, as the text files open one.
  QPlainTextEdit* openField(const QString& text) {
    // The view is the parent, so a field that is still open at the end of a test is destroyed
    // along with it.
    auto* field = new QPlainTextEdit(this);
    setFrameOf(field, CGRect(100, 400, 200, 30));
    field->setPlainText(text);
    // With the cursor at the end, Backspace has a letter to remove: "abc" becomes "ab".
    field->moveCursor(QTextCursor::End);
    field->show();
    field->setFocus();
    // This pointer is how the editor knows that text is being typed; focus alone decides where the
    // keys it lets through end up.
    activeTextField = field;
    return field;
  }
  // A selection lives in two places, the corners in the document and the flag on the view, and
  // both are set here as they are after a finished drag. The corners span 400x300 points.
  void makeSelection() {
    document().setSelection(CGPoint(100, 100), CGPoint(500, 400));
    selected = true;
  }
};

class OverlayViewTest : public testing::Test {
 protected:
  // Also called directly by the table tests. The assignment builds the new view before it destroys
  // the old one, so for a moment two views exist. Showing the view gives it the native window that
  // key() sends to.
  void SetUp() override {
    view = std::make_unique<WatchedOverlayView>();
    view->show();
    QApplication::setActiveWindow(view.get());
  }

  // The key goes to the window, not to a widget, so it takes the route of real typing: the editor
  // can take it first, and what it leaves reaches the widget with the focus.
  void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(view->windowHandle(), Qt::Key(k), mods);
  }

  std::unique_ptr<WatchedOverlayView> view;
};

TEST_F(OverlayViewTest, FinishingKeysRouteBySelectionAndOpenText) {
  struct Case {
    const char* what;
    int key;
    Qt::KeyboardModifiers mods;
    bool selection;
    const char* typed;  // a text field open with this text; null: none
    QStringList calls;
    // In the rows with typed text this is false exactly where a commit is expected, because the
    // commit deletes the field. In the rows without typed text there was no field to begin with.
    bool fieldStaysOpen;
  };
  const Case cases[] = {
      {"Return without a selection", Qt::Key_Return, Qt::NoModifier, false, nullptr, {}, false},
      {"Return with a selection", Qt::Key_Return, Qt::NoModifier, true, nullptr, {"save+close"}, false},
      {"Return while typing commits the text first",
       Qt::Key_Return,
       Qt::NoModifier,
       true,
       "typed",
       {"commit:typed", "save+close"},
       false},
      {"keypad Enter while typing",
       Qt::Key_Enter,
       Qt::KeypadModifier,
       true,
       "pad",
       {"commit:pad", "save+close"},
       false},
      {"Ctrl+S while typing commits the text first",
       Qt::Key_S,
       Qt::ControlModifier,
       true,
       "saved",
       {"commit:saved", "save+close"},
       false},
      {"Ctrl+S without a selection", Qt::Key_S, Qt::ControlModifier, false, nullptr, {}, false},
      {"Ctrl+C with a selection", Qt::Key_C, Qt::ControlModifier, true, nullptr, {"save+close"}, false},
      {"Ctrl+C while typing goes to the text box", Qt::Key_C, Qt::ControlModifier, true, "copy me", {}, true},
      {"Ctrl+C without a selection", Qt::Key_C, Qt::ControlModifier, false, nullptr, {}, false},
      {"Ctrl+Shift+C is no finishing key",
       Qt::Key_C,
       Qt::ControlModifier | Qt::ShiftModifier,
       true,
       nullptr,
       {},
       false},
      {"Enter without a selection leaves the text open",
       Qt::Key_Return,
       Qt::NoModifier,
       false,
       "open",
       {},
       true},
      {"a plain letter does nothing", Qt::Key_A, Qt::NoModifier, true, nullptr, {}, false},
  };
  for (const Case& c : cases) {
    // A new view per row, so neither recorded calls nor an open field carry over from the row
    // before.
    SetUp();
    if (c.selection) view->makeSelection();
    if (c.typed) view->openField(QString::fromUtf8(c.typed));
    key(c.key, c.mods);
    EXPECT_EQ(view->calls, c.calls) << c.what;
    EXPECT_EQ(view->activeTextField != nullptr, c.fieldStaysOpen) << c.what;
  }
}

// A text box copies just its selected text, hence selectAll. The clipboard is emptied first so
// that text left from earlier cannot satisfy the check, and the empty call list shows that Ctrl+C
// was not also taken as a finishing key.
TEST_F(OverlayViewTest, CtrlCWhileTypingCopiesTheTextBoxSelection) {
  view->makeSelection();
  QPlainTextEdit* field = view->openField(QStringLiteral("clip this"));
  field->selectAll();
  QGuiApplication::clipboard()->clear();
  key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("clip this"));
  EXPECT_TRUE(view->calls.isEmpty());
}

TEST_F(OverlayViewTest, BackspaceAndDeleteEditTheTextOrRemoveTheSelectedAnnotation) {
  view->makeSelection();
  const Annotation a = makeAnnotation(AnnotationTool::arrow, {10, 10}, {50, 50});
  const Annotation b = makeAnnotation(AnnotationTool::rectangle, {60, 60}, {90, 90});
  const Annotation c = makeAnnotation(AnnotationTool::line, {5, 5}, {9, 9});
  view->document().setAnnotations({a, b, c});

  // Nothing selected: consumed, nothing changes.
  key(Qt::Key_Backspace);
  EXPECT_EQ(view->document().annotations().size(), 3);
  // Zero also shows that setAnnotations takes no undo snapshot; other tests use it to fill the
  // document without adding a step.
  EXPECT_EQ(view->document().undoCount(), 0);

  // An index past the end: nothing.
  view->document().select(7);
  key(Qt::Key_Delete);
  EXPECT_EQ(view->document().annotations().size(), 3);
  EXPECT_EQ(view->document().undoCount(), 0);

  // The selected one goes, after a snapshot, and its style bar with it.
  view->document().select(1);
  // A bare widget stands for the style bar, since the test checks just that the pointer is cleared
  // along with the selected annotation.
  view->textToolbar = new QWidget(view.get());
  key(Qt::Key_Delete);
  ASSERT_EQ(view->document().annotations().size(), 2);
  EXPECT_EQ(view->document().annotations()[0].id(), a.id());
  EXPECT_EQ(view->document().annotations()[1].id(), c.id());
  EXPECT_FALSE(view->document().selectedIndex().has_value());
  EXPECT_EQ(view->textToolbar, nullptr);
  EXPECT_EQ(view->document().undoCount(), 1);

  // Undo brings it back, deselected.
  key(Qt::Key_Z, Qt::ControlModifier);
  ASSERT_EQ(view->document().annotations().size(), 3);
  EXPECT_EQ(view->document().annotations()[1].id(), b.id());
  EXPECT_FALSE(view->document().selectedIndex().has_value());

  // While typing, both keys edit the text and leave the annotations alone.
  view->document().select(0);
  // Annotation 0 is selected while the field is open, so a key that slipped past the field would
  // remove it and the count of 3 at the end would fail.
  QPlainTextEdit* field = view->openField(QStringLiteral("abc"));
  key(Qt::Key_Backspace);
  EXPECT_EQ(field->toPlainText(), QStringLiteral("ab"));
  // Delete removes the letter after the cursor, and at the end of the text there is none. From the
  // start, "ab" becomes "b".
  field->moveCursor(QTextCursor::Start);
  key(Qt::Key_Delete);
  EXPECT_EQ(field->toPlainText(), QStringLiteral("b"));
  EXPECT_EQ(view->document().annotations().size(), 3);
}

// One key pressed four times, each press undoing the nearest layer of state: open text, selected
// annotation, selection, then the editor itself. The order matters, since cancelling or saving
// earlier would lose the text being typed.
TEST_F(OverlayViewTest, EscLadderCommitsThenDeselectsThenSavesAndResetsThenCancels) {
  int cancelled = 0;
  view->onCancel = [&] { ++cancelled; };
  view->makeSelection();
  view->document().setAnnotations({makeAnnotation(AnnotationTool::arrow, {1, 1}, {2, 2})});
  view->openField(QStringLiteral("note"));

  key(Qt::Key_Escape);  // commits: the new text becomes the selected annotation
  EXPECT_EQ(view->calls, QStringList{"commit:note"});
  EXPECT_EQ(view->activeTextField, nullptr);
  ASSERT_EQ(view->document().annotations().size(), 2);
  EXPECT_EQ(view->document().selectedIndex(), 1);

  view->textToolbar = new QWidget(view.get());
  key(Qt::Key_Escape);  // deselects, and the style bar goes
  EXPECT_FALSE(view->document().selectedIndex().has_value());
  EXPECT_EQ(view->textToolbar, nullptr);
  EXPECT_EQ(view->document().annotations().size(), 2);

  // The depth is 1 here, from the add made by the commit. Resetting the editor clears the
  // annotations without a snapshot, so the depth must still be 1 afterwards.
  const int undoDepth = int(view->document().undoCount());
  key(Qt::Key_Escape);  // saves and copies without closing; back to no selection
  EXPECT_EQ(view->calls, (QStringList{"commit:note", "save", "hideToolbar"}));
  EXPECT_FALSE(view->selected);
  EXPECT_FALSE(view->document().selectionStart().has_value());
  EXPECT_FALSE(view->document().selectionEnd().has_value());
  EXPECT_TRUE(view->document().annotations().isEmpty());
  EXPECT_EQ(view->document().undoCount(), undoDepth);
  EXPECT_EQ(view->cursor().shape(), Qt::CrossCursor);
  EXPECT_EQ(cancelled, 0);

  key(Qt::Key_Escape);  // nothing left: cancels
  EXPECT_EQ(cancelled, 1);
}

// The document already holds two corners, but the selected flag is unset while the drag goes on,
// so there is nothing to save yet and the first Esc cancels.
TEST_F(OverlayViewTest, EscWhileDraggingASelectionCancels) {
  int cancelled = 0;
  view->onCancel = [&] { ++cancelled; };
  view->document().setSelection(CGPoint(10, 10), CGPoint(30, 40));
  view->selecting = true;
  key(Qt::Key_Escape);
  EXPECT_EQ(cancelled, 1);
  EXPECT_TRUE(view->calls.isEmpty());
}

TEST_F(OverlayViewTest, UndoKeepsThirtySnapshotsAndRedoReturnsWhatUndoTook) {
  view->makeSelection();
  QList<QList<Annotation>> history;  // the list after each change
  // Each add first stores the list as it was, so 31 adds store lists of 0 to 30 entries. The limit
  // of 30 drops the empty one, and 30 undos therefore end at the list with one entry, history[0].
  for (int i = 0; i < 31; ++i) {
    view->document().add(makeAnnotation(AnnotationTool::line, {double(i), 0}, {double(i), 10}));
    history.append(view->document().annotations());
  }
  EXPECT_EQ(view->document().undoCount(), 30);

  // Comparing ids in sequence checks both which annotations are present and their order.
  auto ids = [](const QList<Annotation>& list) {
    QList<QUuid> out;
    for (const auto& a : list) out.append(a.id());
    return out;
  };
  for (int i = 0; i < 30; ++i) key(Qt::Key_Z, Qt::ControlModifier);
  // The oldest snapshot (the empty list before the first change) was dropped.
  EXPECT_EQ(ids(view->document().annotations()), ids(history[0]));
  key(Qt::Key_Z, Qt::ControlModifier);  // a 31st undo does nothing
  EXPECT_EQ(ids(view->document().annotations()), ids(history[0]));
  // All 30 steps have moved from the undo side to the redo side, so the two stacks together stay
  // within the limit.
  EXPECT_EQ(view->document().redoCount(), 30);
  EXPECT_LE(view->document().undoCount() + view->document().redoCount(), 30);

  key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(ids(view->document().annotations()), ids(history[1]));
  key(Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier);  // Ctrl with Alt undoes too
  EXPECT_EQ(ids(view->document().annotations()), ids(history[0]));

  // A new change empties the redo stack: Ctrl+Shift+Z then does nothing.
  view->document().remove(0);
  // The redo stack held 30 steps again before this removal: the redo above took one and the undo
  // that followed gave it back.
  EXPECT_EQ(view->document().redoCount(), 0);
  key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(view->document().annotations().isEmpty());
}

// setAnnotations leaves both stacks empty, so the keys find no step to take. The selected
// annotation must survive that, which means deselecting belongs to a step really taken, not to the
// key.
TEST_F(OverlayViewTest, UndoWithNothingToUndoKeepsTheSelectedAnnotation) {
  view->makeSelection();
  view->document().setAnnotations({makeAnnotation(AnnotationTool::arrow, {1, 1}, {2, 2})});
  view->document().select(0);
  key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(view->document().selectedIndex(), 0);
  key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(view->document().selectedIndex(), 0);
  EXPECT_EQ(view->document().annotations().size(), 1);
}

TEST_F(OverlayViewTest, UndoAndRedoByKeyOrButtonDeselectAndDropTheStyleBar) {
  struct Case {
    const char* what;
    std::function<void()> act;
    int annotationsAfter;
  };
  // The actions capture the fixture, not the view, so each one acts on the view that SetUp has
  // made for its row, although the table is built before those views exist.
  const Case cases[] = {
      {"Ctrl+Z", [this] { key(Qt::Key_Z, Qt::ControlModifier); }, 0},
      {"Ctrl+Shift+Z", [this] { key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }, 2},
      {"the undo button", [this] { view->tapUndo(); }, 0},
      {"the redo button", [this] { view->tapRedo(); }, 2},
  };
  for (const Case& c : cases) {
    SetUp();
    view->makeSelection();
    // [] -> [a] -> [a, b], one step undone: [a], with [a, b] to redo and [] to undo.
    view->document().add(makeAnnotation(AnnotationTool::text, {10, 10}, {60, 30}, QStringLiteral("a")));
    view->document().add(makeAnnotation(AnnotationTool::arrow, {1, 1}, {2, 2}));
    view->performUndo();
    ASSERT_EQ(view->document().annotations().size(), 1) << c.what;
    // Selected after performUndo, because an undo deselects. Done earlier, the check below would
    // pass without the action having done anything.
    view->document().select(0);
    view->textToolbar = new QWidget(view.get());

    c.act();
    EXPECT_EQ(view->document().annotations().size(), c.annotationsAfter) << c.what;
    EXPECT_FALSE(view->document().selectedIndex().has_value()) << c.what;
    EXPECT_EQ(view->textToolbar, nullptr) << c.what;
  }
}

// Ctrl+Z goes to the document even with the focus in a text box, which has an undo of its own: the
// annotation disappears while the typed text stays.
TEST_F(OverlayViewTest, UndoWhileTypingLeavesTheFieldOpenAndDropsTheStyleBar) {
  view->makeSelection();
  view->document().add(makeAnnotation(AnnotationTool::arrow, {1, 1}, {2, 2}));
  view->document().select(0);
  view->textToolbar = new QWidget(view.get());
  QPlainTextEdit* field = view->openField(QStringLiteral("still here"));
  key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(view->document().annotations().isEmpty());
  EXPECT_EQ(view->activeTextField, field);
  EXPECT_EQ(field->toPlainText(), QStringLiteral("still here"));
  EXPECT_EQ(view->textToolbar, nullptr);
  EXPECT_FALSE(view->document().selectedIndex().has_value());
}

TEST_F(OverlayViewTest, UndoDuringAReEditNeverWritesTheTextIntoAnotherAnnotation) {
  view->makeSelection();
  const Annotation x = makeAnnotation(AnnotationTool::rectangle, {0, 0}, {5, 5});
  const Annotation a = makeAnnotation(AnnotationTool::text, {10, 10}, {60, 30}, QStringLiteral("first"));
  const Annotation b = makeAnnotation(AnnotationTool::text, {10, 50}, {60, 70}, QStringLiteral("second"));
  view->document().setAnnotations({x, a, b});
  // The removal stores [x, a, b] as the undo step, which is what later pushes b from index 1 to
  // index 2.
  view->document().remove(0);  // [a, b]

  // b is re-edited (index 1); undo brings x back in front of it.
  view->document().setEditingIndex(1);
  view->openField(QStringLiteral("second, edited"));
  key(Qt::Key_Z, Qt::ControlModifier);
  ASSERT_EQ(view->document().annotations().size(), 3);
  // The editing index follows the annotation, not the position. Had it stayed at 1, the commit
  // below would have replaced "first" in a with the text typed for b.
  EXPECT_EQ(view->document().editingIndex(), 2);
  key(Qt::Key_Return);  // commits, then finishes
  EXPECT_EQ(view->document().annotations()[1].text, QStringLiteral("first"));
  EXPECT_EQ(view->document().annotations()[2].text, QStringLiteral("second, edited"));

  // Redo moves it back to index 1.
  view->document().setEditingIndex(2);
  view->openField(QStringLiteral("again"));
  // This redo works only if the commit's edit left the redo stack alone, since a new undo step
  // empties it. Going back to [a, b] moves b from index 2 to index 1.
  key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_EQ(view->document().annotations().size(), 2);
  EXPECT_EQ(view->document().editingIndex(), 1);
  // The id is compared as well because index 1 alone would not show that it still means b.
  EXPECT_EQ(view->document().annotations()[view->document().editingIndex().value()].id(), b.id());
}

// Undo takes away the annotation the open field belongs to. The index must be dropped, as 0 would
// point into an empty list; without it the next commit takes the branch that adds a new
// annotation, so the typed text is not lost.
TEST_F(OverlayViewTest, UndoThatRemovesTheReEditedTextLetsItCommitAsANewOne) {
  view->makeSelection();
  view->document().add(makeAnnotation(AnnotationTool::text, {10, 10}, {60, 30}, QStringLiteral("new")));
  view->document().setEditingIndex(0);
  view->openField(QStringLiteral("kept"));
  key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(view->document().annotations().isEmpty());
  EXPECT_FALSE(view->document().editingIndex().has_value());
  EXPECT_NE(view->activeTextField, nullptr);
}

TEST_F(OverlayViewTest, KeysOfOtherWindowsNeverReachTheEditorAndNoneAfterTheMonitorIsRemoved) {
  int cancelled = 0;
  view->onCancel = [&] { ++cancelled; };
  QWidget other;
  other.show();
  QTest::keyClick(other.windowHandle(), Qt::Key_Escape);
  EXPECT_EQ(cancelled, 0);

  // Checked before removal, so that the silence above is known to come from the key belonging to
  // another window and not from a missing monitor.
  ASSERT_TRUE(view->hasKeyMonitor());
  view->removeKeyMonitor();
  view->removeKeyMonitor();  // a second removal finds nothing to do
  EXPECT_FALSE(view->hasKeyMonitor());
  // This view has no text, selected annotation or selection, so with the monitor in place this Esc
  // would cancel at once.
  key(Qt::Key_Escape);
  EXPECT_EQ(cancelled, 0);
}

// View coordinates run upward, so growing downward means lowering the origin as the height
// increases: a height of 60 would put y at 370 and leave the top at 370 + 60 = 430.
TEST_F(OverlayViewTest, ATextFieldGrowsDownwardWithItsTopFixedAndNeverShrinks) {
  QPlainTextEdit* field = view->openField(QString());
  view->setFrameOf(field, CGRect(100, 400, 120, 30));
  const CGRect before = view->frameOf(field);
  ASSERT_EQ(before, CGRect(100, 400, 120, 30));

  field->setPlainText(QStringLiteral("a rather long line of text that has to wrap over several lines here"));
  view->controlTextDidChange(field);
  const CGRect grown = view->frameOf(field);
  EXPECT_GT(grown.height(), 30);
  EXPECT_DOUBLE_EQ(grown.maxY(), 430);  // the top edge stays
  EXPECT_DOUBLE_EQ(grown.width(), 120);
  EXPECT_DOUBLE_EQ(grown.minX(), 100);

  field->setPlainText(QString());
  view->controlTextDidChange(field);
  // An emptied field keeps the height it had grown to.
  EXPECT_EQ(view->frameOf(field), grown);

  // Another object's change is not the active field's.
  QPlainTextEdit stranger;
  // Seven lines would need a taller frame than the field has, so a mix-up between the two objects
  // would show.
  stranger.setPlainText(QStringLiteral("x\ny\nz\nw\nv\nu\nt"));
  view->controlTextDidChange(&stranger);
  EXPECT_EQ(view->frameOf(field), grown);
}

// The growth is measured at the width the field has, inside its 4-point margins: each row makes the
// field's line 4 points wider than some words need, or 4 points narrower than one word more needs.
TEST_F(OverlayViewTest, ATextFieldGrowsToTheLinesItsTextTakesAtItsOwnWidth) {
  struct Case {
    int wordsPerLine;
    bool shortOfOneMore;
    int words;
    double startHeight;
    int lines;
  };
  // Row {1, true, 3, 30, 3}: the line is 4 points too narrow for "word word", so one word fits and
  // three words take 3 lines. The last row starts at 40 for a single line and checks that a height
  // that already suffices gains no further line.
  const Case cases[] = {{1, false, 3, 30, 3}, {1, true, 3, 30, 3},   {3, false, 12, 30, 4},
                        {3, true, 12, 30, 4}, {6, false, 12, 30, 2}, {6, false, 6, 40, 1}};
  for (const Case& c : cases) {
    SetUp();
    QPlainTextEdit* field = view->openField(QString());
    QFont font = field->font();
    // Set in pixels because a size in points would vary with the screen's resolution, and with it
    // the metrics used below.
    font.setPixelSize(16);
    field->setFont(font);
    const QFontMetricsF metrics(font);
    auto wordsWidth = [&](int n) {
      return metrics.horizontalAdvance(QStringList(n, QStringLiteral("word")).join(' '));
    };
    const double line =
        c.shortOfOneMore ? wordsWidth(c.wordsPerLine + 1) - 4 : wordsWidth(c.wordsPerLine) + 4;
    // The 8 is the left and right margin together. Widget geometry is in whole pixels, so the
    // width is rounded up; that adds less than 1, too little to make up the 4 points a row is
    // short of one more word.
    const double width = std::ceil(8 + line);
    // The y is derived from the height so that each row has its top at 430: 400 for a height of
    // 30, 390 for 40.
    view->setFrameOf(field, CGRect(100, 430 - c.startHeight, width, c.startHeight));

    field->setPlainText(QStringList(c.words, QStringLiteral("word")).join(' '));
    view->controlTextDidChange(field);
    const CGRect grown = view->frameOf(field);
    const std::string what = std::to_string(c.words) + " words, " + std::to_string(c.wordsPerLine) +
                             (c.shortOfOneMore ? " a line, nearly one more" : " a line");
    EXPECT_DOUBLE_EQ(grown.width(), width) << what;
    EXPECT_DOUBLE_EQ(grown.maxY(), 430) << what;
    // Room inside the margins for the lines the text takes there, and not for one more.
    EXPECT_EQ(int((grown.height() - 8) / metrics.height()), c.lines) << what << ", height " << grown.height();
  }
}

TEST_F(OverlayViewTest, TheCursorIsACrosshairUntilASelectionIsMade) {
  EXPECT_EQ(view->cursor().shape(), Qt::CrossCursor);
  view->makeSelection();
  // makeSelection sets bare state, so the test asks for the cursor to be worked out again before
  // reading it.
  view->resetCursorRects();
  EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(OverlayViewTest, ChildFramesAndTheSelectionAreInViewCoordinates) {
  auto* child = new QWidget(view.get());
  child->setGeometry(10, 20, 30, 40);  // widget: top-left origin
  // The flip uses the child's bottom edge: 600 - (20 + 40) = 540. The other way, a frame at y = 0
  // with height 10 lands at widget y = 600 - (0 + 10) = 590.
  EXPECT_EQ(view->frameOf(child), CGRect(10, 540, 30, 40));
  view->setFrameOf(child, CGRect(0, 0, 50, 10));  // bottom-left corner of the view
  EXPECT_EQ(child->geometry(), QRect(0, 590, 50, 10));
  EXPECT_TRUE(view->selectionRect().isNull());
  // The corners may come in either order. Here x runs from 300 back to 100, and the rectangle
  // still starts at the smaller value with a positive width of 200.
  view->document().setSelection(CGPoint(300, 50), CGPoint(100, 250));
  EXPECT_EQ(view->selectionRect(), CGRect(100, 50, 200, 200));
}

// Tool and colour are restored on an exact match with a raw value and otherwise fall back to arrow
// and red, each on its own. The width needs a stored number: 7 is taken as it is and 250.5 is not
// clamped, while the string "9" gives the default of 2.
TEST(OverlayViewDefaults, TheLastToolColourAndWidthAreRestoredWhenUsable) {
  struct Case {
    const char* what;
    QVariant tool, colour, width;
    AnnotationTool expectedTool;
    AnnotationColor expectedColour;
    double expectedWidth;
  };
  const Case cases[] = {
      {"nothing stored", {}, {}, {}, AnnotationTool::arrow, AnnotationColor::red, 2},
      {"all stored", "pointer", "teal", 5.0, AnnotationTool::pointer, AnnotationColor::teal, 5},
      {"raw values in other letter case", "Pointer", "TEAL", 3.0, AnnotationTool::arrow, AnnotationColor::red,
       3},
      {"no raw value", "laser", "gold", 7, AnnotationTool::arrow, AnnotationColor::red, 7},
      {"a width stored as a string", "color_picker", "black", "9", AnnotationTool::colorPicker,
       AnnotationColor::black, 2},
      {"a width out of any range is taken as stored", "blur", "white", 250.5, AnnotationTool::blur,
       AnnotationColor::white, 250.5},
      {"a tool stored as a number", 3, 4, {}, AnnotationTool::arrow, AnnotationColor::red, 2},
  };
  auto& defaults = platform::UserDefaults::standard();
  for (const Case& c : cases) {
    // All three keys are set in every row, so no row sees a value left by the one before. They
    // come before the view because its constructor is what reads them.
    defaults.set(QStringLiteral("lastAnnotationTool"), c.tool);
    defaults.set(QStringLiteral("lastAnnotationColor"), c.colour);
    defaults.set(QStringLiteral("lastLineWidth"), c.width);
    QImage image(80, 60, QImage::Format_RGB32);
    OverlayView view(CGRect(0, 0, 80, 60), image);
    EXPECT_EQ(view.tool, c.expectedTool) << c.what;
    EXPECT_EQ(view.color, c.expectedColour) << c.what;
    EXPECT_DOUBLE_EQ(view.lw, c.expectedWidth) << c.what;
    EXPECT_EQ(EditorDocument::maxUndoLevels, 30);
    EXPECT_EQ(view.toolbarEdge, OverlayView::ToolbarEdge::bottom);
    EXPECT_DOUBLE_EQ(view.resizeStartScale, 1);
  }
  // These defaults are shared by the whole process, so values left here would change the starting
  // tool, colour and width of editors built by later tests.
  for (const char* k : {"lastAnnotationTool", "lastAnnotationColor", "lastLineWidth"})
    defaults.remove(QString::fromLatin1(k));
}

}  // namespace
}  // namespace glimmora
