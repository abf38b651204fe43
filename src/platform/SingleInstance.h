#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace glimmora::platform {

// One running instance per user and X display. The first launch takes a lock file and listens on a
// local socket beside it, in $XDG_RUNTIME_DIR (else a folder of the user's own, mode 0700, in the
// temporary folder), both named after the user and the display. A later launch finds the lock taken,
// asks the running instance over the socket to show itself, and should then end. The lock decides
// between two launches at the same moment; a socket left by an instance that crashed is replaced by
// the next one that gets the lock. Only peers of the same user are heard. Main thread only.
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  struct Options {
    QString folder;                   // where the lock and the socket live; empty: see above
    std::optional<QString> display;   // the display served; absent: $DISPLAY
    std::optional<unsigned> peerUid;  // whose requests count; absent: this process's user
    // How long a later launch tries to reach the running instance (that may be starting up).
    std::chrono::milliseconds patience = std::chrono::seconds(5);
  };

  enum class Role {
    primary,    // this is the running instance: it listens for later launches
    secondary,  // another instance runs on this display; it was asked to show itself
    alone,      // no private folder or lock could be had: runs without the check
  };

  // The user's own folder and $DISPLAY.
  SingleInstance();
  explicit SingleInstance(Options options, QObject* parent = nullptr);
  ~SingleInstance() override;

  Role role() const { return role_; }
  // Secondary: whether the running instance said it would show itself.
  bool primaryAnswered() const { return answered_; }
  const QString& socketPath() const { return socketPath_; }
  const QString& lockPath() const { return lockPath_; }
  // Why the role is alone, or the primary cannot be reached; empty when all went well.
  const QString& problem() const { return problem_; }

  // The display as the names use it: ":1", ":1.0" and "unix:1" are one display.
  static QString displayKey(const QString& display);
  // The folder the lock and the socket live in when none is given; empty when none can be had.
  static QString defaultFolder();

 Q_SIGNALS:
  // A later launch of the same user on this display asked for the program (primary only).
  void activationRequested();

 private:
  bool tryLock();
  void listen();
  bool askPrimary(std::chrono::milliseconds wait);
  void serve(QLocalSocket* peer);

  Options options_;
  Role role_ = Role::alone;
  bool answered_ = false;
  QString socketPath_;
  QString lockPath_;
  QString problem_;
  int lockFd_ = -1;
  QLocalServer* server_ = nullptr;
};

}  // namespace glimmora::platform
