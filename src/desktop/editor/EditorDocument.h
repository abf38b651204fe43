#pragma once

#include <QList>
#include <functional>
#include <optional>

#include "platform/Geometry.h"
#include "shared/models/Annotation.h"

namespace glimmora {

// What the area-capture editor edits, apart from the widget that shows it: the selection rectangle, the
// annotations with their undo and redo history, and which annotation is selected or having its text
// edited again. Every change of the list goes through here, so the history and the two indices stay in
// step with it: an index held here always names an annotation of the list.
class EditorDocument {
 public:
  using CGPoint = platform::CGPoint;
  using CGRect = platform::CGRect;
  using Snapshot = QList<Annotation>;

  // Undo keeps at most this many steps; the oldest go first.
  static constexpr int maxUndoLevels = 30;

  // ---- The selection rectangle: two corners in view coordinates, in any order. ----
  std::optional<CGPoint> selectionStart() const { return selStart_; }
  std::optional<CGPoint> selectionEnd() const { return selEnd_; }
  bool hasSelection() const { return selStart_ && selEnd_; }
  // The box of the two corners; null while either is absent.
  CGRect selectionRect() const;
  void setSelection(CGPoint start, CGPoint end);
  // Moves the corner under the pointer; nothing before a selection was started.
  void setSelectionEnd(CGPoint end);
  void clearSelection();

  // ---- The annotations, in drawing order: the last is on top. ----
  const QList<Annotation>& annotations() const { return annotations_; }
  int count() const { return int(annotations_.size()); }
  bool isEmpty() const { return annotations_.isEmpty(); }
  bool isValidIndex(std::optional<int> index) const { return index && *index >= 0 && *index < count(); }
  const Annotation& at(int index) const { return annotations_.at(index); }

  // Changes that are an undo step each: the list before is recorded and redo is emptied.
  void add(const Annotation& annotation);
  // The selection and the re-edited annotation stay on the annotations they named, or end with them.
  void remove(int index);
  void change(int index, const std::function<void(Annotation&)>& apply);

  // A change made in many small moves (a drag, a resize) is one undo step: it is recorded here, at the
  // press, and the moves then change the annotation through edit().
  void recordUndo();
  // The annotation at an index, to change in place without a step of its own (the moves of a recorded
  // step, the text style of the annotation being written).
  Annotation& edit(int index) { return annotations_[index]; }

  // Replaces the list outside the history (the set-up of a test or a benchmark); an index that no longer
  // names an annotation is dropped.
  void setAnnotations(const QList<Annotation>& annotations);
  // A new start after the selection was handed on: the rectangle, the annotations and the selected one
  // go; the history stays.
  void startOver();

  // ---- Undo and redo: snapshots of the whole list, oldest first. ----
  int undoCount() const { return int(undoStack_.size()); }
  int redoCount() const { return int(redoStack_.size()); }
  // Each returns false when there was nothing to go back or forward to. Either one deselects; the
  // annotation being re-edited is followed by its identity, or let go when the list no longer holds it.
  bool undo();
  bool redo();

  // ---- The selected annotation, and the one whose text is being edited again (hidden on screen while
  // its field shows it). Indices outside the list select nothing. ----
  std::optional<int> selectedIndex() const { return selectedIndex_; }
  void select(std::optional<int> index);
  const Annotation* selectedAnnotation() const {
    return selectedIndex_ ? &annotations_.at(*selectedIndex_) : nullptr;
  }
  std::optional<int> editingIndex() const { return editingIndex_; }
  void setEditingIndex(std::optional<int> index);

 private:
  // After the list changed: each index follows its annotation's identity, or is dropped.
  void remapIndices(const std::optional<QUuid>& selectedId, const std::optional<QUuid>& editingId);
  std::optional<QUuid> idAt(std::optional<int> index) const;
  void restore(QList<Snapshot>& from, QList<Snapshot>& to);

  std::optional<CGPoint> selStart_;
  std::optional<CGPoint> selEnd_;
  QList<Annotation> annotations_;
  QList<Snapshot> undoStack_;
  QList<Snapshot> redoStack_;
  std::optional<int> selectedIndex_;
  std::optional<int> editingIndex_;
};

}  // namespace glimmora
