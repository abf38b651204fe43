#pragma once

#include <QString>
#include <array>

#include "shared/models/RawValueEnum.h"

namespace glimmora {

// Encoding of screenshot files; the raw value is the stored form and the file extension.
enum class ImageFormat { jpg, heic, png, tiff };

template <>
struct RawValues<ImageFormat> {
  static constexpr std::array table{RawCase{ImageFormat::jpg, u"jpg"}, RawCase{ImageFormat::heic, u"heic"},
                                    RawCase{ImageFormat::png, u"png"}, RawCase{ImageFormat::tiff, u"tiff"}};
};

// The bitmap file type that a format maps to; HEIC has none of its own and maps to JPEG.
enum class BitmapFileType { jpeg, png, tiff };

QString displayName(ImageFormat format);
QString shortName(ImageFormat format);
QString fileExtension(ImageFormat format);
bool isLossy(ImageFormat format);
BitmapFileType bitmapType(ImageFormat format);

}  // namespace glimmora
