// The Screenshot, Shortcuts, About, Recording and Camera pages, and the toggles of every page.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <limits>

#include "PreferencesTestFixture.h"
#include "ScopedEnvironment.h"
#include "TestSupport.h"
#include "desktop/preferences/AboutTab.h"
#include "desktop/preferences/PreferencesForm.h"
#include "desktop/preferences/RecordingTabs.h"
#include "desktop/preferences/ScreenshotTab.h"
#include "desktop/preferences/ShortcutsTab.h"
#include "desktop/support/SystemFont.h"
#include "platform/ShortcutRecorder.h"

namespace glimmora {
namespace {

using test::PreferencesFixture;
using State = AppUpdater::State;
using Failure = AppUpdater::Failure;

// The percentage is cut and not rounded: 0.57 * 100 is slightly below 57 in binary floating point
// and gives 56, and -0.009 gives 0 without a minus sign. Values too large for a 64-bit integer
// stop at its limits, since converting them directly would be undefined behaviour in C++. Not a
// number has no percentage and gets a dash.
TEST(ScreenshotQuality, TheLabelCutsTowardZeroAndCopesWithAnyStoredNumber) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, const char*> cases[] = {{0.85, "85%"},
                                                  {0.57, "56%"},
                                                  {0.3, "30%"},
                                                  {0.5, "50%"},
                                                  {1.0, "100%"},
                                                  {0.999, "99%"},
                                                  {-0.009, "0%"},
                                                  {2.5, "250%"},
                                                  {std::nan(""), "—%"},
                                                  {inf, "9223372036854775807%"},
                                                  {-inf, "-9223372036854775808%"},
                                                  {1e300, "9223372036854775807%"},
                                                  {-1e300, "-9223372036854775808%"}};
  for (const auto& [quality, text] : cases)
    EXPECT_EQ(qualityPercentText(quality), QString::fromUtf8(text)) << quality;

