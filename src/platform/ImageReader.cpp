#include "platform/ImageReader.h"

#include <libheif/heif.h>

#include <QFile>
#include <QImageReader>
#include <cstring>
#include <memory>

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

QImage readHeif(const QString& path, QSize cover) {
  HeifPtr<heif_context> context(heif_context_alloc());
  if (!context) return {};
  if (heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(), nullptr).code !=
      heif_error_Ok)
    return {};
  heif_image_handle* rawHandle = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return {};
  HeifPtr<heif_image_handle> handle(rawHandle);
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
  heif_image* rawImage = nullptr;
  if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
          .code != heif_error_Ok)
    return {};
  HeifPtr<heif_image> image(rawImage);
  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (!plane || width <= 0 || height <= 0) return {};
  // The plane belongs to the heif image: wrap it, then scale or copy before it is released.
  const QImage view(plane, width, height, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
  const QSize target = coverSizeFor(view.size(), cover);
  if (target != view.size()) return view.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return view.copy();
}

}  // namespace

bool looksLikeHeif(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = file.read(12);
  if (head.size() < 12 || head.mid(4, 4) != "ftyp") return false;
  static const char* const brands[] = {"heic", "heix", "hevc", "hevx", "heim",
                                       "heis", "mif1", "msf1", "avif"};
  const QByteArray brand = head.mid(8, 4);
  for (const char* known : brands)
    if (brand == known) return true;
  return false;
}

QImage readImage(const QString& path, QSize coverSize) {
  if (looksLikeHeif(path)) return readHeif(path, coverSize);
  QImageReader reader(path);
  reader.setAutoTransform(true);
  if (coverSize.isValid() && !coverSize.isEmpty()) {
    QSize stored = reader.size();
    // The scaled size applies before the orientation turns the picture.
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    if (turned) stored.transpose();
    QSize target = coverSizeFor(stored, coverSize);
    if (target != stored) {
      if (turned) target.transpose();
      reader.setScaledSize(target);
    }
  }
  QImage image = reader.read();
  return image;
}

}  // namespace glimmora::platform
