#pragma once

#include <QKeyCombination>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "platform/UserDefaults.h"

class QKeyEvent;

namespace glimmora::platform {

class GlobalShortcuts;

// The recorder control of one named global shortcut: shows the combination in force, and after a click
// takes the next combination pressed and stores it for the name at once. Esc cancels, Backspace or
// Delete (or the clear button) removes the combination. A combination another name holds is not taken;
// one another program holds is stored and shown as refused.
class ShortcutRecorder : public QWidget {
  Q_OBJECT
 public:
  ShortcutRecorder(GlobalShortcuts& shortcuts, QString name, QWidget* parent = nullptr);
  ~ShortcutRecorder() override;

  const QString& shortcutName() const { return name_; }
  bool isRecording() const { return recording_; }
  // What the control shows: the combination, a placeholder, or a prompt while recording.
  QString text() const;
  // The last problem with a recording (taken by another name or program), empty when there is none.
  // It is also the tooltip; a change of the name's combination ends one about another name.
  QString problem() const { return problem_; }
  // The words for a combination refused because another name holds it. The recorder knows only the
  // names; by default it says "<combination> is already used by <name>".
  using ConflictText = std::function<QString(QKeyCombination combination, const QString& holder)>;
  void setConflictText(ConflictText text) { conflictText_ = std::move(text); }

  void startRecording();
  void cancelRecording();

  // The combination a key press records: the key as the unshifted keyboard gives it with the held
  // modifiers. None for what shortcutFault() refuses: a lone modifier key, or a key that types without
  // Ctrl, Alt or Meta (F1-F35 and Print may go alone or with Shift).
  static std::optional<QKeyCombination> combinationFor(const QKeyEvent& event);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 Q_SIGNALS:
  // problem() changed: set, cleared, or another program let go of the combination and it is ours now.
  void problemChanged(const QString& problem);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void stopRecording();
  void refresh();
  QRect clearButtonRect() const;
  bool showsClearButton() const;

  QPointer<GlobalShortcuts> shortcuts_;
  QString name_;
  bool recording_ = false;
  Qt::KeyboardModifiers heldModifiers_;
  QString problem_;
  QString shownProblem_;         // what problemChanged last announced
  bool refusedProblem_ = false;  // problem_ tells of another program's grab
  ConflictText conflictText_;
  // While the keyboard is held, a preferences file that does not answer must not hold the main thread.
  std::optional<UserDefaults::MainThreadReadsFromMemory> preferencesFromMemory_;
};

}  // namespace glimmora::platform
