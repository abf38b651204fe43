#pragma once

#include <QImage>
#include <QString>
#include <optional>

#include "shared/models/CaptureItem.h"

namespace glimmora {

class CaptureSettings;

// What both capture roads share once the image is final: the notification permission asked at
// launch, the scaling from pixels to points, and the notification itself. Main thread only.
struct CaptureDelivery {
  CaptureDelivery() = delete;

  // The outcome of one delivery.
  struct Result {
    QImage image;                     // the delivered image, after any scaling
    std::optional<CaptureItem> item;  // the history record of the saved file; absent when saving failed
  };

  // With notifications after capture on, asks the notification centre for its status and, when that
  // is not determined yet, for authorisation. Returns at once; the answers are not reported.
  static void requestNotificationPermissionIfNeeded(const CaptureSettings& settings);

  // The image resampled down by the factor (width and height divided by it, rounded half away from
  // zero, at least 1); the image itself when the factor is not above 1 (or not a number); absent when
  // resampling fails, and callers then keep the unscaled image.
  static std::optional<QImage> scaledDown(const QImage& image, double factor);

  // Posts the notification "Glimmora" with the body and the default sound, at once, as a new
  // notification. Does not check authorisation; errors are ignored.
  static void notify(const QString& body);
};

}  // namespace glimmora