  // Positions are twentieths held between 10 and 20. 0.85 is 17, 0.3 would be 6 and is raised to
  // 10, 7.0 would be 140 and is lowered to 20. Not a number goes to the lower end.
  const std::pair<double, int> positions[] = {{0.85, 17}, {0.5, 10},          {1.0, 20},  {0.3, 10},
                                              {7.0, 20},  {std::nan(""), 10}, {-inf, 10}, {inf, 20}};
  for (const auto& [quality, position] : positions)
    EXPECT_EQ(qualitySliderPosition(quality), position) << quality;
}

TEST_F(PreferencesFixture, TheQualityRowFollowsTheFormatAndTheSliderWritesTwentieths) {
  ScreenshotTab page(*settings);
  EXPECT_EQ(page.formatPicker()->currentText(), "JPEG — Small, great quality");
  QStringList choices;
  for (int i = 0; i < page.formatPicker()->count(); ++i) choices << page.formatPicker()->itemText(i);
  EXPECT_EQ(choices, (QStringList{"JPEG — Small, great quality", "HEIC — Smallest, great quality",
                                  "PNG — Lossless, large", "TIFF — Lossless, very large"}));
  EXPECT_EQ(page.percentLabel()->text(), "85%");
  EXPECT_TRUE(page.resolutionButton(false)->isChecked());
  EXPECT_EQ(page.resolutionButton(false)->text(), "Standard (1x) — Smaller files");
  EXPECT_EQ(page.resolutionButton(true)->text(), "HiDPI (2×) — Sharper, larger files");

  // The indexes follow the list above: PNG and TIFF hide the quality row, HEIC and JPEG show it.
  // JPEG comes last, so the slider checks below run with the row in use.
  const std::pair<int, bool> shown[] = {{2, false}, {3, false}, {1, true}, {0, true}};
  for (const auto& [index, lossy] : shown) {
    // Qt emits activated() when the user picks an entry. Emitting it by hand leaves the picker's
    // own index where it was, so the page has to react to the signal's argument.
    emit page.formatPicker()->activated(index);
    PreferencesFixture::settle();
    // The page is never shown in this test, so isVisible() would be false for each widget in it.
    // isHidden() tells whether the row itself was hidden.
    EXPECT_EQ(page.qualityRow()->isHidden(), !lossy) << index;
    EXPECT_EQ(settings->imageQuality(), 0.85) << "hiding the row keeps the quality";
  }

  page.qualitySlider()->setValue(ScreenshotTab::sliderMinimum);
  // The setting is read straight after the slider moves, but the label only after settle(): the
  // write happens at once, and the page's texts catch up on a later turn of the event loop.
  EXPECT_EQ(settings->imageQuality(), 0.5);
  settle();
  EXPECT_EQ(page.percentLabel()->text(), "50%");
  page.qualitySlider()->setValue(ScreenshotTab::sliderMaximum);
  EXPECT_EQ(settings->imageQuality(), 1.0);
  page.qualitySlider()->setValue(17);
  // The comparison is exact. 17 / 20.0 gives the same double as the literal 0.85, whereas 17 *
  // 0.05 gives the next one up, so a change in how the slider value is turned into a quality can
  // break this line.
  EXPECT_EQ(settings->imageQuality(), 0.85);

  page.resolutionButton(true)->click();
  EXPECT_TRUE(settings->retinaResolution());

  QStringList hints;
  for (ShortcutRow* row : page.hints()) hints << row->title() + " = " + row->keys();
  EXPECT_EQ(hints, (QStringList{"Area Screenshot = Ctrl Shift 9", "Full Screenshot = Ctrl Shift 8"}));
}

TEST_F(PreferencesFixture, AStoredQualityOutsideTheSliderIsLabelledAsEncodedAndKept) {
  // 0.3 lies below the slider's lowest position, which stands for 0.5. Showing the page moves the
  // slider to that end, and this movement must not be taken for an edit, or opening the page would
  // raise the stored quality.
  settings->setImageQuality(0.3);
  ScreenshotTab page(*settings);
  settle();
  EXPECT_EQ(page.percentLabel()->text(), "30%");
  EXPECT_EQ(page.qualitySlider()->value(), ScreenshotTab::sliderMinimum);
  EXPECT_EQ(settings->imageQuality(), 0.3);
  // Not a number: the encoder uses the best quality.
  settings->setImageQuality(std::nan(""));
  settle();
  // qualityPercentText() alone would give a dash for this value and qualitySliderPosition() the
  // lower end. The page shows 100% and the upper end, so it works from the quality the encoder
  // will use and not from the stored number.
  EXPECT_EQ(page.percentLabel()->text(), "100%");
  EXPECT_EQ(page.qualitySlider()->value(), ScreenshotTab::sliderMaximum);
  // Not a number is unequal to itself, so an equality check could never pass here.
  EXPECT_TRUE(std::isnan(settings->imageQuality()));
}

// Shortcuts, without a display: the fake grabber stands for the X server.

TEST_F(PreferencesFixture, RecordersEditTheNamedShortcutsAndResetPutsTheDefaultsBack) {
  ShortcutsTab page(*shortcuts, *settings);
  QStringList labels;
  for (ShortcutRecorderRow* row : page.rows())
    labels << row->label() + " = " + row->recorder()->shortcutName();
  EXPECT_EQ(labels, (QStringList{"Capture Area = captureArea", "Capture Full Screen = captureFullScreen",
                                 "Toggle History = toggleHistory"}));
  int areas = 0;
  // The handler is registered once, by name. It has to keep working while the combination behind
  // the name changes twice, first by recording and then by the reset.
  shortcuts->onKeyUp("captureArea", [&] { ++areas; });
  const QKeyCombination defaultArea(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_9);
  const QKeyCombination recorded(Qt::ControlModifier | Qt::AltModifier, Qt::Key_A);

  platform::ShortcutRecorder* recorder = page.rows()[0]->recorder();
  page.show();
  QTest::mouseClick(recorder, Qt::LeftButton);
  ASSERT_TRUE(recorder->isRecording());
  QTest::keyClick(recorder, Qt::Key_A, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(shortcuts->shortcut("captureArea"), recorded);
  // release() plays the key's release and tells whether the combination is held by the
  // application. The new one answers true and the old one false, so recording has given the
  // default back. Only the accepted release reaches the handler, which is why areas is 1 after
  // settle().
  EXPECT_TRUE(grabber->release(recorded));
  EXPECT_FALSE(grabber->release(defaultArea));
  settle();
  EXPECT_EQ(areas, 1);

  // Taken away completely, so that the reset also has to restore a shortcut that has no
  // combination at all, besides one that was changed.
  shortcuts->setShortcut("toggleHistory", std::nullopt);
  page.resetButton()->click();
  EXPECT_EQ(shortcuts->shortcut("captureArea"), defaultArea);
  EXPECT_EQ(shortcuts->shortcut("captureFullScreen"),
            QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_8));
  EXPECT_EQ(shortcuts->shortcut("toggleHistory"),
            QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_H));
  EXPECT_TRUE(grabber->release(defaultArea));
  EXPECT_FALSE(grabber->release(recorded));
  settle();
  EXPECT_EQ(areas, 2);
  // The recorder did not make this change itself. Its text follows the shortcut, not just its own
  // recordings.
  EXPECT_EQ(recorder->text(), platform::GlobalShortcuts::displayText(defaultArea));
}

