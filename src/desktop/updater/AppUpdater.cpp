/*
 * Checks a release feed, keeps the result as a state, and starts the installation of an offered
 * release. A check fetches the body under a size limit and a deadline, decodes it, compares
 * versions and package host, and ends in setState, which announces each change before making it.
 * Two stored versions carry the outcome of an installation across launches: the one handed over
 * and the one that failed. start() settles the former first, then schedules the launch check and
 * the repeating one. Installing works only from the available state.
 */
#include "desktop/updater/AppUpdater.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QTimer>
#include <memory>

#include <unistd.h>

#include "UpdaterSettings.h"
#include "desktop/updater/CappedGet.h"
#include "desktop/updater/UpdateVersion.h"
#include "platform/Bundle.h"
#include "platform/MainThread.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

namespace glimmora {

namespace {

const QString autoCheckKey = QStringLiteral("autoCheckForUpdates");
// The version whose installation failed: never installed again without the user asking.
const QString failedVersionKey = QStringLiteral("failedUpdateVersion");
// The version handed over to the replacement script; still there at the next launch of an older
// version, the replacement failed.
const QString installingVersionKey = QStringLiteral("installingUpdateVersion");

// A member of a decoded object: absent when missing or null, the value when it has the wanted type;
// a value of any other type makes the document undecodable (ok becomes false).
std::optional<QString> optionalString(const QJsonObject& object, const QString& key, bool& ok) {
  const QJsonValue value = object.value(key);
  if (value.isUndefined() || value.isNull()) return std::nullopt;
  // The caller still gets a value, an empty string here, so it must look at ok before using the
  // result.
  if (!value.isString()) ok = false;
  return value.toString();
}

std::optional<bool> optionalBool(const QJsonObject& object, const QString& key, bool& ok) {
  const QJsonValue value = object.value(key);
  if (value.isUndefined() || value.isNull()) return std::nullopt;
  if (!value.isBool()) ok = false;
  return value.toBool();
}

struct Artifact {
  QString url;
  QString signature;
};

struct Manifest {
  QString version;
  std::optional<QString> notes;
  std::optional<bool> mandatory;
  // Absent when the feed has no platforms at all, which evaluate treats like a missing entry for
  // this platform.
  std::optional<QHash<QString, Artifact>> platforms;
};

// The feed document, decoded strictly: every "platforms" entry must be complete.
std::optional<Manifest> decodeManifest(const QByteArray& body) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject root = document.object();
  bool ok = true;
  Manifest manifest;
  const auto version = optionalString(root, QStringLiteral("version"), ok);
  // The version is the one required member; the others may be missing or null.
  if (!version) return std::nullopt;
  manifest.version = *version;
  manifest.notes = optionalString(root, QStringLiteral("notes"), ok);
  manifest.mandatory = optionalBool(root, QStringLiteral("mandatory"), ok);
  const QJsonValue platforms = root.value(QStringLiteral("platforms"));
  if (!platforms.isUndefined() && !platforms.isNull()) {
    if (!platforms.isObject()) return std::nullopt;
    QHash<QString, Artifact> artifacts;
    const QJsonObject entries = platforms.toObject();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (!it.value().isObject()) return std::nullopt;
      const QJsonObject entry = it.value().toObject();
      const auto url = optionalString(entry, QStringLiteral("url"), ok);
      const auto signature = optionalString(entry, QStringLiteral("signature"), ok);
      // One incomplete entry rejects the whole feed, even when it belongs to another platform.
      if (!url || !signature) return std::nullopt;
      artifacts.insert(it.key(), Artifact{*url, *signature});
    }
    manifest.platforms = std::move(artifacts);
  }
  // Checked once at the end, since a member of the wrong type only clears the flag on the way.
  if (!ok) return std::nullopt;
  return manifest;
}

