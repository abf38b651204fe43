#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "shared/models/Date.h"
#include "shared/models/RawValueEnum.h"

class QTimer;

namespace glimmora {

namespace platform {
class UrlSession;
class UserDefaults;
}  // namespace platform

// Anonymous usage events in the Umami format: one when the program launches, a screen view each time
// the menu, the history window, the preferences window or the capture overlay is shown, and a heartbeat
// every 60 s while the user is active. Each event is one HTTPS POST that nobody waits for; responses
// and errors are ignored, nothing is queued, retried or logged. The user-defaults key "sendUsageData"
// set to false turns it off at the next event. A build without an analytics endpoint sends nothing.
// Main thread only.
class UmamiAnalytics {
 public:
  enum class Screen { launch, menu, capture, history, settings };

  // Where events go; fixed when the program is built (GLIMMORA_ANALYTICS_* in CMake).
  struct Configuration {
    QUrl endpoint;      // https://<analytics host>/api/send
    QString websiteId;  // the site's identifier at the server
    QString hostname;   // the host name the site is registered under

    // The build's settings.
    static Configuration fromBuild();
    // Only an HTTPS endpoint with a host, a site and a host name can receive events.
    bool isComplete() const;
  };

  using Clock = std::function<Date()>;
  using WindowProbe = std::function<bool()>;

  // Made on first use with the build's configuration, the standard user defaults and a session on
  // the thread "com.glimmora.telemetry" with 5 s time-outs; kept for the life of the process.
  static UmamiAnalytics& shared();

  UmamiAnalytics(Configuration configuration, platform::UserDefaults& defaults,
                 std::shared_ptr<platform::UrlSession> session, QString version = bundleVersion(),
                 Clock now = &Date::now, WindowProbe hasVisibleWindow = &UmamiAnalytics::appHasVisibleWindow);
  ~UmamiAnalytics();
  UmamiAnalytics(const UmamiAnalytics&) = delete;
  UmamiAnalytics& operator=(const UmamiAnalytics&) = delete;

  // Sends the launch event and starts the 60 s heartbeat; a second call does nothing. Touches neither
  // the current screen nor the last interaction.
  void start();
  // Records the screen and the time, and sends a screen view.
  void trackScreen(Screen screen);
  // Records the time only (a full-screen capture); sends nothing.
  void noteInteraction();
  // The heartbeat timer's work: sends a heartbeat for the current screen while a window is visible,
  // or while the last interaction is less than 60 s old.
  void heartbeatTick();

  // False only when "sendUsageData" holds the Bool false.
  bool sendUsageData() const;
  QString userAgent() const;

  Screen currentScreen() const { return currentScreen_; }
  std::optional<Date> lastInteraction() const { return lastInteraction_; }
  const QTimer* heartbeatTimer() const { return heartbeatTimer_.get(); }

  // The title an event carries for the screen ("Launch", "Menu", ...).
  static QString title(Screen screen);
  // The running bundle's short version; "0" outside a bundle or without one.
  static QString bundleVersion();
  // The default window probe (platform::hasVisibleFocusableWindow).
  static bool appHasVisibleWindow();
  // The primary screen's size in device-independent pixels, "1512x982"; "0x0" without a screen.
  static QString screenSize();

  // The request and body an event would be sent as; absent when nothing can be sent (incomplete
  // configuration, or a payload that cannot be serialized).
  std::optional<std::pair<QNetworkRequest, QByteArray>> makeRequest(Screen screen,
                                                                    const std::optional<QString>& event);

 private:
  void send(Screen screen, const std::optional<QString>& event);
  QString installId();

  const Configuration configuration_;
  const QString appName_ = QStringLiteral("Glimmora");
  platform::UserDefaults& defaults_;
  std::shared_ptr<platform::UrlSession> session_;
  const QString version_;
  const Clock now_;
  const WindowProbe hasVisibleWindow_;
  Screen currentScreen_ = Screen::launch;
  std::optional<Date> lastInteraction_;
  std::unique_ptr<QTimer> heartbeatTimer_;
};

template <>
struct RawValues<UmamiAnalytics::Screen> {
  static constexpr std::array table{RawCase{UmamiAnalytics::Screen::launch, u"launch"},
                                    RawCase{UmamiAnalytics::Screen::menu, u"menu"},
                                    RawCase{UmamiAnalytics::Screen::capture, u"capture"},
                                    RawCase{UmamiAnalytics::Screen::history, u"history"},
                                    RawCase{UmamiAnalytics::Screen::settings, u"settings"}};
};

}  // namespace glimmora
