/*
 * Capitalises text in one pass; only whitespace starts a word, so "full-screen MODE" becomes
 * "Full-screen Mode".
 */
#include "shared/models/RawValueEnum.h"

namespace glimmora {

QString capitalized(const QString& text) {
  QString out = text;
  bool wordStart = true;
  for (QChar& c : out) {
    if (c.isSpace()) {
      wordStart = true;
      continue;
    }
    c = wordStart ? c.toUpper() : c.toLower();
    wordStart = false;
  }
  return out;
}

}  // namespace glimmora
