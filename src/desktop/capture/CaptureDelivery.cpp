#include "desktop/capture/CaptureDelivery.h"

#include <QColorSpace>
#include <QUuid>
#include <cmath>

#include "platform/UserNotificationCenter.h"
#include "shared/models/CaptureSettings.h"

namespace glimmora {

void CaptureDelivery::requestNotificationPermissionIfNeeded(const CaptureSettings& settings) {
  if (!settings.showNotificationAfterCapture()) return;
  auto& center = platform::UserNotificationCenter::current();
  center.getAuthorizationStatus([&center](platform::NotificationAuthorization status) {
    if (status == platform::NotificationAuthorization::notDetermined)
      center.requestAuthorization([](bool) {});
  });
}

std::optional<QImage> CaptureDelivery::scaledDown(const QImage& image, double factor) {
  if (!(factor > 1)) return image;
  if (image.isNull()) return std::nullopt;
  const auto side = [factor](int pixels) {
    const double scaled = std::round(pixels / factor);  // halves away from zero
    return scaled < 1 ? 1 : static_cast<int>(scaled);
  };
  const QSize target(side(image.width()), side(image.height()));
  // Area averaging (a plain bilinear draw skips pixels at large factors), into 8 bits per component
  // with premultiplied alpha. A failed allocation gives a null image.
  QImage scaled = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (scaled.isNull() || scaled.size() != target) return std::nullopt;
  scaled.setDevicePixelRatio(1);
  scaled.setColorSpace(image.colorSpace().isValid() ? image.colorSpace() : QColorSpace(QColorSpace::SRgb));
  return scaled;
}

void CaptureDelivery::notify(const QString& body) {
  platform::UserNotificationCenter::current().add(
      {QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("Glimmora"), body, true});
}

}  // namespace glimmora
