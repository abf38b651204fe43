#pragma once

#include <QHash>
#include <QKeyCombination>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

namespace glimmora::platform {

class UserDefaults;

// Where combinations are registered system-wide: the X server, or a test's stand-in.
class KeyGrabber {
 public:
  enum class Result {
    grabbed,      // the combination now reaches us wherever the focus is
    refused,      // another client holds it
    unmappable,   // no key of the current keyboard mapping produces it
    unavailable,  // no X display
  };

  virtual ~KeyGrabber() = default;
  virtual bool available() const = 0;
  virtual Result grab(QKeyCombination combination) = 0;
  virtual void ungrab(QKeyCombination combination) = 0;
  // Called on the main thread once per release of a grabbed combination (a held key fires once).
  void setReleaseHandler(std::function<void(QKeyCombination)> handler) { onRelease_ = std::move(handler); }
  // Called on the main thread once per press of a grabbed combination (not again while it is held).
  void setPressHandler(std::function<void(QKeyCombination)> handler) { onPress_ = std::move(handler); }
  // Called when a grabbed combination could not be grabbed again after a keyboard-mapping change.
  void setLostHandler(std::function<void(QKeyCombination, Result)> handler) { onLost_ = std::move(handler); }
  // Asked when a grabbed combination is pressed in one of the program's own windows, which happens
  // while that window holds the keyboard (the grab outranks ours on the root window). True: the press
  // and its release are the shortcut's and the window never sees them; false: the window keeps them.
  void setClaimHandler(std::function<bool(QKeyCombination)> handler) { onClaim_ = std::move(handler); }
  // Called after the keyboard mapping changed (and what was grabbed has been grabbed again): a
  // combination refused or without a key before may be had now.
  void setMappingChangedHandler(std::function<void()> handler) { onMappingChanged_ = std::move(handler); }

 protected:
  void released(QKeyCombination combination) {
    if (onRelease_) onRelease_(combination);
  }
  void pressed(QKeyCombination combination) {
    if (onPress_) onPress_(combination);
  }
  bool claims(QKeyCombination combination) const { return onClaim_ && onClaim_(combination); }
  void lost(QKeyCombination combination, Result result) {
    if (onLost_) onLost_(combination, result);
  }
  void keyboardMappingChanged() {
    if (onMappingChanged_) onMappingChanged_();
  }

 private:
  std::function<void(QKeyCombination)> onRelease_;
  std::function<void(QKeyCombination)> onPress_;
  std::function<void(QKeyCombination, Result)> onLost_;
  std::function<bool(QKeyCombination)> onClaim_;
  std::function<void()> onMappingChanged_;
};

// System-wide keyboard shortcuts known by name. Each name has an initial combination; the user may
// record another or remove it, and what the user chose is kept in the user defaults under
// "GlobalShortcut_" + name (the combination's portable text, empty for none). A handler registered for a
// name runs on the main thread on every release of the name's current combination, so a combination
// recorded or reset later takes effect without registering again. A combination another program holds
// is asked for again after each keyboard-mapping change and on a slow timer, since nothing tells us
// when that program lets go of it. Main thread only.
class GlobalShortcuts : public QObject {
  Q_OBJECT
 public:
  // Whether a name's combination currently reaches the program.
  enum class Status { active, none, refused, unmappable, unavailable };

  // The user defaults and the X server's own key grabs; made on first use, after the application object.
  static GlobalShortcuts& shared();

  // How often a refused combination is asked for again.
  static constexpr std::chrono::milliseconds defaultRetryInterval = std::chrono::seconds(30);

  GlobalShortcuts(UserDefaults& defaults, std::unique_ptr<KeyGrabber> grabber, QObject* parent = nullptr,
                  std::chrono::milliseconds retryInterval = defaultRetryInterval);
  ~GlobalShortcuts() override;

  static QString defaultsKey(const QString& name) { return QStringLiteral("GlobalShortcut_") + name; }

