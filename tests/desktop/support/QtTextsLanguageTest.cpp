/*
 * Checks that the texts Qt draws itself switch between Turkish and English at run time, with a
 * dialog's Cancel button as the probe. One test changes the app language in the settings and lets
 * QtTextsLanguage follow; the other drives platform::QtTranslations directly, with a missing
 * language and an empty folder. Translations apply to the whole application, so both tests also
 * check that English comes back.
 */
#include "desktop/support/QtTextsLanguage.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTemporaryDir>

#include "PrivateHome.h"
#include "ScopedEnvironment.h"
#include "TestSettings.h"
#include "platform/QtTranslations.h"

namespace glimmora {
namespace {

// A text Qt draws itself: the Cancel button of its dialogs, the folder chooser's among them.
QString qtCancel() {
  // A new box is built on each call, so the text reflects the translations installed at that
  // moment.
  QDialogButtonBox buttons(QDialogButtonBox::Cancel);
  return buttons.button(QDialogButtonBox::Cancel)->text();
}

// Handling one event may post another, so a few rounds are run after a settings change.
void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

TEST(QtTextsLanguageTest, QtsOwnTextsFollowTheChosenLanguage) {
  test::PrivateHome home;
  // The system choice below is resolved from these variables, so they are pinned to English first.
  const test::ScopedEnvironment english(
      {{"LANGUAGE", "en_US"}, {"LC_ALL", nullptr}, {"LC_MESSAGES", nullptr}, {"LANG", "en_US.UTF-8"}});
  test::TestSettings s(home.file(QStringLiteral("prefs.plist")));
  s.settings.setAppLanguage(AppLanguage::turkish);
  {
    QtTextsLanguage qtTexts(s.settings);
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString::fromUtf8("İptal"));
    EXPECT_EQ(qtCancel(), QString::fromUtf8("İptal"));

    s.settings.setAppLanguage(AppLanguage::english);
    settle();
    EXPECT_EQ(qtCancel(), "Cancel");
    s.settings.setAppLanguage(AppLanguage::system);
    settle();
    EXPECT_EQ(qtCancel(), "Cancel") << "the system's language is English here";
    s.settings.setAppLanguage(AppLanguage::turkish);
    settle();
    EXPECT_EQ(qtCancel(), QString::fromUtf8("İptal"));
  }
  EXPECT_EQ(qtCancel(), "Cancel") << "gone with the object";
}

TEST(QtTranslationsTest, ALanguageWithoutACatalogueLeavesQtsTextsInEnglish) {
  platform::QtTranslations translations(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  EXPECT_TRUE(translations.setLanguage(QStringLiteral("tr")));
  EXPECT_EQ(translations.language(), "tr");
  EXPECT_EQ(qtCancel(), QString::fromUtf8("İptal"));
  // A failed switch also drops the catalogue loaded before: after "tr", asking for "xx" leaves
  // language() empty.
  EXPECT_FALSE(translations.setLanguage(QStringLiteral("xx")));
  EXPECT_EQ(translations.language(), QString());
  EXPECT_EQ(qtCancel(), "Cancel") << "the Turkish catalogue is gone";

  // The same code that worked above fails here, because the folder holds no catalogue.
  QTemporaryDir empty;
  platform::QtTranslations elsewhere(empty.path());
  EXPECT_FALSE(elsewhere.setLanguage(QStringLiteral("tr")));
  EXPECT_EQ(qtCancel(), "Cancel");
}

}  // namespace
}  // namespace glimmora
