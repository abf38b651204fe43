/*
 * Sends desktop notifications over D-Bus without making the caller wait. Both requestAuthorization
 * and add go through withCapabilities, which answers from the cached capability list or asks the
 * server first; add then has sendNotify post the message. Callbacks run from the event loop even
 * when the answer is already known, and destroying the centre drops those still pending.
 */
#include "platform/UserNotificationCenter.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>
#include <QVariantMap>

namespace glimmora::platform {

namespace {
UserNotificationCenter* installed = nullptr;
}

UserNotificationCenter& UserNotificationCenter::current() {
  if (installed) return *installed;
  // Made on first use and never deleted, so no destructor runs during static destruction at exit.
  static auto* desktop =
      new DBusNotificationCenter(QDBusConnection::sessionBus(), QStringLiteral("Glimmora"));
  return *desktop;
}

void UserNotificationCenter::setCurrent(UserNotificationCenter* center) { installed = center; }

DBusNotificationCenter::DBusNotificationCenter(QDBusConnection bus, QString appName, QString service,
                                               QObject* parent)
    : QObject(parent), bus_(std::move(bus)), appName_(std::move(appName)), service_(std::move(service)) {}

void DBusNotificationCenter::getAuthorizationStatus(std::function<void(NotificationAuthorization)> reply) {
  // Taken at the time of the call: notDetermined until some earlier request or add has had an
  // answer from the server.
  const auto status =
      capabilities_ ? NotificationAuthorization::authorized : NotificationAuthorization::notDetermined;
  QTimer::singleShot(0, this, [reply = std::move(reply), status] { reply(status); });
}

void DBusNotificationCenter::requestAuthorization(std::function<void(bool granted)> reply) {
  withCapabilities(
      [reply = std::move(reply)](const std::optional<QStringList>& caps) { reply(caps.has_value()); });
}

void DBusNotificationCenter::add(const NotificationRequest& request) {
  withCapabilities([this, request](const std::optional<QStringList>& caps) {
    // Without an answer markup is false, and the notification is still sent, with its body
    // unescaped.
    sendNotify(request, caps && caps->contains(QStringLiteral("body-markup")));
  });
}

void DBusNotificationCenter::withCapabilities(std::function<void(const std::optional<QStringList>&)> then) {
  if (capabilities_) {
    QTimer::singleShot(0, this, [this, then = std::move(then)] { then(capabilities_); });
    return;
  }
  const QDBusMessage call =
      QDBusMessage::createMethodCall(service_, kPath, kInterface, QStringLiteral("GetCapabilities"));
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, then = std::move(then)](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            QDBusPendingReply<QStringList> reply = *finished;
            // An error leaves the cache empty, so the next call asks again. Calls made before the
            // first answer each send their own query.
            if (!reply.isError()) capabilities_ = reply.value();
            then(reply.isError() ? std::nullopt : std::optional(reply.value()));
          });
}

void DBusNotificationCenter::sendNotify(const NotificationRequest& request, bool markup) {
  QVariantMap hints;
  if (!request.defaultSound) hints.insert(QStringLiteral("suppress-sound"), true);
  // With markup, a body of "a < b" goes out as "a &lt; b". The final -1 leaves the display time to
  // the server.
  QDBusMessage call = QDBusMessage::createMethodCall(service_, kPath, kInterface, QStringLiteral("Notify"));
  // A new notification every time: replaces_id 0 (it must be a uint, an int is refused).
  call << appName_ << uint(0) << QString() << request.title
       << (markup ? request.body.toHtmlEscaped() : request.body) << QStringList() << hints << int(-1);
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, watcher, &QObject::deleteLater);
}

}  // namespace glimmora::platform
