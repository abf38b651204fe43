/*
 * Checks how a language setting becomes "en" or "tr": fixed choices map directly, while the system
 * choice takes the first English or Turkish entry from a preference list or the environment.
 */
#include "shared/models/AppLanguage.h"

#include <gtest/gtest.h>

#include "ScopedEnvironment.h"

namespace glimmora {
namespace {

TEST(AppLanguageTest, CasesAndRawValues) {
  const auto cases = allCases<AppLanguage>();
  EXPECT_EQ(cases, (std::array{AppLanguage::system, AppLanguage::english, AppLanguage::turkish}));
  EXPECT_EQ(rawValue(AppLanguage::english), "en");
  EXPECT_EQ(fromRawValue<AppLanguage>(QStringLiteral("en")), AppLanguage::english);
  EXPECT_EQ(fromRawValue<AppLanguage>(QStringLiteral("system")), AppLanguage::system);
  for (const char* raw : {"english", "EN", "Tr", ""})
    EXPECT_FALSE(fromRawValue<AppLanguage>(QLatin1String(raw))) << raw;
}

TEST(AppLanguageTest, TheFirstTurkishOrEnglishPreferenceDecides) {
  // In the first row de-DE is passed over and tr-TR wins by coming before en-US. With no match, or
  // an empty list, English is the result. Case and an underscore do not matter, and entries
  // without a language part, such as "-TR", are skipped.
  const std::pair<QStringList, AppLanguage> cases[] = {
      {{"de-DE", "tr-TR", "en-US"}, AppLanguage::turkish},
      {{"en-GB", "tr-TR"}, AppLanguage::english},
      {{"fr-FR"}, AppLanguage::english},
      {{}, AppLanguage::english},
      {{"zh-Hans-CN", "tr"}, AppLanguage::turkish},
      {{"TR_tr"}, AppLanguage::turkish},
      {{"", "-TR", "tr"}, AppLanguage::turkish},
  };
  for (const auto& [preferred, expected] : cases) {
    EXPECT_EQ(systemLanguage(preferred), expected) << preferred.join(',').toStdString();
  }
}

TEST(AppLanguageTest, LocaleIdentifierFollowsTheEnvironmentAtEveryRead) {
  EXPECT_EQ(localeIdentifier(AppLanguage::english), "en");
  EXPECT_EQ(localeIdentifier(AppLanguage::turkish), "tr");
  {
    // LANGUAGE is a colon-separated list that goes before LANG: "de" is passed over and "tr"
    // decides.
    test::ScopedEnvironment env(
        {{"LANGUAGE", "de:tr"}, {"LC_ALL", nullptr}, {"LC_MESSAGES", nullptr}, {"LANG", "de_DE.UTF-8"}});
    EXPECT_EQ(systemLanguage(), AppLanguage::turkish);
    EXPECT_EQ(localeIdentifier(AppLanguage::system), "tr");
  }
  // LC_ALL overrides LANG, so "C" gives English although LANG is Turkish.
  test::ScopedEnvironment env(
      {{"LANGUAGE", nullptr}, {"LC_ALL", "C"}, {"LC_MESSAGES", nullptr}, {"LANG", "tr_TR"}});
  EXPECT_EQ(localeIdentifier(AppLanguage::system), "en");
}

}  // namespace
}  // namespace glimmora
