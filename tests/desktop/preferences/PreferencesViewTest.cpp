/*
 * Drives the preferences window as a user would, by clicking, stepping and choosing in widgets
 * found by object name, then checks the settings object, the widgets' texts and the preferences
 * file. The fixture owns the store, the settings and the fakes, while each test makes its own view
 * and may destroy it early. A value meant to be there at opening is stored first, then read by a
 * new CaptureSettings, and only then is the view made. Relabelling and most saves happen in a
 * later event loop turn, so tests call settle() or waitUntil() before looking, and leave that out
 * where the change must be immediate. File checks go through a second UserDefaults on the same
 * path, so they see what a new run would read.
 */
#include "desktop/preferences/PreferencesView.h"

#include <QAccessible>
#include <QEnterEvent>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <limits>

#include "PreferencesTestFixture.h"
#include "TestSupport.h"
#include "desktop/preferences/GeneralTab.h"
#include "desktop/preferences/PreferencesForm.h"
#include "desktop/preferences/PreferencesWindowManager.h"

namespace glimmora {
namespace {

using test::PreferencesFixture;

// Reads the titles from the buttons themselves in tabBarTabs order, so one list comparison covers
// both the order of the bar and its current language.
QStringList barTitles(const PreferencesView& view) {
  QStringList titles;
  for (PrefsTab tab : PreferencesView::tabBarTabs) titles << view.tabButton(tab)->title();
  return titles;
}

TEST(PrefsTab, RawValuesAreExactAndEveryCaseHasBothTitles) {
  struct Case {
    const char* raw;
    std::optional<PrefsTab> tab;
  };
  // The last three rows must give no tab: matching does not fold case, trim blanks or fall back to
  // a default page.
  const Case cases[] = {{"general", PrefsTab::general},
                        {"screenshot", PrefsTab::screenshot},
                        {"shortcuts", PrefsTab::shortcuts},
                        {"recording", PrefsTab::recording},
                        {"camera", PrefsTab::camera},
                        {"about", PrefsTab::about},
                        {"General", std::nullopt},
                        {" general", std::nullopt},
                        {"", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(fromRawValue<PrefsTab>(QString::fromLatin1(c.raw)), c.tab) << c.raw;

  struct Title {
    PrefsTab tab;
    const char* english;
    const char* turkish;
    const char* symbol;
  };
  const Title titles[] = {{PrefsTab::general, "General", "Genel", "gearshape"},
                          {PrefsTab::screenshot, "Screenshot", "Ekran Görüntüsü", "camera.viewfinder"},
                          {PrefsTab::shortcuts, "Shortcuts", "Kısayollar", "keyboard"},
                          {PrefsTab::recording, "Recording", "Kayıt", "record.circle"},
                          {PrefsTab::camera, "Camera", "Kamera", "camera"},
                          {PrefsTab::about, "About", "Hakkında", "info.circle"}};
  // A tab added to the enum without a row here fails at this line, so no tab can go without its
  // titles and symbol being checked.
  ASSERT_EQ(allCases<PrefsTab>().size(), std::size(titles));
  for (const Title& t : titles) {
    EXPECT_EQ(label(t.tab, AppLanguage::english), QString::fromUtf8(t.english));
    EXPECT_EQ(label(t.tab, AppLanguage::turkish), QString::fromUtf8(t.turkish));
    EXPECT_EQ(symbolName(t.tab), QString::fromUtf8(t.symbol));
  }
}

TEST_F(PreferencesFixture, TheBarOffersFourTabsInBothLanguagesAndNoWayToRecordingOrCamera) {
  auto view = makeView();
  EXPECT_EQ(barTitles(*view), (QStringList{"General", "Screenshot", "Shortcuts", "About"}));
  const auto buttons = view->findChildren<TabButton*>();
  ASSERT_EQ(buttons.size(), 4);
  QStringList names;
  for (TabButton* b : buttons) names << b->objectName();
  // Compared as an ordered list, so a renamed button or one created in another order fails too.
  // Other tests find their widgets by names of this kind.
  EXPECT_EQ(names, (QStringList{"prefs.tab.general", "prefs.tab.screenshot", "prefs.tab.shortcuts",
                                "prefs.tab.about"}));

  // Every button leads to its own page, none to recording or camera; exactly one is selected.
  for (TabButton* b : buttons) {
    // click() runs the connected handlers before it returns, so the selection can be checked
    // without running the event loop.
    b->click();
    b->click();  // a second click keeps it selected
    EXPECT_EQ(view->selectedTab(), b->tab());
    for (TabButton* other : buttons) EXPECT_EQ(other->isChecked(), other == b);
    EXPECT_NE(view->selectedTab(), PrefsTab::recording);
    EXPECT_NE(view->selectedTab(), PrefsTab::camera);
  }

  // Only code can reach this page. The About button, clicked last in the loop above, has to lose
  // its check although no other button takes over.
  view->selectTab(PrefsTab::camera);
  for (TabButton* b : buttons) EXPECT_FALSE(b->isChecked()) << "no button stands for the camera page";

  settings->setAppLanguage(AppLanguage::turkish);
  // The new titles may arrive some turns after the language is set, so the test waits for the
  // first one before comparing the whole bar.
  ASSERT_TRUE(
      test::waitUntil([&] { return barTitles(*view).first() == "Genel"; }, test::kPatience, "relabel"));
  EXPECT_EQ(barTitles(*view), (QStringList{"Genel", "Ekran Görüntüsü", "Kısayollar", "Hakkında"}));
}

TEST_F(PreferencesFixture, ANewWindowStartsOnGeneralAndEachShowingReportsTheScreen) {
  // The manager is given a way to make a view, not a view. The settings argument is ignored
  // because environment() already carries the same object, along with the callback that counts
  // screenViews.
  PreferencesWindowManager manager(
      [this](CaptureSettings*) -> QWidget* { return new PreferencesView(environment()); });
  manager.show(settings.get());
  auto* view = manager.window()->findChild<PreferencesView*>();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->selectedTab(), PrefsTab::general);
  EXPECT_TRUE(view->tabButton(PrefsTab::general)->isChecked());
  EXPECT_EQ(view->page()->objectName(), "prefs.page.general");
  EXPECT_EQ(screenViews, 1);

  // Leaves the first window on About, so that the second showing can tell a fresh start from a
  // remembered tab.
  view->tabButton(PrefsTab::about)->click();
  EXPECT_EQ(view->page()->objectName(), "prefs.page.about");
  manager.window()->close();
  manager.show(settings.get());
  // Looked up again after the second show: the earlier pointer belongs to the window that was
  // closed and must not be used for these checks.
  auto* reopened = manager.window()->findChild<PreferencesView*>();
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->selectedTab(), PrefsTab::general);
  EXPECT_TRUE(reopened->tabButton(PrefsTab::general)->isChecked());
  EXPECT_FALSE(reopened->tabButton(PrefsTab::about)->isChecked());
  // Two showings give two reports. The tab change in between added none.
  EXPECT_EQ(screenViews, 2);
  manager.window()->close();
}

TEST_F(PreferencesFixture, SelectionWinsOverHoverAndHoverLeavesWithThePointer) {
  auto view = makeView();
  TabButton* selected = view->tabButton(PrefsTab::general);
  TabButton* other = view->tabButton(PrefsTab::shortcuts);
  const QPalette& p = selected->palette();
  // The expected fills are worked out from the palette, 12% of the highlight for selection and 5%
  // of the text colour for hover, so the test holds under any colour scheme. Both buttons are
  // compared with colours from the first one's palette.
  const QColor selectedFill = prefs::withAlpha(p.color(QPalette::Highlight), 0.12);
  const QColor hoverFill = prefs::withAlpha(p.color(QPalette::WindowText), 0.05);

  // sendEvent delivers these at once, so neither a real pointer nor a shown window is needed. The
  // same enter event serves both buttons.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QEvent leave(QEvent::Leave);
  EXPECT_EQ(selected->backgroundColor(), selectedFill);
  QCoreApplication::sendEvent(selected, &enter);
  EXPECT_EQ(selected->backgroundColor(), selectedFill);

  // Zero alpha means no fill at all. The button has to return to this after the leave event.
  EXPECT_EQ(other->backgroundColor().alpha(), 0);
  QCoreApplication::sendEvent(other, &enter);
  EXPECT_TRUE(other->isHovered());
  EXPECT_EQ(other->backgroundColor(), hoverFill);
  QCoreApplication::sendEvent(other, &leave);
  EXPECT_EQ(other->backgroundColor().alpha(), 0);
}

TEST_F(PreferencesFixture, EveryControlChangeReachesTheFileAfterOneTurnAndNotAfterTheViewIsGone) {
  auto view = makeView();
  auto* sound = child<QCheckBox>(view.get(), "prefs.general.playSound");
  ASSERT_TRUE(sound->isChecked());
  sound->click();
  EXPECT_FALSE(settings->playSound());
  EXPECT_FALSE(storedValue("playSound").has_value()) << "saved a turn later, not at once";
  // One turn on purpose, where settle() would run three: a save that needed longer would fail the
  // next line.
  QCoreApplication::processEvents();
  ASSERT_EQ(storedValue("playSound"), QVariant(false));

  // Pages that the bar does not offer save the same way.
  view->selectTab(PrefsTab::camera);
  child<QCheckBox>(view.get(), "prefs.camera.enabled")->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(storedValue("captureCamera"), QVariant(true));

  view.reset();
  // The setting still changes in memory, but the file keeps the false saved earlier. Saving is
  // tied to the view's life, so a queued save must not outlive it.
  settings->setPlaySound(true);
  settle();
  EXPECT_EQ(storedValue("playSound"), QVariant(false)) << "no view, no save";
}

TEST_F(PreferencesFixture, OpeningEveryPageNeverRewritesStoredValuesItCannotShow) {
  const std::pair<const char*, QVariant> odd[] = {{"imageQuality", 0.3},
                                                  {"screenshotLimit", qlonglong(3)},
                                                  {"thumbnailMaxStack", qlonglong(9)},
                                                  {"videoFrameRate", qlonglong(25)}};
  for (const auto& [key, value] : odd) store(key, value);
  // SetUp already made settings from an empty store. They are made anew here so that they read the
  // odd values, and before the view exists, since the view works on the object it is given.
  settings = std::make_unique<CaptureSettings>(*defaults, loginItems);
  // Something else changes, so the window does save: the odd values must come out as they went in.
  auto view = makeView();
  // Goes through every tab of the enum, including recording and camera, which the bar does not
  // offer.
  for (PrefsTab tab : allCases<PrefsTab>()) {
    view->selectTab(tab);
    settle();
  }
  settings->setPlaySound(false);
  settle();
  // Proves that a save really took place. Without it the loop below would pass even if nothing had
  // been written since the odd values were stored.
  ASSERT_EQ(storedValue("playSound"), QVariant(false));
  for (const auto& [key, value] : odd) EXPECT_EQ(storedValue(key), value) << key;

  // The same check from above: 500 lies beyond 200, where stepping up stops, and must still be
  // saved as 500.
  store("screenshotLimit", qlonglong(500));
  settings = std::make_unique<CaptureSettings>(*defaults, loginItems);
  view = makeView();
  settings->setPlaySound(true);
  settle();
  EXPECT_EQ(storedValue("screenshotLimit"), QVariant(qlonglong(500)));
}

// The General page.

QStringList headers(GeneralTab& page) {
  // Follows the order on the page. A section without a header gives an empty string, which is the
  // "" in the expected lists.
  QStringList result;
  for (prefs::FormSection* s : page.sectionsInOrder()) result << s->header();
  return result;
}

TEST_F(PreferencesFixture, TheMissingPermissionComesFirstAndAGrantedOneMovesToTheEnd) {
  auto view = makeView();
  auto* page = qobject_cast<GeneralTab*>(view->page());
  ASSERT_NE(page, nullptr);
  settle();
  EXPECT_EQ(headers(*page), (QStringList{"Permissions", "System", "Language", "Storage", "Behavior", ""}));
  // The row is fetched once and used again after its section has moved, so the move must keep the
  // same widget rather than build a new one.
  PermissionRow* row = page->permissionRow();
  EXPECT_FALSE(row->openSettingsButton()->isHidden());
  EXPECT_TRUE(row->grantedLabel()->isHidden());
  EXPECT_EQ(row->title(), "Screen Recording");
  EXPECT_EQ(row->description(), "Required for capturing your screen");

  *granted = true;
  // The flag is shared with the preflight function given to the permission manager, so setting it
  // acts like a grant made outside the program. The wait ends when the section is last, and the
  // full order is compared after that.
  ASSERT_TRUE(test::waitUntil([&] { return page->sectionsInOrder().last() == page->permissionsSection(); },
                              test::kPatience, "the section moving down"));
  EXPECT_EQ(headers(*page), (QStringList{"System", "Language", "Storage", "Behavior", "", "Permissions"}));
  EXPECT_TRUE(row->openSettingsButton()->isHidden());
  EXPECT_FALSE(row->grantedLabel()->isHidden());
  EXPECT_EQ(row->grantedLabel()->text(), "Granted");
}

TEST_F(PreferencesFixture, OpenSettingsAsksForAccessThenGuidesAndSurvivesTheWindowGoingAway) {
  auto view = makeView();
  auto* page = qobject_cast<GeneralTab*>(view->page());
  ASSERT_NE(page, nullptr);
  settle();
  // The window goes away while the guidance alert is up.
  answers.alert = [&](const platform::AlertRequest&) {
    // Destroys the page and the button while the button's own click is still running. Whatever
    // follows the alert must not touch either of them.
    view.reset();
    return 1;
  };
  page->permissionRow()->openSettingsButton()->click();
  EXPECT_EQ(accessRequests, 1);
  ASSERT_EQ(answers.alerts.size(), 1u);
  EXPECT_EQ(answers.alerts[0].title, "Screen Recording Permission");
  EXPECT_EQ(view, nullptr);
  // Runs anything the destroyed view may have left queued, so that a late callback into it would
  // show up within this test.
  settle();
}

TEST_F(PreferencesFixture, ChoosingTurkishRelabelsEveryTextOfThePageAndTheBar) {
  auto view = makeView();
  auto* page = qobject_cast<GeneralTab*>(view->page());
  ASSERT_NE(page, nullptr);
  auto* picker = child<QComboBox>(view.get(), "prefs.general.appLanguage");
  QStringList choices;
  for (int i = 0; i < picker->count(); ++i) choices << picker->itemText(i);
  EXPECT_EQ(choices, (QStringList{"System Default", "English", "Türkçe"}));
  EXPECT_EQ(picker->currentText(), "System Default");

  // Qt sends activated only for a choice made by the user, not for setCurrentIndex, so the signal
  // is emitted by hand. Index 2 is "Türkçe" in the list just checked.
  emit picker->activated(2);
  EXPECT_EQ(settings->appLanguage(), AppLanguage::turkish);
  ASSERT_TRUE(test::waitUntil([&] { return picker->itemText(0) == "Sistem Varsayılanı"; }, test::kPatience,
                              "the picker relabelled"));
  choices.clear();
  for (int i = 0; i < picker->count(); ++i) choices << picker->itemText(i);
  // The choices are translated in place: the order stays, "Türkçe" reads the same in both
  // languages, and the current choice must survive the relabelling.
  EXPECT_EQ(choices, (QStringList{"Sistem Varsayılanı", "İngilizce", "Türkçe"}));
  EXPECT_EQ(picker->currentText(), "Türkçe");
  EXPECT_EQ(headers(*page), (QStringList{"İzinler", "Sistem", "Dil", "Depolama", "Davranış", ""}));
  EXPECT_EQ(page->permissionRow()->title(), "Ekran Kaydı");
  EXPECT_EQ(page->permissionRow()->openSettingsButton()->text(), "Ayarları Aç");
  const std::pair<const char*, const char*> toggles[] = {
      {"prefs.general.launchAtLogin", "Sistem başlangıcında başlat"},
      {"prefs.general.limitEnabled", "Saklanan ekran görüntülerini sınırla"},
      {"prefs.general.showNotification", "Yakalamadan sonra bildirim göster"},
      {"prefs.general.showThumbnail", "Yakalamadan sonra küçük önizleme göster"},
      {"prefs.general.copyToClipboard", "Otomatik olarak panoya kopyala"},
      {"prefs.general.playSound", "Yakalama sesini çal"},
      {"prefs.general.sendUsageData", "Kullanım verisi gönder"}};
  for (const auto& [name, text] : toggles)
    EXPECT_EQ(child<QCheckBox>(view.get(), name)->text(), QString::fromUtf8(text));
  EXPECT_EQ(child<QPushButton>(view.get(), "prefs.general.change")->text(), "Değiştir...");
  // These labels are found by their text rather than by object name, so the check is that each
  // expected text appears somewhere on the page.
  QStringList labels;
  for (QLabel* l : page->findChildren<QLabel*>()) labels << l->text();
  for (const char* text :
       {"Uygulama Dili", "Kaydetme Konumu", "Son", "ekran görüntüsünü sakla", "Maksimum üst üste önizleme"})
    EXPECT_TRUE(labels.contains(QString::fromUtf8(text))) << text;
  EXPECT_EQ(barTitles(*view).first(), "Genel");
}

// The texts a sighted user reads in the window: labels, button and box texts, choices and section headers.
QSet<QString> visibleTexts(QWidget* root) {
  QSet<QString> texts;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    // isVisibleTo asks whether the widget would show if root did, so hidden rows drop out even
    // when root itself is not on screen.
    if (!w->isVisibleTo(root)) continue;
    if (auto* label = qobject_cast<QLabel*>(w)) texts << label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) texts << button->text();
    // Only the current choice counts as visible. The other entries of a closed picker cannot be
    // read.
    if (auto* picker = qobject_cast<QComboBox*>(w)) texts << picker->currentText();
    if (auto* box = qobject_cast<QAbstractSpinBox*>(w)) texts << box->text();
    if (auto* section = qobject_cast<prefs::FormSection*>(w)) texts << section->header();
  }
  // Empty texts must not count as something to read. Otherwise a control labelled by an empty text
  // would pass the label check in the screen reader test.
  texts.remove(QString());
  return texts;
}

