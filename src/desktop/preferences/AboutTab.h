#pragma once

#include <QLabel>
#include <QObject>
#include <QWidget>
#include <optional>

#include "desktop/updater/AppUpdater.h"
#include "shared/models/AppLanguage.h"

class QCheckBox;
class QProgressBar;
class QPushButton;

namespace glimmora {

class CaptureSettings;
namespace platform {
class UserDefaults;
}

// What the About page shows of the updater and asks of it. The shared one follows AppUpdater::shared();
// stateChanged comes after the updater's new state is in place.
class UpdateStatusSource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  static UpdateStatusSource& shared();

  virtual AppUpdater::State state() const = 0;
  virtual std::optional<AppUpdater::Release> release() const = 0;
  virtual std::optional<AppUpdater::Failure> failure() const = 0;
  virtual void checkForUpdates() = 0;  // as a check by hand
  virtual void installAvailableUpdate() = 0;

 signals:
  void stateChanged();
};

// The About page: symbol, name, version, description, the updater's state with the one control that
// fits it, automatic checks and the copyright line. Only the update part follows the language.
class AboutTab : public QWidget {
  Q_OBJECT
 public:
  AboutTab(CaptureSettings& settings, UpdateStatusSource& updater, platform::UserDefaults& defaults,
           QWidget* parent = nullptr);

  static QString statusText(AppUpdater::State state, const std::optional<AppUpdater::Release>& release,
                            const std::optional<AppUpdater::Failure>& failure, AppLanguage language);
  // "Version " and the short version, or nothing after the blank when the bundle has none.
  static QString versionLine(const std::optional<QString>& shortVersion);
  // The bundle's "CFBundleShortVersionString" when it is a string.
  static std::optional<QString> bundleShortVersion();
  // Release notes wrapped to the width and cut to at most maxLines lines, the last one ending in "…"
  // when something was left out.
  static QString clippedNotes(const QString& notes, const QFont& font, int width, int maxLines);

  QLabel* statusLabel() const { return status_; }
  QLabel* notesLabel() const { return notes_; }
  QPushButton* installButton() const { return install_; }
  QPushButton* checkButton() const { return check_; }
  QProgressBar* spinner() const { return spinner_; }
  QCheckBox* autoCheckBox() const { return autoCheck_; }
  QLabel* versionLabel() const { return version_; }

 private:
  void refresh();

  CaptureSettings& settings_;
  UpdateStatusSource& updater_;
  platform::UserDefaults& defaults_;
  QLabel* version_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* notes_ = nullptr;
  QPushButton* install_ = nullptr;
  QPushButton* check_ = nullptr;
  QProgressBar* spinner_ = nullptr;
  QCheckBox* autoCheck_ = nullptr;
};

}  // namespace glimmora
