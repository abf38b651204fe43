/*
 * Picks a language's display name from fixed Turkish and English texts.
 */
#include "desktop/support/SettingsText.h"

namespace glimmora::SettingsText {

QString languageName(AppLanguage language, AppLanguage displayLanguage) {
  const bool turkish = localeIdentifier(displayLanguage) == QLatin1String("tr");
  switch (language) {
    case AppLanguage::system:
      return turkish ? QStringLiteral("Sistem Varsayılanı") : QStringLiteral("System Default");
    case AppLanguage::english: return turkish ? QStringLiteral("İngilizce") : QStringLiteral("English");
    case AppLanguage::turkish: return QStringLiteral("Türkçe");
  }
  // Reached only for a value outside the listed choices; the name is then an empty string.
  return {};
}

}  // namespace glimmora::SettingsText
