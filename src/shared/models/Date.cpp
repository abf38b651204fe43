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

QDateTime Date::toDateTime() const {
  return QDateTime::fromMSecsSinceEpoch(
      static_cast<qint64>(std::floor((timeIntervalSinceReferenceDate + referenceEpoch) * 1000.0)));
}

}  // namespace glimmora
