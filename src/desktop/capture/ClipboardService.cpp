/*
 * Turns a screenshot into one clipboard item on the pasteboard the caller passes in. Both public
 * copies clear the pasteboard first; the screenshot copy then joins file and image types in one
 * item, or falls back to the image alone. The image types are registered as callbacks that run the
 * PNG or TIFF encoder later.
 */
#include "desktop/capture/ClipboardService.h"

#include <QFileInfo>
#include <memory>

#include "platform/ImageEncoder.h"
#include "platform/Pasteboard.h"
#include "platform/SystemLog.h"

namespace glimmora {

void ClipboardService::copyScreenshot(const QImage& image, const std::optional<QUrl>& fileURL,
                                      platform::Pasteboard& pasteboard) {
  pasteboard.clearContents();
  if (!fileURL) {
    writeImageOnly(image, pasteboard);
    return;
  }
  const QString path = fileURL->isLocalFile() ? fileURL->toLocalFile() : fileURL->path();
  // A URL that is not local, or whose file has gone since the save, would paste as a dead
  // reference, so both cases keep only the image.
  if (!fileURL->isLocalFile() || !QFileInfo::exists(path)) {
    platform::SystemLog("com.glimmora", "Clipboard")
        .error(QStringLiteral("Clipboard file missing at %1; image-only fallback").arg(path).toStdString());
    writeImageOnly(image, pasteboard);
    return;
  }
  auto item = std::make_unique<platform::PasteboardItem>();
  const QByteArray url = fileURL->toEncoded();
  item->setDataForType(kFileURLType, url + "\r\n");
  item->setDataForType(kFileListType, "copy\n" + url);
  attachImageData(image, *item);
  pasteboard.writeItem(std::move(item));
}

void ClipboardService::copyImage(const QImage& image, platform::Pasteboard& pasteboard) {
  pasteboard.clearContents();
  writeImageOnly(image, pasteboard);
}

void ClipboardService::writeImageOnly(const QImage& image, platform::Pasteboard& pasteboard) {
  auto item = std::make_unique<platform::PasteboardItem>();
  attachImageData(image, *item);
  // A null image registers no types, which leaves the item empty; a plain QMimeData is written
  // then.
  if (!item->types().isEmpty()) {
    pasteboard.writeItem(std::move(item));
    return;
  }
  auto object = std::make_unique<QMimeData>();
  object->setImageData(image);
  pasteboard.writeItem(std::move(object));
}

void ClipboardService::attachImageData(const QImage& image, platform::PasteboardItem& item) {
  // Only an image that exists can be encoded; the encoders themselves fail only on a null image.
  if (image.isNull()) return;
  // Each callback holds its own QImage, which shares the pixels by reference count, so encoding
  // still works after the caller's image is gone.
  item.setProviderForType(kPNGType, [image] { return pngData(image); });
  item.setProviderForType(kTIFFType, [image] { return tiffData(image); });
}

QByteArray ClipboardService::pngData(const QImage& image) {
  return platform::ImageEncoder::forEncoding(platform::ImageEncoding::png)
      .encode(image, 1, nullptr)
      .value_or(QByteArray());
}

QByteArray ClipboardService::tiffData(const QImage& image) {
  return platform::ImageEncoder::forEncoding(platform::ImageEncoding::tiff)
      .encode(image, 1, nullptr)
      .value_or(QByteArray());
}

}  // namespace glimmora
