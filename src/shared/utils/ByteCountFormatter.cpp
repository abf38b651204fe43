/*
 * Divides by 1000 until the value, rounded to its unit's precision, is below 1000.
 */
#include "shared/utils/ByteCountFormatter.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace glimmora {

QString formatByteCount(qint64 bytes, bool allowBytes, int largestUnit) {
  if (bytes == 0) return QStringLiteral("Zero KB");
  const QLocale locale;
  const double magnitude = std::fabs(static_cast<double>(bytes));
  if (magnitude < 1000 && allowBytes) {
    return bytes == 1 ? QStringLiteral("1 byte") : locale.toString(bytes) + QStringLiteral(" bytes");
  }
  // A value that rounds up to 1000 moves to the next unit, unless it is the largest allowed.
  static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  // Fraction digits for the unit at the same index.
  static const int digits[] = {0, 1, 2, 2, 2, 2};
  const int last = std::clamp(largestUnit, 0, 5);
  double value = static_cast<double>(bytes) / 1000.0;
  int unit = 0;
  for (;;) {
    const double scale = std::pow(10.0, digits[unit]);
    double rounded = std::round(value * scale) / scale;
    // 999950 bytes round to 1000 KB, so the loop goes on and gives "1 MB"; with largestUnit 0 it
    // stops at 1000 KB.
    if (std::fabs(rounded) < 1000.0 || unit == last) {
      // 300 bytes without allowBytes round to 0 and become "1 KB".
      if (rounded == 0) rounded = bytes > 0 ? 1 : -1;
      QString text = locale.toString(rounded, 'f', digits[unit]);
      // Without this test "120 KB" would lose its zero.
      if (digits[unit] > 0) {
        const QString point = locale.decimalPoint();
        while (text.endsWith(u'0')) text.chop(1);
        if (text.endsWith(point)) text.chop(point.size());
      }
      return text + u' ' + QLatin1String(units[unit]);
    }
    value /= 1000.0;
    ++unit;
  }
}

}  // namespace glimmora
