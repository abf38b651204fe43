/*
 * Writes JSON piece by piece into a byte array and reads it back without building a document. The
 * append functions add one token each, and the caller supplies braces and order. The small
 * converters take a QJsonValue and give nothing when its type does not match, instead of a
 * default. Reader moves a position forward through UTF-8 text: callers ask for the token they
 * expect, and malformed input ends in fail(). Both sides share the UUID and hex helpers.
 */
#include "shared/utils/Json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace glimmora::json {

namespace {

// The 36 characters of a UUID's text form, upper case.
void formatUuid(const QUuid& uuid, char* out) {
  // Writes exactly 36 characters and no terminating NUL, so callers pass the length on.
  static const char digits[] = "0123456789ABCDEF";
  const QByteArray bytes = uuid.toRfc4122();
  int o = 0;
  for (int i = 0; i < 16; ++i) {
    // Byte indices, not text positions: dashes before bytes 4, 6, 8 and 10 give the groups
    // 8-4-4-4-12.
    if (i == 4 || i == 6 || i == 8 || i == 10) out[o++] = '-';
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[o++] = digits[b >> 4];
    out[o++] = digits[b & 0xF];
  }
}

int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

char16_t codeUnit(QChar c) { return c.unicode(); }
// Goes through unsigned char so that a byte of 0x80 or more does not turn into a sign-extended
// value. With the overload above, one parseUuid serves both UTF-16 and byte text.
char16_t codeUnit(char c) { return static_cast<unsigned char>(c); }

template <class Text>
std::optional<QUuid> parseUuid(const Text& text) {
  // The fixed length rules out braces and keeps text[i + 1] in bounds: the last pair starts at 34.
  // Either letter case is accepted.
  if (text.size() != 36) return std::nullopt;
  char bytes[16];
  int b = 0;
  for (qsizetype i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (codeUnit(text[i]) != u'-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = hexValue(codeUnit(text[i])), low = hexValue(codeUnit(text[i + 1]));
    if (high < 0 || low < 0) return std::nullopt;
    bytes[b++] = static_cast<char>(high << 4 | low);
    i += 2;
  }
  return QUuid::fromRfc4122(QByteArrayView(bytes, 16));
}

}  // namespace

QString uuidString(const QUuid& uuid) {
  char text[36];
  formatUuid(uuid, text);
  return QString::fromLatin1(text, 36);
}

std::optional<QUuid> uuidFromString(QStringView text) { return parseUuid(text); }
std::optional<QUuid> uuidFromString(QByteArrayView text) { return parseUuid(text); }

void appendUuid(QByteArray& out, const QUuid& uuid) {
  // 36 characters and two quotes; hex digits and dashes need no escaping.
  char text[38];
  text[0] = text[37] = '"';
  formatUuid(uuid, text + 1);
  out.append(text, 38);
}

// The caller sets first to true at the start of each object. The key goes in unescaped, so it must
// not hold quotes, backslashes or control characters.
void appendKey(QByteArray& out, const char* key, bool& first) {
  if (!first) out.append(',');
  first = false;
  out.append('"').append(key).append("\":");
}

void appendString(QByteArray& out, QStringView value) {
  out.append('"');
  // Plain ASCII, the usual path, goes straight in.
  qsizetype plain = 0;
  while (plain < value.size()) {
    const char16_t c = value[plain].unicode();
    if (c >= 0x80 || c < 0x20 || c == u'"' || c == u'\\') break;
    ++plain;
  }
  if (plain > 0) {
    const qsizetype at = out.size();
    out.resize(at + plain);
    char* dst = out.data() + at;
    for (qsizetype i = 0; i < plain; ++i) dst[i] = static_cast<char>(value[i].unicode());
  }
  // All before this point is ASCII, so the cut cannot split a surrogate pair. Non-ASCII characters
  // are written as UTF-8, not as escapes.
  const QByteArray utf8 = value.mid(plain).toUtf8();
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
  // The longest value, the smallest qint64, takes 20 characters.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr - buffer);
}

bool appendNumber(QByteArray& out, double value) {
  // JSON has no form for NaN or infinity. Nothing is appended then, so a caller that has already
  // written the key must deal with the false result.
  if (!std::isfinite(value)) return false;
  char buffer[32];
  // Gives the shortest text that reads back as the same double, 0.1 as "0.1", whatever the locale.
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
  // 5.0 gives 5 both times; 2.5 gives 0 and 1 and is refused.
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

// ---- Reader ----

void Reader::skipSpace() {
  while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
}

// Skips white space, then takes c if it is next. A mismatch does not call fail() and leaves the
// position at the token, so callers can test for one character and then another.
bool Reader::consume(char c) {
  skipSpace();
  if (p_ < end_ && *p_ == c) {
    ++p_;
    return true;
  }
  return false;
}

bool Reader::atEnd() {
  skipSpace();
  return p_ == end_;
}

// Looks at the next token without taking it; '\0' stands for the end of the text.
char Reader::peek() {
  skipSpace();
  return p_ < end_ ? *p_ : '\0';
}

namespace {

// Expects a code point that is no surrogate; readString sees to that. U+20AC takes the three-byte
// branch and becomes E2 82 AC.
void appendUtf8(QByteArray& out, char32_t c) {
  if (c < 0x80) {
    out.append(static_cast<char>(c));
  } else if (c < 0x800) {
    out.append(static_cast<char>(0xC0 | c >> 6)).append(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.append(static_cast<char>(0xE0 | c >> 12))
        .append(static_cast<char>(0x80 | (c >> 6 & 0x3F)))
        .append(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.append(static_cast<char>(0xF0 | c >> 18))
        .append(static_cast<char>(0x80 | (c >> 12 & 0x3F)))
        .append(static_cast<char>(0x80 | (c >> 6 & 0x3F)))
        .append(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The length of the well-formed UTF-8 sequence at p (2 to 4 bytes, lead byte at least 0x80), or 0 for
// anything else: stray continuation bytes, overlong forms, encoded surrogates, code points past U+10FFFF,
// and sequences cut short.
int utf8SequenceLength(const char* p, const char* end) {
  const auto byte = [&](int i) { return static_cast<unsigned char>(p[i]); };
  const unsigned char lead = byte(0);
  int length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // Leads 0xC0 and 0xC1 are left out because they could only encode ASCII in overlong form.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  // The length is compared first, so that no byte past the end is read.
  if (end - p < length || byte(1) < low || byte(1) > high) return 0;
  for (int i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

}  // namespace

// Gives the content with escapes resolved, as UTF-8. The leading run of plain ASCII is copied in
// one piece; the loop then handles the rest byte by byte.
std::optional<QByteArray> Reader::readString() {
  if (!consume('"')) return fail(), std::nullopt;
  QByteArray out;
  const char* start = p_;
  while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20 &&
         static_cast<unsigned char>(*p_) < 0x80)
    ++p_;
  out.append(start, p_ - start);
  while (p_ < end_) {
    const char c = *p_++;
    if (c == '"') return out;
    // A raw control character must be escaped in JSON. This break leaves the loop for the fail()
    // at the end, as an unterminated string does.
    if (static_cast<unsigned char>(c) < 0x20) break;
    if (static_cast<unsigned char>(c) >= 0x80) {
      // Refused rather than replaced: the text must read back as the very bytes it names.
      const int length = utf8SequenceLength(p_ - 1, end_);
      if (length == 0) break;
      out.append(p_ - 1, length);
      // The lead byte has already been passed.
      p_ += length - 1;
      continue;
    }
    if (c != '\\') {
      out.append(c);
      continue;
    }
    if (p_ == end_) break;
    const char e = *p_++;
    switch (e) {
      case '"': out.append('"'); break;
      case '\\': out.append('\\'); break;
      case '/': out.append('/'); break;
      case 'b': out.append('\b'); break;
      case 'f': out.append('\f'); break;
      case 'n': out.append('\n'); break;
      case 'r': out.append('\r'); break;
      case 't': out.append('\t'); break;
      case 'u': {
        // Reads four hex digits, or gives -1 when fewer remain or one is not hex.
        auto unit = [this]() -> int {
          if (end_ - p_ < 4) return -1;
          int v = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = hexValue(codeUnit(*p_++));
            if (h < 0) return -1;
            v = v << 4 | h;
          }
          return v;
        };
        int code = unit();
        if (code < 0) return fail(), std::nullopt;
        if (code >= 0xD800 && code < 0xDC00) {
          // A high surrogate needs its low half.
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail(), std::nullopt;
          p_ += 2;
          const int low = unit();
          if (low < 0xDC00 || low >= 0xE000) return fail(), std::nullopt;
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else if (code >= 0xDC00 && code < 0xE000) {
          return fail(), std::nullopt;
        }
        appendUtf8(out, static_cast<char32_t>(code));
        break;
      }
      default: return fail(), std::nullopt;
    }
  }
  return fail(), std::nullopt;
}

// Checks the JSON grammar itself, since from_chars also takes forms such as "inf" and "nan". The
// result is a view into the text being read, not a copy.
std::optional<QByteArrayView> Reader::numberText() {
  skipSpace();
  const char* start = p_;
  auto digits = [this] {
    const char* from = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ - from;
  };
  if (p_ < end_ && *p_ == '-') ++p_;
  // Nothing may follow a leading zero but a fraction or exponent: "012" yields "0" and leaves "12"
  // for the caller's next check to meet.
  if (p_ < end_ && *p_ == '0') {
    ++p_;
  } else if (digits() == 0) {
    return fail(), std::nullopt;
  }
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (digits() == 0) return fail(), std::nullopt;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (digits() == 0) return fail(), std::nullopt;
  }
  return QByteArrayView(start, p_ - start);
}

std::optional<double> Reader::readNumber() {
  const auto text = numberText();
  if (!text) return std::nullopt;
  double value = 0;
  const auto result = std::from_chars(text->data(), text->data() + text->size(), value);
  // Out of range is no number we can hold.
  if (result.ec != std::errc() || result.ptr != text->data() + text->size()) return fail(), std::nullopt;
  return value;
}

std::optional<qint64> Reader::readInteger() {
  const auto text = numberText();
  if (!text) return std::nullopt;
  qint64 value = 0;
  // Tried first because it is exact: 9007199254740993 would be rounded on its way through a
  // double.
  const auto result = std::from_chars(text->data(), text->data() + text->size(), value);
  if (result.ec == std::errc() && result.ptr == text->data() + text->size()) return value;
  // A fraction or exponent that still names a whole number, such as 5.0.
  double real = 0;
  // "1e3" arrives here and gives 1000. The upper bound is exclusive because 2^63 does not fit a
  // qint64, while -2^63 does; the test must precede the cast, which is undefined out of range.
  const auto asReal = std::from_chars(text->data(), text->data() + text->size(), real);
  if (asReal.ec != std::errc() || asReal.ptr != text->data() + text->size() || real != std::trunc(real) ||
      real < -9223372036854775808.0 || real >= 9223372036854775808.0)
    return fail(), std::nullopt;
  return static_cast<qint64>(real);
}

// Absence is no error here, so a caller can try null before reading another type.
bool Reader::readNull() {
  skipSpace();
  if (end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0) {
    p_ += 4;
    return true;
  }
  return false;
}

std::optional<bool> Reader::readBool() {
  skipSpace();
  if (end_ - p_ >= 4 && std::memcmp(p_, "true", 4) == 0) {
    p_ += 4;
    return true;
  }
  if (end_ - p_ >= 5 && std::memcmp(p_, "false", 5) == 0) {
    p_ += 5;
    return false;
  }
  return fail(), std::nullopt;
}

// Checks and passes over one value of any kind, leaving the position after it.
bool Reader::skipValue(int depth) {
  // Limits the recursion, so deeply nested input fails instead of exhausting the stack.
  if (depth > 512) return fail();
  switch (peek()) {
    case '"': return readString().has_value();
    case 't':
    case 'f': return readBool().has_value();
    case 'n': return readNull() || fail();
    case '[':
      consume('[');
      // The empty array is settled before the loop, so a value must follow each comma: in "[1,]"
      // the bracket reaches readNumber and fails.
      if (consume(']')) return true;
      do {
        if (!skipValue(depth + 1)) return false;
      } while (consume(','));
      return consume(']') || fail();
    case '{':
      consume('{');
      if (consume('}')) return true;
      do {
        if (!readString() || !consume(':') || !skipValue(depth + 1)) return fail();
      } while (consume(','));
      return consume('}') || fail();
    // Also reached at the end of the text, where readNumber finds no digits and fails.
    default: return readNumber().has_value();
  }
}

}  // namespace glimmora::json