TEST_F(PreferencesFixture, ScreenReadersHearTheVisibleTextsNeverIdentifiers) {
  // Matches word parts joined by dots, such as "prefs.general.playSound". "General" has no dot and
  // "Değiştir..." has nothing after its dots, so real texts like these pass.
  const QRegularExpression identifier(QStringLiteral(R"(^[A-Za-z_]\w*(\.\w+)+$)"));
  auto view = makeView();
  view->resize(600, 700);
  view->show();
  for (AppLanguage language : {AppLanguage::english, AppLanguage::turkish}) {
    settings->setAppLanguage(language);
    for (PrefsTab tab : allCases<PrefsTab>()) {
      SCOPED_TRACE(rawValue(tab).toStdString() + " " + rawValue(language).toStdString());
      view->selectTab(tab);
      settle();
      const QSet<QString> visible = visibleTexts(view.get());
      for (QWidget* w : view->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(view.get())) continue;
        const QString name = w->accessibleName();
        // Checks the name a screen reader is given as well as the widget's own property, because
        // Qt can derive the former from other sources when the property is empty. A widget without
        // an interface counts as having no name.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w);
        const QString heard = accessible ? accessible->text(QAccessible::Name) : QString();
        for (const QString& text : {name, heard}) {
          EXPECT_FALSE(identifier.match(text).hasMatch())
              << w->objectName().toStdString() << ": " << text.toStdString();
          // An empty name is accepted here, since layout widgets have nothing to say. The rule is
          // that a name, where there is one, also stands on the screen in the current language.
          EXPECT_TRUE(text.isEmpty() || visible.contains(text))
              << w->objectName().toStdString() << ": " << text.toStdString();
        }
      }
    }
    // The loop above would accept a tab button with no name, so its exact name is checked
    // separately for each language.
    EXPECT_EQ(view->tabButton(PrefsTab::general)->accessibleName(), label(PrefsTab::general, language));
  }
  // The controls that have no text of their own are labelled by the text beside them.
  settings->setAppLanguage(AppLanguage::english);
  const std::pair<PrefsTab, const char*> unnamed[] = {
      {PrefsTab::general, "prefs.general.appLanguage"},   {PrefsTab::general, "prefs.general.historyLimit"},
      {PrefsTab::general, "prefs.general.stackLimit"},    {PrefsTab::screenshot, "prefs.screenshot.format"},
      {PrefsTab::screenshot, "prefs.screenshot.quality"}, {PrefsTab::recording, "prefs.recording.format"},
      {PrefsTab::recording, "prefs.recording.quality"},   {PrefsTab::recording, "prefs.recording.frameRate"},
      {PrefsTab::camera, "prefs.camera.position"},        {PrefsTab::camera, "prefs.camera.size"}};
  for (const auto& [tab, name] : unnamed) {
    view->selectTab(tab);
    settle();
    QAccessibleInterface* accessible =
        QAccessible::queryAccessibleInterface(child<QWidget>(view.get(), name));
    ASSERT_NE(accessible, nullptr);
    // Each entry pairs an accessible object with its relation. Exactly one must label the control:
    // none leaves it unnamed, and two would make the name ambiguous.
    const auto labels = accessible->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1) << name;
    EXPECT_TRUE(visibleTexts(view.get()).contains(labels[0].first->text(QAccessible::Name))) << name;
  }
}