// What the tip says can be recorded, the recorder records.
TEST_F(PreferencesFixture, ThePrintScreenCombinationsOfTheTipCanBeRecorded) {
  ShortcutsTab page(*shortcuts, *settings);
  page.show();
  const QLabel* tip = child<QLabel>(&page, "prefs.shortcuts.tip");
  ASSERT_NE(tip, nullptr);
  ASSERT_TRUE(tip->text().contains(QLatin1String("Print Screen"))) << tip->text().toStdString();
  // Each word has to appear in the tip and its combination has to be accepted, so the text and the
  // recorder cannot drift apart in either direction without failing here.
  const std::pair<const char*, Qt::KeyboardModifiers> named[] = {
      {"alone", Qt::NoModifier},
      {"Ctrl", Qt::ControlModifier},
      {"Shift", Qt::ShiftModifier},
      {"Alt", Qt::AltModifier},
  };
  platform::ShortcutRecorder* recorder = page.rows()[0]->recorder();
  for (const auto& [word, modifiers] : named) {
    SCOPED_TRACE(word);
    EXPECT_TRUE(tip->text().contains(QLatin1String(word))) << "the tip names it";
    // The same recorder is used for each round, so each combination replaces the one before it.
    // The click is needed each time because an accepted key ends the recording.
    QTest::mouseClick(recorder, Qt::LeftButton);
    ASSERT_TRUE(recorder->isRecording());
    QTest::keyClick(recorder, Qt::Key_Print, modifiers);
    EXPECT_FALSE(recorder->isRecording());
    const QKeyCombination printScreen(modifiers, Qt::Key_Print);
    EXPECT_EQ(shortcuts->shortcut("captureArea"), printScreen);
    // The shortcut being stored is not enough: the grabber must have it as well, or the key would
    // do nothing outside this window. toCombined() packs key and modifiers into the single number
    // the fake keeps.
    EXPECT_TRUE(grabber->grabbed.contains(printScreen.toCombined()));
    EXPECT_EQ(recorder->problem(), QString());
  }
}

// A combination another row holds is refused, and the row says so in words the user sees there.
TEST_F(PreferencesFixture, ACombinationAnotherRowHoldsIsRefusedInTheRowWithThatRowsTitle) {
  // The title of the other row is quoted in English in the Turkish sentence too, because it has to
  // match the words the user sees on that row.
  const std::pair<AppLanguage, const char*> cases[] = {
      {AppLanguage::english, "Ctrl+Shift+8 is already used by “Capture Full Screen”."},
      {AppLanguage::turkish, "Ctrl+Shift+8 zaten “Capture Full Screen” tarafından kullanılıyor."},
  };
  for (const auto& [language, message] : cases) {
    SCOPED_TRACE(message);
    // Both rounds share the fixture's shortcuts and settings. The reset gives each round the
    // defaults, so that Ctrl+Shift+8 really is held by the other row, and the language is set
    // before the page is built.
    shortcuts->reset({"captureArea", "captureFullScreen", "toggleHistory"});
    settings->setAppLanguage(language);
    ShortcutsTab page(*shortcuts, *settings);
    page.show();
    ShortcutRecorderRow* row = page.rows()[0];
    QLabel* shown = row->findChild<QLabel*>("prefs.shortcuts.captureArea.problem");
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(shown->isVisible());

    QTest::mouseClick(row->recorder(), Qt::LeftButton);
    QTest::keyClick(row->recorder(), Qt::Key_8, Qt::ControlModifier | Qt::ShiftModifier);
    // A refused combination leaves the old one in force: the area shortcut is still Ctrl+Shift+9
    // and has not been cleared.
    EXPECT_EQ(shortcuts->shortcut("captureArea"),
              QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_9));
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->text(), QString::fromUtf8(message));
    // The tool tip must not show the internal name either; the user knows the shortcut by its
    // title alone.
    EXPECT_FALSE(row->recorder()->toolTip().contains(QLatin1String("captureFullScreen")));

    // Once the row's combination changes, the old refusal no longer stands.
    page.resetButton()->click();
    EXPECT_FALSE(shown->isVisible());
    EXPECT_EQ(row->recorder()->problem(), QString());
  }
}

