// The overlay's mouse gestures: which gesture a press starts, what drags and releases do, where the
// toolbar docks, the pointer's cursor, and the whole road through Qt's own mouse events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWindow>
#include <cmath>

#include "WaitUntil.h"
#include "desktop/editor/OverlayView.h"

namespace glimmora {
namespace {

using CGPoint = platform::CGPoint;
using CGRect = platform::CGRect;
using Handle = OverlayView::ResizeHandle;

Annotation make(AnnotationTool tool, CGPoint start, CGPoint end, std::optional<QString> text = std::nullopt) {
  return Annotation(QUuid::createUuid(), tool, start, end, {}, AnnotationColor::red, 2, std::move(text), 16,
                    1, QStringLiteral("Helvetica"), false, RGBAColor{0, 0, 0, 1}, 0.25);
}

// The editor with the toolbar and text operations of other files recorded instead of built.
class MouseOverlayView : public OverlayView {
 public:
  MouseOverlayView() : OverlayView(CGRect(0, 0, 800, 600), frozen()) {}
  static QImage frozen() {
    QImage image(800, 600, QImage::Format_RGB32);
    image.fill(QColor(90, 110, 130));
    return image;
  }

  QStringList calls;
  std::optional<CGRect> lastToolbarRect;

  // The delivery finishes on the storage's worker later; these tests stop at the editor.
  void saveAndCopyToClipboard(bool autoClose) override {
    calls << (autoClose ? QStringLiteral("save+close") : QStringLiteral("save"));
  }
  void showToolbar(const CGRect& selection, bool animate) override {
    calls << (animate ? QStringLiteral("showToolbar animated") : QStringLiteral("showToolbar"));
    lastToolbarRect = selection;
  }
  void placeTextField(const CGRect& box) override {
    calls << QStringLiteral("placeTextField %1").arg(box.debugDescription());
    OverlayView::placeTextField(box);
  }
  void showTextToolbar(const Annotation& annotation, const CGRect& box) override {
    Q_UNUSED(annotation);
    calls << QStringLiteral("showTextToolbar %1").arg(box.debugDescription());
  }
  // Commits like the text files do: a non-empty new text becomes an annotation, the tool the pointer.
  void commitTextField() override {
    if (!activeTextField) return;
    calls << QStringLiteral("commit");
    const QString text = activeTextField->toPlainText();
    if (!text.isEmpty() && !document().editingIndex()) {
      document().add(make(AnnotationTool::text, {300, 300}, {400, 340}, text));
      document().select(document().count() - 1);
    }
    delete activeTextField.data();
    activeTextField = nullptr;
    document().setEditingIndex(std::nullopt);
    tool = AnnotationTool::pointer;
  }

