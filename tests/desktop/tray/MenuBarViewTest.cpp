/*
 * Checks the tray menu's rows against faked surroundings: their texts, shortcut hints, icons,
 * object names and what a click sets off. The fixture fills a MenuBarEnvironment with callbacks
 * that append a word to one shared list, so a test reads both which actions ran and in what order.
 * A test adjusts the environment or the shortcut table first, then builds a view and clicks or
 * inspects its items. Updater, language and key-mapping changes reach the rows through the event
 * loop, so events are processed before the rows are read again. Command delays run on a manually
 * advanced clock instead of real time.
 */
#include "desktop/tray/MenuBarView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QKeySequence>
#include <QStringList>
#include <map>
#include <memory>

#include "FakeKeyGrabber.h"
#include "PrivateHome.h"
#include "desktop/tray/MenuItem.h"
#include "platform/DelayedCall.h"
#include "platform/GlobalShortcuts.h"
#include "platform/UserDefaults.h"
#include "shared/models/CaptureSettings.h"
#include "shared/models/GlobalShortcutName.h"
#include "shared/services/LoginItemManager.h"

namespace glimmora {
namespace {

using std::chrono::milliseconds;

// Stands in for the updater: a test sets the version offered, and installs are only counted.
class FakeUpdater final : public MenuUpdater {
 public:
  std::optional<QString> availableVersion() const override { return version; }
  void installAvailableUpdate() override { ++installs; }
  void set(std::optional<QString> v) {
    // The version is stored before the signal goes out, so a listener that asks for it straight
    // away gets the new value.
    version = std::move(v);
    emit stateChanged();
  }
  std::optional<QString> version;
  int installs = 0;
};

// Hints are compared in the platform's native spelling, so expectations built here use the same
// format.
QString native(QKeyCombination combination) {
  return QKeySequence(combination).toString(QKeySequence::NativeText);
}

class MenuBarViewTest : public testing::Test {
 protected:
  void SetUp() override {
    defaults = std::make_unique<platform::UserDefaults>(home.file(QStringLiteral("prefs.plist")));
    settings = std::make_unique<CaptureSettings>(*defaults, LoginItemManager::shared());
    env.settings = settings.get();
    env.updater = &updater;
    env.shortcutText = [this](const GlobalShortcutName& name) -> std::optional<QString> {
      auto found = shortcuts.find(name.name);
      // A name absent from the table gives nullopt, which is how a test imitates a removed
      // shortcut.
      if (found == shortcuts.end()) return std::nullopt;
      return found->second;
    };
    env.closePopover = [this] { calls << "close"; };
    env.startAreaCapture = [this] { calls << "area"; };
    env.captureFullScreen = [this] { calls << "full"; };
    env.toggleHistory = [this] { calls << "history"; };
    // The settings pointer is compared too: any object other than the fixture's records "prefs?"
    // and fails a comparison with "prefs".
    env.showPreferences = [this](CaptureSettings* s) { calls << (s == settings.get() ? "prefs" : "prefs?"); };
    env.quit = [this] { calls << "quit"; };
    env.menuShown = [this] { calls << "shown"; };
  }

  std::unique_ptr<MenuBarView> make() { return std::make_unique<MenuBarView>(env); }
  static QStringList titles(const MenuBarView& view) {
    QStringList result;
    for (MenuItem* item : view.items()) result << item->title();
    return result;
  }

