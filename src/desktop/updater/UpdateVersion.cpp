#include "desktop/updater/UpdateVersion.h"

#include <unicode/uchar.h>

#include <limits>

namespace glimmora::UpdateVersion {

namespace {

// A piece's numeric characters read as an ASCII decimal number; 0 when nothing numeric was kept, a
// kept character is not 0-9, or the value does not fit 64 bits.
qint64 pieceValue(QStringView piece) {
  qint64 value = 0;
  bool kept = false;
  // Code points, not UTF-16 units: a digit outside the basic plane is one numeric character.
  for (qsizetype i = 0; i < piece.size(); ++i) {
    char32_t c = piece[i].unicode();
    if (piece[i].isHighSurrogate() && i + 1 < piece.size() && piece[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(piece[i], piece[i + 1]);
      ++i;
    }
    if (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) == U_NT_NONE) continue;
    if (c < U'0' || c > U'9') return 0;
    kept = true;
    const int digit = static_cast<int>(c - U'0');
    if (value > (std::numeric_limits<qint64>::max() - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return kept ? value : 0;
}

}  // namespace

QList<qint64> parts(QStringView text) {
  QList<qint64> numbers;
  for (const QStringView piece : text.split(u'.', Qt::SkipEmptyParts)) numbers.append(pieceValue(piece));
  return numbers;
}

bool isNewer(QStringView candidate, QStringView reference) {
  const QList<qint64> a = parts(candidate), b = parts(reference);
  for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
    const qint64 x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace glimmora::UpdateVersion
