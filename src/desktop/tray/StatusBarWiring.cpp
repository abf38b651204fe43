/*
 * Connects the application delegate's launch steps to the tray controller and the history window.
 * The first step builds the controller with the callbacks its menu needs; the later steps reach it
 * through a shared holder and do nothing while that is still empty. Menu commands ask for the
 * delegate when they run, not when they are wired. The history window calls go straight to its
 * manager and do not depend on the controller.
 */
#include "desktop/tray/StatusBarWiring.h"

#include <QCoreApplication>
#include <memory>

#include "desktop/app/LaunchDiagnostic.h"
#include "desktop/history/HistoryWindowManager.h"
#include "desktop/preferences/PreferencesWindowManager.h"
#include "desktop/tray/StatusBarController.h"
#include "desktop/updater/AppUpdater.h"
#include "platform/GlobalShortcuts.h"
#include "shared/models/CaptureSettings.h"
#include "shared/models/GlobalShortcutName.h"
#include "shared/services/UmamiAnalytics.h"

namespace glimmora {
namespace {

// The menu's view of the updater: the release on offer while its state is "available".
class AppUpdaterMenuLink final : public MenuUpdater {
 public:
  // The updater is both parent and reference, so the link cannot outlive the object it reads.
  explicit AppUpdaterMenuLink(AppUpdater& updater) : MenuUpdater(&updater), updater_(updater) {
    // The updater announces before it changes; the menu reads it on a later turn.
    connect(&updater, &AppUpdater::objectWillChange, this, &MenuUpdater::stateChanged);
  }
  std::optional<QString> availableVersion() const override {
    if (updater_.state() != AppUpdater::State::available) return std::nullopt;
    const std::optional<AppUpdater::Release> release = updater_.release();
    // The state and the release must both be there; otherwise the menu is told that there is no
    // update.
    if (!release) return std::nullopt;
    return release->version;
  }
  void installAvailableUpdate() override { updater_.installAvailableUpdate(); }

 private:
  AppUpdater& updater_;
};

}  // namespace

void wireStatusBar(AppDelegate::Components& components, std::function<AppDelegate*()> delegate) {
  // The lambdas share this one slot, so a controller made in the first step is seen by those that
  // were copied earlier. It is destroyed with the last of them.
  auto holder = std::make_shared<std::unique_ptr<StatusBarController>>();
  // Copied out so that the lambdas keep no reference to components.
  platform::GlobalShortcuts* shortcuts = components.shortcuts;
  const QString launchLogFolder = components.launchLogFolder;

  // A repeated call keeps the controller and its dependencies and only has it replace the icon,
  // popover and menu.
  components.setupStatusItem = [holder, delegate, shortcuts, launchLogFolder] {
    if (!*holder) {
      StatusBarController::Dependencies deps;
      deps.launchDiagnostic = [launchLogFolder](const QString& line) {
        if (launchLogFolder.isEmpty())
          writeLaunchDiagnostic(line);
        else
          writeLaunchDiagnostic(line, launchLogFolder);
      };
      MenuBarEnvironment& menu = deps.menu;
      menu.settings = &CaptureSettings::shared();
      menu.updater = new AppUpdaterMenuLink(AppUpdater::shared());  // made once: lives with the updater
      menu.menuShown = [] { UmamiAnalytics::shared().trackScreen(UmamiAnalytics::Screen::menu); };
      menu.startAreaCapture = [delegate] {
        AppDelegate* app = delegate();
        // Either the delegate or its view model may be absent, in which case the command does
        // nothing.
        if (app && app->screenshotVM()) app->screenshotVM()->startAreaCapture();
      };
      menu.captureFullScreen = [delegate] {
        AppDelegate* app = delegate();
        if (app && app->screenshotVM()) app->screenshotVM()->captureFullScreen();
      };
      menu.shortcutText = [shortcuts](const GlobalShortcutName& name) -> std::optional<QString> {
        const QString text =
            (shortcuts ? *shortcuts : platform::GlobalShortcuts::shared()).displayText(name.name);
        // An empty text means no shortcut to show, which the menu receives as an absent value.
        if (text.isEmpty()) return std::nullopt;
        return text;
      };
      menu.shortcuts = shortcuts ? shortcuts : &platform::GlobalShortcuts::shared();
      menu.toggleHistory = [delegate] {
        if (AppDelegate* app = delegate()) app->toggleHistory();
      };
      menu.showPreferences = [](CaptureSettings* settings) {
        PreferencesWindowManager::shared().show(settings);
      };
      menu.quit = [] {
        // Set before quit(), so that code running as part of the quit already sees it.
        AppDelegate::userRequestedQuit = true;
        QCoreApplication::quit();
      };
      *holder = std::make_unique<StatusBarController>(std::move(deps));
    }
    (*holder)->setupStatusItem();
  };
  components.showStatusMenu = [holder] {
    if (*holder) (*holder)->showPopover();
  };
  components.registerRebuildObserver = [holder] {
    if (*holder) (*holder)->registerRebuildObserver();
  };
  components.registerDisplayChangeObservers = [holder] {
    if (*holder) (*holder)->registerDisplayChangeObservers();
  };
  components.scheduleStatusItemPlacementCheck = [holder] {
    if (*holder) (*holder)->scheduleStatusItemPlacementCheck();
  };

  components.isHistoryWindowVisible = [] { return HistoryWindowManager::shared().isWindowVisible(); };
  components.closeHistoryWindow = [] {
    // The manager may have no window, and then there is nothing to close.
    if (QWidget* window = HistoryWindowManager::shared().window()) window->close();
  };
  components.showHistoryWindow = [] { HistoryWindowManager::shared().show(); };
}

}  // namespace glimmora
