#include "platform/PowerEvents.h"

namespace glimmora::platform {

LogindPowerEvents::LogindPowerEvents(QDBusConnection bus) : bus_(std::move(bus)) {}

void LogindPowerEvents::start(PowerEventHandlers handlers) {
  handlers_ = std::move(handlers);
  // Naming the service makes Qt drop the signals of every other sender: anyone on the bus may send a
  // signal that looks like logind's, and a spoofed power-off would mark a clean shutdown.
  const QString service = QString::fromLatin1(LogindPowerEvents::service);
  const QString path = QStringLiteral("/org/freedesktop/login1");
  const QString manager = QStringLiteral("org.freedesktop.login1.Manager");
  bus_.connect(service, path, manager, QStringLiteral("PrepareForShutdown"), this,
               SLOT(prepareForShutdown(bool)));
  bus_.connect(service, path, manager, QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
}

void LogindPowerEvents::prepareForShutdown(bool start) {
  // false: a shutdown that was announced has been cancelled.
  if (start && handlers_.willPowerOff) handlers_.willPowerOff();
}

void LogindPowerEvents::prepareForSleep(bool start) {
  const auto& handler = start ? handlers_.willSleep : handlers_.didWake;
  if (handler) handler();
}

}  // namespace glimmora::platform