TEST_F(PreferencesFixture, ConditionalRowsFollowTheirTogglesAndKeepTheirValues) {
  auto view = makeView();
  settle();
  auto* limitEnabled = child<QCheckBox>(view.get(), "prefs.general.limitEnabled");
  auto* limit = child<prefs::StepperBox>(view.get(), "prefs.general.historyLimit");
  auto* thumbnail = child<QCheckBox>(view.get(), "prefs.general.showThumbnail");
  auto* stack = child<prefs::StepperBox>(view.get(), "prefs.general.stackLimit");
  // The parent is checked because the whole row has to go, texts included. isHidden works although
  // this view is never shown, whereas isVisible would be false for every row.
  EXPECT_FALSE(limit->parentWidget()->isHidden());
  EXPECT_EQ(limit->text(), "20");
  limitEnabled->click();
  settle();
  EXPECT_TRUE(limit->parentWidget()->isHidden());
  limitEnabled->click();
  settle();
  EXPECT_FALSE(limit->parentWidget()->isHidden());
  // Switching the limit off and on again must bring back the same number, so hiding the row may
  // not clear or reset it.
  EXPECT_EQ(limit->text(), "20");
  EXPECT_EQ(settings->screenshotLimit(), 20);

  EXPECT_FALSE(stack->parentWidget()->isHidden());
  thumbnail->click();
  settle();
  EXPECT_TRUE(stack->parentWidget()->isHidden());
  // Read while the row is still hidden: the stack limit keeps its value even when it is out of
  // use.
  EXPECT_EQ(settings->thumbnailMaxStack(), 3);
}