// The authority of a URL text as written: between "scheme://" and the path, without user and port.
QStringView writtenHost(QStringView url) {
  const qsizetype colon = url.indexOf(u':');
  if (colon < 0 || !url.mid(colon + 1).startsWith(u"//")) return {};
  QStringView rest = url.mid(colon + 3);
  qsizetype end = 0;
  while (end < rest.size() && rest[end] != u'/' && rest[end] != u'?' && rest[end] != u'#') ++end;
  QStringView authority = rest.left(end);
  // User data ends at the last @, so "user@host:8443" becomes "host:8443" here and "host" after
  // the port is cut.
  const qsizetype at = authority.lastIndexOf(u'@');
  if (at >= 0) authority = authority.mid(at + 1);
  // A bracketed IPv6 host contains colons itself, so it is cut at its bracket before the search
  // for a port. Without a closing bracket the result is empty.
  if (authority.startsWith(u'[')) {
    const qsizetype close = authority.indexOf(u']');
    return close < 0 ? QStringView() : authority.left(close + 1);
  }
  const qsizetype port = authority.indexOf(u':');
  return port < 0 ? authority : authority.left(port);
}

}  // namespace

AppUpdater::Configuration AppUpdater::defaultConfiguration() {
  return configurationForHost(QString::fromLatin1(build::updateHost));
}

AppUpdater::Configuration AppUpdater::configurationForHost(const QString& updateHost) {
  Configuration config;
  config.updateHost = updateHost;
  // With no host the URL stays invalid, and fetchLatest then reports a failure without sending a
  // request.
  if (!config.updateHost.isEmpty())
    config.manifestURL =
        QUrl(QStringLiteral("https://%1/glimmora/releases/latest.json").arg(config.updateHost));
  config.platformKey = QStringLiteral("linux-x86_64");
  config.updatePublicKey = QString::fromLatin1(build::updatePublicKey);
  config.bundlePublicKey = QString::fromLatin1(build::bundlePublicKey);
  config.teamIdentifier = QString::fromLatin1(build::teamIdentifier);
  config.downloadLimit = build::updateDownloadLimit;
  return config;
}

namespace {
// Never destroyed: it lives as long as the process, like the timers that hold it weakly.
AppUpdater* sharedUpdater = nullptr;
}  // namespace

AppUpdater& AppUpdater::shared() {
  return sharedUpdater ? *sharedUpdater : makeShared(defaultConfiguration());
}

// The configuration counts only in the call that creates the instance. A caller with its own must
// come before the first use of shared(), as later ones are ignored.
AppUpdater& AppUpdater::makeShared(Configuration configuration) {
  if (!sharedUpdater) sharedUpdater = new AppUpdater(std::move(configuration));
  return *sharedUpdater;
}

AppUpdater::AppUpdater(Configuration configuration, QObject* parent)
    : QObject(parent), config_(std::move(configuration)) {}

AppUpdater::~AppUpdater() {
  // A negative descriptor means that no lock is held.
  if (handOverLock_ >= 0) ::close(handOverLock_);
  releaseWorkFolder();
}

// Falls back to "0" when there is no bundle, no readable property list or no version text in it.
QString AppUpdater::currentVersion() {
  const auto& bundle = platform::Bundle::main();
  if (!bundle) return QStringLiteral("0");
  const auto info = platform::plist::readFile(bundle->path + QStringLiteral("/Contents/Info.plist"));
  if (!info || info->typeId() != QMetaType::QVariantMap) return QStringLiteral("0");
  const QVariant version = info->toMap().value(QStringLiteral("CFBundleShortVersionString"));
  return version.typeId() == QMetaType::QString ? version.toString() : QStringLiteral("0");
}

bool AppUpdater::autoCheckEnabled(platform::UserDefaults& defaults) {
  const auto stored = defaults.object(autoCheckKey);
  // A missing value or one of another type counts as on, so only a stored false turns the checks
  // off.
  return stored && stored->typeId() == QMetaType::Bool ? stored->toBool() : true;
}

bool AppUpdater::isTrustedDownload(const QString& url, const QString& updateHost) {
  if (updateHost.isEmpty()) return false;
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid()) return false;
  const qsizetype colon = url.indexOf(u':');
  if (colon < 0 || QStringView(url).left(colon) != u"https") return false;
  // Compares the host both as written and as QUrl parsed it, and both must equal the configured
  // one. QUrl lowercases hosts, so the configured host has to be in lower case, and a URL that
  // spells it in capitals is refused.
  return writtenHost(url) == updateHost && parsed.host() == updateHost;
}

