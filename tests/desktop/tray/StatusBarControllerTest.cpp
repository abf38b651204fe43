#include "desktop/tray/StatusBarController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMouseEvent>
#include <QStringList>
#include <memory>

#include "TestSupport.h"
#include "WaitUntil.h"
#include "desktop/tray/MenuBarView.h"
#include "desktop/tray/MenuItem.h"
#include "desktop/tray/StatusPopover.h"
#include "platform/AlertPresenter.h"
#include "platform/DelayedCall.h"
#include "platform/DisplayChanges.h"
#include "platform/NotificationCenter.h"
#include "platform/TrayIcon.h"
#include "shared/utils/PermissionManager.h"

namespace glimmora {
namespace {

using std::chrono::milliseconds;

// What the fake tray knows of the icons made through it.
struct FakeTray {
  int created = 0;
  int alive = 0;
  bool placed = true;  // whether the host shows a visible icon
  QRect geometry{300, 0, 22, 24};
  int visibilityCalls = 0;
};

class FakeTrayIcon final : public platform::TrayIcon {
 public:
  explicit FakeTrayIcon(FakeTray& tray) : tray_(tray) {
    ++tray_.created;
    ++tray_.alive;
  }
  ~FakeTrayIcon() override { --tray_.alive; }
  void setIcon(const QIcon& icon) override { icon_ = icon; }
  void setToolTip(const QString& text) override { toolTip_ = text; }
  void setVisible(bool visible) override {
    visible_ = visible;
    ++tray_.visibilityCalls;
  }
  bool isVisible() const override { return visible_; }
  QRect geometry() const override { return tray_.geometry; }
  bool isPlaced() const override { return visible_ && tray_.placed; }
  void setContextMenu(QMenu* menu) override { menu_ = menu; }

  void click() { emit triggered(); }
  QIcon icon_;
  QString toolTip_;
  QMenu* menu_ = nullptr;

 private:
  FakeTray& tray_;
  bool visible_ = false;
};

void flushDeletes() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

class StatusBarControllerTest : public testing::Test {
 protected:
  void SetUp() override {
    test::systemLog()->clear();
    platform::AlertPresenter::setResponder(
        platform::AlertPresenter::Responder{[this](const platform::AlertRequest& r) {
          alerts.push_back(r);
          if (duringAlert) duringAlert();
          return 0;
        }});
  }
  void TearDown() override {
    platform::AlertPresenter::setResponder(std::nullopt);
    controller.reset();
    flushDeletes();
  }

  void make(bool withButton = true) {
    StatusBarController::Dependencies deps;
    deps.makeTrayIcon = [this, withButton]() -> std::unique_ptr<platform::TrayIcon> {
      if (!withButton) return nullptr;
      return std::make_unique<FakeTrayIcon>(tray);
    };
    deps.launchDiagnostic = [this](const QString& line) { diagnostics.push_back(line); };
    deps.menu.startAreaCapture = [this] { ++areaCaptures; };
    controller = std::make_unique<StatusBarController>(std::move(deps));
  }
  FakeTrayIcon* item() const { return static_cast<FakeTrayIcon*>(controller->statusItem()); }

  static QStringList appDelegateLog() {
    QStringList lines;
    for (const auto& entry : test::systemLog()->entries())
      if (entry.category == "AppDelegate") lines.push_back(QString::fromStdString(entry.message));
    return lines;
  }

