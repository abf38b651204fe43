#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QString>
#include <QStringView>
#include <QUuid>
#include <optional>

// Small pieces of the coded forms of the records: a compact JSON writer that keeps the field order and
// writes numbers so that they read back exactly, and strict typed reads.
namespace glimmora::json {

// The canonical text form of a UUID: 36 characters, upper-case hexadecimal, 8-4-4-4-12.
QString uuidString(const QUuid& uuid);
// A UUID from its 36-character text form (either case); absent for anything else.
std::optional<QUuid> uuidFromString(QStringView text);
std::optional<QUuid> uuidFromString(QByteArrayView text);

// Appends "key": to an object being written, with the comma before every key but the first.
void appendKey(QByteArray& out, const char* key, bool& first);
void appendString(QByteArray& out, QStringView value);
void appendUuid(QByteArray& out, const QUuid& uuid);
void appendInteger(QByteArray& out, qint64 value);
// The shortest text that reads back as the same double; false (nothing written) when it is not finite.
bool appendNumber(QByteArray& out, double value);
void appendBool(QByteArray& out, bool value);

// Strict reads: absent when the value is missing or of another JSON type.
std::optional<QString> string(const QJsonValue& value);
std::optional<double> number(const QJsonValue& value);
// A number with an integral value that fits 64 bits.
std::optional<qint64> integer(const QJsonValue& value);
std::optional<bool> boolean(const QJsonValue& value);
std::optional<QUuid> uuid(const QJsonValue& value);

// A pull reader over JSON text for decoders that build their records directly. Every read skips the
// whitespace before it; any malformed input makes the read fail and leaves failed() set.
class Reader {
 public:
  explicit Reader(QByteArrayView text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool failed() const { return failed_; }
  // Consumes c when it comes next.
  bool consume(char c);
  // Only whitespace is left.
  bool atEnd();
  // The next character without consuming it, 0 at the end.
  char peek();
  // A string's UTF-8 bytes with the escapes resolved.
  std::optional<QByteArray> readString();
  std::optional<double> readNumber();
  // A number with an integral value that fits 64 bits.
  std::optional<qint64> readInteger();
  bool readNull();
  std::optional<bool> readBool();
  // Skips one value of any type.
  bool skipValue(int depth = 0);

 private:
  void skipSpace();
  bool fail() {
    failed_ = true;
    return false;
  }
  // The span of a number, checked against the JSON grammar.
  std::optional<QByteArrayView> numberText();

  const char* p_;
  const char* end_;
  bool failed_ = false;
};

}  // namespace glimmora::json
