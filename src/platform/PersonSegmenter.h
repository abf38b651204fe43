#pragma once

#include <QImage>
#include <memory>
#include <optional>

namespace glimmora::platform {

// Separates a person from the background of a camera frame.
class PersonSegmenter {
 public:
  virtual ~PersonSegmenter() = default;

  // False when this system has no segmentation model: every request then gives nothing.
  virtual bool isAvailable() const = 0;

  // A mask of the person in one 8-bit component per pixel (255: person, 0: background), of any size
  // (callers scale it to the frame); nothing when segmentation failed or found no result. Runs on the
  // caller's thread.
  virtual std::optional<QImage> personMask(const QImage& frame) = 0;

  // The system's segmenter. Debian packages no person-segmentation model, so it reports itself
  // unavailable.
  static std::unique_ptr<PersonSegmenter> system();
};

}  // namespace glimmora::platform
