// The editor's main toolbar: placement by dock edge, the layout of its buttons in a row and in a
// column, the two popups and what every button does to the editor and its stored defaults.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>

#include "WaitUntil.h"
#include "desktop/editor/EditorControls.h"
#include "desktop/editor/OverlayView.h"
#include "platform/UserDefaults.h"

namespace glimmora {
namespace {

using CGPoint = platform::CGPoint;
using CGRect = platform::CGRect;
using CGSize = platform::CGSize;
using Edge = OverlayView::ToolbarEdge;

// Every annotation made here is red and 2 wide, from (150, 150) to (250, 200). The tests on colour
// and width rely on that: they look for a change to teal, blue or 8, none of which is a starting
// value.
Annotation makeAnnotation(AnnotationTool tool, std::optional<QString> text = {}) {
  return Annotation(QUuid::createUuid(), tool, CGPoint(150, 150), CGPoint(250, 200), {}, AnnotationColor::red,
                    2, std::move(text), 16, 1, QStringLiteral("Helvetica"), false, RGBAColor{}, 0.25);
}

// Save & Copy recorded instead of delivered: the buttons are what is tested here.
class ToolbarView : public OverlayView {
 public:
  // The default 800x600 is the size the expected coordinates of the tests below are worked out
  // for, so changing it means redoing those numbers.
  explicit ToolbarView(CGSize size = {800, 600})
      : OverlayView(CGRect(0, 0, size.width, size.height), frozen(size)) {}
  // Static because it runs while the base class is still being constructed, before this object's
  // own members exist.
  static QImage frozen(CGSize size) {
    QImage image(int(size.width), int(size.height), QImage::Format_RGB32);
    image.fill(Qt::darkGray);
    return image;
  }
  int saves = 0;
  // Counts both the calls and their kind in one number: a call that closes the overlay adds 1 and
  // one that leaves it open adds 100. A total of exactly 1 therefore means a single closing call.
  void saveAndCopyToClipboard(bool autoClose) override { saves += autoClose ? 1 : 100; }

