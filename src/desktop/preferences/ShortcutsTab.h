#pragma once

#include <QKeyCombination>
#include <QLabel>
#include <QStringList>
#include <QWidget>
#include <optional>

class QPushButton;

namespace glimmora {

class CaptureSettings;

namespace platform {
class GlobalShortcuts;
class ShortcutRecorder;
}  // namespace platform

// One named global shortcut: its label and the component's recorder at the trailing edge, and under
// them, while there is one, the recorder's problem (e.g. another program holds the combination).
class ShortcutRecorderRow : public QWidget {
  Q_OBJECT
 public:
  ShortcutRecorderRow(const QString& label, platform::GlobalShortcuts& shortcuts, const QString& shortcutName,
                      QWidget* parent = nullptr);
  QString label() const { return label_->text(); }
  platform::ShortcutRecorder* recorder() const { return recorder_; }
  QLabel* problemLabel() const { return problem_; }

 private:
  QLabel* label_;
  platform::ShortcutRecorder* recorder_;
  QLabel* problem_;
};

// The Shortcuts page: a recorder per global shortcut, a reset to the defaults, and how to free the
// desktop's own screenshot keys.
class ShortcutsTab : public QWidget {
  Q_OBJECT
 public:
  // The settings give the language of the rows' messages.
  ShortcutsTab(platform::GlobalShortcuts& shortcuts, const CaptureSettings& settings,
               QWidget* parent = nullptr);

  QList<ShortcutRecorderRow*> rows() const { return rows_; }
  QPushButton* resetButton() const { return reset_; }
  QPushButton* keyboardSettingsButton() const { return keyboardSettings_; }

  // Puts the three global shortcuts back to their defaults.
  void resetToDefaults();
  // What a row says when its recording is refused because the named shortcut holds the combination:
  // that shortcut by the title of its row, in the settings' language.
  QString conflictText(QKeyCombination combination, const QString& holder) const;
  // The desktop's keyboard-shortcut settings: a program known for a desktop that XDG_CURRENT_DESKTOP
  // names, found in PATH, with its arguments; absent where there is none (the button is then hidden).
  struct KeyboardSettingsCommand {
    QString program;  // the full path
    QStringList arguments;
  };
  static std::optional<KeyboardSettingsCommand> keyboardSettingsCommand();
  // Starts that program detached; false, with a log line, when there is none or it did not start.
  static bool openKeyboardSettings();
  // One numbered step of the tip.
  static QWidget* tipStep(const QString& number, const QString& text, QWidget* parent = nullptr);

 private:
  platform::GlobalShortcuts& shortcuts_;
  const CaptureSettings& settings_;
  QList<ShortcutRecorderRow*> rows_;
  QPushButton* reset_ = nullptr;
  QPushButton* keyboardSettings_ = nullptr;
};

}  // namespace glimmora