TEST_F(PreferencesFixture, AShortcutAnotherProgramHoldsIsShownUnderItsRowUntilItIsOurs) {
  const QKeyCombination defaultArea(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_9);
  grabber->takenElsewhere.insert(defaultArea.toCombined());
  ShortcutsTab page(*shortcuts, *settings);
  page.show();
  // Gives one text per row, empty where the problem label is not visible. Comparing the whole list
  // also shows that the other two rows stay free of a message that is not theirs.
  const auto problems = [&] {
    QStringList shown;
    for (ShortcutRecorderRow* row : page.rows())
      shown << (row->problemLabel()->isVisible() ? row->problemLabel()->text() : QString());
    return shown;
  };
  EXPECT_EQ(problems(), (QStringList{"Ctrl+Shift+9 is taken by another application", "", ""}));

  // The other program let go; the next try (here after a keyboard-mapping change) gets it.
  grabber->takenElsewhere.clear();
  // The rows are read right after this call, with no settle() between, so the retry and the
  // disappearance of the message both have to happen within it.
  grabber->changeMapping();
  EXPECT_EQ(problems(), (QStringList{"", "", ""}));
  EXPECT_TRUE(grabber->release(defaultArea));
}

TEST_F(PreferencesFixture, KeyboardSettingsOpenTheDesktopsOwnProgramElseTheButtonIsHidden) {
  struct Case {
    const char* desktop;  // XDG_CURRENT_DESKTOP; null: unset
    QStringList installed;
    const char* started;  // null: the button is hidden and nothing starts
    QStringList arguments;
  };
  const QStringList everything{"gnome-control-center",
                               "kcmshell6",
                               "kcmshell5",
                               "systemsettings",
                               "xfce4-keyboard-settings",
                               "cinnamon-settings",
                               "mate-keybinding-properties",
                               "mate-keyboard-properties"};
  // The desktop variable is a list separated by colons, so ubuntu:GNOME counts as GNOME, and case
  // does not matter. Within one desktop the programs are tried in order: KDE takes kcmshell6, then
  // kcmshell5, then systemsettings. Programs of another desktop are no substitute, so KDE with
  // only the GNOME and Xfce tools gets no button, and neither does an unknown, empty or unset
  // desktop, whatever is installed.
  const Case cases[] = {
      {"GNOME", {"gnome-control-center", "xfce4-keyboard-settings"}, "gnome-control-center", {"keyboard"}},
      {"ubuntu:GNOME", {"gnome-control-center"}, "gnome-control-center", {"keyboard"}},
      {"KDE", {"kcmshell6", "kcmshell5", "systemsettings"}, "kcmshell6", {"kcm_keys"}},
      {"KDE", {"kcmshell5", "systemsettings"}, "kcmshell5", {"kcm_keys"}},
      {"KDE", {"systemsettings"}, "systemsettings", {"kcm_keys"}},
      {"XFCE", {"xfce4-keyboard-settings"}, "xfce4-keyboard-settings", {}},
      {"X-Cinnamon", {"cinnamon-settings"}, "cinnamon-settings", {"keyboard"}},
      {"MATE", {"mate-keybinding-properties", "mate-keyboard-properties"}, "mate-keybinding-properties", {}},
      {"MATE", {"mate-keyboard-properties"}, "mate-keyboard-properties", {}},
      {"gnome", {"gnome-control-center"}, "gnome-control-center", {"keyboard"}},
      {"GNOME", {}, nullptr, {}},
      {"KDE", {"gnome-control-center", "xfce4-keyboard-settings"}, nullptr, {}},
      {"i3", everything, nullptr, {}},
      {"", everything, nullptr, {}},
      {nullptr, everything, nullptr, {}},
  };
  for (const Case& c : cases) {
    // The null check matters beyond the message: a std::string cannot be built from a null
    // pointer.
    const std::string what = std::string(c.desktop ? c.desktop : "(unset)") + " with " +
                             c.installed.join(QLatin1Char(',')).toStdString();
    // Stand-ins that note their arguments: no real desktop program can start from this PATH.
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    for (const QString& program : c.installed) {
      const QString path = bin.filePath(program);
      // Shell builtins only: PATH holds nothing else. The marker follows the arguments.
      ASSERT_TRUE(test::writeFile(
          path,
          "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n: > \"$0.ran\"\n"));
      // Written files are not executable by default. Without this permission the program would not
      // count as installed, or could not be started.
      ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const QByteArray binPath = QFile::encodeName(bin.path());
    // In force until the end of the round, so it covers the building of the page, the click and
    // the start of the program. The next round begins with the old environment and a new, empty
    // folder.
    test::ScopedEnvironment env{{"XDG_CURRENT_DESKTOP", c.desktop}, {"PATH", binPath.constData()}};
    auto ran = [&] { return QDir(bin.path()).entryList({"*.ran"}, QDir::Files); };

    // Built anew for each round and after the environment is set, because whether the button is
    // hidden depends on the desktop and on the programs found in PATH.
    ShortcutsTab page(*shortcuts, *settings);
    EXPECT_EQ(page.keyboardSettingsButton()->isHidden(), c.started == nullptr) << what;
    if (!c.started) {
      EXPECT_FALSE(ShortcutsTab::openKeyboardSettings()) << what;
      EXPECT_TRUE(ran().isEmpty()) << what;
      continue;
    }
    page.keyboardSettingsButton()->click();
    const QString marker = bin.filePath(QString::fromLatin1(c.started) + ".ran");
    // The program runs as a separate process, so the click can return long before it has done
    // anything. The wait is for the marker, after which the arguments can be read.
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(marker); }, test::kPatience, "the stand-in runs"))
        << what;
    EXPECT_EQ(ran(), QStringList{QString::fromLatin1(c.started) + ".ran"}) << what;
    const QString arguments =
        QString::fromUtf8(test::readFile(bin.filePath(QString::fromLatin1(c.started) + ".args")));
    // The script ends each argument with a line break, hence the one added after the join: a
    // single argument gives "keyboard" and a line break. With no arguments its loop prints nothing
    // and the file is empty.
    EXPECT_EQ(arguments, c.arguments.isEmpty() ? QString() : c.arguments.join(u'\n') + u'\n') << what;
  }
}