  // Stands in for a finished mouse selection: the document gets two opposite corners, the view is
  // marked as selected, and the toolbar is put up without sliding. Each call builds the toolbar
  // anew from the edge, mode and tool set at that moment, so tests set those first.
  void select(CGRect r) {
    document().setSelection(r.origin, CGPoint(r.maxX(), r.maxY()));
    selected = true;
    showToolbar(r, false);
  }
  // Looks in the toolbar first and then in whichever popups are open. A control of a closed popup
  // gives null, so a test has to open the popup before it clicks inside it.
  template <typename T = QAbstractButton>
  T* control(const QString& name) const {
    for (QWidget* root : {toolbar.data(), colorPopup.data(), widthPopup.data()}) {
      if (!root) continue;
      if (auto* found = root->findChild<T*>(name)) return found;
    }
    return nullptr;
  }
  // A control's frame in its panel's coordinates, y up.
  static CGRect frameInPanel(const QWidget* child) {
    // Qt measures y down from the top, the expected tables measure it up from the bottom. The
    // pointer button in a column has Qt y 17 and height 22 in a panel 374 high, which gives 374 -
    // 17 - 22 = 335.
    const QRect g = child->geometry();
    return CGRect(g.x(), child->parentWidget()->height() - g.y() - g.height(), g.width(), g.height());
  }
};

class OverlayToolbarTest : public testing::Test {
 protected:
  // Also called by hand inside a test that needs a new view for each of its cases, so it must work
  // when a view already exists.
  void SetUp() override {
    auto& defaults = platform::UserDefaults::standard();
    // The buttons write these three keys, so they are removed before the view is made; otherwise
    // the choice of one test would still be stored in the next.
    for (const char* key : {"lastAnnotationTool", "lastAnnotationColor", "lastLineWidth"})
      defaults.remove(QString::fromLatin1(key));
    // Assigning destroys the view of an earlier call, and pointers to its controls die with it.
    view = std::make_unique<ToolbarView>();
    view->show();
  }
  std::unique_ptr<ToolbarView> view;
};

TEST_F(OverlayToolbarTest, PlacementFollowsTheDockEdgeAndStaysInsideTheView) {
  const CGSize row{374, 32};
  const CGSize column{32, 374};
  struct Case {
    const char* what;
    Edge edge;
    // For a docked toolbar only the coordinate along the edge counts, and the other one still
    // comes from the selection. At the bottom (20, 999) gives x 20 and y 260; on the right (-5,
    // 40) gives x 508 and y 40. A free toolbar uses both.
    std::optional<CGPoint> offset;
    CGRect sel;
    CGSize size;
    CGRect expected;
  };
  // The toolbar is centred on the selection and kept 8 away from it. Below (200, 300, 400, 200): x
  // = 200 + (400 - 374) / 2 = 213 and y = 300 - 32 - 8 = 260. Without room outside, the same gap
  // is kept inside: a selection ending at x 795 leaves no room for 8 + 32 before 800, so x = 795 -
  // 32 - 8 = 755. Sliding stops 8 short of the view's border, so 700 becomes 800 - 374 - 8 = 418.
  const Case cases[] = {
      {"below, centred", Edge::bottom, {}, CGRect(200, 300, 400, 200), row, CGRect(213, 260, 374, 32)},
      {"a full-screen selection: inside along its bottom",
       Edge::bottom,
       {},
       CGRect(0, 0, 800, 600),
       row,
       CGRect(213, 8, 374, 32)},
      {"above", Edge::top, {}, CGRect(200, 100, 400, 200), row, CGRect(213, 308, 374, 32)},
      {"touching the top: inside along its top",
       Edge::top,
       {},
       CGRect(100, 300, 400, 300),
       row,
       CGRect(113, 560, 374, 32)},
      {"left of it", Edge::left, {}, CGRect(300, 100, 200, 400), column, CGRect(260, 113, 32, 374)},
      {"no room on the left: inside",
       Edge::left,
       {},
       CGRect(10, 100, 200, 400),
       column,
       CGRect(18, 113, 32, 374)},
      {"right of it", Edge::right, {}, CGRect(300, 100, 200, 400), column, CGRect(508, 113, 32, 374)},
      {"no room on the right: inside",
       Edge::right,
       {},
       CGRect(500, 100, 295, 400),
       column,
       CGRect(755, 113, 32, 374)},
      {"slid sideways along the bottom", Edge::bottom, CGPoint(20, 999), CGRect(200, 300, 400, 200), row,
       CGRect(20, 260, 374, 32)},
      {"slid along the bottom past the edge is held inside", Edge::bottom, CGPoint(700, 0),
       CGRect(200, 300, 400, 200), row, CGRect(418, 260, 374, 32)},
      {"slid up the right side", Edge::right, CGPoint(-5, 40), CGRect(300, 100, 200, 400), column,
       CGRect(508, 40, 32, 374)},
      {"dropped freely stays exactly there, outside too", Edge::free, CGPoint(-50, 700),
       CGRect(200, 300, 400, 200), row, CGRect(-50, 700, 374, 32)},
      {"free without a drop point: below",
       Edge::free,
       {},
       CGRect(200, 300, 400, 200),
       row,
       CGRect(213, 260, 374, 32)},
  };
  // All cases share one view, so each sets both the edge and the offset, and nothing is carried
  // over from the case before.
  for (const Case& c : cases) {
    view->toolbarEdge = c.edge;
    view->userToolbarOffset = c.offset;
    // The size is passed in, so the placement can be worked out with no toolbar on screen.
    const CGRect frame = view->computeToolbarFrame(c.sel, c.size);
    EXPECT_EQ(frame.origin, c.expected.origin) << c.what << ": " << frame.debugDescription().toStdString();
    EXPECT_EQ(frame.size, c.expected.size) << c.what;
  }

  // A view narrower than the toolbar and its margins: x is 8.
  ToolbarView narrow(CGSize{300, 600});
  // The right-hand limit, 300 - 374 - 8 = -82, lies left of the left-hand limit of 8. The left one
  // has to win, so that the start of the toolbar stays reachable.
  EXPECT_EQ(narrow.computeToolbarFrame(CGRect(10, 300, 200, 100), row).minX(), 8);
}

TEST_F(OverlayToolbarTest, ButtonsSitAtTheirPlacesInARowAndInAColumn) {
  struct Place {
    const char* name;
    CGRect row;
    CGRect column;
  };
  // Tools are 22 wide with a gap of 2, so the ninth starts at 17 + 8 * 24 = 209. A column is the
  // same layout turned to run from the top down: its y is 374 minus the row's x minus the button's
  // height, as in 374 - 246 - 14 = 114 for the colour button. That button is only 14 high and is
  // centred across the bar at (32 - 14) / 2 = 9.
  const Place places[] = {
      {"tool.pointer", CGRect(17, 5, 22, 22), CGRect(5, 335, 22, 22)},
      {"tool.freehand", CGRect(41, 5, 22, 22), CGRect(5, 311, 22, 22)},
      {"tool.arrow", CGRect(65, 5, 22, 22), CGRect(5, 287, 22, 22)},
      {"tool.line", CGRect(89, 5, 22, 22), CGRect(5, 263, 22, 22)},
      {"tool.rectangle", CGRect(113, 5, 22, 22), CGRect(5, 239, 22, 22)},
      {"tool.ellipse", CGRect(137, 5, 22, 22), CGRect(5, 215, 22, 22)},
      {"tool.highlight", CGRect(161, 5, 22, 22), CGRect(5, 191, 22, 22)},
      {"tool.blur", CGRect(185, 5, 22, 22), CGRect(5, 167, 22, 22)},
      {"tool.text", CGRect(209, 5, 22, 22), CGRect(5, 143, 22, 22)},
      {"toolbar.color", CGRect(246, 9, 14, 14), CGRect(9, 114, 14, 14)},
      {"toolbar.width", CGRect(266, 5, 22, 22), CGRect(5, 86, 22, 22)},
      {"toolbar.undo", CGRect(299, 5, 22, 22), CGRect(5, 53, 22, 22)},
      {"toolbar.redo", CGRect(323, 5, 22, 22), CGRect(5, 29, 22, 22)},
      {"toolbar.saveCopy", CGRect(347, 5, 22, 22), CGRect(5, 5, 22, 22)},
  };
  for (const bool vertical : {false, true}) {
    // Must be set before select(), which builds the toolbar for the mode it finds.
    view->isVerticalMode = vertical;
    view->select(CGRect(200, 100, 400, 400));
    ASSERT_TRUE(view->toolbar);
    EXPECT_EQ(view->toolbar->size(), vertical ? QSize(32, 374) : QSize(374, 32));
    // Nothing but the fourteen buttons: grips and separators are painted, so a press there drags.
    EXPECT_EQ(view->toolbar->findChildren<QWidget*>().size(), 14);
    for (const Place& p : places) {
      const QAbstractButton* button = view->control(QString::fromLatin1(p.name));
      ASSERT_NE(button, nullptr) << p.name;
      const CGRect frame = ToolbarView::frameInPanel(button);
      const CGRect expected = vertical ? p.column : p.row;
      EXPECT_EQ(frame.origin, expected.origin) << p.name << (vertical ? " in a column" : " in a row");
      EXPECT_EQ(frame.size, expected.size) << p.name;
      // A click on a button must not take the keyboard focus away from whatever has it, such as a
      // text being typed.
      EXPECT_EQ(button->focusPolicy(), Qt::NoFocus) << p.name;
      // Every tool and action shows its symbol.
      const auto* painted = dynamic_cast<const EditorButton*>(button);
      ASSERT_NE(painted, nullptr) << p.name;
      const QString name = QString::fromLatin1(p.name);
      // The colour and width buttons are the two left out of the image check.
      const bool symbol = name.startsWith("tool.") || name == "toolbar.undo" || name == "toolbar.redo" ||
                          name == "toolbar.saveCopy";
      if (symbol) {
        EXPECT_FALSE(painted->image.isNull()) << p.name;
      }
    }
  }
  EXPECT_EQ(view->control("tool.blur")->toolTip(), "Pixelate");
  // The identifier is what tapTool() reads to find the tool, so it stays "blur" although the
  // tooltip says "Pixelate". Changing the tooltip is harmless to the lookup, changing the
  // identifier is not.
  EXPECT_EQ(view->control("tool.blur")->property("identifier").toString(), "blur");
  EXPECT_EQ(view->control("toolbar.undo")->toolTip(), "Undo (Ctrl+Z)");
  EXPECT_EQ(view->control("toolbar.redo")->toolTip(), "Redo (Ctrl+Shift+Z)");
  EXPECT_EQ(view->control("toolbar.saveCopy")->toolTip(), "Save & Copy (Ctrl+C)");
  EXPECT_EQ(view->control("toolbar.color")->toolTip(), "Color");
  EXPECT_EQ(view->control("toolbar.width")->toolTip(), "Stroke Width");
}

// The toolbar's picture: the current tool's symbol is blue, the others white.
TEST_F(OverlayToolbarTest, TheCurrentToolIsTintedBlue) {
  // Set before select(), so that the toolbar is built with the ellipse as its current tool.
  view->tool = AnnotationTool::ellipse;
  view->select(CGRect(200, 100, 400, 400));
  const QImage picture = view->toolbar->grab().toImage();
  // Gives the largest excess of blue over red among the pixels of a button. White and grey have
  // equal parts and score about 0, so only a blue tint scores high, and one clearly tinted pixel
  // is enough whatever the symbol's shape.
  auto bluest = [&](const QString& name) {
    const QRect g = view->control(name)->geometry();
    int best = 0;
    for (int y = g.top(); y <= g.bottom(); ++y)
      for (int x = g.left(); x <= g.right(); ++x) {
        // On a scaled display the grabbed picture has more pixels than the widget has points, so
        // positions are converted. With twice the pixels, x 137 is read at 274.
        const QColor c = picture.pixelColor(x * picture.width() / view->toolbar->width(),
                                            y * picture.height() / view->toolbar->height());
        best = std::max(best, c.blue() - c.red());
      }
    return best;
  };
  EXPECT_GT(bluest("tool.ellipse"), 150);
  EXPECT_LT(bluest("tool.rectangle"), 40);
  EXPECT_LT(bluest("toolbar.undo"), 40);
}

TEST_F(OverlayToolbarTest, PopupsToggleAndOpenAboveTheToolbarByTheirButton) {
  view->select(CGRect(200, 300, 400, 200));
  const CGRect bar = view->frameOf(view->toolbar);

  view->control("toolbar.color")->click();
  ASSERT_TRUE(view->colorPopup);
  const CGRect colors = view->frameOf(view->colorPopup);
  EXPECT_EQ(colors.size, (CGSize{174, 54}));
  EXPECT_EQ(colors.minY(), bar.maxY() + 6);
  // The popup is centred on its button: 246 + 7 is the middle of the 14-wide colour button and 87
  // is half of the popup's 174.
  EXPECT_EQ(colors.minX(), bar.minX() + 246 + 7 - 87);
  // Fourteen swatches in two rows of seven; the current colour ringed.
  const auto swatches = view->colorPopup->findChildren<QAbstractButton*>();
  ASSERT_EQ(swatches.size(), 14);
  // With y counted upwards, 30 is the upper row and 6 the lower one. Swatches are 24 apart, so
  // pink is the fifth of the lower row.
  EXPECT_EQ(ToolbarView::frameInPanel(view->control("color.red")).origin, CGPoint(6, 30));
  EXPECT_EQ(ToolbarView::frameInPanel(view->control("color.pink")).origin, CGPoint(6 + 24 * 4, 6));
  EXPECT_EQ(view->control("color.black")->property("identifier").toString(), "c_black");

  // Pressed again: closed.
  view->control("toolbar.color")->click();
  // The pointer has to be empty right after the click, with no events handled in between, because
  // the next click decides by it whether to open or to close.
  EXPECT_FALSE(view->colorPopup);

  // The width button closes an open colour popup; the colour button leaves the width popup open.
  view->control("toolbar.color")->click();
  view->control("toolbar.width")->click();
  EXPECT_FALSE(view->colorPopup);
  ASSERT_TRUE(view->widthPopup);
  const CGRect widths = view->frameOf(view->widthPopup);
  EXPECT_EQ(widths.size, (CGSize{64, 132}));
  // Centred in the same way: half of the 22-wide button is 11 and half of the 64-wide popup is 32.
  EXPECT_EQ(widths.minX(), bar.minX() + 266 + 11 - 32);
  EXPECT_EQ(widths.minY(), bar.maxY() + 6);
  // The thinnest width is at the top of the list and the thickest at the bottom.
  EXPECT_EQ(ToolbarView::frameInPanel(view->control("width.1")).origin, CGPoint(6, 102));
  EXPECT_EQ(ToolbarView::frameInPanel(view->control("width.8")).origin, CGPoint(6, 6));
  EXPECT_EQ(view->control("width.5")->property("identifier").toString(), "w_5");
  view->control("toolbar.color")->click();
  EXPECT_TRUE(view->colorPopup);
  EXPECT_TRUE(view->widthPopup);

  // A rebuilt toolbar takes both popups with it.
  view->showToolbar(view->selectionRect(), false);
  EXPECT_FALSE(view->colorPopup);
  EXPECT_FALSE(view->widthPopup);
}

TEST_F(OverlayToolbarTest, APopupOfAToolbarAtTheTopOpensBelowItInsideTheView) {
  view->toolbarEdge = Edge::right;
  view->isVerticalMode = true;
  view->userToolbarOffset = CGPoint(0, 210);  // slid up: the column runs up to y = 584
  // The selection fills the view, so the column goes inside its right edge, at x 800 - 32 - 8 =
  // 760.
  view->select(CGRect(0, 0, 800, 600));
  ASSERT_EQ(view->frameOf(view->toolbar).maxY(), 584);
  view->control("toolbar.width")->click();
  ASSERT_TRUE(view->widthPopup);
  const CGRect popup = view->frameOf(view->widthPopup);
  // Above the column the popup would reach 584 + 6 + 132 = 722, far outside a view 600 high.
  // Centred on the button's middle, 760 + 16 = 776, it would end at 808. Both directions therefore
  // have to be held to the margin of 8, which gives the limits 592, 8 and 792.
  EXPECT_LE(popup.maxY(), 592);
  EXPECT_GE(popup.minY(), 8);
  EXPECT_LE(popup.maxX(), 792);
}

TEST_F(OverlayToolbarTest, ChoosingAToolStoresItAndDeselectsForAnyButThePointer) {
  view->select(CGRect(100, 100, 400, 300));
  view->document().setAnnotations({makeAnnotation(AnnotationTool::text, QStringLiteral("hi"))});
  // The annotation is selected and its text toolbar opened directly, which gives the tool buttons
  // something to keep or to clear.
  view->document().select(0);
  view->showTextToolbar(view->document().annotations().first(),
                        OverlayView::scaledTextBox(view->document().annotations().first()));
  ASSERT_TRUE(view->textToolbar);

  // The pointer works on existing annotations, so choosing it leaves the selection and the text
  // toolbar as they were.
  view->control("tool.pointer")->click();
  EXPECT_EQ(view->tool, AnnotationTool::pointer);
  EXPECT_EQ(view->document().selectedIndex(), 0);
  EXPECT_TRUE(view->textToolbar);
  EXPECT_EQ(platform::UserDefaults::standard().stringValue("lastAnnotationTool"), "pointer");

  // Opened only so that the next click can be seen to close it.
  view->control("toolbar.color")->click();
  view->control("tool.highlight")->click();
  EXPECT_EQ(view->tool, AnnotationTool::highlight);
  EXPECT_FALSE(view->document().selectedIndex());
  // The event loop gets a turn before the text toolbar is checked, while the selection is expected
  // to be gone straight after the click.
  QApplication::processEvents();
  EXPECT_FALSE(view->textToolbar);
  EXPECT_FALSE(view->colorPopup);
  EXPECT_EQ(platform::UserDefaults::standard().stringValue("lastAnnotationTool"), "highlight");

  // An identifier that names no tool does nothing.
  QObject stranger;
  // Names are matched by exact case: "pointer" is a tool and "Pointer" is not. A null sender is
  // ignored as well, and the tool stays what it was.
  stranger.setProperty("identifier", QStringLiteral("Pointer"));
  view->tapTool(&stranger);
  view->tapTool(nullptr);
  EXPECT_EQ(view->tool, AnnotationTool::highlight);
}

TEST_F(OverlayToolbarTest, ChoosingAToolCommitsTheTextBeingTyped) {
  view->select(CGRect(100, 100, 400, 300));
  view->tool = AnnotationTool::text;
  // Opens the field without a mouse click. Its text belongs to no annotation until it is
  // committed.
  view->placeTextField(CGRect(150, 200, 200, 40));
  ASSERT_TRUE(view->activeTextField);
  view->activeTextField->setPlainText(QStringLiteral("note"));
  // Two things are checked: the typed text becomes an annotation instead of being lost, and the
  // commit does not stop the arrow from becoming the current tool.
  view->control("tool.arrow")->click();
  EXPECT_FALSE(view->activeTextField);
  ASSERT_EQ(view->document().annotations().size(), 1);
  EXPECT_EQ(view->document().annotations().first().text, "note");
  EXPECT_EQ(view->tool, AnnotationTool::arrow);
}

TEST_F(OverlayToolbarTest, ColourAndWidthChangeTheSelectedAnnotationByItsTool) {
  struct Case {
    const char* what;
    AnnotationTool tool;
    bool recoloured;  // and one undo step
    bool rewidthed;   // and one undo step
  };
  const Case cases[] = {
      {"a rectangle takes both", AnnotationTool::rectangle, true, true},
      {"a text takes the colour only", AnnotationTool::text, true, false},
  };
  for (const Case& c : cases) {
    // A new view for each case brings the undo count back to 0 and clears the stored choices, so
    // the counts below are those of this case alone.
    SetUp();
    view->select(CGRect(100, 100, 400, 300));
    view->document().setAnnotations({makeAnnotation(c.tool, QStringLiteral("t"))});
    view->document().select(0);

    view->control("toolbar.color")->click();
    view->control("color.teal")->click();
    EXPECT_EQ(view->color, AnnotationColor::teal) << c.what;
    EXPECT_EQ(view->document().annotations().first().color == AnnotationColor::teal, c.recoloured) << c.what;
    // Filling the document adds no undo step, so the one counted here comes from the colour
    // change.
    EXPECT_EQ(view->document().undoCount(), 1) << c.what;
    EXPECT_FALSE(view->colorPopup) << c.what;
    EXPECT_EQ(platform::UserDefaults::standard().stringValue("lastAnnotationColor"), "teal");

    view->control("toolbar.width")->click();
    view->control("width.8")->click();
    // The view takes the new width even when the selected annotation does not: for a text, the
    // width for later drawing becomes 8, while the annotation keeps its 2 and no undo step is
    // added.
    EXPECT_EQ(view->lw, 8) << c.what;
    EXPECT_EQ(view->document().annotations().first().lineWidth == 8, c.rewidthed) << c.what;
    EXPECT_EQ(view->document().undoCount(), c.rewidthed ? 2 : 1) << c.what;
    EXPECT_FALSE(view->widthPopup) << c.what;
    const auto stored = platform::UserDefaults::standard().object("lastLineWidth");
    ASSERT_TRUE(stored) << c.what;
    // The type is checked along with the value: the width is stored as a double, not as an integer
    // or a string.
    EXPECT_EQ(stored->typeId(), QMetaType::Double) << c.what;
    EXPECT_EQ(stored->toDouble(), 8) << c.what;
  }
}

TEST_F(OverlayToolbarTest, AStaleSelectionOrABadIdentifierChangesNoAnnotation) {
  view->select(CGRect(100, 100, 400, 300));
  view->document().setAnnotations({makeAnnotation(AnnotationTool::line)});
  // One annotation exists, so index 3 points at nothing. The colour must still become the current
  // one and be stored, with no annotation touched and no undo step recorded.
  view->document().select(3);  // past the end
  QObject swatch;
  swatch.setProperty("identifier", QStringLiteral("c_blue"));
  view->tapColor(&swatch);
  EXPECT_EQ(view->color, AnnotationColor::blue);
  EXPECT_EQ(view->document().annotations().first().color, AnnotationColor::red);
  EXPECT_EQ(view->document().undoCount(), 0);
  EXPECT_EQ(platform::UserDefaults::standard().stringValue("lastAnnotationColor"), "blue");

  // Prefixes with nothing after them, a name in the wrong case, a width that is no number and an
  // empty identifier. Each goes to both handlers, so each handler also meets the other's prefix,
  // and the view's colour and width must stay as they are.
  for (const char* bad : {"c_", "c_Blue", "w_", "w_thick", ""}) {
    QObject sender;
    sender.setProperty("identifier", QString::fromLatin1(bad));
    view->tapColor(&sender);
    view->tapWidth(&sender);
    EXPECT_EQ(view->color, AnnotationColor::blue) << bad;
    EXPECT_EQ(view->lw, 2) << bad;
  }
}

TEST_F(OverlayToolbarTest, UndoRedoAndSaveCopyButtons) {
  view->select(CGRect(100, 100, 400, 300));
  // Setting annotations records nothing by itself, so the empty document is recorded first to give
  // undo a state to return to.
  view->document().recordUndo();
  view->document().setAnnotations({makeAnnotation(AnnotationTool::line)});
  view->control("toolbar.undo")->click();
  EXPECT_TRUE(view->document().annotations().isEmpty());
  view->control("toolbar.redo")->click();
  EXPECT_EQ(view->document().annotations().size(), 1);
  view->control("toolbar.saveCopy")->click();
  EXPECT_EQ(view->saves, 1);  // closing the overlay
}

TEST_F(OverlayToolbarTest, ADroppedToolbarSlidesFromWhereItWasToItsPlace) {
  view->select(CGRect(200, 300, 400, 200));
  // Read before the toolbar is rebuilt, because the old position is where the new one has to
  // start.
  const CGRect before = view->frameOf(view->toolbar);
  view->toolbarEdge = Edge::top;
  view->showToolbar(view->selectionRect(), true);
  const CGRect target = view->computeToolbarFrame(view->selectionRect(), CGSize{374, 32});
  // If start and target were the same, the two checks below could not tell a slide from a toolbar
  // that never moved.
  ASSERT_NE(before.minY(), target.minY());
  EXPECT_EQ(view->frameOf(view->toolbar).origin, before.origin);  // starts where the old one was
  // The slide runs on the event loop and takes time, so the end position is waited for.
  ASSERT_TRUE(test::waitUntil([&] { return view->frameOf(view->toolbar).origin == target.origin; },
                              test::kPatience, "the toolbar reaches its place"));
}

}  // namespace
}  // namespace glimmora

namespace glimmora {
namespace {

// Real presses: a button takes its own, and a press on the bar between the buttons reaches the
// view, which starts dragging the toolbar.
TEST_F(OverlayToolbarTest, PressesOnButtonsActAndPressesBetweenThemDragTheBar) {
  QApplication::setActiveWindow(view.get());
  view->select(CGRect(200, 300, 400, 200));
  // Sends a real press and release through the widget's event handling, where click() would skip
  // it.
  QTest::mouseClick(view->control("tool.rectangle"), Qt::LeftButton);
  EXPECT_EQ(view->tool, AnnotationTool::rectangle);
  EXPECT_FALSE(view->toolbarDragStart);

  QWidget* bar = view->toolbar.data();
  // The first button starts at x 17, so x 5 is on the bar itself with no child widget under it.
  QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(5, 16));  // on the grip dots
  EXPECT_TRUE(view->toolbarDragStart);
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(5, 16));
  EXPECT_FALSE(view->toolbarDragStart);
}

}  // namespace
}  // namespace glimmora