  void select(CGRect r) {
    document().setSelection(r.origin, CGPoint(r.maxX(), r.maxY()));
    selected = true;
    resetCursorRects();
  }
  // The gesture the fields mark.
  std::string gesture() const {
    static const char* const handles[] = {"none", "topLeft", "topRight", "bottomLeft", "bottomRight",
                                          "left", "right",   "top",      "bottom"};
    if (toolbarDragStart) return "toolbar drag";
    if (resizingSel) return std::string("selection corner ") + handles[int(selResizeHandle)];
    if (resizingAnno) return std::string("annotation handle ") + handles[int(resizingHandle)];
    if (draggingAnno) return "move " + std::to_string(document().selectedIndex().value_or(-1));
    if (drawing) return "draw";
    if (selecting) return "selecting";
    return "none";
  }
};

const CGRect kSelection(100, 100, 400, 300);  // corners (100, 100) and (500, 400)

TEST(OverlayViewMouse, ASelectionIsMadeWhenWiderAndTallerThanFivePoints) {
  struct Case {
    CGPoint from, to;
    bool made;
  };
  const Case cases[] = {{{10, 10}, {15, 110}, false},
                        {{10, 10}, {16, 16}, true},
                        {{50, 50}, {44, 44}, true},
                        {{10, 10}, {110, 15}, false},
                        {{10, 10}, {10, 10}, false}};
  for (const Case& c : cases) {
    MouseOverlayView view;
    view.mouseDown(c.from);
    EXPECT_TRUE(view.selecting);
    view.mouseDragged(c.to);
    view.mouseUp(c.to);
    EXPECT_FALSE(view.selecting);
    EXPECT_EQ(view.selected, c.made);
    EXPECT_EQ(view.document().selectionStart().has_value(), c.made);
    EXPECT_EQ(view.calls, c.made ? QStringList{"showToolbar"} : QStringList{});
    EXPECT_EQ(view.cursor().shape(), c.made ? Qt::ArrowCursor : Qt::CrossCursor);
    if (c.made) {
      EXPECT_EQ(view.selectionRect(), CGRect::boxOf(c.from, c.to));
    }
  }
}

TEST(OverlayViewMouse, PressPrecedence) {
  struct Case {
    const char* what;
    AnnotationTool tool;
    CGPoint press;
    std::string gesture;
    std::optional<int> selectedAfter;
  };
  // Annotations: 0 a rectangle reaching out of the selection at the left; 1 a highlight overlapping
  // a blur (2) that was added later; 3 a rectangle near the bottom-left corner of the selection, the
  // selected one.
  const Case cases[] = {
      {"exactly 8 pt from a selection corner",
       AnnotationTool::pointer,
       {500 + 8, 400},
       "selection corner topRight",
       3},
      {"8.1 pt from it", AnnotationTool::pointer, {500 + 8.1, 400}, "none", 3},
      {"a selection corner beats a handle of the selected annotation",
       AnnotationTool::pointer,
       {102, 102},
       "selection corner bottomLeft",
       3},
      {"with a drawing tool a corner press resizes the selection",
       AnnotationTool::rectangle,
       {100, 400},
       "selection corner topLeft",
       3},
      {"the selected annotation's handle, also outside the selection",
       AnnotationTool::pointer,
       {104 + 40, 96},
       "annotation handle bottomRight",
       3},
      {"a part sticking out of the selection selects nothing", AnnotationTool::pointer, {70, 250}, "none", 3},
      {"overlapping annotations: the later one", AnnotationTool::pointer, {300, 300}, "move 2", 2},
      {"an empty spot deselects", AnnotationTool::pointer, {450, 150}, "none", std::nullopt},
      {"a drawing tool inside the selection draws", AnnotationTool::arrow, {300, 300}, "draw", 3},
      {"outside the selection a drawing tool does nothing", AnnotationTool::arrow, {600, 500}, "none", 3},
  };
  for (const Case& c : cases) {
    MouseOverlayView view;
    view.select(kSelection);
    view.document().setAnnotations({make(AnnotationTool::rectangle, {50, 200}, {150, 300}),
                                    make(AnnotationTool::highlight, {250, 250}, {350, 350}),
                                    make(AnnotationTool::blur, {280, 280}, {380, 380}),
                                    make(AnnotationTool::rectangle, {110, 100}, {140, 130})});
    view.document().select(3);
    view.tool = c.tool;
    view.mouseDown(c.press);
    EXPECT_EQ(view.gesture(), c.gesture) << c.what;
    EXPECT_EQ(view.document().selectedIndex(), c.selectedAfter) << c.what;
    EXPECT_EQ(view.document().annotations().size(), 4) << c.what;
  }
}

TEST(OverlayViewMouse, DrawingAddsOnReleaseWithOneUndoStepAndATextFieldOnlyForALargeEnoughBox) {
  MouseOverlayView view;
  view.select(kSelection);
  view.tool = AnnotationTool::rectangle;
  view.color = AnnotationColor::blue;
  view.lw = 5;

  // A click without movement adds a rectangle with two equal corners.
  view.mouseDown({200, 200});
  view.mouseUp({200, 200});
  ASSERT_EQ(view.document().annotations().size(), 1);
  EXPECT_EQ(view.document().annotations()[0].startPoint, CGPoint(200, 200));
  EXPECT_EQ(view.document().annotations()[0].endPoint, CGPoint(200, 200));
  EXPECT_EQ(view.document().annotations()[0].color, AnnotationColor::blue);
  EXPECT_EQ(view.document().annotations()[0].lineWidth, 5);
  EXPECT_EQ(view.document().undoCount(), 1);

  // A freehand stroke keeps every point, its end point stays at the press.
  view.tool = AnnotationTool::freehand;
  view.mouseDown({210, 210});
  view.mouseDragged({220, 215});
  view.mouseDragged({230, 225});
  view.mouseUp({240, 230});
  ASSERT_EQ(view.document().annotations().size(), 2);
  EXPECT_EQ(view.document().annotations()[1].points,
            (QList<CGPoint>{{210, 210}, {220, 215}, {230, 225}, {240, 230}}));
  EXPECT_EQ(view.document().annotations()[1].endPoint, CGPoint(210, 210));
  EXPECT_TRUE(view.freehandPts.isEmpty());
  EXPECT_EQ(view.document().undoCount(), 2);

  // Text: 30 by 40 opens nothing (the width must exceed 30); 31 by 21 opens a field.
  view.tool = AnnotationTool::text;
  view.mouseDown({200, 200});
  view.mouseDragged({230, 240});
  view.mouseUp({230, 240});
  EXPECT_EQ(view.activeTextField, nullptr);
  view.mouseDown({200, 200});
  view.mouseUp({231, 179});
  EXPECT_NE(view.activeTextField, nullptr);
  EXPECT_EQ(view.calls.filter("placeTextField"), QStringList{"placeTextField (200.0, 179.0, 31.0, 21.0)"});
  EXPECT_EQ(view.document().annotations().size(), 2);
  EXPECT_EQ(view.document().undoCount(), 2);
}

TEST(OverlayViewMouse, APressWhileTypingCommitsFirstAndThenActsAsAPointerPress) {
  MouseOverlayView view;
  view.select(kSelection);
  view.tool = AnnotationTool::text;
  view.placeTextField(CGRect(300, 300, 100, 40));
  view.activeTextField->setPlainText(QStringLiteral("typed"));
  // Inside the selection, outside the field: the commit makes the tool the pointer, so no new text box
  // starts; the press lands on nothing and deselects the text just committed.
  view.mouseDown({150, 150});
  EXPECT_EQ(view.calls.filter("commit"), QStringList{"commit"});
  EXPECT_EQ(view.gesture(), "none");
  EXPECT_FALSE(view.document().selectedIndex().has_value());
  EXPECT_EQ(view.document().annotations().size(), 1);
}

TEST(OverlayViewMouse, ResizingAndMovingAnnotations) {
  MouseOverlayView view;
  view.select(CGRect(0, 0, 800, 600));
  view.tool = AnnotationTool::pointer;

  // An arrow whose ends lie 12 pt apart: a press midway drags the end point.
  view.document().setAnnotations({make(AnnotationTool::arrow, {100, 100}, {112, 100})});
  view.document().select(0);
  view.mouseDown({106, 100});
  EXPECT_EQ(view.resizingLineEndpoint, OverlayView::LineEndpoint::end);
  view.mouseDragged({150, 130});
  view.mouseUp({150, 130});
  EXPECT_EQ(view.document().annotations()[0].startPoint, CGPoint(100, 100));
  EXPECT_EQ(view.document().annotations()[0].endPoint, CGPoint(150, 130));
  EXPECT_EQ(view.document().undoCount(), 1);

  // A text box: the left handle dragged right stops 30 pt before the right side.
  view.document().setAnnotations({make(AnnotationTool::text, {200, 200}, {300, 220}, QStringLiteral("t"))});
  view.mouseDown({194, 210});  // the left handle of the box grown by 6
  EXPECT_EQ(view.resizingHandle, Handle::left);
  view.mouseDragged({290, 210});
  EXPECT_EQ(view.document().annotations()[0].startPoint.x(), 270);
  view.mouseUp({290, 210});

  // A corner dragged to three times its distance from the fixed corner triples the scale; the release
  // bakes it in: 100 by 20 at font size 16 and scale 3 becomes 300 by 60 at 48, about the same centre.
  view.document().setAnnotations({make(AnnotationTool::text, {200, 200}, {300, 220}, QStringLiteral("t"))});
  const CGPoint anchor(194, 194);  // bottom-left of the scaled box, fixed when top-right is dragged
  const CGPoint corner(306, 226);
  view.mouseDown(corner);
  EXPECT_EQ(view.resizingHandle, Handle::topRight);
  view.mouseDragged(anchor + 3 * (corner - anchor));
  EXPECT_DOUBLE_EQ(view.document().annotations()[0].scale, 3);
  view.mouseDragged(anchor + 100 * (corner - anchor));
  EXPECT_DOUBLE_EQ(view.document().annotations()[0].scale, 10);  // at most 10
  view.mouseDragged(anchor + 3 * (corner - anchor));
  view.mouseUp(anchor + 3 * (corner - anchor));
  EXPECT_EQ(view.document().annotations()[0].startPoint, CGPoint(100, 180));
  EXPECT_EQ(view.document().annotations()[0].endPoint, CGPoint(400, 240));
  EXPECT_DOUBLE_EQ(view.document().annotations()[0].fontSize, 48);
  EXPECT_DOUBLE_EQ(view.document().annotations()[0].scale, 1);

  // A freehand stroke scales about the corner opposite the one grabbed.
  Annotation stroke = make(AnnotationTool::freehand, {100, 100}, {100, 100});
  stroke.points = {{100, 100}, {200, 150}};
  view.document().setAnnotations({stroke});
  view.mouseDown({204, 154});     // top-right of the box grown by 4; the fixed corner is (96, 96)
  view.mouseDragged({312, 212});  // twice as far from (96, 96)
  view.mouseUp({312, 212});
  EXPECT_EQ(view.document().annotations()[0].points, (QList<CGPoint>{{104, 104}, {304, 204}}));
  EXPECT_EQ(view.document().annotations()[0].startPoint, CGPoint(104, 104));
  EXPECT_EQ(view.document().annotations()[0].endPoint, CGPoint(304, 204));

  // Moving: the whole annotation follows the pointer.
  view.document().setAnnotations({stroke});
  view.document().select(std::nullopt);
  view.mouseDown({100, 104});  // 4 pt from its first point
  EXPECT_EQ(view.gesture(), "move 0");
  view.mouseDragged({110, 124});
  view.mouseUp({110, 124});
  EXPECT_EQ(view.document().annotations()[0].points, (QList<CGPoint>{{110, 120}, {210, 170}}));
  EXPECT_EQ(view.document().annotations()[0].startPoint, CGPoint(110, 120));
}

TEST(OverlayViewMouse, ResizingTheSelectionCrossesItsFixedCornerButNeverEndsEmpty) {
  MouseOverlayView view;
  view.select(kSelection);
  view.document().setAnnotations({make(AnnotationTool::arrow, {200, 200}, {300, 300})});
  // The bottom-left corner dragged beyond the top-right one.
  view.mouseDown({100, 100});
  view.mouseDragged({600, 450});
  EXPECT_EQ(view.selectionRect(), CGRect(500, 400, 100, 50));
  EXPECT_EQ(view.lastToolbarRect, CGRect(500, 400, 100, 50));  // the toolbar follows
  view.mouseUp({600, 450});
  EXPECT_EQ(view.selectionRect(), CGRect(500, 400, 100, 50));
  EXPECT_EQ(view.document().undoCount(), 0);

  // Squeezed to nothing: back to the selection at the press, annotations kept, and the final image can
  // still be made.
  view.mouseDown({600, 450});
  view.mouseDragged({500, 420});
  EXPECT_EQ(view.selectionRect().width(), 0);
  view.mouseUp({500, 420});
  EXPECT_EQ(view.selectionRect(), CGRect(500, 400, 100, 50));
  EXPECT_EQ(view.lastToolbarRect, CGRect(500, 400, 100, 50));
  EXPECT_TRUE(view.selected);
  EXPECT_EQ(view.document().annotations().size(), 1);
  EXPECT_TRUE(view.renderFinal().has_value());
}

TEST(OverlayViewMouse, ToolbarDocking) {
  struct Case {
    const char* what;
    CGPoint drop;
    OverlayView::ToolbarEdge edge;
    bool vertical;
  };
  using Edge = OverlayView::ToolbarEdge;
  // The selection is 200 pt wide: x 100 to 300, y 100 to 250.
  const Case cases[] = {
      {"49 pt below the middle of the bottom side", {200, 51}, Edge::bottom, false},
      {"50 pt below: free, orientation kept", {200, 50}, Edge::free, true},
      {"20 pt below, 10 pt right of the left end: the left line is nearer", {110, 80}, Edge::left, true},
      {"inside, nearest the left side", {110, 175}, Edge::left, true},
      {"inside, nearest the right side", {295, 175}, Edge::right, true},
      {"above the top side", {200, 270}, Edge::top, false},
      {"equal distances to the left and the top side", {120, 230}, Edge::left, true},
      {"60 pt away: free", {200, 310}, Edge::free, true},
  };
  for (const Case& c : cases) {
    MouseOverlayView view;
    view.select(CGRect(100, 100, 200, 150));
    view.isVerticalMode = true;  // as after docking at a side
    view.toolbar = new QWidget(&view);
    view.setFrameOf(view.toolbar, CGRect(120, 40, 160, 36));
    view.colorPopup = new QWidget(&view);
    view.mouseDown({130, 60});
    ASSERT_EQ(view.gesture(), "toolbar drag") << c.what;
    view.mouseDragged(c.drop);
    EXPECT_EQ(view.frameOf(view.toolbar).origin, CGPoint(120, 40) + (c.drop - CGPoint(130, 60))) << c.what;
    EXPECT_EQ(view.colorPopup, nullptr) << c.what;
    view.mouseUp(c.drop);
    EXPECT_EQ(view.toolbarEdge, c.edge) << c.what;
    EXPECT_EQ(view.isVerticalMode, c.vertical) << c.what;
    EXPECT_EQ(view.userToolbarOffset, view.frameOf(view.toolbar).origin) << c.what;
    EXPECT_EQ(view.calls, QStringList{"showToolbar animated"}) << c.what;
    EXPECT_FALSE(view.toolbarDragStart.has_value()) << c.what;
  }

  // A press on the toolbar's background without moving docks it by the nearest side too.
  MouseOverlayView view;
  view.select(CGRect(100, 100, 200, 150));
  view.toolbarEdge = Edge::free;
  view.toolbar = new QWidget(&view);
  view.setFrameOf(view.toolbar, CGRect(310, 150, 36, 160));
  view.mouseDown({320, 170});
  view.mouseUp({320, 170});
  EXPECT_EQ(view.toolbarEdge, Edge::right);

  // A press on a part of the toolbar that is not its background goes on as a press on the view.
  auto* label = new QLabel(QStringLiteral("x"), view.toolbar);
  label->setGeometry(0, 0, 36, 40);
  view.tool = AnnotationTool::arrow;
  view.mouseDown({320, 300});  // the label, at the top of the toolbar; outside the selection
  EXPECT_EQ(view.gesture(), "none");
}

TEST(OverlayViewMouse, ADoublePressOnATextEditsItAgainUnlessItGrabsAHandle) {
  MouseOverlayView view;
  view.select(kSelection);
  view.tool = AnnotationTool::pointer;
  view.document().setAnnotations(
      {make(AnnotationTool::rectangle, {150, 150}, {170, 170}),
       make(AnnotationTool::text, {200, 200}, {320, 240}, QStringLiteral("again"))});
  view.mouseDown({260, 220}, 1);
  EXPECT_EQ(view.document().selectedIndex(), 1);
  EXPECT_EQ(view.document().undoCount(), 1);
  view.mouseUp({260, 220});
  view.mouseDown({260, 220}, 2);
  ASSERT_NE(view.activeTextField, nullptr);
  EXPECT_EQ(view.activeTextField->toPlainText(), QStringLiteral("again"));
  EXPECT_EQ(view.frameOf(view.activeTextField), CGRect(200, 200, 120, 40));  // the unscaled box
  EXPECT_EQ(view.document().editingIndex(), 1);
  EXPECT_EQ(view.textInsertPoint, CGPoint(200, 200));
  EXPECT_EQ(view.calls.filter("showTextToolbar").last(), "showTextToolbar (200.0, 200.0, 120.0, 40.0)");
  view.mouseUp({260, 220});

  // Close to a handle of the selected text, the second press grabs the handle.
  MouseOverlayView other;
  other.select(kSelection);
  other.tool = AnnotationTool::pointer;
  other.document().setAnnotations(
      {make(AnnotationTool::text, {200, 200}, {320, 240}, QStringLiteral("again"))});
  other.mouseDown({200, 220}, 1);
  other.mouseUp({200, 220});
  other.mouseDown({196, 220}, 2);
  EXPECT_EQ(other.activeTextField, nullptr);
  EXPECT_EQ(other.resizingHandle, Handle::left);
}

// ---- The pointer's cursor. ----

TEST(OverlayViewMouse, HoverCursorsOverTheSelectedTextsHandles) {
  MouseOverlayView view;
  view.select(kSelection);
  view.tool = AnnotationTool::pointer;
  view.document().setAnnotations({make(AnnotationTool::text, {200, 200}, {300, 240}, QStringLiteral("t"))});
  view.document().select(0);
  struct Case {
    CGPoint at;
    Qt::CursorShape shape;
  };
  for (const Case& c : {Case{{306, 220}, Qt::SizeHorCursor}, Case{{250, 246}, Qt::SizeVerCursor},
                        Case{{306, 246}, Qt::CrossCursor}, Case{{250, 220}, Qt::ArrowCursor},
                        Case{{194, 220}, Qt::SizeHorCursor}}) {
    view.mouseMoved(c.at);
    EXPECT_EQ(view.cursor().shape(), c.shape) << c.at.x() << "," << c.at.y();
  }
  // Deselected (Esc), the next move gives the resting arrow, not the last handle's cursor.
  view.document().select(std::nullopt);
  view.mouseMoved({306, 220});
  EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
  // With a drawing tool the handles give no cursor.
  view.document().select(0);
  view.tool = AnnotationTool::arrow;
  view.mouseMoved({306, 220});
  EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
}

class OverlayViewMouseEvents : public testing::Test {
 protected:
  void SetUp() override {
    view = std::make_unique<MouseOverlayView>();
    view->show();
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(test::waitUntil([&] { return view->windowHandle() && view->windowHandle()->isExposed(); },
                                test::kPatience, "the view on screen"));
  }
  QWindow* window() { return view->windowHandle(); }
  // A view point as a window position (y down).
  QPoint at(CGPoint p) { return view->flip().toWidget(p).toPoint(); }

