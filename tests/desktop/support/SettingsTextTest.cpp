/*
 * Checks the language names shown in the settings, first for a fixed display language and then for
 * the system one, which is worked out from the locale variables.
 */
#include "desktop/support/SettingsText.h"

#include <gtest/gtest.h>

#include "ScopedEnvironment.h"

namespace glimmora {
namespace {

TEST(SettingsTextTest, LanguageNamesInBothDisplayLanguages) {
  struct Row {
    AppLanguage language;
    const char* english;
    const char* turkish;
  };
  // Turkish keeps its own name in both display languages, while English becomes "İngilizce" in
  // Turkish.
  const Row rows[] = {
      {AppLanguage::system, "System Default", "Sistem Varsayılanı"},
      {AppLanguage::english, "English", "İngilizce"},
      {AppLanguage::turkish, "Türkçe", "Türkçe"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.english);
    EXPECT_EQ(SettingsText::languageName(row.language, AppLanguage::english), QString::fromUtf8(row.english));
    EXPECT_EQ(SettingsText::languageName(row.language, AppLanguage::turkish), QString::fromUtf8(row.turkish));
  }
}

TEST(SettingsTextTest, SystemDisplayLanguageFollowsThePreferredLanguages) {
  {
    // The inner scope restores this environment before the next one is set.
    test::ScopedEnvironment env({{"LANGUAGE", nullptr}, {"LC_ALL", "tr_TR.UTF-8"}});
    EXPECT_EQ(SettingsText::languageName(AppLanguage::system, AppLanguage::system),
              QString::fromUtf8("Sistem Varsayılanı"));
  }
  // French is not a display language here, and "en" stands before "tr", so the result is English.
  test::ScopedEnvironment env({{"LANGUAGE", "fr:en:tr"}, {"LC_ALL", "fr_FR.UTF-8"}});
  EXPECT_EQ(SettingsText::languageName(AppLanguage::system, AppLanguage::system), "System Default");
}

}  // namespace
}  // namespace glimmora
