#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>

#include "desktop/preferences/PreferencesText.h"
#include "shared/models/AppLanguage.h"
#include "shared/models/RawValueEnum.h"

class QVBoxLayout;

namespace glimmora {

class CaptureSettings;
class PermissionManager;
class UpdateStatusSource;
namespace platform {
class UserDefaults;
class GlobalShortcuts;
}  // namespace platform

enum class PrefsTab { general, screenshot, shortcuts, recording, camera, about };

template <>
struct RawValues<PrefsTab> {
  static constexpr std::array table{
      RawCase{PrefsTab::general, u"general"},     RawCase{PrefsTab::screenshot, u"screenshot"},
      RawCase{PrefsTab::shortcuts, u"shortcuts"}, RawCase{PrefsTab::recording, u"recording"},
      RawCase{PrefsTab::camera, u"camera"},       RawCase{PrefsTab::about, u"about"}};
};

// The tab's title in the language.
QString label(PrefsTab tab, AppLanguage language);
// The symbol name the tab shows ("gearshape", ...).
QString symbolName(PrefsTab tab);

// What the preferences pages work on. Null members are the program's own shared instances, each made
// only when a page first needs it.
struct PreferencesEnvironment {
  CaptureSettings* settings = nullptr;  // required
  PermissionManager* permissions = nullptr;
  platform::UserDefaults* defaults = nullptr;  // "sendUsageData", "autoCheckForUpdates"
  platform::GlobalShortcuts* shortcuts = nullptr;
  UpdateStatusSource* updater = nullptr;
  std::function<void()> screenShown;  // null: the analytics' settings screen view

  PermissionManager& permissionManager() const;
  platform::UserDefaults& userDefaults() const;
  platform::GlobalShortcuts& globalShortcuts() const;
  UpdateStatusSource& updateStatus() const;
};

// One entry of the tab bar: symbol over title; accent tint when selected, a faint one while hovered.
class TabButton : public QAbstractButton {
  Q_OBJECT
 public:
  TabButton(PrefsTab tab, QWidget* parent = nullptr);
  PrefsTab tab() const { return tab_; }
  void setLanguage(AppLanguage language);
  QString title() const { return text(); }
  bool isHovered() const { return hovered_; }
  // The background it paints now: selection wins over hovering.
  QColor backgroundColor() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  PrefsTab tab_;
  AppLanguage language_ = AppLanguage::english;
  bool hovered_ = false;
};

// The root of the preferences window: the tab bar, a divider and the selected tab's page. While it
// exists it saves the settings one event-loop turn after every change they announce.
class PreferencesView : public QWidget {
  Q_OBJECT
 public:
  // The tabs the bar offers, in order; recording and camera are not among them.
  static constexpr std::array<PrefsTab, 4> tabBarTabs{PrefsTab::general, PrefsTab::screenshot,
                                                      PrefsTab::shortcuts, PrefsTab::about};

  explicit PreferencesView(PreferencesEnvironment environment, QWidget* parent = nullptr);
  ~PreferencesView() override;

  PrefsTab selectedTab() const { return selectedTab_; }
  void selectTab(PrefsTab tab);
  QWidget* page() const { return page_; }
  TabButton* tabButton(PrefsTab tab) const;

  QSize minimumSizeHint() const override { return {560, 480}; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void relabel();
  QWidget* makePage(PrefsTab tab);

  PreferencesEnvironment env_;
  PrefsTab selectedTab_ = PrefsTab::general;
  QVBoxLayout* layout_ = nullptr;
  QWidget* page_ = nullptr;
  std::array<TabButton*, tabBarTabs.size()> buttons_{};
};

}  // namespace glimmora
