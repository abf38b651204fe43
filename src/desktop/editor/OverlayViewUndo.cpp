// Undo and redo of the overlay editor: snapshots of the whole annotation list.
#include "desktop/editor/OverlayView.h"

namespace glimmora {

namespace {

std::optional<QUuid> idAt(const QList<Annotation>& list, const std::optional<int>& index) {
  if (!index || *index < 0 || *index >= list.size()) return std::nullopt;
  return list.at(*index).id();
}

}  // namespace

void OverlayView::saveUndoState() {
  undoStack.append(annotations);
  while (undoStack.size() > maxUndoLevels && !undoStack.isEmpty()) undoStack.removeFirst();
  redoStack.clear();
}

void OverlayView::performUndo() {
  if (undoStack.isEmpty()) return;
  const auto editingId = idAt(annotations, editingAnnoIdx);
  redoStack.append(annotations);
  annotations = undoStack.takeLast();
  selectedAnnoIdx.reset();
  removeTextToolbar();
  remapEditingIndex(editingId);
  setNeedsDisplay();
}

void OverlayView::performRedo() {
  if (redoStack.isEmpty()) return;
  const auto editingId = idAt(annotations, editingAnnoIdx);
  undoStack.append(annotations);
  annotations = redoStack.takeLast();
  selectedAnnoIdx.reset();
  removeTextToolbar();
  remapEditingIndex(editingId);
  setNeedsDisplay();
}

void OverlayView::remapEditingIndex(const std::optional<QUuid>& editingId) {
  if (!editingAnnoIdx) return;
  // The list changed under an open re-edit: the index now names whichever annotation sits there. Follow
  // the edited annotation itself, or, when the list no longer holds it, let the text commit as a new one.
  editingAnnoIdx.reset();
  if (!editingId) return;
  for (int i = 0; i < annotations.size(); ++i) {
    if (annotations.at(i).id() == *editingId) {
      editingAnnoIdx = i;
      return;
    }
  }
}

}  // namespace glimmora
