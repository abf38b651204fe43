#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "desktop/tray/MenuBarModel.h"

class QMenu;

namespace glimmora {

namespace platform {
class TrayIcon;
class DisplayChanges;
}  // namespace platform

// The tray icon: the camera viewfinder, light strokes with a dark outline so it reads on light and
// dark panels alike, at the sizes trays ask for.
QIcon statusItemIcon();
class StatusPopover;

// The application's tray presence, owned by the application delegate: the status item and the
// popover with the status menu, the toggle on a click, the item kept visible across display and
// desktop changes and made anew on request, and the one-time check that a tray host shows it.
class StatusBarController : public QObject {
  Q_OBJECT

 public:
  // The name under which the item's place would be kept; trays here keep no places.
  static constexpr const char* autosaveName = "com.quendry.glimmora.statusitem";
  static constexpr const char* accessibilityIdentifier = "glimmora.statusItem";
  static constexpr int placementCheckDelayMs = 3000;
  static constexpr int placementRecheckDelayMs = 1500;

  struct Dependencies {
    // Makes a tray icon; null: the desktop's system tray.
    std::function<std::unique_ptr<platform::TrayIcon>()> makeTrayIcon;
    // Appends a line to the launch diagnostic file.
    std::function<void(const QString&)> launchDiagnostic;
    // What the status menu reaches outside itself; the controller supplies closePopover.
    MenuBarEnvironment menu;
  };

  explicit StatusBarController(Dependencies dependencies, QObject* parent = nullptr);
  ~StatusBarController() override;

  // Makes the status item and its popover, replacing earlier ones.
  void setupStatusItem();
  // A primary click on the item: closes the popover when shown, otherwise opens it under the item.
  void handleStatusButtonClick();
  // Opens the popover under the item as a click does, or leaves it open when it is.
  void showPopover();
  // Makes the item anew on every "GlimmoraRebuildStatusItem".
  void registerRebuildObserver();
  // Re-asserts the item on screen-layout and desktop changes (source: the system's; tests pass their own).
  void registerDisplayChangeObservers(platform::DisplayChanges* source = nullptr);
  void reassertStatusItemVisibility(const QString& reason);
  // Checks 3 s later that a tray host shows the item, once more 1.5 s after that, then guides the user.
  void scheduleStatusItemPlacementCheck();
  void verifyStatusItemPlacement();
  void presentMenuBarBlockedGuidance();

  platform::TrayIcon* statusItem() const { return statusItem_.get(); }
  StatusPopover* popover() const { return popover_.get(); }
  bool didShowMenuBarGuidance() const { return didShowMenuBarGuidance_; }

 private:
  bool placementTestPasses() const;
  void diagnostic(const QString& message) const;
  void rebuildContextMenu();

  Dependencies dependencies_;
  std::unique_ptr<platform::TrayIcon> statusItem_;
  std::unique_ptr<StatusPopover> popover_;
  std::unique_ptr<QMenu> contextMenu_;
  QPointer<MenuBarModel> contextModel_;  // owned by the context menu
  QPointer<platform::DisplayChanges> displayChanges_;
  bool didShowMenuBarGuidance_ = false;
};

}  // namespace glimmora