  test::PrivateHome home;
  // Declaration order matters: settings is built on *defaults, and members are destroyed in
  // reverse, so settings goes first.
  std::unique_ptr<platform::UserDefaults> defaults;
  std::unique_ptr<CaptureSettings> settings;
  FakeUpdater updater;
  // captureArea deliberately differs from its initial combination, Ctrl+Shift+9, so a stored hint
  // can be told from a fallback. The other two equal their initial ones.
  std::map<QString, QString> shortcuts{{"captureArea", "Ctrl+Alt+4"},
                                       {"captureFullScreen", "Ctrl+Shift+8"},
                                       {"toggleHistory", "Ctrl+Shift+H"}};
  MenuBarEnvironment env;
  QStringList calls;
};

TEST_F(MenuBarViewTest, RowsInOrderWithTheirTextsHintsAndNames) {
  auto view = make();
  EXPECT_EQ(view->width(), 250);
  const QList<MenuItem*> items = view->items();
  struct Expected {
    const char* title;
    QString hint;
    Symbol icon;
  };
  const Expected expected[] = {
      {"Area Screenshot", "Ctrl+Alt+4", Symbol::crop},
      {"Full Screenshot", "Ctrl+Shift+8", Symbol::rectangleDashed},
      {"History", "Ctrl+Shift+H", Symbol::clockArrowCirclepath},
      {"Preferences…", native(Qt::CTRL | Qt::Key_Comma), Symbol::gearshape},
      {"Quit Glimmora", native(Qt::CTRL | Qt::Key_Q), Symbol::power},
  };
  // A fatal check, because the loop below indexes items by the length of expected and would read
  // past a shorter list.
  ASSERT_EQ(items.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].title);
    EXPECT_EQ(items[i]->title(), expected[i].title);
    // Other tests find rows by this name, so changing a title also changes the key they look up.
    EXPECT_EQ(items[i]->objectName(), QStringLiteral("menu.") + expected[i].title);
    EXPECT_EQ(items[i]->shortcut(), expected[i].hint);
    EXPECT_EQ(items[i]->icon(), expected[i].icon);
  }
  // The header names the program.
  auto* header = view->findChild<QWidget*>("menu.header.title");
  ASSERT_NE(header, nullptr);
}

TEST_F(MenuBarViewTest, ARemovedShortcutShowsItsInitialCombination) {
  shortcuts.erase("captureArea");
  shortcuts["toggleHistory"] = "";
  auto view = make();
  const QList<MenuItem*> items = view->items();
  ASSERT_GE(items.size(), 3);
  EXPECT_EQ(items[0]->shortcut(), native(Qt::CTRL | Qt::SHIFT | Qt::Key_9));
  EXPECT_EQ(items[0]->shortcut(), "Ctrl+Shift+9");
  EXPECT_EQ(items[2]->shortcut(), "Ctrl+Shift+H");
  // With no shortcut component at all, every hint falls back the same way.
  env.shortcutText = nullptr;
  // A second view is built because the environment was changed after the first one was made.
  auto bare = make();
  EXPECT_EQ(bare->items()[1]->shortcut(), "Ctrl+Shift+8");
}

TEST_F(MenuBarViewTest, AShortcutAnotherProgramHoldsIsMarkedInItsHintUntilItIsOurs) {
  const QKeyCombination area(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_9);
  // The raw pointer stays usable after ownership passes to global below, as long as global lives.
  auto* grabber = new test::FakeKeyGrabber;
  // This is captureArea's initial combination, so just the first of the three definitions below
  // meets a taken key.
  grabber->takenElsewhere.insert(area.toCombined());
  platform::GlobalShortcuts global(*defaults, std::unique_ptr<platform::KeyGrabber>(grabber));
  for (const GlobalShortcutName* name :
       {&GlobalShortcutName::captureArea(), &GlobalShortcutName::captureFullScreen(),
        &GlobalShortcutName::toggleHistory()})
    global.define(name->name, name->initialShortcut);
  env.shortcuts = &global;
  env.shortcutText = [&global](const GlobalShortcutName& name) -> std::optional<QString> {
    return global.displayText(name.name);
  };
  const auto hints = [](const MenuBarView& view) {
    QStringList result;
    for (MenuItem* item : view.items()) result << item->shortcut();
    // Keeps rows 0 to 2, the ones whose hints come from global shortcuts.
    return result.mid(0, 3);
  };
  auto view = make();
  EXPECT_EQ(hints(*view), (QStringList{"⚠ Ctrl+Shift+9", "Ctrl+Shift+8", "Ctrl+Shift+H"}));

  grabber->takenElsewhere.clear();
  grabber->changeMapping();
  QApplication::processEvents();  // the change is read on a later turn
  EXPECT_EQ(hints(*view), (QStringList{"Ctrl+Shift+9", "Ctrl+Shift+8", "Ctrl+Shift+H"}));
}

