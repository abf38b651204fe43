#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "desktop/support/Symbols.h"

namespace glimmora {

class CaptureSettings;
struct GlobalShortcutName;
namespace platform {
class GlobalShortcuts;
}

// What the menu needs of the updater: the version on offer, when there is one, and the install
// command. Announces every change of its state.
class MenuUpdater : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  // The release's version while the updater's state is "available"; absent in every other state.
  virtual std::optional<QString> availableVersion() const = 0;
  virtual void installAvailableUpdate() = 0;

 signals:
  void stateChanged();
};

// Everything the status menu reaches outside itself. Unset functions do nothing.
struct MenuBarEnvironment {
  QPointer<CaptureSettings> settings;  // the interface language; handed to the preferences window
  std::function<void()> startAreaCapture;
  std::function<void()> captureFullScreen;
  QPointer<MenuUpdater> updater;  // null: never an update row
  // The display text of the combination bound to a name; absent when the user removed it.
  std::function<std::optional<QString>(const GlobalShortcutName&)> shortcutText;
  // Whether each combination reaches us: one another program holds is marked "⚠" in its hint while
  // that lasts. Null: never marked.
  QPointer<platform::GlobalShortcuts> shortcuts;
  std::function<void()> closePopover;
  std::function<void()> toggleHistory;
  std::function<void(CaptureSettings*)> showPreferences;
  // Sets the quit switch and asks the application to quit.
  std::function<void()> quit;
  std::function<void()> menuShown;  // the analytics' menu screen view
};

// One row of the menu.
struct MenuRow {
  Symbol icon;
  QString title;     // also the end of the row's object name, "menu." + title
  QString shortcut;  // the hint at the right; empty: none
  bool tinted;       // icon and title in the accent colour
  std::function<void()> action;
};

// The rows of the status menu and what they do: the widget and the tray's context menu both show
// these. Texts are worked out afresh at each call.
class MenuBarModel : public QObject {
  Q_OBJECT

 public:
  // How long after the popover closed each command starts.
  static constexpr int areaDelayMs = 300;
  static constexpr int fullScreenDelayMs = 50;
  static constexpr int historyDelayMs = 100;
  static constexpr int preferencesDelayMs = 150;

  explicit MenuBarModel(MenuBarEnvironment environment, QObject* parent = nullptr);

  // The capture group (Area, Full), the update row when a release is on offer, the window group
  // (History, Preferences…), then Quit.
  std::vector<MenuRow> captureRows() const;
  std::optional<MenuRow> updateRow() const;
  std::vector<MenuRow> windowRows() const;
  MenuRow quitRow() const;
  // Every row, top to bottom.
  std::vector<MenuRow> rows() const;

  // The bundle's short version; empty when there is none.
  static QString appVersionNumber();
  bool turkish() const;
  const MenuBarEnvironment& environment() const { return environment_; }

 signals:
  // The settings, the updater or the shortcuts announced a change: texts and rows may differ now.
  void changed();

 private:
  QString hint(const GlobalShortcutName& name) const;
  void closePopover() const;
  void openHistory() const;
  void openPreferences() const;

  MenuBarEnvironment environment_;
};

}  // namespace glimmora