  std::unique_ptr<MouseOverlayView> view;
};

TEST_F(OverlayViewMouseEvents, SelectDrawAndReEditThroughQtsOwnEvents) {
  // A selection dragged from (100, 100) to (400, 300) in widget positions: y flips.
  QTest::mouseMove(window(), QPoint(100, 100));
  QTest::mousePress(window(), Qt::LeftButton, {}, QPoint(100, 100));
  QTest::mouseMove(window(), QPoint(250, 200));
  QTest::mouseMove(window(), QPoint(400, 300));
  QTest::mouseRelease(window(), Qt::LeftButton, {}, QPoint(400, 300));
  ASSERT_TRUE(view->selected);
  EXPECT_EQ(view->selectionRect(), CGRect(100, 300, 300, 200));

  // An arrow drawn inside it.
  view->tool = AnnotationTool::arrow;
  QTest::mousePress(window(), Qt::LeftButton, {}, at({150, 350}));
  QTest::mouseMove(window(), at({200, 400}));
  EXPECT_EQ(view->curAnnotation->endPoint, CGPoint(200, 400));
  QTest::mouseRelease(window(), Qt::LeftButton, {}, at({250, 450}));
  ASSERT_EQ(view->document().annotations().size(), 1);
  EXPECT_EQ(view->document().annotations()[0].startPoint, CGPoint(150, 350));
  EXPECT_EQ(view->document().annotations()[0].endPoint, CGPoint(250, 450));

  // A text annotation, double-clicked with the pointer tool, opens for editing.
  view->document().setAnnotations(
      {view->document().at(0), make(AnnotationTool::text, {300, 320}, {380, 360}, QStringLiteral("hello"))});
  view->tool = AnnotationTool::pointer;
  QTest::mouseDClick(window(), Qt::LeftButton, {}, at({340, 340}));
  ASSERT_NE(view->activeTextField, nullptr);
  EXPECT_EQ(view->document().editingIndex(), 1);
  EXPECT_EQ(view->activeTextField->toPlainText(), QStringLiteral("hello"));
}

TEST_F(OverlayViewMouseEvents, AToolbarBackgroundDragReachesTheView) {
  view->select(kSelection);
  view->toolbar = new QWidget(view.get());
  view->setFrameOf(view->toolbar, CGRect(200, 50, 200, 36));
  view->toolbar->show();
  QTest::mousePress(window(), Qt::LeftButton, {}, at({210, 60}));
  EXPECT_EQ(view->gesture(), "toolbar drag");
  QTest::mouseMove(window(), at({210, 80}));
  QTest::mouseRelease(window(), Qt::LeftButton, {}, at({210, 80}));
  EXPECT_EQ(view->toolbarEdge, OverlayView::ToolbarEdge::bottom);
  EXPECT_FALSE(view->toolbarDragStart.has_value());
}

TEST_F(OverlayViewMouseEvents, TheCursorComesBackOnEveryWayAGestureEnds) {
  view->select(kSelection);
  view->tool = AnnotationTool::pointer;
  view->document().setAnnotations({make(AnnotationTool::text, {200, 200}, {300, 240}, QStringLiteral("t"))});
  view->document().select(0);

  // Grab the right handle, drag it out of the window and let go there.
  QTest::mouseMove(window(), at({306, 220}));
  EXPECT_EQ(view->cursor().shape(), Qt::SizeHorCursor);
  QTest::mousePress(window(), Qt::LeftButton, {}, at({306, 220}));
  QTest::mouseMove(window(), QPoint(400, 700));
  QTest::mouseRelease(window(), Qt::LeftButton, {}, QPoint(400, 700));
  EXPECT_FALSE(view->resizingAnno);
  EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);

