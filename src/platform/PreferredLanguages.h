#pragma once

#include <QString>
#include <QStringList>

namespace glimmora::platform {

// The user's preferred languages, most preferred first, as language identifiers ("tr-TR", "en"):
// the entries of LANGUAGE, then the message locale (LC_ALL, else LC_MESSAGES, else LANG). As gettext
// does, LANGUAGE counts only when the message locale is not "C" or "POSIX", which name no language.
// Read from the environment at every call.
QStringList preferredLanguages();

// A POSIX locale name as a language identifier: "tr_TR.UTF-8" gives "tr-TR", "sr_RS@latin" "sr-RS";
// empty for "C", "POSIX" and anything that names no language.
QString languageIdentifier(const QString& posixLocale);

}  // namespace glimmora::platform
