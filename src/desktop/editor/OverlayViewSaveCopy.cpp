// Save & Copy: the delivery of an area capture (CaptureDelivery's area road). The file is written before
// the clipboard is, because the clipboard item carries the file; the writing happens on the storage's
// worker.
#include "desktop/capture/CaptureDelivery.h"
#include "desktop/editor/OverlayView.h"
#include "desktop/editor/ScreenSelectionOverlayController.h"
#include "platform/ApplicationWindows.h"

namespace glimmora {

void OverlayView::saveAndCopyToClipboard(bool autoClose) {
  // Whatever finishes the editor, the text being typed belongs in the image.
  commitTextField();
  std::optional<QImage> rendered = renderFinal();
  if (!rendered) {
    if (onCancel) {
      const auto cancel = onCancel;  // the owner may drop this view from inside
      cancel();
    }
    return;
  }

  CaptureDelivery::Request request;
  request.road = CaptureDelivery::Road::area;
  request.image = std::move(*rendered);
  // The frozen image is in pixels and the view in points: their ratio is the screen's scale.
  const CGFloat viewWidth = bounds().width();
  request.scale = viewWidth > 0 ? double(frozenImage.width()) / double(viewWidth) : 1.0;
  request.services = {captureSettings, storage, pasteboard};

  if (autoClose) {
    // The overlay gives the keyboard and the pointer back before anything can wait on the disk: a slow or
    // stalled preferences store must never leave the desktop grabbed.
    request.beforeSave = [this] {
      if (auto* overlay = qobject_cast<OverlayWindow*>(window())) {
        overlay->releaseGrabs();
        overlay->hide();
        platform::waitForWindowSystem();
      }
    };
    // The owner hears of the file even when this view is gone by then.
    request.done = [done = onDone](const CaptureDelivery::Result& result) {
      if (done) done(result.image, result.item);
    };
  }
  CaptureDelivery::deliver(std::move(request));
}

}  // namespace glimmora
