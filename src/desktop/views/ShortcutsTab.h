#pragma once

#include <QLabel>
#include <QWidget>

class QPushButton;

namespace glimmora {

namespace platform {
class GlobalShortcuts;
class ShortcutRecorder;
}  // namespace platform

// One named global shortcut: its label and the component's recorder at the trailing edge.
class ShortcutRecorderRow : public QWidget {
  Q_OBJECT
 public:
  ShortcutRecorderRow(const QString& label, platform::GlobalShortcuts& shortcuts, const QString& shortcutName,
                      QWidget* parent = nullptr);
  QString label() const { return label_->text(); }
  platform::ShortcutRecorder* recorder() const { return recorder_; }

 private:
  QLabel* label_;
  platform::ShortcutRecorder* recorder_;
};

// The Shortcuts page: a recorder per global shortcut, a reset to the defaults, and how to free the
// desktop's own screenshot keys.
class ShortcutsTab : public QWidget {
  Q_OBJECT
 public:
  explicit ShortcutsTab(platform::GlobalShortcuts& shortcuts, QWidget* parent = nullptr);

  QList<ShortcutRecorderRow*> rows() const { return rows_; }
  QPushButton* resetButton() const { return reset_; }
  QPushButton* keyboardSettingsButton() const { return keyboardSettings_; }

  // Puts the three global shortcuts back to their defaults.
  void resetToDefaults();
  // The desktop has no one keyboard-settings page to open: says so in the log.
  static void openKeyboardSettings();
  // One numbered step of the tip.
  static QWidget* tipStep(const QString& number, const QString& text, QWidget* parent = nullptr);

 private:
  platform::GlobalShortcuts& shortcuts_;
  QList<ShortcutRecorderRow*> rows_;
  QPushButton* reset_ = nullptr;
  QPushButton* keyboardSettings_ = nullptr;
};

}  // namespace glimmora