  // Declares a name and its initial combination; the first definition of a name wins. The name's stored
  // combination is checked first (see storedShortcutRejected).
  void define(const QString& name, QKeyCombination initial);
  bool isDefined(const QString& name) const { return entries_.contains(name); }
  std::optional<QKeyCombination> initialShortcut(const QString& name) const;

  // The combination in force: the user's when one was recorded (absent when removed), else the initial.
  std::optional<QKeyCombination> shortcut(const QString& name) const;
  // Stores the user's choice at once (absent removes the combination) and registers it with the system.
  // Refuses (false) a combination that another name already uses.
  bool setShortcut(const QString& name, std::optional<QKeyCombination> combination);
  // Puts each name back to its initial combination.
  void reset(const QStringList& names);
  // The name that holds a combination, if any.
  std::optional<QString> nameFor(QKeyCombination combination) const;

  Status status(const QString& name) const;
  bool available() const { return grabber_->available(); }
  std::chrono::milliseconds retryInterval() const { return retryInterval_; }
  // Whether a refused combination is waiting for its next try on the timer.
  bool retryPending() const;

  // Runs handler on the main thread at each release of the name's current combination.
  void onKeyUp(const QString& name, std::function<void()> handler);
  // Runs handler on the main thread when the name's current combination goes down, ahead of its
  // release: for work that readies what the release will need.
  void onKeyDown(const QString& name, std::function<void()> handler);

  // While suspended (a recorder is listening) no handler runs, and a window of ours that holds the
  // keyboard gets the combinations too.
  void setSuspended(bool suspended) { suspended_ = suspended; }

  // The combination's text as the desktop writes it, e.g. "Ctrl+Shift+9".
  static QString displayText(QKeyCombination combination);
  // The display text of a name's current combination; empty when it has none.
  QString displayText(const QString& name) const;

  // A combination in stored form and back; nullopt for text that names no single combination.
  static QString toStoredText(QKeyCombination combination);
  static std::optional<QKeyCombination> fromStoredText(const QString& text);

 Q_SIGNALS:
  // A name's combination or its status changed.
  void shortcutChanged(const QString& name);
  // Another client holds the combination just asked for; it stays recorded but does not reach us.
  void registrationRefused(const QString& name, QKeyCombination combination);
  // While names are defined: the text stored for a name was no usable combination (unreadable, one the
  // recorder refuses, or one another name has) and is removed, so the initial combination holds.
  void storedShortcutRejected(const QString& name, const QString& stored, const QString& reason);
  // A combination that was refused or had no key has now been grabbed.
  void registrationRestored(const QString& name, QKeyCombination combination);

 private:
  struct Entry {
    QKeyCombination initial;
    std::vector<std::function<void()>> handlers;
    std::vector<std::function<void()>> keyDownHandlers;
  };

  // Drops what is stored for a newly defined name, or for one it collides with, when it is unusable.
  void checkStored(const QString& name);
  void dropStored(const QString& name, const QString& reason);
  // Grabs what the names now hold and lets go of what none holds; reports names whose status changed.
  void sync();
  void onReleased(QKeyCombination combination);
  void onPressed(QKeyCombination combination);
  void run(QKeyCombination combination, std::vector<std::function<void()>> Entry::*handlers);
  void onLost(QKeyCombination combination, KeyGrabber::Result result);
  // Asks again for each combination whose last answer was one of `results`; reports what changed.
  void retry(std::initializer_list<KeyGrabber::Result> results);
  void updateRetryTimer();

  UserDefaults& defaults_;
  std::unique_ptr<KeyGrabber> grabber_;
  QHash<QString, Entry> entries_;
  QStringList order_;                          // names in definition order
  QHash<int, KeyGrabber::Result> registered_;  // by QKeyCombination::toCombined()
  bool suspended_ = false;
  std::chrono::milliseconds retryInterval_;
  QTimer* retryTimer_;
};

}  // namespace glimmora::platform
