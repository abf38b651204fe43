#pragma once

#include <QString>
#include <QStringList>
#include <array>

#include "shared/models/RawValueEnum.h"

namespace glimmora {

// Interface language of the bilingual texts.
enum class AppLanguage { system, english, turkish };

template <>
struct RawValues<AppLanguage> {
  static constexpr std::array table{RawCase{AppLanguage::system, u"system"},
                                    RawCase{AppLanguage::english, u"en"},
                                    RawCase{AppLanguage::turkish, u"tr"}};
};

// The language that the user's preferred languages select: the first that is Turkish or English, else
// English; never system. Worked out afresh at every call.
AppLanguage systemLanguage();
// The same from a given list of language identifiers, most preferred first.
AppLanguage systemLanguage(const QStringList& preferredLanguages);

// "en" or "tr"; for system that of systemLanguage(). Bilingual texts are Turkish exactly when this is "tr".
QString localeIdentifier(AppLanguage language);

}  // namespace glimmora
