/*
 * Supplies a segmenter that gives no mask whatever frame it gets, so callers hold a real object
 * and never a null pointer.
 */
#include "platform/PersonSegmenter.h"

namespace glimmora::platform {

namespace {

class UnavailablePersonSegmenter final : public PersonSegmenter {
 public:
  bool isAvailable() const override { return false; }
  std::optional<QImage> personMask(const QImage&) override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<PersonSegmenter> PersonSegmenter::system() {
  return std::make_unique<UnavailablePersonSegmenter>();
}

}  // namespace glimmora::platform
