#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

namespace glimmora {

// Whether the program may read the screen, and the guidance when it may not. On X11 every client may
// read the root window; the answer is "no" without an X display, when the root window cannot be read,
// and in a Wayland session. One instance, made on first use (the preferences' General tab, or a capture
// refused for lack of permission), polls every 2 s for the life of the process.
class PermissionManager : public QObject {
  Q_OBJECT

 public:
  // What the manager asks of the desktop; the shared instance uses the X server's, tests their own.
  struct System {
    std::function<bool()> preflight;  // never prompts
    std::function<bool()> request;    // may prompt; whether access is granted now
    std::function<std::optional<QString>()>
        probe;                             // the list of displays: the error's text on failure; any thread
    QString applicationPath;               // what "Reveal App" shows: the bundle, else the executable
    std::function<bool()> waylandSession;  // where no access can be given; unset: never
  };

  // Which guidance openScreenRecordingSettings shows: the one for the session we run in, the one for
  // an X server that refuses to be read, or the one for a Wayland session (log in to an X11 session).
  enum class Guidance { forSession, screenRecording, x11Session };

  static PermissionManager& shared();
  // What the shared instance asks (tests): replaces it in the instance, or in the one made later.
  static void setSharedSystem(System system);
  explicit PermissionManager(System system, int pollIntervalMs = 2000, QObject* parent = nullptr);
  ~PermissionManager() override;

  // The last answer of the access check.
  bool screenRecordingGranted() const { return screenRecordingGranted_; }
  const QTimer* pollTimer() const { return pollTimer_; }

  // Asks for access; probes the displays and reads the access check again 1 s later.
  void requestScreenRecording();
  // The guidance: explains where access is given, and can reveal the program in the file manager; in a
  // Wayland session, where no access can be given, it says to log in to an X11 session instead.
  // Returns when the alert is dismissed. A second later "GlimmoraRebuildStatusItem" is posted on the
  // default notification centre, as after the switch of activation policy that tray programs lack.
  void openScreenRecordingSettings(Guidance guidance = Guidance::forSession);
  // Lists the displays off the main thread; completion (on the main thread) gets whether that worked,
  // after screenRecordingGranted took the same answer.
  void ensureScreenRecordingPermission(std::function<void(bool)> completion = {});

 signals:
  // Before every assignment of screenRecordingGranted, changed or not (every poll tick).
  void objectWillChange();
  // Only when the value really changed: what listeners that rebuild should follow.
  void screenRecordingGrantedChanged(bool granted);

 private:
  void refresh();
  void setSystem(System system) { system_ = std::move(system); }
  void setGranted(bool granted);
  void activateAppTemporarily();

  System system_;
  bool screenRecordingGranted_ = false;
  QTimer* pollTimer_ = nullptr;
};

}  // namespace glimmora