QString AppUpdater::runningVersion() const {
  return config_.currentVersion ? config_.currentVersion() : currentVersion();
}

platform::UserDefaults& AppUpdater::defaults() const {
  return config_.defaults ? *config_.defaults : platform::UserDefaults::standard();
}

bool AppUpdater::autoCheck() const { return autoCheckEnabled(defaults()); }

bool AppUpdater::failedBefore(const Release& release) const {
  // With no failed version stored, the comparison is false.
  return defaults().stringValue(failedVersionKey) == release.version;
}

void AppUpdater::noteUnfinishedInstallation() {
  platform::UserDefaults& store = defaults();
  const std::optional<QString> handedOver = store.stringValue(installingVersionKey);
  if (!handedOver) return;
  // Removed before the outcome is judged, so one hand-over is settled once and not again at each
  // launch.
  store.remove(installingVersionKey);
  // With 2.1 handed over, running 2.1 means the replacement worked, while still running 2.0 means
  // it failed and 2.1 is recorded as the failed version.
  if (!UpdateVersion::isNewer(*handedOver, runningVersion())) {
    // The replacement succeeded. Its script removes the work folder after relaunching us, unless it
    // was stopped first.
    removeWorkFolders();
    return;
  }
  store.set(failedVersionKey, *handedOver);
  setState(State::failed, std::nullopt, Failure::install);
}

// The one place that changes the state. A release is kept only with available and a failure only
// with failed, whatever the caller passes. Listeners called directly by the signal still read the
// old values.
void AppUpdater::setState(State state, std::optional<Release> release, std::optional<Failure> failure) {
  emit objectWillChange();
  state_ = state;
  release_ = state == State::available ? std::move(release) : std::nullopt;
  failure_ = state == State::failed ? failure : std::nullopt;
}

void AppUpdater::start() {
  // The timer doubles as the mark that start() has run, so a second call does nothing.
  if (timer_) return;
  noteUnfinishedInstallation();
  const QPointer<AppUpdater> self(this);
  // This call has no context object to cancel it, so the weak pointer covers an updater destroyed
  // during the delay.
  QTimer::singleShot(config_.launchDelay, [self] {
    if (self) self->backgroundCheck(true);
  });
  timer_ = new QTimer(this);
  timer_->setInterval(config_.checkInterval);
  connect(timer_, &QTimer::timeout, [self] {
    // The setting is read at each tick, so a change applies without a restart. These checks never
    // install by themselves, even for a mandatory release; only the launch check does.
    if (self && self->autoCheck()) self->checkForUpdates(false);
  });
  timer_->start();
}

void AppUpdater::backgroundCheck(bool installMandatory) {
  if (!autoCheck()) return;
  const QPointer<AppUpdater> self(this);
  check(false, [self, installMandatory] {
    if (!self || !installMandatory) return;
    // The check may have ended in another state, or restored an earlier one, so everything is read
    // afresh here.
    if (self->state_ != State::available || !self->release_ || !self->release_->mandatory) return;
    // Installed again only when the user asks: a failing installation would otherwise repeat at
    // every launch, and a failing replacement relaunches us straight away.
    if (self->failedBefore(*self->release_))
      self->setState(State::failed, std::nullopt, Failure::install);
    else
      self->installAvailableUpdate();
  });
}

void AppUpdater::checkForUpdates(bool userInitiated) { check(userInitiated, {}); }

void AppUpdater::check(bool userInitiated, std::function<void()> done) {
  // One operation at a time: a call during a check or an installation is dropped, and its done
  // callback is not run.
  if (state_ == State::checking || state_ == State::installing) return;
  // Saved before the state becomes checking, which clears release and failure. A background check
  // that fails puts them back, so an update already on offer stays on offer and no error appears;
  // a check by the user shows the failure instead.
  const State previous = state_;
  const auto previousRelease = release_;
  const auto previousFailure = failure_;
  setState(State::checking);
  const QPointer<AppUpdater> self(this);
  fetchLatest([self, userInitiated, previous, previousRelease, previousFailure, done](FetchResult result) {
    if (!self) return;
    if (result.release)
      self->setState(State::available, result.release);
    else if (!result.failure)
      self->setState(State::upToDate);
    else if (userInitiated)
      self->setState(State::failed, std::nullopt, result.failure);
    else
      self->setState(previous, previousRelease, previousFailure);
    if (done) done();
  });
}

