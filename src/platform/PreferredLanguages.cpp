/*
 * Turns locale variables into language identifiers without duplicates: preferredLanguages picks
 * the strings, and languageIdentifier normalises each or returns an empty one, which is then
 * skipped.
 */
#include "platform/PreferredLanguages.h"

#include <QRegularExpression>
#include <QtGlobal>

namespace glimmora::platform {

QString languageIdentifier(const QString& posixLocale) {
  QString name = posixLocale.trimmed();
  // Cut the suffix before the comparison below, so that "C.UTF-8" counts as "C".
  const qsizetype end = name.indexOf(QRegularExpression(QStringLiteral("[.@]")));
  if (end >= 0) name.truncate(end);
  if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX")) return {};
  name.replace(QLatin1Char('_'), QLatin1Char('-'));
  // A language code first: two or three letters.
  static const QRegularExpression valid(QStringLiteral("^[A-Za-z]{2,3}(-[A-Za-z0-9]+)*$"));
  return valid.match(name).hasMatch() ? name : QString();
}

QStringList preferredLanguages() {
  QString messages;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    messages = qEnvironmentVariable(variable);
    if (!messages.isEmpty()) break;
  }
  const QString messageLanguage = languageIdentifier(messages);
  QStringList result;
  auto add = [&result](const QString& identifier) {
    if (!identifier.isEmpty() && !result.contains(identifier)) result.append(identifier);
  };
  if (!messageLanguage.isEmpty()) {
    for (const QString& entry :
         qEnvironmentVariable("LANGUAGE").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
      add(languageIdentifier(entry));
    }
  }
  // Added last as the fallback: LANGUAGE "de:en" with LANG "de_DE.UTF-8" gives "de", "en",
  // "de-DE".
  add(messageLanguage);
  return result;
}

}  // namespace glimmora::platform