TEST(PreferencesStepper, StepsStayInTheRangeWithoutOverflow) {
  constexpr qint64 max = std::numeric_limits<qint64>::max(), min = std::numeric_limits<qint64>::min();
  struct Case {
    qint64 value;
    int steps;
    qint64 step, lo, hi, expected;
  };
  // The step is added to the value first and the result is then held in the range: 3 + 5 gives 8,
  // not 10, and 500 - 5 = 495 becomes 200. The rows with max and min would overflow qint64 in a
  // plain addition and must end at the bound on that side instead.
  const Case cases[] = {{20, 1, 5, 5, 200, 25},   {200, 1, 5, 5, 200, 200},   {5, -1, 5, 5, 200, 5},
                        {3, 1, 5, 5, 200, 8},     {500, -1, 5, 5, 200, 200},  {5, 1, 1, 1, 5, 5},
                        {1, -1, 1, 1, 5, 1},      {max, 1, 5, 5, 200, 200},   {min, -1, 5, 5, 200, 5},
                        {max, 1, 5, 5, max, max}, {min, -3, 5, min, 200, min}};
  for (const Case& c : cases)
    EXPECT_EQ(prefs::steppedValue(c.value, c.steps, c.step, c.lo, c.hi), c.expected)
        << c.value << " " << c.steps;
}

