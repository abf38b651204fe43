/*
 * Keeps the record of one capture, makes its display texts, and turns a list of records into JSON
 * and back. Encoding appends to one byte buffer; decoding moves a single reader forward through
 * the text, with readItem taking one object at a time. Both are all or nothing: a number that
 * cannot be written or one damaged record gives nullopt for the whole list. The thumbnail path and
 * the duration may be absent; the other fields are required when reading.
 */
#include "shared/models/CaptureItem.h"

#include <QLocale>
#include <QRegularExpression>
#include <cmath>
#include <limits>

#include "shared/utils/ByteCountFormatter.h"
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
  // Only an absent path gives nullopt; an empty string that is present gives an empty URL.
  if (!thumbnailPath_) return std::nullopt;
  return QUrl::fromLocalFile(*thumbnailPath_);
}

QString CaptureItem::formattedFileSize() const { return formatByteCount(fileSize_); }

std::optional<QString> CaptureItem::formattedDuration() const {
  // NaN and the infinities have no integer value, so they must be turned away before the cast
  // below.
  if (!duration_ || !std::isfinite(*duration_)) return std::nullopt;
  // Doubles at or beyond 2^63 do not fit.
  if (std::fabs(*duration_) >= 9223372036854775808.0) return std::nullopt;
  // The fraction is cut off, not rounded, and minutes do not carry into hours: 125.9 gives 02:05
  // and 3725 gives 62:05.
  const auto total = static_cast<qint64>(*duration_);
  return QString::asprintf("%02lld:%02lld", static_cast<long long>(total / 60),
                           static_cast<long long>(total % 60));
}

QString CaptureItem::formattedDate() const {
  const QLocale locale;
  // Qt has no medium date style: the long one without the weekday and with abbreviated month names.
  // The weekday may lead ("dddd, MMMM d, yyyy") or trail ("d MMMM yyyy dddd"); its separator goes with it.
  static const QRegularExpression weekday(QStringLiteral("^dddd[\\s,]*|[\\s,]*dddd$|[\\s,]*dddd(?=[\\s,])"));
  QString dateFormat = locale.dateFormat(QLocale::LongFormat);
  // With "dddd, MMMM d, yyyy" the first alternative takes "dddd, " and the month is shortened,
  // which leaves "MMM d, yyyy".
  dateFormat.remove(weekday).replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
  // Converted before it is split into date and time, so that a capture near midnight shows the
  // user's own calendar day.
  const QDateTime local = createdAt_.toDateTime().toLocalTime();
  return locale.toString(local.date(), dateFormat) + QStringLiteral(", ") +
         locale.toString(local.time(), QLocale::ShortFormat);
}

std::optional<QByteArray> CaptureItem::encodeList(const QList<CaptureItem>& items) {
  QByteArray out;
  // 240 bytes per record is only an estimate to save reallocations; longer paths still fit because
  // the array grows. The 2 is for the brackets.
  out.reserve(items.size() * 240 + 2);
  out.append('[');
  for (qsizetype i = 0; i < items.size(); ++i) {
    const CaptureItem& item = items[i];
    if (i > 0) out.append(',');
    out.append('{');
    // Starts afresh for every object, as it tells appendKey whether a key is the object's first;
    // the commas between objects are written above.
    bool first = true;
    json::appendKey(out, "id", first);
    json::appendUuid(out, item.id_);
    json::appendKey(out, "type", first);
    // The enumerator's value serves as the row index, so the table must keep the enumeration's
    // order or records would be written with the wrong type.
    json::appendString(
        out, QStringView(RawValues<CaptureItemType>::table[static_cast<std::size_t>(item.type_)].raw));
    json::appendKey(out, "createdAt", first);
    if (!json::appendNumber(out, item.createdAt_.timeIntervalSinceReferenceDate)) return std::nullopt;
    json::appendKey(out, "filePath", first);
    json::appendString(out, item.filePath_);
    // An unset path leaves out the key altogether instead of writing null; the duration is treated
    // alike.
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

// One object of the list, keys in any order; unknown keys are skipped.
std::optional<CaptureItem> readItem(json::Reader& reader) {
  if (!reader.consume('{')) return std::nullopt;
  // Optionals keep a missing key apart from a zero, so a width of 0 is accepted while no width is
  // not.
  std::optional<QUuid> id;
  std::optional<CaptureItemType> type;
  std::optional<double> createdAt;
  std::optional<QString> filePath;
  std::optional<QString> thumbnailPath;
  std::optional<qint64> width, height, fileSize;
  std::optional<double> duration;
  if (!reader.consume('}')) {
    do {
      const auto key = reader.readString();
      if (!key || !reader.consume(':')) return std::nullopt;
      if (*key == "id") {
        const auto text = reader.readString();
        // The parsed value is stored and tested in one step. If a key occurs twice, the later
        // value replaces the earlier one.
        if (!text || !(id = json::uuidFromString(QByteArrayView(*text)))) return std::nullopt;
      } else if (*key == "type") {
        const auto text = reader.readString();
        if (!text || !(type = fromRawValue<CaptureItemType>(QUtf8StringView(*text)))) return std::nullopt;
      } else if (*key == "createdAt") {
        // An instant no date can hold is a damaged record.
        if (!(createdAt = reader.readNumber()) || !Date{*createdAt}.isRepresentable()) return std::nullopt;
      } else if (*key == "filePath") {
        const auto text = reader.readString();
        if (!text) return std::nullopt;
        filePath = QString::fromUtf8(*text);
      } else if (*key == "thumbnailPath") {
        // Cleared first so that a later null also undoes an earlier path under the same key.
        thumbnailPath.reset();
        if (!reader.readNull()) {
          const auto text = reader.readString();
          if (!text) return std::nullopt;
          thumbnailPath = QString::fromUtf8(*text);
        }
      } else if (*key == "width") {
        if (!(width = reader.readInteger())) return std::nullopt;
      } else if (*key == "height") {
        if (!(height = reader.readInteger())) return std::nullopt;
      } else if (*key == "fileSize") {
        if (!(fileSize = reader.readInteger())) return std::nullopt;
      } else if (*key == "duration") {
        duration.reset();
        if (!reader.readNull() && !(duration = reader.readNumber())) return std::nullopt;
      } else if (!reader.skipValue()) {
        return std::nullopt;
      }
    } while (reader.consume(','));
    if (!reader.consume('}')) return std::nullopt;
  }
  // An empty object gets this far and is refused here.
  if (!id || !type || !createdAt || !filePath || !width || !height || !fileSize) return std::nullopt;
  return CaptureItem(*id, *type, Date{*createdAt}, std::move(*filePath), std::move(thumbnailPath), *width,
                     *height, *fileSize, duration);
}

}  // namespace

std::optional<QList<CaptureItem>> CaptureItem::decodeList(const QByteArray& json) {
  json::Reader reader(json);
  if (!reader.consume('[')) return std::nullopt;
  QList<CaptureItem> items;
  if (!reader.consume(']')) {
    do {
      // After a comma another object must follow, so a trailing comma before the bracket fails the
      // list.
      auto item = readItem(reader);
      if (!item) return std::nullopt;
      items.append(std::move(*item));
    } while (reader.consume(','));
    if (!reader.consume(']')) return std::nullopt;
  }
  // Text left over after the closing bracket makes the whole input invalid, while "[]" alone gives
  // an empty list, which callers can tell from nullopt.
  if (!reader.atEnd()) return std::nullopt;
  return items;
}

}  // namespace glimmora
