#include "desktop/capture/CaptureDelivery.h"

#include <QColorSpace>
#include <QUuid>
#include <cmath>

#include "desktop/capture/ClipboardService.h"
#include "platform/Pasteboard.h"
#include "platform/UserNotificationCenter.h"
#include "shared/models/CaptureSettings.h"
#include "shared/services/StorageService.h"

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

void CaptureDelivery::deliver(Request request) {
  CaptureSettings& settings =
      request.services.settings ? *request.services.settings : CaptureSettings::shared();
  StorageService& storage = request.services.storage ? *request.services.storage : StorageService::shared();
  platform::Pasteboard* pasteboard =
      request.services.pasteboard ? request.services.pasteboard : &platform::Pasteboard::general();
  const Road road = request.road;
  // Read once: the copy setting decides both the copy and the text.
  const bool copy = road == Road::area || settings.copyToClipboardAfterScreenshot();

  QImage image = std::move(request.image);
  if (!settings.retinaResolution()) {
    if (std::optional<QImage> scaled = scaledDown(image, request.scale)) image = std::move(*scaled);
  }
  if (request.beforeSave) request.beforeSave();

  // Read before the save: the settings may change while the file is written.
  const bool announce = settings.showNotificationAfterCapture();
  auto finish = [image, copy, announce, pasteboard,
                 done = std::move(request.done)](const std::optional<CaptureItem>& item) {
    if (copy) {
      std::optional<QUrl> fileURL;
      if (item) fileURL = QUrl::fromLocalFile(item->filePath());
      ClipboardService::copyScreenshot(image, fileURL, *pasteboard);
    }
    if (announce) notify(notificationBody(item.has_value(), copy));
    if (done) done(Result{image, item});
  };

  // Off the main thread on both roads: the record waits for the preferences store, which another
  // program may hold for long.
  storage.saveScreenshotInBackground(image, settings.imageFormat(), settings.effectiveImageQuality(),
                                     settings.saveDirectory(), std::move(finish));
}

QString CaptureDelivery::notificationBody(bool saved, bool copied) {
  if (saved)
    return copied ? QStringLiteral("Screenshot saved & copied to clipboard")
                  : QStringLiteral("Screenshot saved");
  return copied ? QStringLiteral("Screenshot copied to clipboard (saving failed)")
                : QStringLiteral("Screenshot could not be saved");
}

void CaptureDelivery::notify(const QString& body) {
  platform::UserNotificationCenter::current().add(
      {QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("Glimmora"), body, true});
}

}  // namespace glimmora