TEST_F(PreferencesFixture, SteppersShowTheValueInUseAndStepFromItIntoTheirRange) {
  // 3 lies below the lowest value the stepper reaches, 5, so this shows that the box neither
  // corrects it on opening nor jumps to 5 before the first step.
  store("screenshotLimit", qlonglong(3));
  settings = std::make_unique<CaptureSettings>(*defaults, loginItems);
  auto view = makeView();
  settle();
  auto* limit = child<prefs::StepperBox>(view.get(), "prefs.general.historyLimit");
  EXPECT_EQ(limit->text(), "3");
  EXPECT_EQ(settings->screenshotLimit(), 3) << "showing writes nothing";
  QTest::keyClick(limit, Qt::Key_Up);
  // One step of 5 from the stored 3.
  EXPECT_EQ(settings->screenshotLimit(), 8);
  // Changed from outside the box, which has to follow. Up then stays at 200, and Down gives 195.
  settings->setScreenshotLimit(200);
  settle();
  EXPECT_EQ(limit->text(), "200");
  QTest::keyClick(limit, Qt::Key_Up);
  EXPECT_EQ(settings->screenshotLimit(), 200);
  QTest::keyClick(limit, Qt::Key_Down);
  EXPECT_EQ(settings->screenshotLimit(), 195);

  auto* stack = child<prefs::StepperBox>(view.get(), "prefs.general.stackLimit");
  // One more step than is needed to pass the end: from the default 3 the value goes to 4, then 5,
  // and the last two presses change nothing.
  for (int i = 0; i < 4; ++i) QTest::keyClick(stack, Qt::Key_Up);
  EXPECT_EQ(settings->thumbnailMaxStack(), 5);
}

