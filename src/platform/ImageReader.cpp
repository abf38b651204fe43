#include "platform/ImageReader.h"

#include <libheif/heif.h>

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <cstring>
#include <memory>

#include "platform/RegularFile.h"

namespace glimmora::platform {
namespace {

struct HeifDeleter {
  void operator()(heif_context* p) const { heif_context_free(p); }
  void operator()(heif_image_handle* p) const { heif_image_handle_release(p); }
  void operator()(heif_image* p) const { heif_image_release(p); }
};
template <class T>
using HeifPtr = std::unique_ptr<T, HeifDeleter>;

QSize coverSizeFor(QSize picture, QSize cover) {
  if (!cover.isValid() || cover.isEmpty() || !picture.isValid()) return picture;
  if (picture.width() <= cover.width() || picture.height() <= cover.height()) return picture;
  return picture.scaled(cover, Qt::KeepAspectRatioByExpanding);
}

// Bytes a picture of that size and format takes decoded, as QImage lays it out.
qint64 decodedBytes(QSize size, QImage::Format format) {
  const qint64 bitsPerPixel = QImage::toPixelFormat(format).bitsPerPixel();
  const qint64 bytesPerLine = ((size.width() * bitsPerPixel + 31) >> 5) << 2;
  return bytesPerLine * size.height();
}

QString tooLarge(QSize size, qint64 bytes) {
  return QStringLiteral("a %1x%2 picture takes %3 MB decoded, more than any capture")
      .arg(size.width())
      .arg(size.height())
      .arg(bytes >> 20);
}

// The file as opened, not the path again: libheif would open whatever the path names by then.
QImage readHeif(QFile& file, QSize cover, qint64 byteLimit, QString& error) {
  // The compressed file is smaller than the picture it holds.
  if (file.size() > byteLimit) {
    error = QStringLiteral("a %1 MB file is larger than any capture").arg(file.size() >> 20);
    return {};
  }
  const QByteArray data = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    error = file.errorString();
    return {};
  }
  HeifPtr<heif_context> context(heif_context_alloc());
  if (!context) {
    error = QStringLiteral("no memory to read HEIF");
    return {};
  }
  if (const heif_error read = heif_context_read_from_memory_without_copy(
          context.get(), data.constData(), static_cast<size_t>(data.size()), nullptr);
      read.code != heif_error_Ok) {
    error = QString::fromUtf8(read.message);
    return {};
  }
  heif_image_handle* rawHandle = nullptr;
  if (const heif_error primary = heif_context_get_primary_image_handle(context.get(), &rawHandle);
      primary.code != heif_error_Ok) {
    error = QString::fromUtf8(primary.message);
    return {};
  }
  HeifPtr<heif_image_handle> handle(rawHandle);
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
  const QImage::Format format = alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
  const QSize stored(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()));
  if (const qint64 bytes = decodedBytes(stored, format); bytes > byteLimit) {
    error = tooLarge(stored, bytes);
    return {};
  }
  heif_image* rawImage = nullptr;
  if (const heif_error decode =
          heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
      decode.code != heif_error_Ok) {
    error = QString::fromUtf8(decode.message);
    return {};
  }
  HeifPtr<heif_image> image(rawImage);
  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (!plane || width <= 0 || height <= 0) {
    error = QStringLiteral("the picture decoded to nothing");
    return {};
  }
  // The plane belongs to the heif image: wrap it, then scale or copy before it is released.
  const QImage view(plane, width, height, stride, format);
  const QSize target = coverSizeFor(view.size(), cover);
  if (target != view.size()) return view.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return view.copy();
}

// Opens path only when it is a regular file: a FIFO or a device named by a record must not hold the
// reading thread.
bool openCapture(const QString& path, QFile& file, QString& error) {
  const int fd = openRegularFile(path);
  if (fd < 0) {
    error = errno == EINVAL ? QStringLiteral("not a regular file") : QString::fromLocal8Bit(strerror(errno));
    return false;
  }
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    error = file.errorString();
    ::close(fd);
    return false;
  }
  return true;
}

bool looksLikeHeif(QIODevice& device) {
  const QByteArray head = device.peek(12);
  if (head.size() < 12 || head.mid(4, 4) != "ftyp") return false;
  static const char* const brands[] = {"heic", "heix", "hevc", "hevx", "heim",
                                       "heis", "mif1", "msf1", "avif"};
  const QByteArray brand = head.mid(8, 4);
  for (const char* known : brands)
    if (brand == known) return true;
  return false;
}

}  // namespace

bool looksLikeHeif(const QString& path) {
  QFile file;
  QString unused;
  return openCapture(path, file, unused) && looksLikeHeif(file);
}

QImage readImage(const QString& path, QSize coverSize, QString* error, qint64 byteLimit) {
  QString unused;
  QString& why = error ? *error : unused;
  why.clear();
  QFile file;
  if (!openCapture(path, file, why)) return {};
  if (looksLikeHeif(file)) return readHeif(file, coverSize, byteLimit, why);
  QImageReader reader(&file);
  // Opened from a descriptor the file has no name: the suffix goes in as the first format to try, as
  // with a path (the content decides when it is wrong).
  reader.setFormat(QFileInfo(path).suffix().toLower().toLatin1());
  reader.setAutoTransform(true);
  const QSize stored = reader.size();
  bool reducedByHandler = false;
  if (coverSize.isValid() && !coverSize.isEmpty()) {
    QSize upright = stored;
    // The scaled size applies before the orientation turns the picture.
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    if (turned) upright.transpose();
    QSize target = coverSizeFor(upright, coverSize);
    if (target != upright) {
      if (turned) target.transpose();
      reader.setScaledSize(target);
      reducedByHandler = reader.supportsOption(QImageIOHandler::ScaledSize);
    }
  }
  QImage image;
  const QImage::Format format = reader.imageFormat();
  if (stored.isValid() && format != QImage::Format_Invalid) {
    const qint64 bytes = decodedBytes(stored, format);
    if (bytes > byteLimit) {
      why = tooLarge(stored, bytes);
      return {};
    }
    // Qt checks its process-wide limit only when it makes the image itself: decoded into one of the
    // right size and format, a large capture reads. A handler that decodes at a reduced size makes an
    // image near the cover size (JPEG under twice it each way), far below that limit.
    if (!reducedByHandler) {
      image = QImage(stored, format);
      if (image.isNull()) {
        why = QStringLiteral("no memory for a %1x%2 picture").arg(stored.width()).arg(stored.height());
        return {};
      }
    }
  }
  if (!reader.read(&image)) {
    why = reader.errorString();
    return {};
  }
  return image;
}

}  // namespace glimmora::platform
