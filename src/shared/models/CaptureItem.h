#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>

#include "shared/models/Date.h"
#include "shared/models/RawValueEnum.h"

namespace glimmora {

// The kind of a capture in the history; the raw value is its stored form.
enum class CaptureItemType { screenshot, screenRecording, cameraRecording, combinedRecording };

template <>
struct RawValues<CaptureItemType> {
  static constexpr std::array table{RawCase{CaptureItemType::screenshot, u"screenshot"},
                                    RawCase{CaptureItemType::screenRecording, u"screenRecording"},
                                    RawCase{CaptureItemType::cameraRecording, u"cameraRecording"},
                                    RawCase{CaptureItemType::combinedRecording, u"combinedRecording"}};
};

// One entry of the capture history: a file the program wrote, with its kind, time, pixel size, byte
// size and, for recordings, duration. An immutable value; identity for lists is id alone.
class CaptureItem {
 public:
  CaptureItem(QUuid id, CaptureItemType type, Date createdAt, QString filePath,
              std::optional<QString> thumbnailPath, qint64 width, qint64 height, qint64 fileSize,
              std::optional<double> duration);

  const QUuid& id() const { return id_; }
  CaptureItemType type() const { return type_; }
  Date createdAt() const { return createdAt_; }
  const QString& filePath() const { return filePath_; }
  const std::optional<QString>& thumbnailPath() const { return thumbnailPath_; }
  qint64 width() const { return width_; }
  qint64 height() const { return height_; }
  qint64 fileSize() const { return fileSize_; }
  std::optional<double> duration() const { return duration_; }

  QUrl fileURL() const;
  std::optional<QUrl> thumbnailURL() const;
  // The size in the file-size style of the byte-count formatter: "Zero KB", "1 byte", "532 bytes",
  // "12 KB", "3.4 MB", "1.25 GB".
  QString formattedFileSize() const;
  // "%02d:%02d" of whole minutes (not reduced modulo 60) and seconds; absent without a duration, and
  // for a duration that is not finite or does not fit a 64-bit integer.
  std::optional<QString> formattedDuration() const;
  // Medium date and short time in the current locale and time zone.
  QString formattedDate() const;

  // All nine fields, in order; doubles compare numerically.
  bool operator==(const CaptureItem&) const = default;

  // The stored form of a history list: compact UTF-8 JSON, an array of objects keyed by the field names,
  // optional fields left out when absent, the id as upper-case UUID text, createdAt as seconds since
  // 2001. Absent when a duration is not a finite number.
  static std::optional<QByteArray> encodeList(const QList<CaptureItem>& items);
  // Absent when the data is not such an array or any one object in it is malformed.
  static std::optional<QList<CaptureItem>> decodeList(const QByteArray& json);

 private:
  QUuid id_;
  CaptureItemType type_;
  Date createdAt_;
  QString filePath_;
  std::optional<QString> thumbnailPath_;
  qint64 width_;
  qint64 height_;
  qint64 fileSize_;
  std::optional<double> duration_;
};

}  // namespace glimmora
