#include "platform/PropertyList.h"

#include <plist/plist.h>

#include <QDateTime>
#include <QTimeZone>
#include <QXmlStreamReader>
#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/RegularFile.h"

namespace glimmora::platform::plist {
namespace {

// Seconds between 1970-01-01 and 2001-01-01, the property-list epoch.
constexpr qint64 kEpoch2001 = 978307200;

// The deepest value read, in levels below the top one, in either form: the readers recurse once per
// level, so a crafted file must not take them deeper than a thread's stack allows.
constexpr int kMaxDepth = 512;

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
    if (depth > kMaxDepth) return std::nullopt;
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

// libplist reads the binary form recursively, one call per level of nesting and again at every
// reference to an object: nothing in the file bounds either. Before it runs, this walks the object
// table without recursion and refuses references out of the table, cycles, a value deeper than
// kMaxDepth and a tree that spelling out shared objects would make larger than kMaxValues.
class BinaryShape {
 public:
  explicit BinaryShape(const QByteArray& data)
      : data_(reinterpret_cast<const unsigned char*>(data.constData())),
        size_(static_cast<quint64>(data.size())) {}

  bool acceptable() {
    constexpr quint64 kHeader = 8, kTrailer = 32;
    if (size_ < kHeader + kTrailer || std::memcmp(data_, "bplist00", kHeader) != 0) return false;
    const unsigned char* trailer = data_ + size_ - kTrailer;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    const quint64 count = bigEndian(trailer + 8, 8);
    const quint64 top = bigEndian(trailer + 16, 8);
    const quint64 tableOffset = bigEndian(trailer + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
    // Every object takes a byte at least, so the count is bounded by the file before any allocation.
    if (count == 0 || count > size_ || top >= count) return false;
    if (tableOffset < kHeader || tableOffset > size_ - kTrailer) return false;
    if (count > (size_ - kTrailer - tableOffset) / offsetSize_) return false;
    objectsEnd_ = tableOffset;
    table_ = data_ + tableOffset;
    count_ = count;
    return walk(top);
  }

 private:
  static constexpr quint32 kMaxValues = quint32(1) << 22;
  // An object's height (levels in the tree below it, itself included) once walked; 0 before.
  static constexpr quint16 kOpen = 0xFFFF;  // on the path being walked

  struct Frame {
    quint64 object;
    quint64 refs;  // where the references start in the file
    quint64 total;
    quint64 next = 0;
    quint16 height = 1;
    quint32 values = 1;
  };

  static quint64 bigEndian(const unsigned char* p, unsigned bytes) {
    quint64 value = 0;
    for (unsigned i = 0; i < bytes; ++i) value = (value << 8) | p[i];
    return value;
  }

  // The references of a container object (dictionaries: keys, then values), or none for a scalar.
  // False when the object or its references lie outside the objects' part of the file.
  bool references(quint64 object, quint64& start, quint64& total) const {
    const quint64 offset = bigEndian(table_ + object * offsetSize_, offsetSize_);
    if (offset < 8 || offset >= objectsEnd_) return false;
    const unsigned char marker = data_[offset];
    const unsigned kind = marker >> 4;
    total = 0;
    start = offset + 1;
    // Arrays, ordered sets, sets and dictionaries hold references; the rest libplist checks itself.
    if (kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD) return true;
    quint64 length = marker & 0x0F;
    if (length == 0x0F) {
      // The length follows as an integer object of 1, 2, 4 or 8 bytes.
      if (start >= objectsEnd_ || (data_[start] >> 4) != 0x1 || (data_[start] & 0x0F) > 3) return false;
      const unsigned bytes = 1u << (data_[start] & 0x0F);
      if (bytes > objectsEnd_ - start - 1) return false;
      length = bigEndian(data_ + start + 1, bytes);
      start += 1 + bytes;
    }
    total = kind == 0xD ? length * 2 : length;
    if (length > objectsEnd_ || total > (objectsEnd_ - start) / refSize_) return false;
    return true;
  }

  // Depth-first, with the path on the heap; every object is walked once and keeps the height and the
  // size of the tree below it for its other references.
  bool walk(quint64 top) {
    std::vector<quint16> height(count_, 0);
    std::vector<quint32> values(count_, 0);
    std::vector<Frame> path;
    // Adds a walked child's tree to its parent's, the parent being at the end of the path.
    auto add = [&](quint64 child) {
      Frame& parent = path.back();
      if (path.size() + height[child] > kMaxDepth + 1) return false;
      parent.height = std::max<quint16>(parent.height, height[child] + 1);
      parent.values += values[child];
      return parent.values <= kMaxValues;
    };
    auto enter = [&](quint64 object) {
      Frame frame{object, 0, 0};
      if (!references(object, frame.refs, frame.total)) return false;
      height[object] = kOpen;
      path.push_back(frame);
      return path.size() <= kMaxDepth + 1;
    };
    if (!enter(top)) return false;
    while (!path.empty()) {
      Frame& frame = path.back();
      if (frame.next == frame.total) {
        const quint64 object = frame.object;
        height[object] = frame.height;
        values[object] = frame.values;
        path.pop_back();
        if (!path.empty() && !add(object)) return false;
        continue;
      }
      const quint64 child = bigEndian(data_ + frame.refs + frame.next * refSize_, refSize_);
      ++frame.next;
      if (child >= count_ || height[child] == kOpen) return false;  // out of the table, or a cycle
      if (height[child] != 0) {
        if (!add(child)) return false;
        continue;
      }
      if (!enter(child)) return false;
    }
    return true;
  }

  const unsigned char* data_;
  quint64 size_;
  const unsigned char* table_ = nullptr;
  quint64 objectsEnd_ = 0;
  quint64 count_ = 0;
  unsigned offsetSize_ = 0;
  unsigned refSize_ = 0;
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
  if (!BinaryShape(data).acceptable()) return std::nullopt;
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
