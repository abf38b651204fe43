#pragma once

#include <QImage>
#include <QUrl>
#include <optional>

namespace glimmora {

// The floating thumbnail of a capture, as the capture roads see it: the program's own stack of panels
// (ThumbnailPreviewWindow), newest at the bottom, at most maxStack at once.
void showCaptureThumbnail(const QImage& image, const std::optional<QUrl>& fileURL, qint64 maxStack);

}  // namespace glimmora
