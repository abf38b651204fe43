#include "platform/UserDefaults.h"

#include <locale.h>
#include <stdlib.h>

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>
#include <QTimeZone>
#include <cmath>
#include <limits>
#include <string>

#include "platform/AtomicFile.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SystemLog.h"

namespace glimmora::platform {
namespace {

const SystemLog& logger() {
  static const SystemLog log("com.glimmora", "UserDefaults");
  return log;
}

// XML 1.0 cannot carry these characters at all, not even as references: a string holding one would
// make the whole file unreadable.
bool isXmlSafe(const QString& text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') return false;
    if (u == 0xFFFE || u == 0xFFFF) return false;
  }
  return true;
}

// The value in the form that reading the file back gives, or invalid when it cannot be stored.
QVariant canonical(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Bool: return QVariant(value.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
    case QMetaType::Char:
    case QMetaType::UChar:
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong: return QVariant(value.toLongLong());
    case QMetaType::ULongLong: {
      const qulonglong v = value.toULongLong();
      if (v > static_cast<qulonglong>(std::numeric_limits<qlonglong>::max())) return QVariant(v);
      return QVariant(static_cast<qlonglong>(v));
    }
    case QMetaType::Float:
    case QMetaType::Double: return QVariant(value.toDouble());
    case QMetaType::QString: {
      QString s = value.toString();
      return isXmlSafe(s) ? QVariant(s) : QVariant();
    }
    case QMetaType::QByteArray: return QVariant(value.toByteArray());
    case QMetaType::QDateTime: {
      const QDateTime date = value.toDateTime();
      if (!date.isValid()) return {};
      // The file keeps whole seconds.
      return QVariant(QDateTime::fromSecsSinceEpoch(date.toSecsSinceEpoch(), QTimeZone::utc()));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      QVariantList out;
      for (const QVariant& item : value.toList()) {
        QVariant c = canonical(item);
        if (!c.isValid()) return {};
        out.append(c);
      }
      return out;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
      QVariantMap out;
      const QVariantMap map = value.toMap();
      for (auto it = map.cbegin(); it != map.cend(); ++it) {
        QVariant c = canonical(it.value());
        if (!c.isValid() || !isXmlSafe(it.key())) return {};
        out.insert(it.key(), c);
      }
      return out;
    }
    default:
      if (value.isValid() && value.canConvert<QString>()) return canonical(QVariant(value.toString()));
      return {};
  }
}

// Leading whitespace, then an optional sign followed by zeroes.
qsizetype skipToNumber(const QString& s) {
  qsizetype i = 0;
  while (i < s.size() && s[i].isSpace()) ++i;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ++i;
  return i;
}

bool stringToBool(const QString& s) {
  qsizetype i = skipToNumber(s);
  while (i < s.size() && s[i] == u'0') ++i;
  if (i >= s.size()) return false;
  const char16_t c = s[i].unicode();
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

qint64 stringToInteger(const QString& s) {
  qsizetype i = 0;
  while (i < s.size() && s[i].isSpace()) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  // Accumulate towards the sign so that the most negative value fits; saturate on overflow.
  constexpr qint64 kMax = std::numeric_limits<qint64>::max();
  constexpr qint64 kMin = std::numeric_limits<qint64>::min();
  qint64 result = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    const int digit = s[i].unicode() - '0';
    if (negative) {
      if (result < (kMin + digit) / 10) return kMin;
      result = result * 10 - digit;
    } else {
      if (result > (kMax - digit) / 10) return kMax;
      result = result * 10 + digit;
    }
  }
  return result;
}

double stringToDouble(const QString& s) {
  // Only the leading decimal number: sign, digits, fraction, exponent. No hex, no "inf" or "nan".
  qsizetype i = 0;
  while (i < s.size() && s[i].isSpace()) ++i;
  std::string number;
  auto digits = [&] {
    qsizetype n = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i, ++n)
      number += static_cast<char>(s[i].unicode());
    return n;
  };
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) number += static_cast<char>(s[i++].unicode());
  qsizetype mantissa = digits();
  if (i < s.size() && s[i] == u'.') {
    number += '.';
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return 0.0;
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    const std::string before = number;
    const qsizetype mark = i;
    number += 'e';
    ++i;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) number += static_cast<char>(s[i++].unicode());
    if (digits() == 0) {
      number = before;
      i = mark;
    }
  }
  // strtod in the C locale: the process locale may use a decimal comma.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(number.c_str(), nullptr, cLocale);  // overflow gives +-HUGE_VAL
}

qint64 doubleToInteger(double d) {
  if (std::isnan(d)) return 0;
  // 2^63 is exactly representable; anything at or beyond it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (d >= kLimit) return std::numeric_limits<qint64>::max();
  if (d < -kLimit) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(d);
}

QString numberString(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::ULongLong: return QString::number(value.toULongLong());
    case QMetaType::Double: return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    default: return QString::number(value.toLongLong());
  }
}

