/*
 * Picks one side of a bilingual entry; every language other than "tr" gets the English text.
 */
#include "desktop/preferences/PreferencesText.h"

namespace glimmora::prefs {

bool isTurkish(AppLanguage language) { return localeIdentifier(language) == QLatin1String("tr"); }

QString text(const BilingualText& entry, AppLanguage language) {
  return QString::fromUtf8(isTurkish(language) ? entry.turkish : entry.english);
}

}  // namespace glimmora::prefs
