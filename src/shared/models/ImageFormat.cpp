/*
 * Maps an image format to its menu texts, file extension, lossiness and bitmap type through
 * stateless functions.
 */
#include "shared/models/ImageFormat.h"

namespace glimmora {

QString displayName(ImageFormat format) {
  switch (format) {
    case ImageFormat::jpg: return QStringLiteral("JPEG — Small, great quality");
    case ImageFormat::heic: return QStringLiteral("HEIC — Smallest, great quality");
    case ImageFormat::png: return QStringLiteral("PNG — Lossless, large");
    case ImageFormat::tiff: return QStringLiteral("TIFF — Lossless, very large");
  }
  // Reached only by a value outside the enumeration, which gives a null string; without a default
  // label, compilers can warn when a new case is left out.
  return {};
}

QString shortName(ImageFormat format) {
  switch (format) {
    case ImageFormat::jpg: return QStringLiteral("JPEG");
    case ImageFormat::heic: return QStringLiteral("HEIC");
    case ImageFormat::png: return QStringLiteral("PNG");
    case ImageFormat::tiff: return QStringLiteral("TIFF");
  }
  return {};
}

// Follows the raw-value table, so changing a raw value there also changes the extension of new
// files.
QString fileExtension(ImageFormat format) { return rawValue(format); }

bool isLossy(ImageFormat format) { return format == ImageFormat::jpg || format == ImageFormat::heic; }

BitmapFileType bitmapType(ImageFormat format) {
  switch (format) {
    case ImageFormat::png: return BitmapFileType::png;
    case ImageFormat::tiff: return BitmapFileType::tiff;
    case ImageFormat::jpg:
    case ImageFormat::heic: break;
  }
  // Both jpg and heic break out to here.
  return BitmapFileType::jpeg;
}

}  // namespace glimmora