bool isNumber(const QVariant& value) {
  const int type = value.typeId();
  return type == QMetaType::Bool || type == QMetaType::LongLong || type == QMetaType::ULongLong ||
         type == QMetaType::Double;
}

}  // namespace

UserDefaults& UserDefaults::standard() {
  static UserDefaults defaults([] {
    const auto& bundle = Bundle::main();
    const QString identifier = bundle ? bundle->identifier : QStringLiteral("com.quendry.glimmora");
    return paths::configHome() + QStringLiteral("/glimmora/") + identifier + QStringLiteral(".plist");
  }());
  return defaults;
}

UserDefaults::UserDefaults(QString filePath) : filePath_(std::move(filePath)) {}

void UserDefaults::loadLocked() const {
  if (loaded_) return;
  loaded_ = true;
  if (!QFileInfo::exists(filePath_)) return;
  const auto root = plist::readFile(filePath_);
  if (root && root->typeId() == QMetaType::QVariantMap) {
    values_ = root->toMap();
  } else {
    logger().error(("Unreadable preferences file " + filePath_).toStdString());
  }
}

void UserDefaults::writeLocked() {
  QString error;
  if (!writeFileAtomically(filePath_, plist::toXml(values_), &error)) {
    logger().error(("Cannot write preferences file " + filePath_ + ": " + error).toStdString());
  }
}

bool UserDefaults::contains(const QString& key) const {
  std::lock_guard lock(mutex_);
  loadLocked();
  return values_.contains(key);
}

std::optional<QVariant> UserDefaults::object(const QString& key) const {
  std::lock_guard lock(mutex_);
  loadLocked();
  const auto it = values_.constFind(key);
  if (it == values_.cend()) return std::nullopt;
  return *it;
}

bool UserDefaults::toBool(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool();
    case QMetaType::LongLong: return value.toLongLong() != 0;
    case QMetaType::ULongLong: return value.toULongLong() != 0;
    case QMetaType::Double: return value.toDouble() != 0.0;
    case QMetaType::QString: return stringToBool(value.toString());
    default: return false;
  }
}

qint64 UserDefaults::toInteger(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool() ? 1 : 0;
    case QMetaType::LongLong: return value.toLongLong();
    case QMetaType::ULongLong: {
      const qulonglong v = value.toULongLong();
      constexpr auto kMax = std::numeric_limits<qint64>::max();
      return v > static_cast<qulonglong>(kMax) ? kMax : static_cast<qint64>(v);
    }
    case QMetaType::Double: return doubleToInteger(value.toDouble());
    case QMetaType::QString: return stringToInteger(value.toString());
    default: return 0;
  }
}

double UserDefaults::toDouble(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool() ? 1.0 : 0.0;
    case QMetaType::LongLong: return static_cast<double>(value.toLongLong());
    case QMetaType::ULongLong: return static_cast<double>(value.toULongLong());
    case QMetaType::Double: return value.toDouble();
    case QMetaType::QString: return stringToDouble(value.toString());
    default: return 0.0;
  }
}

bool UserDefaults::boolValue(const QString& key) const { return toBool(object(key).value_or(QVariant())); }

qint64 UserDefaults::integerValue(const QString& key) const {
  return toInteger(object(key).value_or(QVariant()));
}

double UserDefaults::doubleValue(const QString& key) const {
  return toDouble(object(key).value_or(QVariant()));
}

float UserDefaults::floatValue(const QString& key) const {
  const double d = doubleValue(key);
  // Out of float's range the conversion is undefined; the nearest float is infinity.
  constexpr double kMax = std::numeric_limits<float>::max();
  if (d > kMax) return std::numeric_limits<float>::infinity();
  if (d < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const {
  const auto value = object(key);
  if (!value) return std::nullopt;
  if (value->typeId() == QMetaType::QString) return value->toString();
  if (isNumber(*value)) return numberString(*value);
  return std::nullopt;
}

std::optional<QByteArray> UserDefaults::dataValue(const QString& key) const {
  const auto value = object(key);
  if (!value || value->typeId() != QMetaType::QByteArray) return std::nullopt;
  return value->toByteArray();
}

void UserDefaults::set(const QString& key, const QVariant& value) { setValues({{key, value}}); }

void UserDefaults::setValues(const QVariantMap& values) {
  std::lock_guard lock(mutex_);
  loadLocked();
  bool changed = false;
  for (auto it = values.cbegin(); it != values.cend(); ++it) {
    if (!it.value().isValid()) {
      changed = values_.remove(it.key()) > 0 || changed;
      continue;
    }
    QVariant stored = canonical(it.value());
    if (!stored.isValid() || !isXmlSafe(it.key())) {
      logger().error(("Preference not storable: " + it.key()).toStdString());
      continue;
    }
    values_.insert(it.key(), stored);
    changed = true;
  }
  if (changed) writeLocked();
}

void UserDefaults::remove(const QString& key) {
  std::lock_guard lock(mutex_);
  loadLocked();
  if (values_.remove(key) > 0) writeLocked();
}

QVariantMap UserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  loadLocked();
  return values_;
}

}  // namespace glimmora::platform
