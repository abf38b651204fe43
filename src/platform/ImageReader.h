#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace glimmora::platform {

// The most memory one decoded capture can need: an X screen is at most 32767 pixels each way (window
// coordinates are 16-bit), no capture is larger than the screen, and a decoded pixel takes 4 bytes.
// Just under 4 GiB, where Qt's reader allows 128 MB (a 6000x6000 screenshot is already more).
inline constexpr qint64 kLargestCaptureBytes = qint64(32767) * 32767 * 4;

// Reads a capture file as a picture: every format Qt reads, and HEIC through libheif (Qt has no HEIC
// reader here). EXIF orientation is applied. A null image when the file is missing, is no regular file
// (a FIFO or a device is never opened for good), is not an image or would decode to more than byteLimit
// bytes; error then says why.
//
// Qt's process-wide allocation limit, meant for pictures of unknown origin, does not apply: our own
// captures are held to byteLimit instead.
//
// With a cover size, the result is the picture scaled (aspect kept) to the smallest size that covers
// it; formats that can decode at a reduced size (JPEG, PNG) do so, so a large file costs little memory. A
// picture smaller than the cover size is returned as it is. Safe to call from any thread.
QImage readImage(const QString& path, QSize coverSize = QSize(), QString* error = nullptr,
                 qint64 byteLimit = kLargestCaptureBytes);

// Whether the file is a regular one that begins like a HEIF/HEIC container.
bool looksLikeHeif(const QString& path);

}  // namespace glimmora::platform