// Calls done with a release, with a failure, or with neither when the running version is current.
void AppUpdater::fetchLatest(std::function<void(FetchResult)> done) {
  if (config_.updateHost.isEmpty() || !config_.manifestURL.isValid()) {
    // A build without an update host asks nobody.
    platform::runOnMain([done] { done(FetchResult{std::nullopt, Failure::unreachable}); }, this);
    return;
  }
  QNetworkRequest request(config_.manifestURL);
  // Bypasses the cache, so that a new release is not hidden by an older answer.
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  // Redirects are followed only within the same scheme, host and port.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
  // Ends a transfer that stalls for 20 seconds; checkDeadline is passed separately to getCapped
  // below.
  request.setTransferTimeout(20000);
  if (config_.tls) request.setSslConfiguration(*config_.tls);
  // The feed is small; a longer answer counts as no answer.
  struct Body final : BodySink {
    QByteArray bytes;
    bool write(QByteArrayView piece) override {
      bytes.append(piece);
      return true;
    }
  };
  auto body = std::make_shared<Body>();
  // The body is shared between the transfer that fills it and the callback that reads it, so it
  // lives until both are done.
  getCapped(request, config_.feedLimit, config_.checkDeadline, body, [this, body, done](bool kept) {
    if (!kept) return done(FetchResult{std::nullopt, Failure::unreachable});
    done(evaluate(body->bytes));
  });
}

void AppUpdater::getCapped(const QNetworkRequest& request, qint64 limit, std::chrono::milliseconds deadline,
                           std::shared_ptr<BodySink> sink, std::function<void(bool)> done) {
  CappedGet::start(request, limit, deadline, std::move(sink), std::move(done), this);
}

AppUpdater::FetchResult AppUpdater::evaluate(const QByteArray& body) const {
  const auto manifest = decodeManifest(body);
  // Undecodable: a user-initiated check reports it as unreachable.
  if (!manifest) return FetchResult{std::nullopt, Failure::unreachable};
  // The empty result, without release or failure, is what check turns into upToDate. It comes
  // before the package tests, so a current version is not reported as lacking a package.
  if (!UpdateVersion::isNewer(manifest->version, runningVersion())) return FetchResult{};
  if (!manifest->platforms || !manifest->platforms->contains(config_.platformKey))
    return FetchResult{std::nullopt, Failure::noPackage};
  const Artifact artifact = manifest->platforms->value(config_.platformKey);
  // A package on another host is reported just like a missing one.
  if (!isTrustedDownload(artifact.url, config_.updateHost))
    return FetchResult{std::nullopt, Failure::noPackage};
  // Notes are optional and become an empty text; a missing mandatory flag means false.
  Release release{manifest->version, manifest->notes.value_or(QString()).trimmed(),
                  QUrl(artifact.url, QUrl::StrictMode), artifact.signature,
                  manifest->mandatory.value_or(false)};
  return FetchResult{std::move(release), std::nullopt};
}

void AppUpdater::installAvailableUpdate() {
  if (state_ != State::available || !release_) return;
  // Copied first, because setState clears release_ as soon as the state is no longer available.
  const Release release = *release_;
  setState(State::installing);
  const QPointer<AppUpdater> self(this);
  // The installer reports through this callback: no value means the release was handed over, a
  // value says why it failed.
  InstallDone done = [self, version = release.version](std::optional<Failure> failure) {
    if (!self) return;
    // A hand-over leaves the state installing while the application quits (or refuses to).
    if (!failure) {
      // Read by noteUnfinishedInstallation at the next launch, which compares it with the version
      // then running.
      self->defaults().set(installingVersionKey, version);
      return;
    }
    // Recorded so that the launch check does not install this version again by itself; the user
    // still can.
    self->defaults().set(failedVersionKey, version);
    self->setState(State::failed, std::nullopt, failure);
  };
  // A configured installer takes the place of the built-in one and must follow the same callback
  // rule.
  if (config_.installer)
    config_.installer(release, std::move(done));
  else
    install(release, std::move(done));
}

}  // namespace glimmora