TEST_F(PreferencesFixture, StoredNumbersOutsideTheRangeShowTheValueTheProgramUses) {
  constexpr qint64 max = std::numeric_limits<qint64>::max(), min = std::numeric_limits<qint64>::min();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* key;
    QVariant stored;
    PrefsTab tab;
    const char* field;
    const char* shown;
  };
  // Counts have a floor of 1 but no ceiling when shown: 0, -3 and min read "1", while 500 and max
  // appear as stored. Quality is held between 1% and 100%, so 2.5 reads "100%" and 0.3 reads
  // "30%". The huge and infinite values have to be limited before any conversion to an integer,
  // which C++ leaves undefined for them.
  const Case cases[] = {
      {"screenshotLimit", qlonglong(max), PrefsTab::general, "prefs.general.historyLimit",
       "9223372036854775807"},
      {"screenshotLimit", qlonglong(min), PrefsTab::general, "prefs.general.historyLimit", "1"},
      {"screenshotLimit", qlonglong(500), PrefsTab::general, "prefs.general.historyLimit", "500"},
      {"screenshotLimit", qlonglong(0), PrefsTab::general, "prefs.general.historyLimit", "1"},
      {"screenshotLimit", qlonglong(-3), PrefsTab::general, "prefs.general.historyLimit", "1"},
      {"screenshotLimit", qlonglong(35), PrefsTab::general, "prefs.general.historyLimit", "35"},
      {"thumbnailMaxStack", qlonglong(max), PrefsTab::general, "prefs.general.stackLimit",
       "9223372036854775807"},
      {"thumbnailMaxStack", qlonglong(min), PrefsTab::general, "prefs.general.stackLimit", "1"},
      {"thumbnailMaxStack", qlonglong(9), PrefsTab::general, "prefs.general.stackLimit", "9"},
      {"thumbnailMaxStack", qlonglong(0), PrefsTab::general, "prefs.general.stackLimit", "1"},
      {"imageQuality", 1e300, PrefsTab::screenshot, "prefs.screenshot.qualityPercent", "100%"},
      {"imageQuality", -1e300, PrefsTab::screenshot, "prefs.screenshot.qualityPercent", "1%"},
      {"imageQuality", inf, PrefsTab::screenshot, "prefs.screenshot.qualityPercent", "100%"},
      {"imageQuality", -inf, PrefsTab::screenshot, "prefs.screenshot.qualityPercent", "1%"},
      {"imageQuality", 2.5, PrefsTab::screenshot, "prefs.screenshot.qualityPercent", "100%"},
      {"imageQuality", 0.3, PrefsTab::screenshot, "prefs.screenshot.qualityPercent", "30%"},
      {"imageQuality", 0.75, PrefsTab::screenshot, "prefs.screenshot.qualityPercent", "75%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.stored.toString().toStdString());
    // Keys are not cleared between cases, so a key keeps the value of its last case while the next
    // key is tried.
    store(QString::fromLatin1(c.key), c.stored);
    settings = std::make_unique<CaptureSettings>(*defaults, loginItems);
    // Local to the loop body, so the view is gone before the next case replaces the settings it
    // works on.
    auto view = makeView();
    view->selectTab(c.tab);
    settle();
    auto* field = child<QWidget>(view.get(), c.field);
    ASSERT_NE(field, nullptr);
    // The quality percentage is a label and the counts are spin boxes, so the text is read by
    // whichever type the field turns out to be.
    const QString text = qobject_cast<QLabel*>(field) ? qobject_cast<QLabel*>(field)->text()
                                                      : qobject_cast<QAbstractSpinBox*>(field)->text();
    EXPECT_EQ(text, QString::fromLatin1(c.shown));
    // Takes what the settings hold, not what the page shows, so the limits above apply to display
    // only. The casts to qlonglong give the numbers the same QVariant type as the stored values.
    const QVariantMap held{{"screenshotLimit", qlonglong(settings->screenshotLimit())},
                           {"thumbnailMaxStack", qlonglong(settings->thumbnailMaxStack())},
                           {"imageQuality", settings->imageQuality()}};
    EXPECT_EQ(held.value(QString::fromLatin1(c.key)), c.stored) << "showing writes nothing";
  }
}

