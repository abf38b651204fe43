// The editor's document without a view: its undo history, and the indices it keeps on the annotations.
#include "desktop/editor/EditorDocument.h"

#include <gtest/gtest.h>

#include <functional>

namespace glimmora {
namespace {

using CGPoint = platform::CGPoint;
using CGRect = platform::CGRect;

Annotation make(double x) {
  return Annotation(QUuid::createUuid(), AnnotationTool::line, CGPoint(x, 0), CGPoint(x, 10), {},
                    AnnotationColor::red, 2, std::nullopt, 16, 1, QStringLiteral("Helvetica"), false,
                    RGBAColor{}, 0.25);
}

QList<QUuid> ids(const QList<Annotation>& list) {
  QList<QUuid> out;
  for (const Annotation& a : list) out.append(a.id());
  return out;
}

class EditorDocumentTest : public testing::Test {
 protected:
  EditorDocument doc;
  const Annotation a = make(1);
  const Annotation b = make(2);
  const Annotation c = make(3);

  // [a, b, c], each added as a step of its own.
  void addThree() {
    doc.add(a);
    doc.add(b);
    doc.add(c);
  }
};

TEST_F(EditorDocumentTest, UndoAndRedoWalkTheStepsInOrder) {
  addThree();
  EXPECT_EQ(doc.undoCount(), 3);
  ASSERT_TRUE(doc.undo());
  EXPECT_EQ(ids(doc.annotations()), ids({a, b}));
  ASSERT_TRUE(doc.undo());
  EXPECT_EQ(ids(doc.annotations()), ids({a}));
  ASSERT_TRUE(doc.redo());
  EXPECT_EQ(ids(doc.annotations()), ids({a, b}));
  ASSERT_TRUE(doc.redo());
  EXPECT_EQ(ids(doc.annotations()), ids({a, b, c}));
  EXPECT_FALSE(doc.redo());
  EXPECT_EQ(ids(doc.annotations()), ids({a, b, c}));

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(doc.undo());
  EXPECT_TRUE(doc.isEmpty());
  EXPECT_FALSE(doc.undo());
  EXPECT_EQ(doc.redoCount(), 3);
}

TEST_F(EditorDocumentTest, UndoKeepsTheLatestThirtyStepsOnly) {
  QList<Annotation> added;
  for (int i = 0; i < EditorDocument::maxUndoLevels + 5; ++i) {
    added.append(make(i));
    doc.add(added.last());
  }
  EXPECT_EQ(doc.undoCount(), 30);
  int undone = 0;
  while (doc.undo()) ++undone;
  EXPECT_EQ(undone, 30);
  // The five oldest steps were dropped: undo stops at the list after the fifth change.
  EXPECT_EQ(ids(doc.annotations()), ids(added.mid(0, 5)));
  EXPECT_EQ(doc.redoCount(), 30);
}

TEST_F(EditorDocumentTest, EveryNewChangeEmptiesRedo) {
  struct Case {
    const char* what;
    std::function<void(EditorDocument&)> change;
    int countAfter;
  };
  const Annotation added = make(4);
  const Case cases[] = {
      {"adding", [&](EditorDocument& document) { document.add(added); }, 3},
      {"removing", [](EditorDocument& document) { document.remove(0); }, 1},
      {"changing one",
       [](EditorDocument& document) { document.change(1, [](Annotation& x) { x.lineWidth = 9; }); }, 2},
      {"a step recorded for a drag", [](EditorDocument& document) { document.recordUndo(); }, 2},
  };
  for (const Case& c : cases) {
    doc = EditorDocument();
    addThree();
    ASSERT_TRUE(doc.undo());
    ASSERT_EQ(doc.redoCount(), 1);
    c.change(doc);
    EXPECT_EQ(doc.redoCount(), 0) << c.what;
    EXPECT_FALSE(doc.redo()) << c.what;
    EXPECT_EQ(doc.count(), c.countAfter) << c.what;
    EXPECT_EQ(doc.undoCount(), 3) << c.what;  // the change is one step
    // Undone, the change gives back the list it was made on.
    ASSERT_TRUE(doc.undo()) << c.what;
    ASSERT_EQ(ids(doc.annotations()), ids({a, b})) << c.what;
    EXPECT_EQ(doc.at(1).lineWidth, 2) << c.what;
  }
}

TEST_F(EditorDocumentTest, RemovingKeepsTheSelectionAndTheReEditOnTheirAnnotations) {
  addThree();
  doc.select(2);           // c
  doc.setEditingIndex(1);  // b
  doc.remove(0);
  ASSERT_EQ(ids(doc.annotations()), ids({b, c}));
  EXPECT_EQ(doc.selectedIndex(), 1);
  EXPECT_EQ(doc.editingIndex(), 0);

  // The selected one removed: nothing is selected, and nothing stale points past the end.
  doc.remove(1);
  EXPECT_FALSE(doc.selectedIndex().has_value());
  EXPECT_EQ(doc.selectedAnnotation(), nullptr);
  EXPECT_EQ(doc.editingIndex(), 0);
  doc.remove(0);
  EXPECT_FALSE(doc.editingIndex().has_value());
  EXPECT_TRUE(doc.isEmpty());
}

TEST_F(EditorDocumentTest, UndoAndRedoDeselectAndFollowTheReEditedAnnotation) {
  doc.setAnnotations({a, b, c});
  doc.remove(0);  // [b, c]
  doc.select(0);
  doc.setEditingIndex(1);   // c
  ASSERT_TRUE(doc.undo());  // [a, b, c]
  EXPECT_FALSE(doc.selectedIndex().has_value());
  EXPECT_EQ(doc.editingIndex(), 2);
  ASSERT_TRUE(doc.redo());  // [b, c]
  EXPECT_EQ(doc.editingIndex(), 1);

  // Back to a list without the re-edited annotation: the re-edit is let go.
  doc.add(make(4));
  doc.setEditingIndex(2);  // the new one
  ASSERT_TRUE(doc.undo());
  EXPECT_FALSE(doc.editingIndex().has_value());
}

TEST_F(EditorDocumentTest, IndicesOutsideTheListSelectNothing) {
  doc.setAnnotations({a, b});
  doc.select(1);
  doc.setEditingIndex(1);
  for (const int index : {2, -1, 7}) {
    doc.select(index);
    doc.setEditingIndex(index);
    EXPECT_FALSE(doc.selectedIndex().has_value()) << index;
    EXPECT_FALSE(doc.editingIndex().has_value()) << index;
  }

  // A shorter list drops an index that falls off its end and keeps one that still names an annotation.
  doc.setAnnotations({a, b, c});
  doc.select(2);
  doc.setEditingIndex(0);
  doc.setAnnotations({a, b});
  EXPECT_FALSE(doc.selectedIndex().has_value());
  EXPECT_EQ(doc.editingIndex(), 0);

  // Changes at an index outside the list do nothing, and are no step.
  doc.remove(5);
  doc.change(-1, [](Annotation& x) { x.lineWidth = 9; });
  EXPECT_EQ(ids(doc.annotations()), ids({a, b}));
  EXPECT_EQ(doc.undoCount(), 0);
}

TEST_F(EditorDocumentTest, StartingOverKeepsTheHistory) {
  doc.setSelection(CGPoint(10, 10), CGPoint(50, 40));
  addThree();
  doc.select(1);
  doc.startOver();
  EXPECT_FALSE(doc.hasSelection());
  EXPECT_TRUE(doc.isEmpty());
  EXPECT_FALSE(doc.selectedIndex().has_value());
  EXPECT_EQ(doc.undoCount(), 3);
  ASSERT_TRUE(doc.undo());
  EXPECT_EQ(ids(doc.annotations()), ids({a, b}));
}

TEST_F(EditorDocumentTest, TheSelectionRectangleIsTheBoxOfItsCorners) {
  EXPECT_TRUE(doc.selectionRect().isNull());
  doc.setSelectionEnd(CGPoint(5, 5));  // no start yet: nothing
  EXPECT_FALSE(doc.selectionEnd().has_value());
  EXPECT_TRUE(doc.selectionRect().isNull());

  doc.setSelection(CGPoint(300, 50), CGPoint(100, 250));
  EXPECT_EQ(doc.selectionRect(), CGRect(100, 50, 200, 200));
  doc.setSelectionEnd(CGPoint(350, 20));
  EXPECT_EQ(doc.selectionRect(), CGRect(300, 20, 50, 30));
  doc.clearSelection();
  EXPECT_FALSE(doc.hasSelection());
  EXPECT_TRUE(doc.selectionRect().isNull());
}

}  // namespace
}  // namespace glimmora
