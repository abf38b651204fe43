// Save & Copy: the delivery of an area capture. The file is written before the clipboard is, because
// the clipboard item carries the file; the writing happens on the storage's worker.
#include "desktop/capture/CaptureDelivery.h"
#include "desktop/capture/ClipboardService.h"
#include "desktop/editor/OverlayView.h"
#include "desktop/editor/ScreenSelectionOverlayController.h"
#include "platform/ApplicationWindows.h"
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

  // The overlay gives the keyboard and the pointer back before anything can wait on the disk: a slow or
  // stalled preferences store must never leave the desktop grabbed.
  if (autoClose) {
    if (auto* overlay = qobject_cast<OverlayWindow*>(window())) {
      overlay->releaseGrabs();
      overlay->hide();
      platform::waitForWindowSystem();
    }
  }

  // The clipboard, the notification and the owner follow the file, which is written off the main thread;
  // they go ahead even when this view is gone by then.
  const bool notify = settings.showNotificationAfterCapture();
  std::function<void(const QImage&)> done;
  if (autoClose) done = onDone;
  platform::Pasteboard* target = &board;
  store.saveScreenshotInBackground(
      image, settings.imageFormat(), settings.effectiveImageQuality(), settings.saveDirectory(),
      [image, notify, done, target](const std::optional<CaptureItem>& item) {
        std::optional<QUrl> fileURL;
        if (item) fileURL = QUrl::fromLocalFile(item->filePath());

        // An area capture is always copied, whatever the copy setting of the full-screen road says.
        ClipboardService::copyScreenshot(image, fileURL, *target);

        if (notify) {
          CaptureDelivery::notify(item ? QStringLiteral("Screenshot saved & copied to clipboard")
                                       : QStringLiteral("Screenshot copied to clipboard (saving failed)"));
        }
        if (done) done(image);
      });
}

}  // namespace glimmora