// About.

TEST(AboutStatusText, EveryStateInBothLanguages) {
  const AppUpdater::Release release{"2.1.0", "", QUrl(), "", false};
  struct Case {
    State state;
    std::optional<Failure> failure;
    const char* english;
    const char* turkish;
  };
  const Case cases[] = {
      {State::idle, {}, "", ""},
      {State::checking, {}, "Checking for updates...", "Güncellemeler denetleniyor..."},
      {State::upToDate, {}, "Glimmora is up to date.", "Glimmora güncel."},
      {State::available, {}, "Update available: v2.1.0", "Güncelleme mevcut: v2.1.0"},
      {State::installing, {}, "Installing update...", "Güncelleme kuruluyor..."},
      {State::failed, Failure::unreachable, "Could not reach the update server.",
       "Güncelleme sunucusuna ulaşılamadı."},
      {State::failed, Failure::noPackage, "An update exists but has no package for this system.",
       "Güncelleme var ancak bu sistem için paket yok."},
      {State::failed, Failure::verification, "The update could not be verified and was not installed.",
       "Güncelleme doğrulanamadı, kurulmadı."},
      {State::failed, Failure::install, "The update could not be installed.", "Güncelleme kurulamadı."},
      {State::failed, Failure::notWritable,
       "Glimmora cannot replace itself in this folder. Move it to a folder you can write to.",
       "Glimmora bu klasörde kendini güncelleyemez. Yazabildiğiniz bir klasöre taşıyın."}};
  for (const Case& c : cases) {
    // A release is passed only for the one state whose text names a version. The other texts have
    // to come out without it.
    const auto r = c.state == State::available ? std::optional(release) : std::nullopt;
    EXPECT_EQ(AboutTab::statusText(c.state, r, c.failure, AppLanguage::english),
              QString::fromUtf8(c.english));
    EXPECT_EQ(AboutTab::statusText(c.state, r, c.failure, AppLanguage::turkish),
              QString::fromUtf8(c.turkish));
  }
  // An unknown version leaves the word and the space after it, so the line is still there with
  // nothing made up in it.
  EXPECT_EQ(AboutTab::versionLine(std::nullopt), "Version ");
  EXPECT_EQ(AboutTab::versionLine(QString("1.4.2")), "Version 1.4.2");
}

