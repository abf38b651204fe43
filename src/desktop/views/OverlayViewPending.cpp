// Plain versions of the operations that the drawing, text and toolbar files of OverlayView define. Each
// one moves out of here into its own file when that file is written.
#include <QPainter>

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

void OverlayView::saveAndCopyToClipboard(bool autoClose) {
  // The selection cut from the frozen image, in its pixels (origin top-left).
  const CGRect sel = selectionRect();
  const CGRect b = bounds();
  if (sel.isEmpty() || b.isEmpty() || frozenImage.isNull()) {
    if (onCancel) onCancel();
    return;
  }
  const double sx = frozenImage.width() / b.width();
  const double sy = frozenImage.height() / b.height();
  const CGRect pixels =
      CGRect(sel.minX() * sx, (b.height() - sel.maxY()) * sy, sel.width() * sx, sel.height() * sy)
          .intersection(CGRect(0, 0, frozenImage.width(), frozenImage.height()))
          .integral();
  if (pixels.isEmpty()) {
    if (onCancel) onCancel();
    return;
  }
  const QImage image = frozenImage.copy(pixels.toQRectF().toRect());
  if (autoClose && onDone) {
    const auto done = onDone;
    done(image);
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

void OverlayView::draw(QPainter& painter, const CGRect& dirty) {
  Q_UNUSED(dirty);
  // Images stand upright only outside the view's flipped transform.
  painter.save();
  painter.resetTransform();
  painter.drawImage(QRectF(rect()), frozenNSImage);
  painter.restore();
}

}  // namespace glimmora
