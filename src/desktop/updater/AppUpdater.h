#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkRequest;
class QTimer;

namespace glimmora {

class BodySink;

namespace platform {
class UserDefaults;
struct Bundle;
}  // namespace platform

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
    qint64 feedLimit = 1 << 20;  // bytes; a longer feed is undecodable
    // The whole feed request, however slowly it arrives; a later end is unreachable.
    std::chrono::milliseconds checkDeadline{60'000};
    platform::UserDefaults* defaults =
        nullptr;  // "autoCheckForUpdates" and failed installations; null: the standard
    std::function<QString()> currentVersion;  // null: the running bundle's
    // Replaces the installation (tests); null: the real one.
    std::function<void(const Release&, InstallDone)> installer;

    // The installation's trust and limits.
    QString updatePublicKey;   // the minisign public-key file that release archives are signed with
    QString bundlePublicKey;   // hex Ed25519 key of the bundles' signed manifests
    QString teamIdentifier;    // the team the new bundle's manifest must name
    qint64 downloadLimit = 0;  // bytes; a longer archive is refused
    std::chrono::milliseconds downloadTimeout{180'000};  // without a byte
    // The whole download, however slowly it arrives; a later end fails the installation.
    std::chrono::milliseconds downloadDeadline{1'800'000};
    // The installation's surroundings; each empty or null one is the running program's own.
    std::function<std::optional<platform::Bundle>()> currentBundle;  // the running bundle
    std::function<bool(const QString& folder)> canWrite;             // access(W_OK)
    QString verifier;  // <running bundle>/Contents/bin/glimmora-verify-bundle
    // The folder that holds the installations' work folders, into which no other user may write;
    // empty: platform::paths::privateTempFolder().
    QString workRoot;
    QString shell;  // /bin/sh, which runs the replacement script
    // Runs the installation's disk work (signature, unpacking, removal of work folders) away from the main
    // thread; null: Qt's global thread pool.
    std::function<void(std::function<void()>)> runInBackground;
    // Asks the application to quit after the hand-over, through whatever decides whether it may;
    // null: QCoreApplication::quit().
    std::function<void()> terminate;
  };

  static Configuration defaultConfiguration();
  // The build's configuration as it would be with the given update host.
  static Configuration configurationForHost(const QString& updateHost);

  // The process's updater, made by the first of these calls; lives as long as the process. The
  // application makes it with its own configuration before anything asks for it; shared() alone makes
  // it with the build's configuration, and a later makeShared() changes nothing.
  static AppUpdater& shared();
  static AppUpdater& makeShared(Configuration configuration);
  explicit AppUpdater(Configuration configuration, QObject* parent = nullptr);
  ~AppUpdater() override;

  State state() const { return state_; }
  // The release of the available state; absent in every other state.
  std::optional<Release> release() const { return release_; }
  // The failure of the failed state; absent in every other state.
  std::optional<Failure> failure() const { return failure_; }

  // Schedules the launch check and the periodic check; a second call does nothing. A mandatory
  // release is installed by the launch check unless its installation failed before.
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

  // The replacement script: waits until the program that holds lockFile has ended, swaps newBundle in
  // at target (keeping the old bundle until the swap succeeded), relaunches the bundle at target and
  // removes workFolder. It holds workFolder's lock, given to it as its descriptor 9, until it ends.
  // Every path is quoted literally for /bin/sh.
  static QByteArray replacementScript(const QString& lockFile, const QString& target,
                                      const QString& newBundle, const QString& workFolder);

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
  // Receives the archive into a new work folder, away from the main thread, and hands over that folder;
  // nothing (and no folder left) when the download failed.
  void download(const QUrl& url, std::function<void(std::optional<QString> work)> done);
  // Sends the request on a thread of its own, its body going to sink there (CappedGet); done learns on
  // the main thread whether the sink kept the body of a 2xx answer of at most `limit` bytes, received
  // before the deadline.
  void getCapped(const QNetworkRequest& request, qint64 limit, std::chrono::milliseconds deadline,
                 std::shared_ptr<BodySink> sink, std::function<void(bool kept)> done);
  // Steps after the download: the signature check, unpacking and the new bundle's checks in the
  // background, then the verifier and the hand-over.
  void prepare(const Release& release, const platform::Bundle& current, const QString& work,
               InstallDone done);
  void verifyAndHandOver(const platform::Bundle& current, const QString& newBundle, const QString& work,
                         InstallDone done);
  std::optional<Failure> handOver(const QString& newBundle, const QString& target, const QString& workFolder);
  QString runningVersion() const;
  QString workRoot() const;
  void runInBackground(std::function<void()> job);
  // Lets go of the installation's work folder: another installation may remove it.
  void releaseWorkFolder();
  // Removes every work folder in the background: after a successful replacement none is of use.
  void removeWorkFolders();
  platform::UserDefaults& defaults() const;
  bool autoCheck() const;
  bool failedBefore(const Release& release) const;
  // At launch: a version handed over to the replacement script that is not running now failed.
  void noteUnfinishedInstallation();

  Configuration config_;
  State state_ = State::idle;
  std::optional<Release> release_;
  std::optional<Failure> failure_;
  QPointer<QTimer> timer_;
  int handOverLock_ = -1;  // held until the process ends; the replacement script waits for it
  // The lock of the installation's work folder while it is in use; after the hand-over, until the
  // process ends (the replacement script holds it too).
  int workLock_ = -1;
};

}  // namespace glimmora
