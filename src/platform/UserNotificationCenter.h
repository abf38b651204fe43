#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace glimmora::platform {

enum class NotificationAuthorization { notDetermined, denied, authorized };

// One notification to show at once.
struct NotificationRequest {
  QString identifier;  // ours; distinct per request
  QString title;
  QString body;  // plain text
  bool defaultSound = true;
};

// Where user notifications go. Answers arrive later, on the main thread.
class UserNotificationCenter {
 public:
  virtual ~UserNotificationCenter() = default;

  virtual void getAuthorizationStatus(std::function<void(NotificationAuthorization)> reply) = 0;
  virtual void requestAuthorization(std::function<void(bool granted)> reply) = 0;
  // Posts without waiting; failures are not reported.
  virtual void add(const NotificationRequest& request) = 0;

  // The desktop's notification server on the session bus, unless a test installed another centre.
  static UserNotificationCenter& current();
  // Tests: the centre current() gives from now on; null puts the desktop's back. Not owned.
  static void setCurrent(UserNotificationCenter* center);
};

// org.freedesktop.Notifications over D-Bus. There is no permission to ask for: a server that answers
// counts as authorised. The server's capabilities are fetched once; when it reads markup in the body
// ("body-markup"), the body is escaped so that it shows as plain text.
class DBusNotificationCenter final : public QObject, public UserNotificationCenter {
  Q_OBJECT

 public:
  // service: the bus name of the server (tests name one that nothing provides).
  DBusNotificationCenter(QDBusConnection bus, QString appName, QString service = kService,
                         QObject* parent = nullptr);

  void getAuthorizationStatus(std::function<void(NotificationAuthorization)> reply) override;
  void requestAuthorization(std::function<void(bool granted)> reply) override;
  void add(const NotificationRequest& request) override;

  static inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
  static inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
  static inline const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

 private:
  // Runs then(capabilities), fetching them first when no server has answered yet; absent when the
  // server did not answer.
  void withCapabilities(std::function<void(const std::optional<QStringList>&)> then);
  void sendNotify(const NotificationRequest& request, bool markup);

  QDBusConnection bus_;
  QString appName_;
  QString service_;
  std::optional<QStringList> capabilities_;
};

}  // namespace glimmora::platform
