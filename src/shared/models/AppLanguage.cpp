/*
 * Reduces the user's language list to Turkish or English and gives the matching two-letter code,
 * resolving system first.
 */
#include "shared/models/AppLanguage.h"

#include <QRegularExpression>

#include "platform/PreferredLanguages.h"

namespace glimmora {

AppLanguage systemLanguage(const QStringList& preferredLanguages) {
  for (const QString& identifier : preferredLanguages) {
    // The language code is the identifier's first subtag.
    const QString code = identifier.section(QRegularExpression(QStringLiteral("[-_]")), 0, 0).toLower();
    // The first match ends the search: "de-DE", "en_US", "tr" gives English, because German is
    // passed over and "en" comes before "tr".
    if (code == QLatin1String("tr")) return AppLanguage::turkish;
    if (code == QLatin1String("en")) return AppLanguage::english;
  }
  // An empty list ends here too.
  return AppLanguage::english;
}

AppLanguage systemLanguage() { return systemLanguage(platform::preferredLanguages()); }

QString localeIdentifier(AppLanguage language) {
  if (language == AppLanguage::system) language = systemLanguage();
  return language == AppLanguage::turkish ? QStringLiteral("tr") : QStringLiteral("en");
}

}  // namespace glimmora