TEST_F(PreferencesFixture, TheAboutPageShowsTheControlOfEachStateAndRedOnlyOnFailure) {
  AboutTab page(*settings, updater, *defaults);
  const QColor red = prefs::systemRed;
  // Lists the controls in use by their texts. It asks isHidden() because this page is never shown
  // on screen, and then isVisible() would leave the list empty in each state.
  auto controls = [&] {
    QStringList shown;
    if (!page.spinner()->isHidden()) shown << "spinner";
    if (!page.installButton()->isHidden()) shown << page.installButton()->text();
    if (!page.checkButton()->isHidden()) shown << page.checkButton()->text();
    return shown;
  };
  EXPECT_EQ(page.statusLabel()->text(), "");
  EXPECT_EQ(controls(), QStringList{"Check for Updates"});

  const AppUpdater::Release release{"3.0", "Line 1\nLine 2\nLine 3\nLine 4\nLine 5\nLine 6", QUrl(), "",
                                    false};
  struct Case {
    State state;
    QStringList controls;
    bool red;
  };
  const Case cases[] = {{State::checking, {"spinner"}, false},
                        {State::upToDate, {"Check for Updates"}, false},
                        {State::available, {"Install and Restart"}, false},
                        {State::installing, {"spinner"}, false},
                        {State::failed, {"Check for Updates"}, true}};
  // The fake updater is put straight into each state, with a release only for available and a
  // failure only for failed. The page has no other source of information, so each row checks the
  // spinner, buttons, colour and notes that follow from that one change.
  for (const Case& c : cases) {
    updater.set(c.state, c.state == State::available ? std::optional(release) : std::nullopt,
                c.state == State::failed ? std::optional(Failure::verification) : std::nullopt);
    EXPECT_EQ(controls(), c.controls) << int(c.state);
    EXPECT_EQ(page.statusLabel()->palette().color(QPalette::WindowText) == red, c.red) << int(c.state);
    EXPECT_EQ(page.notesLabel()->isHidden(), c.state != State::available);
  }

  updater.set(State::available, release);
  EXPECT_EQ(page.notesLabel()->text().split('\n').size(), 4);
  EXPECT_TRUE(page.notesLabel()->text().startsWith("Line 1\nLine 2\nLine 3\nLine 4"));
  page.installButton()->click();
  EXPECT_EQ(updater.installs, 1);
  // The state is still available, but this release has no notes. The label has to go, and with it
  // the text of the release before.
  updater.set(State::available, AppUpdater::Release{"3.0", "", QUrl(), "", false});
  EXPECT_TRUE(page.notesLabel()->isHidden());
  // Back to a state that offers the check button, as the available state shows only the install
  // button.
  updater.set(State::upToDate);
  page.checkButton()->click();
  EXPECT_EQ(updater.checks, 1);

  // Only the update part follows the language.
  settings->setAppLanguage(AppLanguage::turkish);
  settle();
  EXPECT_EQ(page.statusLabel()->text(), "Glimmora güncel.");
  EXPECT_EQ(page.checkButton()->text(), "Güncellemeleri Denetle");
  EXPECT_EQ(page.autoCheckBox()->text(), "Güncellemeleri otomatik denetle");
  EXPECT_TRUE(page.versionLabel()->text().startsWith("Version "));
  QStringList labels;
  // The tagline is looked up among the texts of all labels on the page. It has to stay in English
  // after the switch to Turkish, as the version line does.
  for (QLabel* l : page.findChildren<QLabel*>()) labels << l->text();
  EXPECT_TRUE(labels.contains("Fast, beautiful screenshot tool for Linux"));
}

TEST_F(PreferencesFixture, AutomaticChecksAreStoredAtOnce) {
  AboutTab page(*settings, updater, *defaults);
  EXPECT_TRUE(page.autoCheckBox()->isChecked());
  page.autoCheckBox()->click();
  // Read from the stored defaults right after the click, with no settle(). A key that had not been
  // written would give an invalid QVariant, which is not equal to false, so the value must really
  // be there.
  EXPECT_EQ(storedValue("autoCheckForUpdates"), QVariant(false));
}

TEST(AboutNotes, LongNotesAreCutToFourLinesAndShortOnesKeptWhole) {
  const QFont font = systemFont(11);
  EXPECT_EQ(AboutTab::clippedNotes("One line", font, 360, 4), "One line");
  EXPECT_EQ(AboutTab::clippedNotes("a\nb\nc\nd", font, 360, 4), "a\nb\nc\nd");
  // Five lines are one too many, so the fourth has to carry the ellipsis. Exactly four, in the
  // check above, must come back unchanged.
  const QString cut = AboutTab::clippedNotes("a\nb\nc\nd\ne", font, 360, 4);
  EXPECT_EQ(cut.split('\n').size(), 4);
  EXPECT_TRUE(cut.endsWith(QChar(0x2026)));
  // One long paragraph wraps at the width and is cut the same way.
  const QString wrapped = AboutTab::clippedNotes(QString("word ").repeated(400), font, 360, 4);
  EXPECT_EQ(wrapped.split('\n').size(), 4);
  // The width is measured again for each line with the same font, the last one with its ellipsis
  // included, so the ellipsis has to be counted in when the text is cut.
  for (const QString& line : wrapped.split('\n')) EXPECT_LE(QFontMetrics(font).horizontalAdvance(line), 360);
}

// Recording and Camera.

