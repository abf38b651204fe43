#include "shared/models/Date.h"

#include <chrono>
#include <cmath>

namespace glimmora {

Date Date::now() {
  const auto since1970 = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch());
  return Date{since1970.count() - referenceEpoch};
}

Date Date::fromDateTime(const QDateTime& dateTime) {
  return Date{static_cast<double>(dateTime.toMSecsSinceEpoch()) / 1000.0 - referenceEpoch};
}

namespace {

double millisecondsSince1970(double sinceReference) {
  return std::floor((sinceReference + Date::referenceEpoch) * 1000.0);
}

}  // namespace

bool Date::isRepresentable() const {
  // 2^63 is exactly a double; converting a value at or beyond it to a 64-bit integer is undefined.
  constexpr double kLimit = 9223372036854775808.0;
  const double ms = millisecondsSince1970(timeIntervalSinceReferenceDate);
  return std::isfinite(ms) && ms >= -kLimit && ms < kLimit;
}

QDateTime Date::toDateTime() const {
  if (!isRepresentable()) return {};
  return QDateTime::fromMSecsSinceEpoch(
      static_cast<qint64>(millisecondsSince1970(timeIntervalSinceReferenceDate)));
}

}  // namespace glimmora
