/*
 * Turns launches, screen views and timer ticks into single posts. start, trackScreen and
 * heartbeatTick end in send, which checks the user's opt-out, has makeRequest build the request
 * and hands it to the session. The screen and time that trackScreen stores decide what a later
 * heartbeat reports and whether it goes out at all. Configuration and the opt-out are looked at
 * again for each event, so nothing about them is remembered between sends.
 */
#include "shared/services/UmamiAnalytics.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QSysInfo>
#include <QTimer>
#include <QUuid>

#include "platform/ApplicationWindows.h"
#include "platform/Bundle.h"
#include "platform/PreferredLanguages.h"
#include "platform/UrlSession.h"
#include "platform/UserDefaults.h"

// Build settings (CMake GLIMMORA_ANALYTICS_ENDPOINT, _WEBSITE_ID, _HOSTNAME); empty: no analytics.
#ifndef GLIMMORA_ANALYTICS_ENDPOINT
#define GLIMMORA_ANALYTICS_ENDPOINT ""
#endif
#ifndef GLIMMORA_ANALYTICS_WEBSITE_ID
#define GLIMMORA_ANALYTICS_WEBSITE_ID ""
#endif
#ifndef GLIMMORA_ANALYTICS_HOSTNAME
#define GLIMMORA_ANALYTICS_HOSTNAME ""
#endif

