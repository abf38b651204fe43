#include "platform/PropertyList.h"

#include <plist/plist.h>

#include <QDateTime>
#include <QTimeZone>
#include <QXmlStreamReader>
#include <charconv>
#include <clocale>
#include <limits>
#include <memory>
#include <system_error>

#include "platform/RegularFile.h"

namespace glimmora::platform::plist {
namespace {

// Seconds between 1970-01-01 and 2001-01-01, the property-list epoch.
constexpr qint64 kEpoch2001 = 978307200;

QVariant fromNode(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t v = 0;
      plist_get_bool_val(node, &v);
      return QVariant(v != 0);
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      // libplist marks negative integers internally and hands them back in two's complement;
      // values above the signed range only come from unsigned sources.
      return QVariant(static_cast<qlonglong>(v));
    }
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(node, &v);
      return QVariant(v);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      uint64_t length = 0;
      const char* p = plist_get_string_ptr(node, &length);
      return QVariant(QString::fromUtf8(p ? p : "", static_cast<qsizetype>(length)));
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* p = plist_get_data_ptr(node, &length);
      return QVariant(QByteArray(p ? p : "", static_cast<qsizetype>(length)));
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      const qint64 ms = (kEpoch2001 + sec) * 1000 + usec / 1000;
      return QVariant(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()));
    }
    case PLIST_UID: {
      uint64_t v = 0;
      plist_get_uid_val(node, &v);
      return QVariant(static_cast<qulonglong>(v));
    }
    case PLIST_ARRAY: {
      QVariantList list;
      const uint32_t n = plist_array_get_size(node);
      list.reserve(n);
      for (uint32_t i = 0; i < n; ++i) list.append(fromNode(plist_array_get_item(node, i)));
      return list;
    }
    case PLIST_DICT: {
      QVariantMap map;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        if (!key) break;
        map.insert(QString::fromUtf8(key), fromNode(value));
        free(key);
      }
      free(it);
      return map;
    }
    default: return {};
  }
}

// The XML form is read here rather than by libplist 2.2, which reads reals with the process locale (under
// a decimal comma "0.85" is 0) and drops a date's fraction of a second. No DTD is loaded or expanded.
class XmlReader {
 public:
  explicit XmlReader(const QByteArray& data) : xml_(data) {}

  std::optional<QVariant> read() {
    if (!nextElement()) return std::nullopt;
    std::optional<QVariant> value;
    if (xml_.name() == u"plist") {
      if (!nextElement()) return std::nullopt;  // <plist/> holds nothing
      value = readValue(0);
      if (!value || nextElement() || xml_.hasError()) return std::nullopt;  // one value, then </plist>
    } else {
      value = readValue(0);
    }
    while (!xml_.atEnd()) xml_.readNext();
    if (!value || xml_.hasError()) return std::nullopt;
    return value;
  }

 private:
  // Moves to the next start element (true) or end element (false) at this level; false on error too.
  bool nextElement() {
    while (!xml_.atEnd()) {
      switch (xml_.readNext()) {
        case QXmlStreamReader::StartElement: return true;
        case QXmlStreamReader::EndElement: return false;
        case QXmlStreamReader::Characters:
          if (!xml_.isWhitespace()) {
            xml_.raiseError(QStringLiteral("text outside a value"));
            return false;
          }
          break;
        case QXmlStreamReader::Invalid: return false;
        default: break;  // declaration, DTD, comments, processing instructions
      }
    }
    return false;
  }

  std::optional<QString> text() {
    QString value = xml_.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
    if (xml_.hasError()) return std::nullopt;
    return value;
  }

  std::optional<QVariant> readValue(int depth) {
    if (depth > 512) return std::nullopt;
    const QString name = xml_.name().toString();  // the view ends with the next read
    if (name == u"dict") {
      QVariantMap map;
      while (nextElement()) {
        if (xml_.name() != u"key") return std::nullopt;
        const auto key = text();
        if (!key || !nextElement()) return std::nullopt;
        auto value = readValue(depth + 1);
        if (!value) return std::nullopt;
        map.insert(*key, std::move(*value));
      }
      if (xml_.hasError()) return std::nullopt;
      return map;
    }
    if (name == u"array") {
      QVariantList list;
      while (nextElement()) {
        auto value = readValue(depth + 1);
        if (!value) return std::nullopt;
        list.append(std::move(*value));
      }
      if (xml_.hasError()) return std::nullopt;
      return list;
    }
    if (name == u"true" || name == u"false") {
      const bool value = name == u"true";
      const auto content = text();
      if (!content || !content->trimmed().isEmpty()) return std::nullopt;
      return QVariant(value);
    }
    const auto content = text();
    if (!content) return std::nullopt;
    if (name == u"string") return QVariant(*content);
    if (name == u"integer") return integer(content->trimmed().toLatin1());
    if (name == u"real") return real(content->trimmed().toLatin1());
    if (name == u"date") {
      const QDateTime date = QDateTime::fromString(content->trimmed(), Qt::ISODateWithMs);
      if (!date.isValid()) return std::nullopt;
      return QVariant(QDateTime::fromMSecsSinceEpoch(date.toMSecsSinceEpoch(), QTimeZone::utc()));
    }
    if (name == u"data") {
      QByteArray base64 = content->toLatin1();
      base64.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
      auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
      if (!decoded) return std::nullopt;
      return QVariant(*decoded);
    }
    return std::nullopt;
  }

