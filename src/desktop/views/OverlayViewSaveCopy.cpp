// Save & Copy: the delivery of an area capture. The file is written before the clipboard is, because
// the clipboard item carries the file.
#include "desktop/services/CaptureDelivery.h"
#include "desktop/services/ClipboardService.h"
#include "desktop/views/OverlayView.h"
#include "platform/Pasteboard.h"
#include "shared/models/CaptureSettings.h"
#include "shared/services/StorageService.h"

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
  QImage image = std::move(*rendered);

  // The frozen image is in pixels and the view in points: their ratio is the screen's scale.
  const CGFloat viewWidth = bounds().width();
  const double scale = viewWidth > 0 ? double(frozenImage.width()) / double(viewWidth) : 1.0;

  CaptureSettings& settings = captureSettings ? *captureSettings : CaptureSettings::shared();
  platform::Pasteboard& board = pasteboard ? *pasteboard : platform::Pasteboard::general();
  StorageService& store = storage ? *storage : StorageService::shared();

  if (!settings.retinaResolution()) {
    if (auto reduced = CaptureDelivery::scaledDown(image, scale)) image = std::move(*reduced);
  }

  const std::optional<CaptureItem> item =
      store.saveScreenshot(image, settings.imageFormat(), settings.imageQuality(), settings.saveDirectory());
  std::optional<QUrl> fileURL;
  if (item) fileURL = QUrl::fromLocalFile(item->filePath());

  // An area capture is always copied, whatever the copy setting of the full-screen road says.
  ClipboardService::copyScreenshot(image, fileURL, board);

  if (settings.showNotificationAfterCapture()) {
    CaptureDelivery::notify(item ? QStringLiteral("Screenshot saved & copied to clipboard")
                                 : QStringLiteral("Screenshot copied to clipboard (saving failed)"));
  }

  if (autoClose && onDone) {
    const auto done = onDone;
    done(image);
  }
}

}  // namespace glimmora