namespace glimmora {

namespace {
const QString kSendUsageData = QStringLiteral("sendUsageData");
const QString kUsageInstallId = QStringLiteral("usageInstallId");
// Milliseconds, as QTimer takes them; kActiveSeconds is in seconds because it is compared with a
// difference of Date intervals.
constexpr int kHeartbeatMs = 60 * 1000;
constexpr double kActiveSeconds = 60;
}  // namespace

UmamiAnalytics::Configuration UmamiAnalytics::Configuration::fromBuild() {
  return {QUrl(QStringLiteral(GLIMMORA_ANALYTICS_ENDPOINT)), QStringLiteral(GLIMMORA_ANALYTICS_WEBSITE_ID),
          QStringLiteral(GLIMMORA_ANALYTICS_HOSTNAME)};
}

// QUrl lower-cases the scheme while parsing, so an endpoint written with "HTTPS" passes too.
bool UmamiAnalytics::Configuration::isComplete() const {
  return endpoint.isValid() && endpoint.scheme() == QLatin1String("https") && !endpoint.host().isEmpty() &&
         !websiteId.isEmpty() && !hostname.isEmpty();
}

UmamiAnalytics& UmamiAnalytics::shared() {
  // Held by a plain pointer and not deleted, so no destructor runs during static destruction, when
  // the application object the timer relies on is gone.
  static UmamiAnalytics* instance = [] {
    // Shared with the aboutToQuit handler below, which keeps its own reference for the shutdown.
    auto session = std::make_shared<platform::NetworkUrlSession>(
        QStringLiteral("com.glimmora.telemetry"), platform::NetworkUrlSession::Configuration{});
    // The worker thread ends with the event loop, not after the application object is gone.
    if (auto* app = QCoreApplication::instance())
      QObject::connect(app, &QCoreApplication::aboutToQuit, app, [session] { session->shutdown(); });
    return new UmamiAnalytics(Configuration::fromBuild(), platform::UserDefaults::standard(), session);
  }();
  return *instance;
}

// The defaults are held by reference and must outlive this object. The clock and the window probe
// are passed in so that the heartbeat's decision can be driven without real time or windows.
UmamiAnalytics::UmamiAnalytics(Configuration configuration, platform::UserDefaults& defaults,
                               std::shared_ptr<platform::UrlSession> session, QString version, Clock now,
                               WindowProbe hasVisibleWindow)
    : configuration_(std::move(configuration)),
      defaults_(defaults),
      session_(std::move(session)),
      version_(std::move(version)),
      now_(std::move(now)),
      hasVisibleWindow_(std::move(hasVisibleWindow)) {}

// Defined here, where QTimer is a complete type: the header only declares it, and unique_ptr needs
// the full type to delete it.
UmamiAnalytics::~UmamiAnalytics() = default;

void UmamiAnalytics::start() {
  // The timer doubles as the mark that start has run.
  if (heartbeatTimer_) return;
  send(Screen::launch, std::nullopt);
  heartbeatTimer_ = std::make_unique<QTimer>();
  heartbeatTimer_->setInterval(kHeartbeatMs);
  // No context object is needed for the captured this: the timer belongs to this object, and the
  // connection goes with it.
  QObject::connect(heartbeatTimer_.get(), &QTimer::timeout, [this] { heartbeatTick(); });
  heartbeatTimer_->start();
}

void UmamiAnalytics::trackScreen(Screen screen) {
  currentScreen_ = screen;
  // Stored even when sending is turned off, so heartbeats judge activity correctly once it is
  // turned on again.
  lastInteraction_ = now_();
  send(screen, std::nullopt);
}

void UmamiAnalytics::noteInteraction() { lastInteraction_ = now_(); }

void UmamiAnalytics::heartbeatTick() {
  const QString heartbeat = QStringLiteral("heartbeat");
  if (hasVisibleWindow_()) {
    send(currentScreen_, heartbeat);
    return;
  }
  // No visible window and no interaction yet, as after a launch into the background: the user does
  // not count as active.
  if (!lastInteraction_) return;
  const double idle =
      now_().timeIntervalSinceReferenceDate - lastInteraction_->timeIntervalSinceReferenceDate;
  // An interaction 45 s ago still sends a heartbeat; one exactly 60 s ago does not.
  if (idle < kActiveSeconds) send(currentScreen_, heartbeat);
}

bool UmamiAnalytics::sendUsageData() const {
  // A stored string "false" or number 0 is not a Bool and so does not turn sending off.
  const auto value = defaults_.object(kSendUsageData);
  // Only a stored Bool counts; anything else leaves it on.
  if (!value || value->metaType() != QMetaType::fromType<bool>()) return true;
  return value->toBool();
}

QString UmamiAnalytics::userAgent() const {
  QString arch = QSysInfo::currentCpuArchitecture();
  // Qt says "arm64" where Linux user agents say "aarch64".
  if (arch == QLatin1String("arm64")) arch = QStringLiteral("aarch64");
  // The name and version are appended after arg(), so a percent sign in them cannot be taken for a
  // place marker.
  return QStringLiteral("Mozilla/5.0 (X11; Linux %1) ").arg(arch) + appName_ + QLatin1Char('/') + version_;
}

QString UmamiAnalytics::title(Screen screen) { return capitalized(rawValue(screen)); }

QString UmamiAnalytics::bundleVersion() {
  const auto& bundle = platform::Bundle::main();
  return bundle && !bundle->shortVersion.isEmpty() ? bundle->shortVersion : QStringLiteral("0");
}

bool UmamiAnalytics::appHasVisibleWindow() { return platform::hasVisibleFocusableWindow(); }

QString UmamiAnalytics::screenSize() {
  // Screens exist only under a QGuiApplication; with a plain QCoreApplication, or none, the cast
  // gives null and the size becomes "0x0".
  const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                              ? QGuiApplication::primaryScreen()
                              : nullptr;
  if (!screen) return QStringLiteral("0x0");
  const QSize size = screen->geometry().size();
  return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

void UmamiAnalytics::send(Screen screen, const std::optional<QString>& event) {
  // Must come before makeRequest, which may create and store an install id: a user who has opted
  // out gets none.
  if (!sendUsageData()) return;
  auto request = makeRequest(screen, event);
  if (!request) return;
  session_->post(request->first, request->second);
}

std::optional<std::pair<QNetworkRequest, QByteArray>> UmamiAnalytics::makeRequest(
    Screen screen, const std::optional<QString>& event) {
  // Checked before the payload is built, because installId() below can write to the defaults.
  if (!configuration_.isComplete()) return std::nullopt;
  const QStringList languages = platform::preferredLanguages();
  QJsonObject payload{
      {QStringLiteral("website"), configuration_.websiteId},
      {QStringLiteral("hostname"), configuration_.hostname},
      {QStringLiteral("url"), QLatin1Char('/') + rawValue(screen)},
      {QStringLiteral("title"), title(screen)},
      {QStringLiteral("language"), languages.isEmpty() ? QStringLiteral("en-US") : languages.first()},
      {QStringLiteral("screen"), screenSize()},
      {QStringLiteral("id"), installId()},
      {QStringLiteral("data"), QJsonObject{{QStringLiteral("version"), version_},
                                           {QStringLiteral("platform"), QStringLiteral("Linux")}}},
  };
  // Umami counts an event without a name as a page view and one with a name as a custom event,
  // which keeps heartbeats out of the view counts.
  if (event) payload.insert(QStringLiteral("name"), *event);
  const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("event")},
                                                    {QStringLiteral("payload"), payload}})
                              .toJson(QJsonDocument::Compact);
  if (body.isEmpty()) return std::nullopt;

  QNetworkRequest request(configuration_.endpoint);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
  // Milliseconds; a stalled transfer is aborted rather than left open.
  request.setTransferTimeout(5000);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
  return std::pair{request, body};
}

// The id is random, not derived from the machine, and stays the same across runs because it is
// stored at first use. A missing value, or one that is not a string, is replaced by a new id.
QString UmamiAnalytics::installId() {
  if (auto stored = defaults_.object(kUsageInstallId);
      stored && stored->metaType() == QMetaType::fromType<QString>())
    return stored->toString();
  const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
  defaults_.set(kUsageInstallId, id);
  return id;
}

}  // namespace glimmora