TEST_F(PreferencesFixture, RecordingAndCameraShowTheDefaultsAndCameraPickersFollowTheToggle) {
  RecordingTab recording(*settings);
  EXPECT_EQ(recording.formatPicker()->currentText(), "MP4");
  EXPECT_EQ(recording.qualityPicker()->currentText(), "High");
  EXPECT_EQ(recording.frameRatePicker()->currentText(), "30 fps");
  EXPECT_TRUE(recording.systemAudioToggle()->isChecked());
  EXPECT_FALSE(recording.microphoneToggle()->isChecked());
  QStringList qualities;
  for (int i = 0; i < recording.qualityPicker()->count(); ++i)
    qualities << recording.qualityPicker()->itemText(i);
  EXPECT_EQ(qualities, (QStringList{"Low", "Medium", "High", "Ultra"}));

  emit recording.frameRatePicker()->activated(2);
  EXPECT_EQ(settings->videoFrameRate(), 60);
  settle();
  EXPECT_EQ(recording.frameRatePicker()->currentText(), "60 fps");
  // A frame rate can be stored that the picker does not offer. The picker then shows no choice at
  // all, and must not replace the stored 25 with one of its own.
  settings->setVideoFrameRate(25);
  settle();
  EXPECT_EQ(recording.frameRatePicker()->currentIndex(), -1) << "25 matches no choice";
  EXPECT_EQ(settings->videoFrameRate(), 25);

  CameraTab camera(*settings);
  EXPECT_FALSE(camera.cameraToggle()->isChecked());
  EXPECT_EQ(camera.positionPicker()->currentText(), "Top Right");
  EXPECT_EQ(camera.sizePicker()->currentText(), "Medium");
  EXPECT_FALSE(camera.positionPicker()->isEnabled());
  EXPECT_FALSE(camera.sizePicker()->isEnabled());
  camera.cameraToggle()->click();
  settle();
  EXPECT_TRUE(camera.positionPicker()->isEnabled());
  EXPECT_TRUE(camera.sizePicker()->isEnabled());
  // Chosen while the camera is on. Switching it off afterwards disables the pickers, but the
  // position has to remain stored for the next time it is switched on.
  emit camera.positionPicker()->activated(2);
  EXPECT_EQ(settings->cameraPosition(), CameraOverlayPosition::bottomLeft);
  camera.cameraToggle()->click();
  settle();
  EXPECT_FALSE(camera.positionPicker()->isEnabled());
  EXPECT_EQ(settings->cameraPosition(), CameraOverlayPosition::bottomLeft);
  EXPECT_EQ(settings->cameraSize(), CameraOverlaySize::medium);
}

// The toggles, clicked in the window: each flips its own stored value and leaves every other one alone
// (two toggles bound to each other's setting would pass a test of either one alone).
TEST_F(PreferencesFixture, EachToggleChangesItsOwnSettingAndNoOther) {
  struct Case {
    PrefsTab tab;
    const char* toggle;
    const char* key;
  };
  const Case cases[] = {{PrefsTab::general, "prefs.general.launchAtLogin", "launchAtLogin"},
                        {PrefsTab::general, "prefs.general.limitEnabled", "screenshotLimitEnabled"},
                        {PrefsTab::general, "prefs.general.showNotification", "showNotification"},
                        {PrefsTab::general, "prefs.general.showThumbnail", "showThumbnailPreview"},
                        {PrefsTab::general, "prefs.general.copyToClipboard", "copyToClipboard"},
                        {PrefsTab::general, "prefs.general.playSound", "playSound"},
                        {PrefsTab::general, "prefs.general.sendUsageData", "sendUsageData"},
                        {PrefsTab::recording, "prefs.recording.systemAudio", "captureSystemAudio"},
                        {PrefsTab::recording, "prefs.recording.microphone", "captureMicrophone"},
                        {PrefsTab::camera, "prefs.camera.enabled", "captureCamera"}};
  auto view = makeView();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toggle);
    // The first row's tab is normally the one already open, and rows of one tab follow each other,
    // so a page is replaced only when the tab changes.
    if (view->selectedTab() != c.tab) view->selectTab(c.tab);
    settle();
    // The page just made: the one it replaced may still wait for its deletion.
    auto* box = child<QCheckBox>(view->page(), c.toggle);
    ASSERT_NE(box, nullptr);
    const bool wasOn = box->isChecked();
    // The whole store is copied before and after the click, not just the expected key, so that a
    // second setting written by the same toggle shows up too.
    const QVariantMap before = storedSettings();
    box->click();
    settle();
    const QVariantMap after = storedSettings();

    // The first loop finds keys that are new or have another value: a key missing before reads as
    // an invalid QVariant, which differs from a stored one. The second finds keys that were
    // removed. Joined, the names equal the expected key only if exactly one changed; none gives an
    // empty text and two give both names.
    QStringList changed;
    for (auto it = after.cbegin(); it != after.cend(); ++it)
      if (before.value(it.key()) != it.value()) changed << it.key();
    for (auto it = before.cbegin(); it != before.cend(); ++it)
      if (!after.contains(it.key())) changed << it.key();
    EXPECT_EQ(changed.join(u' ').toStdString(), c.key);
    const QVariant stored = after.value(QString::fromLatin1(c.key));
    // The type is checked because toBool() would also accept a number or a text such as "true",
    // and so would hide a setting stored in the wrong form.
    EXPECT_EQ(stored.typeId(), QMetaType::Bool);
    EXPECT_EQ(stored.toBool(), !wasOn);
    EXPECT_EQ(box->isChecked(), !wasOn);
  }
}