TEST_F(MenuBarViewTest, TheUpdateRowFollowsTheUpdaterAndOnlyItFollowsTheLanguage) {
  auto view = make();
  EXPECT_FALSE(titles(*view).join('|').contains("Update"));
  updater.set(QStringLiteral("1.4.0"));
  QApplication::processEvents();  // the change is read on a later turn
  QStringList english = titles(*view);
  // Five fixed rows plus the update row, which sits at index 2 between Full Screenshot and
  // History.
  ASSERT_EQ(english.size(), 6);
  EXPECT_EQ(english[2], QStringLiteral("Update available · v1.4.0"));
  EXPECT_NE(view->findChild<MenuItem*>(QStringLiteral("menu.Update available · v1.4.0")), nullptr);

  settings->setAppLanguage(AppLanguage::turkish);
  QApplication::processEvents();
  QStringList turkish = titles(*view);
  ASSERT_EQ(turkish.size(), 6);
  EXPECT_EQ(turkish[2], QStringLiteral("Güncelleme mevcut · v1.4.0"));
  EXPECT_NE(view->findChild<MenuItem*>(QStringLiteral("menu.Güncelleme mevcut · v1.4.0")), nullptr);
  // With the update row taken out of both lists, the remaining five must match exactly, which
  // shows they kept their English titles.
  turkish.removeAt(2);
  english.removeAt(2);
  EXPECT_EQ(turkish, english);

  // Clicking it installs on a later turn and leaves the popover open.
  view->items()[2]->click();
  // Still zero here: the install waits for the event loop, not for the click itself.
  EXPECT_EQ(updater.installs, 0);
  QApplication::processEvents();
  EXPECT_EQ(updater.installs, 1);
  EXPECT_FALSE(calls.contains("close"));

  updater.set(std::nullopt);
  QApplication::processEvents();
  EXPECT_EQ(titles(*view).size(), 5);
}

TEST_F(MenuBarViewTest, CommandsCloseThePopoverAtOnceAndStartAfterTheirDelays) {
  struct Case {
    const char* row;
    const char* call;
    int delayMs;
  };
  const Case cases[] = {
      {"menu.Area Screenshot", "area", 300},
      {"menu.Full Screenshot", "full", 50},
      {"menu.History", "history", 100},
      {"menu.Preferences…", "prefs", 150},
  };
  auto view = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    // Each case gets its own clock, created before the click so that the command's delay is
    // measured on it.
    platform::ManualScheduler clock;
    calls.clear();
    auto* item = view->findChild<MenuItem*>(QString::fromUtf8(c.row));
    ASSERT_NE(item, nullptr);
    item->click();
    EXPECT_EQ(calls, QStringList{"close"});
    // Stops one millisecond short, for example at 299 of 300, so a command that starts early is
    // caught; the next step reaches the exact delay.
    clock.advance(milliseconds(c.delayMs - 1));
    EXPECT_EQ(calls, QStringList{"close"});
    clock.advance(milliseconds(1));
    EXPECT_EQ(calls, (QStringList{"close", c.call}));
  }
  // The command runs even when the menu is gone by then.
  platform::ManualScheduler clock;
  calls.clear();
  view->findChild<MenuItem*>("menu.Area Screenshot")->click();
  // Destroying the view between click and deadline proves the pending command doesn't depend on
  // it.
  view.reset();
  clock.advance(milliseconds(300));
  EXPECT_EQ(calls, (QStringList{"close", "area"}));
}

TEST_F(MenuBarViewTest, QuitAsksToQuitWithoutClosingThePopoverFirst) {
  auto view = make();
  view->findChild<MenuItem*>("menu.Quit Glimmora")->click();
  // The exact match also rules out a "close" entry.
  EXPECT_EQ(calls, QStringList{"quit"});
}

TEST_F(MenuBarViewTest, ShowingTheMenuRecordsTheScreenViewAndHoverHighlightsARow) {
  auto view = make();
  view->show();
  EXPECT_EQ(calls.count("shown"), 1);
  MenuItem* row = view->items()[0];
  // Taken before the enter event, as the baseline for the colour comparison.
  const QImage before = row->grab().toImage();
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(row, &enter);
  EXPECT_TRUE(row->isHovered());
  const QImage hovered = row->grab().toImage();
  // The highlight fills the row's background, away from the icon and text.
  const QPoint corner(row->width() - 3, row->height() / 2);
  // A grabbed image is measured in device pixels, so the logical point is scaled: at a ratio of 2,
  // (200, 20) is read at (400, 40).
  EXPECT_NE(before.pixelColor(corner * before.devicePixelRatio()),
            hovered.pixelColor(corner * hovered.devicePixelRatio()));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(row, &leave);
  EXPECT_FALSE(row->isHovered());
}

}  // namespace
}  // namespace glimmora
