// Undo and redo of the overlay editor: the document's history, and the view brought up to date.
#include "desktop/editor/OverlayView.h"

namespace glimmora {

void OverlayView::performUndo() {
  if (!document_.undo()) return;
  removeTextToolbar();
  setNeedsDisplay();
}

void OverlayView::performRedo() {
  if (!document_.redo()) return;
  removeTextToolbar();
  setNeedsDisplay();
}

}  // namespace glimmora
