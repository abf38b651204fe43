#include "shared/models/CaptureItem.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <cmath>
#include <limits>

#include "shared/utils/Json.h"

namespace glimmora {

CaptureItem::CaptureItem(QUuid id, CaptureItemType type, Date createdAt, QString filePath,
                         std::optional<QString> thumbnailPath, qint64 width, qint64 height, qint64 fileSize,
                         std::optional<double> duration)
    : id_(id),
      type_(type),
      createdAt_(createdAt),
      filePath_(std::move(filePath)),
      thumbnailPath_(std::move(thumbnailPath)),
      width_(width),
      height_(height),
      fileSize_(fileSize),
      duration_(duration) {}

QUrl CaptureItem::fileURL() const { return QUrl::fromLocalFile(filePath_); }

std::optional<QUrl> CaptureItem::thumbnailURL() const {
  if (!thumbnailPath_) return std::nullopt;
  return QUrl::fromLocalFile(*thumbnailPath_);
}

QString CaptureItem::formattedFileSize() const {
  if (fileSize_ == 0) return QStringLiteral("Zero KB");
  const QLocale locale;
  const double magnitude = std::fabs(static_cast<double>(fileSize_));
  if (magnitude < 1000) {
    return fileSize_ == 1 ? QStringLiteral("1 byte") : locale.toString(fileSize_) + QStringLiteral(" bytes");
  }
  // Decimal units; kilobytes without a fraction, megabytes with one digit, larger units with two, trailing
  // zeros dropped. A value that rounds up to 1000 moves to the next unit.
  static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  static const int digits[] = {0, 1, 2, 2, 2, 2};
  double value = static_cast<double>(fileSize_) / 1000.0;
  int unit = 0;
  for (;;) {
    const double scale = std::pow(10.0, digits[unit]);
    const double rounded = std::round(value * scale) / scale;
    if (std::fabs(rounded) < 1000.0 || unit == 5) {
      QString text = locale.toString(rounded, 'f', digits[unit]);
      if (digits[unit] > 0) {
        const QString point = locale.decimalPoint();
        while (text.endsWith(u'0')) text.chop(1);
        if (text.endsWith(point)) text.chop(point.size());
      }
      return text + u' ' + QLatin1String(units[unit]);
    }
    value /= 1000.0;
    ++unit;
  }
}

std::optional<QString> CaptureItem::formattedDuration() const {
  if (!duration_ || !std::isfinite(*duration_)) return std::nullopt;
  // Doubles at or beyond 2^63 do not fit.
  if (std::fabs(*duration_) >= 9223372036854775808.0) return std::nullopt;
  const auto total = static_cast<qint64>(*duration_);
  return QString::asprintf("%02lld:%02lld", static_cast<long long>(total / 60),
                           static_cast<long long>(total % 60));
}

QString CaptureItem::formattedDate() const {
  const QLocale locale;
  // Qt has no medium date style: the long one without the weekday and with abbreviated month names.
  QString dateFormat = locale.dateFormat(QLocale::LongFormat);
  dateFormat.remove(QStringLiteral("dddd, "))
      .remove(QStringLiteral("dddd "))
      .replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
  const QDateTime local = createdAt_.toDateTime().toLocalTime();
  return locale.toString(local.date(), dateFormat) + QStringLiteral(", ") +
         locale.toString(local.time(), QLocale::ShortFormat);
}

std::optional<QByteArray> CaptureItem::encodeList(const QList<CaptureItem>& items) {
  QByteArray out;
  out.reserve(items.size() * 240 + 2);
  out.append('[');
  for (qsizetype i = 0; i < items.size(); ++i) {
    const CaptureItem& item = items[i];
    if (i > 0) out.append(',');
    out.append('{');
    bool first = true;
    json::appendKey(out, "id", first);
    json::appendString(out, json::uuidString(item.id_));
    json::appendKey(out, "type", first);
    json::appendString(out, rawValue(item.type_));
    json::appendKey(out, "createdAt", first);
    if (!json::appendNumber(out, item.createdAt_.timeIntervalSinceReferenceDate)) return std::nullopt;
    json::appendKey(out, "filePath", first);
    json::appendString(out, item.filePath_);
    if (item.thumbnailPath_) {
      json::appendKey(out, "thumbnailPath", first);
      json::appendString(out, *item.thumbnailPath_);
    }
    json::appendKey(out, "width", first);
    json::appendInteger(out, item.width_);
    json::appendKey(out, "height", first);
    json::appendInteger(out, item.height_);
    json::appendKey(out, "fileSize", first);
    json::appendInteger(out, item.fileSize_);
    if (item.duration_) {
      json::appendKey(out, "duration", first);
      if (!json::appendNumber(out, *item.duration_)) return std::nullopt;
    }
    out.append('}');
  }
  out.append(']');
  return out;
}

namespace {

// An optional field: missing or null is absent; any other type fails (the outer optional).
template <class T, class Read>
std::optional<std::optional<T>> optionalField(const QJsonObject& object, QLatin1String key, Read read) {
  const QJsonValue value = object.value(key);
  if (value.isUndefined() || value.isNull()) return std::optional<T>();
  auto present = read(value);
  if (!present) return std::nullopt;
  return std::optional<T>(*present);
}

std::optional<CaptureItem> decodeItem(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject object = value.toObject();
  const auto id = json::uuid(object.value(QLatin1String("id")));
  if (!id) return std::nullopt;
  const auto typeText = json::string(object.value(QLatin1String("type")));
  const auto type = typeText ? fromRawValue<CaptureItemType>(*typeText) : std::nullopt;
  if (!type) return std::nullopt;
  const auto createdAt = json::number(object.value(QLatin1String("createdAt")));
  if (!createdAt) return std::nullopt;
  const auto filePath = json::string(object.value(QLatin1String("filePath")));
  if (!filePath) return std::nullopt;
  const auto thumbnailPath = optionalField<QString>(object, QLatin1String("thumbnailPath"), json::string);
  if (!thumbnailPath) return std::nullopt;
  const auto width = json::integer(object.value(QLatin1String("width")));
  if (!width) return std::nullopt;
  const auto height = json::integer(object.value(QLatin1String("height")));
  if (!height) return std::nullopt;
  const auto fileSize = json::integer(object.value(QLatin1String("fileSize")));
  if (!fileSize) return std::nullopt;
  const auto duration = optionalField<double>(object, QLatin1String("duration"), json::number);
  if (!duration) return std::nullopt;
  return CaptureItem(*id, *type, Date{*createdAt}, *filePath, *thumbnailPath, *width, *height, *fileSize,
                     *duration);
}

}  // namespace

std::optional<QList<CaptureItem>> CaptureItem::decodeList(const QByteArray& json) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
  const QJsonArray array = document.array();
  QList<CaptureItem> items;
  items.reserve(array.size());
  for (const QJsonValue& value : array) {
    auto item = decodeItem(value);
    if (!item) return std::nullopt;
    items.append(std::move(*item));
  }
  return items;
}

}  // namespace glimmora
