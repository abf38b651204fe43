// Plain versions of the operations that the text and toolbar files of OverlayView define. Each one
// moves out of here into its own file when that file is written.
#include "desktop/views/OverlayView.h"

namespace glimmora {

void OverlayView::commitTextField() {
  if (!activeTextField) return;
  activeTextField->hide();
  activeTextField->deleteLater();
  activeTextField = nullptr;
  editingAnnoIdx.reset();
  setFocus();
  setNeedsDisplay();
}

void OverlayView::showTextToolbarForInput(const CGRect& fieldFrame) { Q_UNUSED(fieldFrame); }

void OverlayView::placeTextField(const CGRect& box) {
  auto* field = new QPlainTextEdit(this);
  setFrameOf(field, box);
  field->show();
  field->setFocus();
  textInsertPoint = box.origin;
  activeTextField = field;
  setNeedsDisplay();
}

void OverlayView::updateTextFieldPreview() {}

void OverlayView::showTextToolbar(const Annotation& annotation, const CGRect& box) {
  Q_UNUSED(annotation);
  Q_UNUSED(box);
}

void OverlayView::showToolbar(const CGRect& selection, bool animate) {
  Q_UNUSED(selection);
  Q_UNUSED(animate);
}

void OverlayView::saveAndCopyToClipboard(bool autoClose) {
  const std::optional<QImage> image = renderFinal();
  if (!image) {
    if (onCancel) onCancel();
    return;
  }
  if (autoClose && onDone) {
    const auto done = onDone;
    done(*image);
  }
}

void OverlayView::hideToolbar() {
  for (QPointer<QWidget>* w : {&toolbar, &colorPopup, &widthPopup}) {
    if (*w) {
      (*w)->hide();
      (*w)->deleteLater();
    }
    *w = nullptr;
  }
}

}  // namespace glimmora