  platform::ManualScheduler clock;
  FakeTray tray;
  QStringList diagnostics;
  std::vector<platform::AlertRequest> alerts;
  std::function<void()> duringAlert;
  int areaCaptures = 0;
  std::unique_ptr<StatusBarController> controller;
};

TEST_F(StatusBarControllerTest, SetupMakesAVisibleIconWithItsTooltipMenuAndPopover) {
  make();
  controller->setupStatusItem();
  ASSERT_NE(item(), nullptr);
  EXPECT_TRUE(item()->isVisible());
  EXPECT_EQ(item()->toolTip_, "Glimmora");
  EXPECT_FALSE(item()->icon_.isNull());
  EXPECT_EQ(item()->objectName(), "glimmora.statusItem");
  ASSERT_NE(controller->popover(), nullptr);
  EXPECT_FALSE(controller->popover()->isVisible());
  // Hosts that only offer a context menu get the same rows.
  ASSERT_NE(item()->menu_, nullptr);
  QStringList titles;
  for (QAction* action : item()->menu_->actions())
    if (!action->isSeparator()) titles << action->objectName();
  EXPECT_EQ(titles, (QStringList{"menu.Area Screenshot", "menu.Full Screenshot", "menu.History",
                                 "menu.Preferences…", "menu.Quit Glimmora"}));
  EXPECT_EQ(diagnostics,
            (QStringList{"setupStatusItem begin", "setupStatusItem created frame=22.0x24.0 visible=true"}));
  EXPECT_TRUE(appDelegateLog().contains("Tray icon configured: frame=22.0x24.0 image=true title="));
  EXPECT_TRUE(appDelegateLog().contains("Tray icon created"));
}

TEST_F(StatusBarControllerTest, AMissingButtonKeepsTheEarlierPopoverAndSaysSo) {
  make(false);
  controller->setupStatusItem();
  EXPECT_EQ(controller->statusItem(), nullptr);
  EXPECT_EQ(controller->popover(), nullptr);
  EXPECT_EQ(diagnostics, (QStringList{"setupStatusItem begin", "setupStatusItem failed: missing button"}));
  bool errorLogged = false;
  for (const auto& entry : test::systemLog()->entries())
    errorLogged |=
        entry.message == "Failed to create the tray icon" && entry.type == platform::SystemLogType::Error;
  EXPECT_TRUE(errorLogged);
  controller->handleStatusButtonClick();  // nothing to toggle, nothing breaks
}

TEST_F(StatusBarControllerTest, ClicksToggleThePopoverUnderTheIcon) {
  make();
  controller->setupStatusItem();
  StatusPopover* popover = controller->popover();
  item()->click();
  ASSERT_TRUE(popover->isVisible());
  // Centred under the icon, a little below it.
  EXPECT_NEAR(popover->geometry().center().x(), tray.geometry.center().x(), 1);
  EXPECT_GT(popover->geometry().top(), tray.geometry.bottom());
  item()->click();
  EXPECT_FALSE(popover->isVisible());
  item()->click();
  EXPECT_TRUE(popover->isVisible());
  // A menu command closes it too, and the icon opens it again right away.
  controller->popover()->closePopover();
  item()->click();
  EXPECT_TRUE(popover->isVisible());
}

// Another launch of the program asks for it: the popover opens where a click opens it, and stays open
// when it already was (a toggle would close it in front of the user).
TEST_F(StatusBarControllerTest, AskedToShowThePopoverOpensItUnderTheIconAndLeavesAnOpenOneOpen) {
  make();
  controller->showPopover();  // no item yet: nothing to show, nothing breaks
  controller->setupStatusItem();
  StatusPopover* popover = controller->popover();
  controller->showPopover();
  ASSERT_TRUE(popover->isVisible());
  EXPECT_NEAR(popover->geometry().center().x(), tray.geometry.center().x(), 1);
  controller->showPopover();
  EXPECT_TRUE(popover->isVisible());
  item()->click();
  EXPECT_FALSE(popover->isVisible()) << "a click still closes it";
}

TEST_F(StatusBarControllerTest, TheClickThatClosedThePopoverFromOutsideDoesNotReopenIt) {
  make();
  controller->setupStatusItem();
  StatusPopover* popover = controller->popover();
  // What a press on the tray icon does to the open popup first: a press outside it closes it.
  const auto pressOutside = [popover] {
    const QPointF outside(-10, -10);
    QMouseEvent press(QEvent::MouseButtonPress, outside, popover->mapToGlobal(outside), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(popover, &press);
  };
  // The guard lasts a moment; a round in which the machine stalled for longer than that between the
  // close and the click shows nothing and is tried again.
  bool checked = false;
  for (int attempt = 0; attempt < 20 && !checked; ++attempt) {
    item()->click();
    ASSERT_TRUE(popover->isVisible());
    QElapsedTimer round;
    round.start();
    pressOutside();
    ASSERT_FALSE(popover->isVisible());
    item()->click();
    if (round.elapsed() >= 200) {
      popover->closePopover();
      ASSERT_TRUE(test::waitUntil([&] { return !popover->justClosed(); }, test::kPatience, "the guard ends"));
      continue;
    }
    checked = true;
    EXPECT_FALSE(popover->isVisible()) << "the icon's click right after the close opened it again";
  }
  ASSERT_TRUE(checked);
  // A later click opens it.
  ASSERT_TRUE(test::waitUntil([&] { return !popover->justClosed(); }, test::kPatience, "the guard ends"));
  item()->click();
  EXPECT_TRUE(popover->isVisible());
}

TEST_F(StatusBarControllerTest, TheAreaRowClosesThePopoverThenCapturesAfterADelay) {
  make();
  controller->setupStatusItem();
  item()->click();
  MenuItem* area = controller->popover()->view()->findChild<MenuItem*>("menu.Area Screenshot");
  ASSERT_NE(area, nullptr);
  area->click();
  EXPECT_FALSE(controller->popover()->isVisible());
  EXPECT_EQ(areaCaptures, 0);
  clock.advance(milliseconds(300));
  EXPECT_EQ(areaCaptures, 1);
}

TEST_F(StatusBarControllerTest, EachRebuildNotificationMakesANewItemAndPopoverLeavingOne) {
  make();
  controller->setupStatusItem();
  controller->registerRebuildObserver();
  const auto* firstPopover = controller->popover();
  controller->popover()->show();
  auto& center = platform::NotificationCenter::defaultCenter();
  center.post(QString::fromLatin1(platform::kRebuildStatusItemNotification));
  center.post(QString::fromLatin1(platform::kRebuildStatusItemNotification));
  EXPECT_EQ(tray.created, 3);
  flushDeletes();
  EXPECT_EQ(tray.alive, 1);
  EXPECT_TRUE(item()->isVisible());
  int popovers = 0;
  for (QWidget* widget : QApplication::topLevelWidgets())
    popovers += qobject_cast<StatusPopover*>(widget) != nullptr;
  EXPECT_EQ(popovers, 1);
  EXPECT_NE(controller->popover(), firstPopover);
  EXPECT_EQ(appDelegateLog().count("Tray icon rebuilt on request"), 2);
}

TEST_F(StatusBarControllerTest, DisplayAndDesktopChangesOnlyReassertAnExistingItem) {
  make();
  platform::DisplayChanges source;
  controller->registerDisplayChangeObservers(&source);
  // No item yet: a change makes one.
  emit source.activeSpaceChanged();
  EXPECT_EQ(tray.created, 1);
  EXPECT_TRUE(appDelegateLog().contains("Tray icon recreated (active-space-changed)"));

  item()->setVisible(false);
  emit source.screenParametersChanged();
  EXPECT_EQ(tray.created, 1);
  EXPECT_TRUE(item()->isVisible());
  EXPECT_TRUE(appDelegateLog().contains("Tray icon visibility re-asserted (screen-parameters-changed)"));
}

// The placement timeline: checks at 3 s and, when needed, 1.5 s later; the guidance at most once.
TEST_F(StatusBarControllerTest, PlacementCheckTimeline) {
  struct Case {
    const char* name;
    bool placedAt3s;
    bool placedAt4_5s;
    const char* diagnostic;  // null: none beyond setup
    int alerts;
  };
  const Case cases[] = {
      {"OnScreenAt3s", true, true, "status item placement OK", 0},
      {"OnScreenAfterReassert", false, true, "status item placement OK after re-assert", 0},
      {"StillHidden", false, false, "status item appears blocked — presenting tray guidance", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tray = FakeTray{};
    diagnostics.clear();
    alerts.clear();
    test::systemLog()->clear();
    make();
    controller->setupStatusItem();
    diagnostics.clear();
    tray.placed = c.placedAt3s;
    controller->scheduleStatusItemPlacementCheck();
    clock.advance(milliseconds(2999));
    EXPECT_TRUE(diagnostics.isEmpty());
    clock.advance(milliseconds(1));
    tray.placed = c.placedAt4_5s;
    clock.advance(milliseconds(1500));
    EXPECT_EQ(diagnostics.value(diagnostics.size() - 1), c.diagnostic);
    EXPECT_EQ(static_cast<int>(alerts.size()), c.alerts);
    EXPECT_EQ(appDelegateLog().contains("Tray icon visibility re-asserted (placement-check)"), !c.placedAt3s);
    EXPECT_EQ(tray.created, 1);  // the check never makes a second item while one exists
    // The check does not come back, and once shown the guidance never shows again in this run.
    tray.placed = false;
    clock.advance(milliseconds(10000));
    EXPECT_EQ(static_cast<int>(alerts.size()), c.alerts);
    EXPECT_EQ(controller->didShowMenuBarGuidance(), c.alerts == 1);
    if (c.alerts == 1) {
      controller->verifyStatusItemPlacement();
      clock.advance(milliseconds(10000));
      EXPECT_EQ(alerts.size(), 1u);
    }
    controller.reset();
    flushDeletes();
  }
}

TEST_F(StatusBarControllerTest, TheGuidanceAlertExplainsWhatToEnableOnThisDesktop) {
  make();
  controller->setupStatusItem();
  controller->presentMenuBarBlockedGuidance();
  ASSERT_EQ(alerts.size(), 1u);
  const platform::AlertRequest& alert = alerts.front();
  EXPECT_EQ(alert.style, platform::AlertRequest::Style::warning);
  EXPECT_EQ(alert.title, "Glimmora can't show its system tray icon");
  EXPECT_TRUE(alert.message.startsWith("Your desktop is currently hiding Glimmora's system tray icon."))
      << alert.message.toStdString();
  EXPECT_FALSE(alert.message.contains("menu bar"));
  EXPECT_FALSE(alert.message.contains("macOS"));
  EXPECT_FALSE(alert.message.contains("System Settings"));
  EXPECT_TRUE(alert.buttons.isEmpty());  // one "OK": there is no settings page to open
  EXPECT_TRUE(appDelegateLog().contains(
      "Status item not placed on screen — prompting user to allow Glimmora in the system tray"));
}

// A rebuild, or the controller's end, while the guidance alert is up must leave nothing dangling.
TEST_F(StatusBarControllerTest, ARebuildOrTheControllersEndDuringTheAlertLeavesNothingDangling) {
  make();
  controller->setupStatusItem();
  controller->registerRebuildObserver();
  controller->popover()->show();
  duringAlert = [] {
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(platform::kRebuildStatusItemNotification));
    flushDeletes();
  };
  controller->presentMenuBarBlockedGuidance();
  flushDeletes();
  EXPECT_EQ(tray.alive, 1);
  ASSERT_NE(controller->popover(), nullptr);
  item()->click();
  EXPECT_TRUE(controller->popover()->isVisible());

  // The placement re-check's alert, with the controller going away while it is up.
  tray.placed = false;
  duringAlert = [this] {
    controller.reset();
    flushDeletes();
  };
  controller->verifyStatusItemPlacement();  // the alert was already shown once: nothing
  EXPECT_EQ(alerts.size(), 1u);
  make();
  controller->setupStatusItem();
  controller->scheduleStatusItemPlacementCheck();
  clock.advance(milliseconds(4500));
  EXPECT_EQ(alerts.size(), 2u);
  EXPECT_EQ(controller, nullptr);
  EXPECT_EQ(tray.alive, 0);
}

// The permission guidance asks for a new status item a second after it opened, while its alert may
// still be up; twice within that second makes two rebuilds and still one item.
TEST_F(StatusBarControllerTest, ThePermissionGuidanceRebuildsTheItemEvenWhileItsAlertIsUp) {
  make();
  controller->setupStatusItem();
  controller->registerRebuildObserver();
  controller->popover()->show();
  PermissionManager manager(PermissionManager::System{[] { return true; }, [] { return true; },
                                                      [] { return std::optional<QString>(); }, QString()});
  // The alert stays up until the rebuild has happened under it.
  duringAlert = [this] {
    test::waitUntil([this] { return tray.created == 2; }, test::kPatience, "the rebuild under the alert");
  };
  manager.openScreenRecordingSettings();
  EXPECT_EQ(tray.created, 2);
  flushDeletes();
  EXPECT_EQ(tray.alive, 1);
  ASSERT_NE(controller->popover(), nullptr);
  item()->click();
  EXPECT_TRUE(controller->popover()->isVisible());

  duringAlert = nullptr;
  manager.openScreenRecordingSettings();
  manager.openScreenRecordingSettings();
  ASSERT_TRUE(test::waitUntil([this] { return tray.created == 4; }, test::kPatience, "two more rebuilds"));
  flushDeletes();
  EXPECT_EQ(tray.alive, 1);
  int popovers = 0;
  for (QWidget* widget : QApplication::topLevelWidgets())
    popovers += qobject_cast<StatusPopover*>(widget) != nullptr;
  EXPECT_EQ(popovers, 1);
}

}  // namespace
}  // namespace glimmora