  // Esc in the middle of a handle drag ends it and gives back the resting cursor.
  const double right = view->document().annotations()[0].endPoint.x();
  QTest::mouseMove(window(), at({right + 6, 220}));
  EXPECT_EQ(view->cursor().shape(), Qt::SizeHorCursor);
  QTest::mousePress(window(), Qt::LeftButton, {}, at({right + 6, 220}));
  QTest::keyClick(window(), Qt::Key_Escape);
  EXPECT_FALSE(view->resizingAnno);
  EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
  QTest::mouseMove(window(), at({right + 100, 220}));  // the rest of that drag moves nothing
  QTest::mouseRelease(window(), Qt::LeftButton, {}, at({right + 100, 220}));
  EXPECT_EQ(view->document().annotations()[0].endPoint.x(), right);

  // Leaving the view (onto a toolbar) drops a hover cursor.
  view->document().select(0);
  QTest::mouseMove(window(), at({right + 6, 220}));
  EXPECT_EQ(view->cursor().shape(), Qt::SizeHorCursor);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(view.get(), &leave);
  EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(OverlayViewMouseEvents, EscDuringAGestureDropsItBeforeTheEscLadder) {
  view->select(kSelection);
  view->document().setAnnotations({make(AnnotationTool::arrow, {200, 200}, {300, 300})});
  // Drawing: Esc drops the annotation being drawn; the ladder then saves and starts over, and the
  // release that follows adds nothing to the next selection.
  view->tool = AnnotationTool::rectangle;
  QTest::mousePress(window(), Qt::LeftButton, {}, at({150, 150}));
  QTest::mouseMove(window(), at({250, 250}));
  QTest::keyClick(window(), Qt::Key_Escape);
  EXPECT_FALSE(view->drawing);
  EXPECT_FALSE(view->curAnnotation.has_value());
  QTest::mouseRelease(window(), Qt::LeftButton, {}, at({250, 250}));
  EXPECT_TRUE(view->document().annotations().isEmpty());
  EXPECT_FALSE(view->selected);
  EXPECT_TRUE(view->calls.contains(QStringLiteral("save")));

  // Resizing the selection: Esc puts it back where the press found it.
  view->select(kSelection);
  QTest::mousePress(window(), Qt::LeftButton, {}, at({500, 400}));
  QTest::mouseMove(window(), at({600, 500}));
  view->document().setAnnotations({make(AnnotationTool::arrow, {200, 200}, {300, 300})});
  view->document().select(0);  // so that Esc only deselects and the selection stays
  QTest::keyClick(window(), Qt::Key_Escape);
  EXPECT_FALSE(view->resizingSel);
  EXPECT_EQ(view->selectionRect(), kSelection);
  QTest::mouseMove(window(), at({700, 550}));
  QTest::mouseRelease(window(), Qt::LeftButton, {}, at({700, 550}));
  EXPECT_EQ(view->selectionRect(), kSelection);
  EXPECT_TRUE(view->selected);
}

}  // namespace
}  // namespace glimmora
