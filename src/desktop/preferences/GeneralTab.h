#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "shared/models/AppLanguage.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QVBoxLayout;

namespace glimmora {

class CaptureSettings;
class PermissionManager;
namespace platform {
class UserDefaults;
}
namespace prefs {
class FormSection;
class StepperBox;
}  // namespace prefs

// One permission: status symbol, name and reason, then "Granted" or a button to the settings.
class PermissionRow : public QWidget {
  Q_OBJECT
 public:
  explicit PermissionRow(std::function<void()> onOpenSettings, QWidget* parent = nullptr);
  // Shows the given state; the row is updated in place, so a press being handled survives it.
  void setState(const QString& title, const QString& description, bool granted, AppLanguage language);
  bool granted() const { return granted_; }
  QPushButton* openSettingsButton() const { return button_; }
  QLabel* grantedLabel() const { return grantedLabel_; }
  QString title() const { return title_->text(); }
  QString description() const { return description_->text(); }

 private:
  std::function<void()> onOpenSettings_;
  bool granted_ = false;
  QLabel* symbol_;
  QLabel* title_;
  QLabel* description_;
  QLabel* grantedLabel_;
  QPushButton* button_;
};

// A path that does not grow past its width: shortened in the middle, aligned to the trailing edge.
class ElidedPathLabel : public QLabel {
  Q_OBJECT
 public:
  explicit ElidedPathLabel(QWidget* parent = nullptr);
  void setPath(const QString& path);
  QString path() const { return path_; }
  QString shownText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString path_;
};

// The General page: permission, launch at login, language, save folder and history limit, what happens
// after a capture, and usage data. Controls write the settings; the window saves them.
class GeneralTab : public QWidget {
  Q_OBJECT
 public:
  GeneralTab(CaptureSettings& settings, PermissionManager& permissions, platform::UserDefaults& defaults,
             QWidget* parent = nullptr);
  ~GeneralTab() override;

  static constexpr qint64 historyLimitMinimum = 5, historyLimitMaximum = 200, historyLimitStep = 5;
  static constexpr qint64 stackLimitMinimum = 1, stackLimitMaximum = 5, stackLimitStep = 1;

  // Asks for a folder; one that cannot be created or written to is refused with a message.
  void chooseSaveDir();
  // Whether screenshots can be saved in the folder; creates it when missing.
  static bool prepareSaveFolder(const QString& path);

  // The sections in the order the page shows them.
  QList<prefs::FormSection*> sectionsInOrder() const;
  prefs::FormSection* permissionsSection() const { return permissionsSection_; }
  prefs::FormSection* usageDataSection() const { return usageDataSection_; }
  PermissionRow* permissionRow() const { return permissionRow_; }

 private:
  void build();
  void refresh();
  bool sendUsageData() const;

  CaptureSettings& settings_;
  PermissionManager& permissions_;
  platform::UserDefaults& defaults_;

  QVBoxLayout* sectionsLayout_ = nullptr;
  prefs::FormSection* permissionsSection_ = nullptr;
  prefs::FormSection* systemSection_ = nullptr;
  prefs::FormSection* languageSection_ = nullptr;
  prefs::FormSection* storageSection_ = nullptr;
  prefs::FormSection* behaviorSection_ = nullptr;
  prefs::FormSection* usageDataSection_ = nullptr;
  PermissionRow* permissionRow_ = nullptr;
  QCheckBox* launchAtLogin_ = nullptr;
  QLabel* languageLabel_ = nullptr;
  QComboBox* language_ = nullptr;
  QLabel* saveLocationLabel_ = nullptr;
  ElidedPathLabel* savePath_ = nullptr;
  QPushButton* change_ = nullptr;
  QCheckBox* limitEnabled_ = nullptr;
  QWidget* limitRow_ = nullptr;
  QLabel* keepLast_ = nullptr;
  prefs::StepperBox* limit_ = nullptr;
  QLabel* screenshotsSuffix_ = nullptr;
  QCheckBox* notification_ = nullptr;
  QCheckBox* thumbnail_ = nullptr;
  QWidget* stackRow_ = nullptr;
  QLabel* maxStacked_ = nullptr;
  prefs::StepperBox* stack_ = nullptr;
  QCheckBox* clipboard_ = nullptr;
  QCheckBox* sound_ = nullptr;
  QCheckBox* usageData_ = nullptr;
  QLabel* usageCaption_ = nullptr;
  bool permissionAtTop_ = false;
  bool placed_ = false;
};

}  // namespace glimmora
