/*
 * Keeps the editor's selection corners and its annotation list, with history held as copies of the
 * whole list. A recorded change first pushes the current list onto the undo stack; undo and redo
 * then move lists between the two stacks. Since positions shift when the list changes, removal and
 * history steps carry the indices over by annotation id.
 */
#include "desktop/editor/EditorDocument.h"

namespace glimmora {

EditorDocument::CGRect EditorDocument::selectionRect() const {
  if (!selStart_ || !selEnd_) return CGRect::null();
  return CGRect::boxOf(*selStart_, *selEnd_);
}

void EditorDocument::setSelection(CGPoint start, CGPoint end) {
  selStart_ = start;
  selEnd_ = end;
}

void EditorDocument::setSelectionEnd(CGPoint end) {
  if (selStart_) selEnd_ = end;
}

void EditorDocument::clearSelection() {
  selStart_.reset();
  selEnd_.reset();
}

void EditorDocument::add(const Annotation& annotation) {
  recordUndo();
  annotations_.append(annotation);
}

void EditorDocument::remove(int index) {
  if (!isValidIndex(index)) return;
  // The ids must be read before the removal shifts positions: with index 3 selected, removing 1
  // leaves the selection at 2, and removing 3 itself clears it.
  const auto selectedId = idAt(selectedIndex_);
  const auto editingId = idAt(editingIndex_);
  recordUndo();
  annotations_.removeAt(index);
  remapIndices(selectedId, editingId);
}

void EditorDocument::change(int index, const std::function<void(Annotation&)>& apply) {
  if (!isValidIndex(index)) return;
  recordUndo();
  apply(annotations_[index]);
}

void EditorDocument::recordUndo() {
  undoStack_.append(annotations_);
  while (undoStack_.size() > maxUndoLevels) undoStack_.removeFirst();
  redoStack_.clear();
}

void EditorDocument::setAnnotations(const QList<Annotation>& annotations) {
  annotations_ = annotations;
  // Checked by position only: an index still in range now names whatever annotation the new list
  // has there.
  if (!isValidIndex(selectedIndex_)) selectedIndex_.reset();
  if (!isValidIndex(editingIndex_)) editingIndex_.reset();
}

void EditorDocument::startOver() {
  clearSelection();
  annotations_.clear();
  selectedIndex_.reset();
  editingIndex_.reset();
}

bool EditorDocument::undo() {
  if (undoStack_.isEmpty()) return false;
  restore(undoStack_, redoStack_);
  return true;
}

bool EditorDocument::redo() {
  if (redoStack_.isEmpty()) return false;
  restore(redoStack_, undoStack_);
  return true;
}

void EditorDocument::restore(QList<Snapshot>& from, QList<Snapshot>& to) {
  const auto editingId = idAt(editingIndex_);
  // The callers make sure that from is not empty. One list goes in as one comes out, so both
  // stacks together never exceed maxUndoLevels, because recordUndo() trims one and empties the
  // other.
  to.append(annotations_);
  annotations_ = from.takeLast();
  // The list changed under an open re-edit: follow the edited annotation itself, or, when the list no
  // longer holds it, let the text commit as a new one.
  remapIndices(std::nullopt, editingId);
}

void EditorDocument::select(std::optional<int> index) {
  selectedIndex_ = isValidIndex(index) ? index : std::nullopt;
}

void EditorDocument::setEditingIndex(std::optional<int> index) {
  editingIndex_ = isValidIndex(index) ? index : std::nullopt;
}

std::optional<QUuid> EditorDocument::idAt(std::optional<int> index) const {
  if (!isValidIndex(index)) return std::nullopt;
  return annotations_.at(*index).id();
}

void EditorDocument::remapIndices(const std::optional<QUuid>& selectedId,
                                  const std::optional<QUuid>& editingId) {
  selectedIndex_.reset();
  editingIndex_.reset();
  for (int i = 0; i < count(); ++i) {
    const QUuid id = annotations_.at(i).id();
    // An absent id leaves its index empty, and the first match wins.
    if (selectedId && !selectedIndex_ && id == *selectedId) selectedIndex_ = i;
    if (editingId && !editingIndex_ && id == *editingId) editingIndex_ = i;
  }
}

}  // namespace glimmora
