#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace glimmora {

namespace platform {
class UserDefaults;
}

// The self-updater: reads the release feed on the update host, publishes what it found as its state,
// and installs an available release on request. One instance on the main thread; every operation
// returns at once and reports only through the state. It writes no log lines and shows no alerts.
class AppUpdater : public QObject {
  Q_OBJECT

 public:
  enum class State { available, failed, idle, checking, upToDate, installing };

  struct Release {
    QString version;    // as the feed gives it
    QString notes;      // trimmed; empty when the feed has none
    QUrl archiveURL;    // https on the update host
    QString signature;  // the whole Minisign signature file
    bool mandatory = false;
    bool operator==(const Release&) const = default;
  };

  enum class Failure { unreachable, noPackage, verification, install, notWritable };

  // Finishes an installation: empty when the hand-over happened, else why it failed.
  using InstallDone = std::function<void(std::optional<Failure>)>;

  // What a build or a test decides; defaultConfiguration() holds the build's values.
  struct Configuration {
    QString updateHost;   // empty: this build has no update host, and every check fails as unreachable
    QUrl manifestURL;     // the feed's address
    QString platformKey;  // the "platforms" entry this build installs
    std::optional<QSslConfiguration> tls;  // replaces the system's TLS settings (tests' own CA)
    std::chrono::milliseconds launchDelay{8000};
    std::chrono::milliseconds checkInterval{21'600'000};
    qint64 feedLimit = 1 << 20;                  // bytes; a longer feed is undecodable
    platform::UserDefaults* defaults = nullptr;  // where "autoCheckForUpdates" is read; null: the standard
    std::function<QString()> currentVersion;     // null: the running bundle's
    // Replaces the installation (tests); null: the real one.
    std::function<void(const Release&, InstallDone)> installer;
  };

  static Configuration defaultConfiguration();

  // Made on first use with the build's configuration; lives as long as the process.
  static AppUpdater& shared();
  explicit AppUpdater(Configuration configuration, QObject* parent = nullptr);
  ~AppUpdater() override;

  State state() const { return state_; }
  // The release of the available state; absent in every other state.
  std::optional<Release> release() const { return release_; }
  // The failure of the failed state; absent in every other state.
  std::optional<Failure> failure() const { return failure_; }

  // Schedules the launch check and the periodic check; a second call does nothing.
  void start();
  // Runs one check unless one is running or an installation is; a background check that fails
  // leaves the state it found.
  void checkForUpdates(bool userInitiated);
  // Installs the release of the available state; does nothing in any other state.
  void installAvailableUpdate();

  // The running bundle's "CFBundleShortVersionString" when it holds a string, else "0"; read anew.
  static QString currentVersion();
  // The stored "autoCheckForUpdates" when it is a bool, else true.
  static bool autoCheckEnabled(platform::UserDefaults& defaults);

  // The archive-address rule: scheme exactly "https" and host exactly the update host, both as
  // written (QUrl would lower-case them).
  static bool isTrustedDownload(const QString& url, const QString& updateHost);

 signals:
  // Before every assignment of the state.
  void objectWillChange();

 private:
  // What a finished feed request found.
  struct FetchResult {
    std::optional<Release> release;  // a newer, installable release
    std::optional<Failure> failure;  // set when the check failed
  };

  void setState(State state, std::optional<Release> release = {}, std::optional<Failure> failure = {});
  void check(bool userInitiated, std::function<void()> done);
  void backgroundCheck(bool installMandatory);
  void fetchLatest(std::function<void(FetchResult)> done);
  FetchResult evaluate(const QByteArray& body) const;
  void install(const Release& release, InstallDone done);
  QString runningVersion() const;
  bool autoCheck() const;

  Configuration config_;
  State state_ = State::idle;
  std::optional<Release> release_;
  std::optional<Failure> failure_;
  QPointer<QTimer> timer_;
  QNetworkAccessManager* network_ = nullptr;
};

}  // namespace glimmora
