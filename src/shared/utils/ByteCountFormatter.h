#pragma once

#include <QString>
#include <QtGlobal>

namespace glimmora {

// A byte count in decimal units as the desktop's file views show it: "Zero KB", "999 bytes", "12 KB",
// "1.5 MB", "2.25 GB". Kilobytes have no fraction, megabytes one digit, larger units two, trailing zeros
// dropped, in the current locale. `largestUnit` limits the units: 0 for KB, 1 for MB, ... 5 for EB.
// Without bytes, a count under a kilobyte is shown in kilobytes (never "0 KB" for a non-empty file).
QString formatByteCount(qint64 bytes, bool allowBytes = true, int largestUnit = 5);

}  // namespace glimmora
