#pragma once

#include <QDateTime>
#include <compare>

namespace glimmora {

// An instant as Foundation keeps it: seconds since 2001-01-01 00:00:00 UTC as a double, so that a
// stored fractional value comes back exactly.
struct Date {
  // Seconds between 1970-01-01 and 2001-01-01.
  static constexpr double referenceEpoch = 978307200.0;

  double timeIntervalSinceReferenceDate = 0;

  static Date now();
  static Date fromDateTime(const QDateTime& dateTime);
  // Millisecond precision, as QDateTime holds it; invalid for an instant it cannot hold.
  QDateTime toDateTime() const;
  // Finite, and its milliseconds since 1970 fit 64 bits (about 292 million years either way).
  bool isRepresentable() const;

  auto operator<=>(const Date&) const = default;
};

}  // namespace glimmora