TEST_F(PreferencesFixture, TheFolderChooserKeepsTheOldFolderOnCancelAndOnAFolderItCannotUse) {
  auto view = makeView();
  settle();
  auto* change = child<QPushButton>(view.get(), "prefs.general.change");
  auto* shown = child<ElidedPathLabel>(view.get(), "prefs.general.savePath");
  const QString before = settings->saveDirectory();

  // The fixture's folder answer is empty by default, which stands for a cancelled dialog.
  change->click();  // cancelled
  ASSERT_EQ(answers.dialogs.size(), 1u);
  EXPECT_EQ(answers.dialogs[0].kind, platform::FileDialogRequest::Kind::chooseFolder);
  EXPECT_EQ(answers.dialogs[0].acceptLabel, "Select");
  EXPECT_EQ(settings->saveDirectory(), before);
  // Cancelling must not even write the unchanged folder: the key stays absent.
  EXPECT_FALSE(storedValue("saveDirectory").has_value());

  // Below a plain file nothing can be made, whoever runs the test.
  ASSERT_TRUE(test::writeFile(home.file("plain-file"), "x"));
  const QString impossible = home.file("plain-file/shots");
  answers.folder = [&](const platform::FileDialogRequest&) { return impossible; };
  change->click();
  // Exactly one alert in total, so the cancelled dialog before it raised none.
  ASSERT_EQ(answers.alerts.size(), 1u);
  EXPECT_EQ(answers.alerts[0].style, platform::AlertRequest::Style::warning);
  EXPECT_TRUE(answers.alerts[0].message.contains(impossible));
  EXPECT_EQ(settings->saveDirectory(), before);
  settle();
  EXPECT_EQ(shown->path(), before);

  // A new folder is made, taken and stored before the chooser's click returns.
  const QString chosen = home.file("elsewhere/new shots");
  answers.folder = [&](const platform::FileDialogRequest&) { return chosen; };
  change->click();
  EXPECT_EQ(settings->saveDirectory(), chosen);
  EXPECT_EQ(storedValue("saveDirectory"), QVariant(chosen));
  EXPECT_TRUE(QFileInfo(chosen).isDir());
  // The setting changes within the click, but the path label may follow a turn later.
  settle();
  EXPECT_EQ(shown->path(), chosen);

  settings->setAppLanguage(AppLanguage::turkish);
  settle();
  // Cancelled again, because only the button text of the dialog matters here. The test reads the
  // last request, as earlier ones are still in the list.
  answers.folder = [](const platform::FileDialogRequest&) { return std::nullopt; };
  change->click();
  EXPECT_EQ(answers.dialogs.back().acceptLabel, "Seç");
}

