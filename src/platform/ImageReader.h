#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace glimmora::platform {

// Reads a still-image file: every format Qt reads, and HEIC through libheif (Qt has no HEIC reader here).
// EXIF orientation is applied. A null image when the file is missing or is not an image.
//
// With a cover size, the result is the picture scaled (aspect kept) to the smallest size that covers
// it; formats that can decode at a reduced scale (JPEG) do so, so a large file costs little memory. A
// picture smaller than the cover size is returned as it is. Safe to call from any thread.
QImage readImage(const QString& path, QSize coverSize = QSize());

// Whether the file begins like a HEIF/HEIC container.
bool looksLikeHeif(const QString& path);

}  // namespace glimmora::platform
