#include "shared/utils/Json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace glimmora::json {

QString uuidString(const QUuid& uuid) { return uuid.toString(QUuid::WithoutBraces).toUpper(); }

std::optional<QUuid> uuidFromString(QStringView text) {
  if (text.size() != 36) return std::nullopt;
  for (qsizetype i = 0; i < 36; ++i) {
    const QChar c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    if (dash ? c != u'-' : !hex) return std::nullopt;
  }
  return QUuid::fromString(text);
}

void appendKey(QByteArray& out, const char* key, bool& first) {
  if (!first) out.append(',');
  first = false;
  out.append('"').append(key).append("\":");
}

void appendString(QByteArray& out, QStringView value) {
  out.append('"');
  const QByteArray utf8 = value.toUtf8();
  for (const char c : utf8) {
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out.append(escape);
        } else {
          out.append(c);
        }
    }
  }
  out.append('"');
}

void appendInteger(QByteArray& out, qint64 value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr - buffer);
}

bool appendNumber(QByteArray& out, double value) {
  if (!std::isfinite(value)) return false;
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr - buffer);
  return true;
}

void appendBool(QByteArray& out, bool value) { out.append(value ? "true" : "false"); }

std::optional<QString> string(const QJsonValue& value) {
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

std::optional<double> number(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  return value.toDouble();
}

std::optional<qint64> integer(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  // toInteger falls back to its argument when the number is fractional or out of range.
  const qint64 a = value.toInteger(0), b = value.toInteger(1);
  if (a != b) return std::nullopt;
  return a;
}

std::optional<bool> boolean(const QJsonValue& value) {
  if (!value.isBool()) return std::nullopt;
  return value.toBool();
}

std::optional<QUuid> uuid(const QJsonValue& value) {
  if (!value.isString()) return std::nullopt;
  return uuidFromString(value.toString());
}

}  // namespace glimmora::json