  static std::optional<QVariant> integer(const QByteArray& text) {
    const char* begin = text.constData();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    qlonglong value = 0;
    auto result = std::from_chars(begin, end, value);
    if (result.ec == std::errc() && result.ptr == end) return QVariant(value);
    // Above the signed range, as unsigned sources write it.
    qulonglong large = 0;
    result = std::from_chars(begin, end, large);
    if (result.ec == std::errc() && result.ptr == end) return QVariant(large);
    return std::nullopt;
  }

  static std::optional<QVariant> real(const QByteArray& text) {
    const char* begin = text.constData();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    double value = 0;
    const auto result = std::from_chars(begin, end, value);
    // Out of range is no number a double holds; from_chars reads "inf", "infinity" and "nan" itself.
    if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
    return QVariant(value);
  }

  QXmlStreamReader xml_;
};

void escape(QByteArray& out, const QString& text) {
  for (const char c : text.toUtf8()) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "&#13;"; break;  // XML readers turn a literal one into a line feed
      default: out += c;
    }
  }
}

// libplist reads reals with the C library, which follows the process locale: under a decimal comma
// "0.85" would read as 0. Its parse runs in the C locale on the calling thread only.
class CLocaleOnThisThread {
 public:
  CLocaleOnThisThread() : previous_(cLocale() ? uselocale(cLocale()) : static_cast<locale_t>(nullptr)) {}
  ~CLocaleOnThisThread() {
    if (previous_) uselocale(previous_);
  }
  CLocaleOnThisThread(const CLocaleOnThisThread&) = delete;
  CLocaleOnThisThread& operator=(const CLocaleOnThisThread&) = delete;

 private:
  static locale_t cLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
  }
  locale_t previous_;
};

void indent(QByteArray& out, int depth) { out.append(depth, '\t'); }

void writeValue(QByteArray& out, const QVariant& value, int depth) {
  indent(out, depth);
  switch (value.typeId()) {
    case QMetaType::Bool: out += value.toBool() ? "<true/>\n" : "<false/>\n"; return;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Long:
      out += "<integer>" + QByteArray::number(value.toLongLong()) + "</integer>\n";
      return;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::ULong:
      out += "<integer>" + QByteArray::number(value.toULongLong()) + "</integer>\n";
      return;
    case QMetaType::Double:
    case QMetaType::Float: {
      // The shortest text that reads back exactly, with a point whatever the process locale.
      char buf[40];
      const auto result = std::to_chars(buf, buf + sizeof buf, value.toDouble());
      out += "<real>" + QByteArray(buf, result.ptr - buf) + "</real>\n";
      return;
    }
    case QMetaType::QByteArray: out += "<data>" + value.toByteArray().toBase64() + "</data>\n"; return;
    case QMetaType::QDateTime: {
      // With its milliseconds when it has any; whole seconds in the usual form.
      const QDateTime date = value.toDateTime().toUTC();
      const auto format = date.time().msec() != 0 ? Qt::ISODateWithMs : Qt::ISODate;
      out += "<date>" + date.toString(format).toUtf8() + "</date>\n";
      return;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      const QVariantList list = value.toList();
      if (list.isEmpty()) {
        out += "<array/>\n";
        return;
      }
      out += "<array>\n";
      for (const QVariant& item : list) writeValue(out, item, depth + 1);
      indent(out, depth);
      out += "</array>\n";
      return;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
      const QVariantMap map = value.toMap();
      if (map.isEmpty()) {
        out += "<dict/>\n";
        return;
      }
      out += "<dict>\n";
      for (auto it = map.cbegin(); it != map.cend(); ++it) {
        indent(out, depth + 1);
        out += "<key>";
        escape(out, it.key());
        out += "</key>\n";
        writeValue(out, it.value(), depth + 1);
      }
      indent(out, depth);
      out += "</dict>\n";
      return;
    }
    default:
      out += "<string>";
      escape(out, value.toString());
      out += "</string>\n";
  }
}

}  // namespace

std::optional<QVariant> parse(const QByteArray& data) {
  if (data.isEmpty() || data.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  if (!data.startsWith("bplist")) return XmlReader(data).read();
  plist_t root = nullptr;
  const CLocaleOnThisThread cLocale;
  plist_from_memory(data.constData(), static_cast<uint32_t>(data.size()), &root);
  if (!root) return std::nullopt;
  std::unique_ptr<void, void (*)(plist_t)> guard(root, plist_free);
  QVariant value = fromNode(root);
  if (!value.isValid()) return std::nullopt;
  return value;
}

std::optional<QVariant> readFile(const QString& path) {
  const auto data = readRegularFile(path, kLargestFileBytes);
  if (!data) return std::nullopt;
  return parse(*data);
}

QByteArray toXml(const QVariant& value) {
  QByteArray out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n";
  writeValue(out, value, 0);
  out += "</plist>\n";
  return out;
}

}  // namespace glimmora::platform::plist
