#pragma once

#include <QString>

#include "shared/models/AppLanguage.h"

namespace glimmora::SettingsText {

// The name of a language choice as shown in the display language: Turkish when the display
// language's locale identifier is "tr", English otherwise. Turkish is "Türkçe" in both.
QString languageName(AppLanguage language, AppLanguage displayLanguage);

}  // namespace glimmora::SettingsText
