#pragma once

#include <QDBusConnection>
#include <QObject>
#include <functional>

namespace glimmora::platform {

// What the power events call; each runs on the main thread.
struct PowerEventHandlers {
  std::function<void()> willPowerOff;
  std::function<void()> willSleep;
  std::function<void()> didWake;
};

// Where power-off, sleep and wake come from. Tests drive their own.
class PowerEventSource {
 public:
  virtual ~PowerEventSource() = default;
  virtual void start(PowerEventHandlers handlers) = 0;
};

// logind's PrepareForShutdown and PrepareForSleep, accepted only from the owner of org.freedesktop.login1.
// Make it on the main thread: its signals are delivered on the thread it lives on.
class LogindPowerEvents final : public QObject, public PowerEventSource {
  Q_OBJECT
 public:
  static constexpr const char* service = "org.freedesktop.login1";

  explicit LogindPowerEvents(QDBusConnection bus = QDBusConnection::systemBus());
  void start(PowerEventHandlers handlers) override;

 private Q_SLOTS:
  void prepareForShutdown(bool start);
  void prepareForSleep(bool start);

 private:
  QDBusConnection bus_;
  PowerEventHandlers handlers_;
};

}  // namespace glimmora::platform
