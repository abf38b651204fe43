#pragma once

#include <QByteArray>
#include <QImage>
#include <QUrl>
#include <optional>

namespace glimmora {

namespace platform {
class Pasteboard;
class PasteboardItem;
}  // namespace platform

// Puts a screenshot on the clipboard as one item. With a saved file that exists, the item offers, in
// this order: the file URL ("text/uri-list"), the file managers' copied-file list
// ("x-special/gnome-copied-files"), PNG and TIFF. Without a file (or when it is gone) only PNG and TIFF.
// The image data is encoded when a program first asks for it, once, so the copy itself costs no
// encoding. Main thread only.
struct ClipboardService {
  ClipboardService() = delete;

  // Replaces the pasteboard's contents with the screenshot.
  static void copyScreenshot(const QImage& image, const std::optional<QUrl>& fileURL,
                             platform::Pasteboard& pasteboard);

  // Replaces the pasteboard's contents with the image alone, without the file URL or file list (the
  // history window's copy).
  static void copyImage(const QImage& image, platform::Pasteboard& pasteboard);

  static inline const QString kFileURLType = QStringLiteral("text/uri-list");
  static inline const QString kFileListType = QStringLiteral("x-special/gnome-copied-files");
  static inline const QString kPNGType = QStringLiteral("image/png");
  static inline const QString kTIFFType = QStringLiteral("image/tiff");

 private:
  static void writeImageOnly(const QImage& image, platform::Pasteboard& pasteboard);
  static void attachImageData(const QImage& image, platform::PasteboardItem& item);
  static QByteArray pngData(const QImage& image);
  static QByteArray tiffData(const QImage& image);
};

}  // namespace glimmora
