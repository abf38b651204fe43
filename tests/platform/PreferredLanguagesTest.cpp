/*
 * Checks how POSIX locale names turn into language identifiers, first one name at a time and then
 * through the environment variables that carry a user's choice. Both tests walk a table, and the
 * second sets its four variables afresh for each row, so no row depends on the one before.
 */
#include "platform/PreferredLanguages.h"

#include <gtest/gtest.h>

#include "ScopedEnvironment.h"

namespace glimmora::platform {
namespace {

TEST(PreferredLanguagesTest, PosixLocaleNamesBecomeLanguageIdentifiers) {
  const std::pair<const char*, const char*> cases[] = {
      {"tr_TR.UTF-8", "tr-TR"},
      {"en_GB", "en-GB"},
      {"de", "de"},
      {"sr_RS@latin", "sr-RS"},
      {"C", ""},
      {"C.UTF-8", ""},
      {"POSIX", ""},
      {"", ""},
      {"../etc", ""},
      {"fr_FR.ISO-8859-1", "fr-FR"},
  };
  for (const auto& [locale, identifier] : cases) {
    EXPECT_EQ(languageIdentifier(QString::fromLatin1(locale)), QLatin1String(identifier)) << locale;
  }
}

TEST(PreferredLanguagesTest, LanguageListThenTheMessageLocale) {
  struct Case {
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    QStringList expected;
  };
  // The LANGUAGE entries come first, in their order, then the first one set of LC_ALL, LC_MESSAGES
  // and LANG. An empty LC_ALL counts as unset: with "de_DE" and "tr_TR" behind it, the result is
  // "de-DE".
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "tr_TR.UTF-8", {"tr-TR"}},
      {"de:en_GB", nullptr, nullptr, "tr_TR.UTF-8", {"de", "en-GB", "tr-TR"}},
      {nullptr, "fr_FR.UTF-8", "de_DE", "tr_TR", {"fr-FR"}},
      {nullptr, "", "de_DE", "tr_TR", {"de-DE"}},
      {"tr:en", nullptr, "en_US.UTF-8", nullptr, {"tr", "en", "en-US"}},
      // gettext ignores LANGUAGE under the C locale.
      {"tr", nullptr, nullptr, "C", {}},
      {nullptr, nullptr, nullptr, "POSIX", {}},
      {nullptr, nullptr, nullptr, nullptr, {}},
  };
  for (const Case& c : cases) {
    test::ScopedEnvironment env(
        {{"LANGUAGE", c.language}, {"LC_ALL", c.lcAll}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}});
    EXPECT_EQ(preferredLanguages(), c.expected)
        << (c.language ? c.language : "-") << " " << (c.lang ? c.lang : "-");
  }
}

}  // namespace
}  // namespace glimmora::platform