TEST_F(PreferencesFixture, TheFolderChooserOutlivesTheWindowClosedUnderIt) {
  auto view = makeView();
  auto* page = qobject_cast<GeneralTab*>(view->page());
  ASSERT_NE(page, nullptr);
  const QString chosen = home.file("after-close");
  answers.folder = [&](const platform::FileDialogRequest&) {
    view.reset();  // the window goes while the dialog is up
    return chosen;
  };
  // Called on the page directly, which is destroyed before the call returns. From then on the
  // method can rely only on what outlives the view, such as the settings and the store held by the
  // fixture.
  page->chooseSaveDir();
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(settings->saveDirectory(), chosen);
  // Stored with no view left and no event loop turn, so this write cannot depend on the view's
  // queued save.
  EXPECT_EQ(storedValue("saveDirectory"), QVariant(chosen));
}

TEST(PreferencesSaveFolder, OnlyAFolderThatCanBeMadeAndWrittenIsTaken) {
  test::PrivateHome home;
  ASSERT_TRUE(test::writeFile(home.file("file"), "x"));
  // Missing parent folders are made as well, and a folder that already exists is accepted. A plain
  // file, a path below one and a null string are refused.
  EXPECT_TRUE(GeneralTab::prepareSaveFolder(home.file("a/b/c")));
  EXPECT_TRUE(QFileInfo(home.file("a/b/c")).isDir());
  EXPECT_TRUE(GeneralTab::prepareSaveFolder(home.path()));
  EXPECT_FALSE(GeneralTab::prepareSaveFolder(home.file("file")));
  EXPECT_FALSE(GeneralTab::prepareSaveFolder(home.file("file/sub")));
  EXPECT_FALSE(GeneralTab::prepareSaveFolder(QString()));
}

TEST_F(PreferencesFixture, UsageDataIsStoredAtOnceUnderItsOwnKey) {
  auto view = makeView();
  settle();
  auto* usage = child<QCheckBox>(view.get(), "prefs.general.sendUsageData");
  EXPECT_TRUE(usage->isChecked()) << "on while the key is absent";
  usage->click();
  // Read without running the event loop, unlike the playSound check: this key is written during
  // the click and does not wait for the view's save.
  EXPECT_EQ(storedValue("sendUsageData"), QVariant(false));
  usage->click();
  EXPECT_EQ(storedValue("sendUsageData"), QVariant(true));

  store("sendUsageData", false);
  // A second view is made because the stored value is looked for at opening. The first one is
  // still alive and is not expected to follow.
  auto again = makeView();
  EXPECT_FALSE(child<QCheckBox>(again.get(), "prefs.general.sendUsageData")->isChecked());
}

TEST_F(PreferencesFixture, ALongSavePathIsCutInTheMiddleWithinItsWidth) {
  // Far too long for the label, with a recognisable start and end, so the checks below can tell
  // which part was cut away.
  const QString path = QStringLiteral("/start-of-the-path/") + QString(300, QLatin1Char('x')) + "/the-end";
  settings->setSaveDirectory(path);
  auto view = makeView();
  view->resize(580, 520);
  // Shown at a fixed size so that the layout gives the label its real width, on which the
  // shortened text depends.
  view->show();
  settle();
  auto* shown = child<ElidedPathLabel>(view.get(), "prefs.general.savePath");
  EXPECT_LE(shown->width(), 220);
  const QString text = shown->shownText();
  EXPECT_TRUE(text.startsWith("/start")) << text.toStdString();
  EXPECT_TRUE(text.endsWith("the-end")) << text.toStdString();
  // U+2026 is the ellipsis character. With both ends still present, it can only stand for the
  // middle.
  EXPECT_TRUE(text.contains(QChar(0x2026)));
}

}  // namespace
}  // namespace glimmora
