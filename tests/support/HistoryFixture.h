#pragma once

// A capture history in a private home for the history window's tests: real files, real storage.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QList>

#include "PrivateHome.h"
#include "RecordingPasteboard.h"
#include "TestSupport.h"
#include "WaitUntil.h"
#include "desktop/history/HistoryViewModel.h"
#include "platform/Pasteboard.h"
#include "platform/UserDefaults.h"
#include "shared/services/StorageService.h"

namespace glimmora::test {

class HistoryFixture {
 public:
  PrivateHome home;
  platform::UserDefaults defaults{home.file(QStringLiteral("prefs.plist"))};
  StorageService storage{defaults, nullptr};
  QString folder = home.file(QStringLiteral("Pictures/Glimmora"));

  // A record of a file written into the folder (an image when picture is not null, else a few bytes
  // that are no image), made createdAt seconds after 2001.
  CaptureItem capture(const QString& name, CaptureItemType type = CaptureItemType::screenshot,
                      double createdAt = 700000000, const QImage& picture = QImage(),
                      std::optional<double> duration = std::nullopt) const {
    const QString path = QDir(folder).filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!picture.isNull()) {
      EXPECT_TRUE(picture.save(path, "PNG")) << path.toStdString();
    } else {
      EXPECT_TRUE(writeFile(path, "not an image"));
    }
    return CaptureItem(QUuid::createUuid(), type, Date{createdAt}, path, std::nullopt, 10, 10,
                       QFileInfo(path).size(), duration);
  }

  // Stored as given, newest first.
  void store(const QList<CaptureItem>& items) {
    defaults.set(QStringLiteral("captureHistory"), CaptureItem::encodeList(items).value());
    EXPECT_TRUE(defaults.waitForPendingWrites(test::kPatience));
  }

  static QImage picture(QColor color, int width = 64, int height = 36) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
  }

  static QStringList names(const QList<CaptureItem>& items) {
    QStringList result;
    for (const auto& item : items) result << historyFileName(item);
    return result;
  }
};

}  // namespace glimmora::test