// Notches of the wheel over the middle of a widget, as the pointer would send them. Whether the widget
// took them: one it leaves unaccepted goes on to its parents, and so to the page's scroll area.
bool turnWheel(QWidget* widget, int notches) {
  const QPointF inside = QRectF(widget->rect()).center();
  // Qt counts 120 units for one notch of an ordinary wheel. A positive number of notches turns the
  // wheel away from the user, a negative one towards them.
  QWheelEvent wheel(inside, widget->mapToGlobal(inside), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &wheel);
  return wheel.isAccepted();
}

TEST_F(PreferencesFixture, OnlyAFocusedPickerStepperOrSliderTakesTheWheel) {
  settings->setCaptureCamera(true);  // the camera pickers are off without it
  struct Case {
    PrefsTab tab;
    const char* control;
    int notches;
    std::function<QVariant()> value;
  };
  // The direction is chosen so that there is room to move. Turning up takes a picker to an earlier
  // entry, so one standing at its first entry is turned down; the recording quality starts at High
  // and can go up the list. Each row reads its setting through a function, so that the same row
  // gives the value before and after the turn.
  const Case cases[] = {
      {PrefsTab::general, "prefs.general.appLanguage", -1, [&] { return rawValue(settings->appLanguage()); }},
      {PrefsTab::general, "prefs.general.historyLimit", 1,
       [&] { return qlonglong(settings->screenshotLimit()); }},
      {PrefsTab::general, "prefs.general.stackLimit", 1,
       [&] { return qlonglong(settings->thumbnailMaxStack()); }},
      {PrefsTab::screenshot, "prefs.screenshot.format", -1,
       [&] { return rawValue(settings->imageFormat()); }},
      {PrefsTab::screenshot, "prefs.screenshot.quality", 1, [&] { return settings->imageQuality(); }},
      {PrefsTab::recording, "prefs.recording.format", -1, [&] { return rawValue(settings->videoFormat()); }},
      {PrefsTab::recording, "prefs.recording.quality", 1, [&] { return rawValue(settings->videoQuality()); }},
      {PrefsTab::recording, "prefs.recording.frameRate", -1,
       [&] { return qlonglong(settings->videoFrameRate()); }},
      {PrefsTab::camera, "prefs.camera.position", -1, [&] { return rawValue(settings->cameraPosition()); }},
      {PrefsTab::camera, "prefs.camera.size", -1, [&] { return rawValue(settings->cameraSize()); }},
  };
  auto view = makeView();
  view->resize(600, 500);
  view->show();
  view->activateWindow();
  // A widget has the keyboard focus only in the active window, so without this the hasFocus()
  // checks below could not be relied on.
  ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    view->selectTab(c.tab);
    settle();
    auto* control = child<QWidget>(view->page(), c.control);
    ASSERT_NE(control, nullptr);
    // The focus is put on a tab button, outside the page, so that the control is certain to start
    // without it, whatever the previous round or the new page did.
    view->tabButton(PrefsTab::general)->setFocus();
    ASSERT_FALSE(control->hasFocus());

    const QVariant before = c.value();
    EXPECT_FALSE(turnWheel(control, c.notches)) << "passed on, so the page scrolls instead";
    settle();
    EXPECT_EQ(c.value(), before) << "an unfocused control keeps its setting";
    EXPECT_FALSE(control->hasFocus()) << "the wheel gives no focus";
    // WheelFocus is StrongFocus with one more bit for the wheel. The policy is masked and compared
    // to show that this bit is not set, because an event sent by the test does not go through the
    // step in which Qt would move the focus.
    EXPECT_EQ(control->focusPolicy() & Qt::WheelFocus, Qt::StrongFocus) << "nor would a real one";

    control->setFocus();
    ASSERT_TRUE(control->hasFocus());
    // The same turn as before, with the focus as the one difference. It shows that the first turn
    // was left alone for want of focus and not because the value had no room to change.
    EXPECT_TRUE(turnWheel(control, c.notches));
    settle();
    EXPECT_NE(c.value(), before) << "a focused control takes the wheel";
  }
}

}  // namespace
}  // namespace glimmora
