#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>

// Still-image encoding into memory: JPEG (TurboJPEG), HEIC (libheif with x265), PNG (our own writer,
// filtering and deflating strips of rows in parallel) and TIFF (libtiff, uncompressed).
namespace glimmora::platform {

enum class ImageEncoding { jpeg, heic, png, tiff };

class ImageEncoder {
 public:
  virtual ~ImageEncoder() = default;

  // Encodes the whole image. quality runs from 0 to 1 and sets the lossy quality of JPEG and HEIC
  // (0.85 is quality 85 of 100); PNG and TIFF are lossless and ignore it. An image with an alpha
  // channel keeps it where the format can hold one. Absent on failure, with the reason in error.
  virtual std::optional<QByteArray> encode(const QImage& image, double quality, QString* error) const = 0;

  // The uniform type identifier of the encoding ("public.jpeg", "public.heic", "public.png", "public.tiff").
  virtual QString typeIdentifier() const = 0;

  static const ImageEncoder& forEncoding(ImageEncoding encoding);

  // Does ahead, off the calling thread, what a first encode in that encoding would wait for: the
  // threads that share the work start, and the encoder's code is loaded. Returns at once.
  static void prepare(ImageEncoding encoding);
};

}  // namespace glimmora::platform
