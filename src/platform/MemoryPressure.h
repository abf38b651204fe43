#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace glimmora::platform {

class Ticker;

// Memory-pressure events, as flags: none set is a return to normal.
enum MemoryPressureEvent : unsigned {
  memoryPressureNormal = 0,
  memoryPressureWarning = 1,
  memoryPressureCritical = 2
};

// Where memory-pressure events come from. Tests drive their own.
class MemoryPressureSource {
 public:
  virtual ~MemoryPressureSource() = default;
  // Starts watching; onEvent runs on any thread, once per event, with that event's flags.
  virtual void start(std::function<void(unsigned events)> onEvent) = 0;
};

// low-memory-monitor's LowMemoryWarning signal, accepted only from the owner of its bus name. Every
// signal is an event of its own, a repeated level included. Levels 50 and 100 are a warning, 255
// critical, 0 normal.
class LowMemoryMonitorSource final : public QObject, public MemoryPressureSource {
  Q_OBJECT
 public:
  static constexpr const char* service = "org.freedesktop.LowMemoryMonitor";

  explicit LowMemoryMonitorSource(QDBusConnection bus);
  void start(std::function<void(unsigned events)> onEvent) override;

  static unsigned eventsForLevel(unsigned level);
  // True when the service runs on the bus. Merely activatable is not enough: subscribing to its signal
  // does not start it, so nothing would ever arrive.
  static bool isAvailable(const QDBusConnection& bus);

 private Q_SLOTS:
  void lowMemoryWarning(uchar level);

 private:
  QDBusConnection bus_;
  std::function<void(unsigned)> onEvent_;
};

// The kernel's pressure stall information, read every interval: a warning once tasks were stalled on
// memory for 10% of the last ten seconds ("some avg10"), critical once all of them were ("full avg10").
// A poll is not an event: only a change of level is reported.
class PressureFileSource final : public MemoryPressureSource {
 public:
  explicit PressureFileSource(QString path = QStringLiteral("/proc/pressure/memory"),
                              std::chrono::milliseconds interval = std::chrono::seconds(5));
  ~PressureFileSource() override;
  void start(std::function<void(unsigned events)> onEvent) override;

  // The flags for a pressure file's content; normal when it cannot be read.
  static unsigned eventsForPressure(const QByteArray& content);
  bool isAvailable() const;

 private:
  const QString path_;
  const std::chrono::milliseconds interval_;
  std::unique_ptr<Ticker> ticker_;
};

// low-memory-monitor when it runs on the bus, else the pressure file when it can be read, else nothing
// (null).
std::unique_ptr<MemoryPressureSource> makeSystemMemoryPressureSource(
    const QDBusConnection& bus = QDBusConnection::systemBus(),
    const QString& pressureFile = QStringLiteral("/proc/pressure/memory"));

}  // namespace glimmora::platform
