/*
 * Turns two kinds of input, a D-Bus warning level and the kernel's stall averages, into the same
 * event flags for a callback. The factory at the end prefers the D-Bus service and falls back to
 * polling the file. The first source forwards signals as they come; the second remembers its last
 * flags to tell a change from a repeat.
 */
#include "platform/MemoryPressure.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFile>
#include <QFileInfo>

#include "platform/Ticker.h"

namespace glimmora::platform {
namespace {

constexpr double kStallPercent = 10.0;

// The avg10 figure of the line that starts with kind ("some" or "full"); 0 when missing.
double avg10(const QByteArray& content, const QByteArray& kind) {
  for (const QByteArray& line : content.split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.isEmpty() || fields.first() != kind) continue;
    for (const QByteArray& field : fields) {
      // Skips the six characters of the prefix: "avg10=12.50" gives 12.5, and text that is not a
      // number gives 0.
      if (field.startsWith("avg10=")) return field.mid(6).toDouble();
    }
  }
  return 0;
}

}  // namespace

LowMemoryMonitorSource::LowMemoryMonitorSource(QDBusConnection bus) : bus_(std::move(bus)) {}

void LowMemoryMonitorSource::start(std::function<void(unsigned)> onEvent) {
  // Stored before the signal is connected, so that a warning finds its callback in place.
  onEvent_ = std::move(onEvent);
  // Naming the service makes Qt drop signals from any other sender, spoofed ones included.
  bus_.connect(QString::fromLatin1(service), QStringLiteral("/org/freedesktop/LowMemoryMonitor"),
               QString::fromLatin1(service), QStringLiteral("LowMemoryWarning"), this,
               SLOT(lowMemoryWarning(uchar)));
}

unsigned LowMemoryMonitorSource::eventsForLevel(unsigned level) {
  // The thresholds are lower bounds, tested from the top: 254 is still a warning, 49 is normal.
  if (level >= 255) return memoryPressureCritical;
  if (level >= 50) return memoryPressureWarning;
  return memoryPressureNormal;
}

bool LowMemoryMonitorSource::isAvailable(const QDBusConnection& bus) {
  if (!bus.isConnected() || !bus.interface()) return false;
  const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(QString::fromLatin1(service));
  return registered.isValid() && registered.value();
}

void LowMemoryMonitorSource::lowMemoryWarning(uchar level) {
  if (onEvent_) onEvent_(eventsForLevel(level));
}

PressureFileSource::PressureFileSource(QString path, std::chrono::milliseconds interval)
    : path_(std::move(path)), interval_(interval) {}

PressureFileSource::~PressureFileSource() = default;

unsigned PressureFileSource::eventsForPressure(const QByteArray& content) {
  // "full" goes first because its stalls count in "some" too: with full at 12 and some at 30, the
  // other order would report only a warning.
  if (avg10(content, "full") >= kStallPercent) return memoryPressureCritical;
  if (avg10(content, "some") >= kStallPercent) return memoryPressureWarning;
  return memoryPressureNormal;
}

bool PressureFileSource::isAvailable() const { return QFileInfo(path_).isReadable(); }

void PressureFileSource::start(std::function<void(unsigned)> onEvent) {
  // A second start keeps the running ticker and the first callback.
  if (ticker_) return;
  auto last = std::make_shared<unsigned>(memoryPressureNormal);  // touched by the ticker thread only
  ticker_ =
      std::make_unique<Ticker>("memory-pressure", interval_, [this, last, onEvent = std::move(onEvent)] {
        QFile file(path_);
        // A file that cannot be opened counts as normal, so after a warning it is reported as a
        // return to normal.
        const unsigned events =
            file.open(QIODevice::ReadOnly) ? eventsForPressure(file.readAll()) : memoryPressureNormal;
        if (events == *last) return;
        *last = events;
        onEvent(events);
      });
}

std::unique_ptr<MemoryPressureSource> makeSystemMemoryPressureSource(const QDBusConnection& bus,
                                                                     const QString& pressureFile) {
  if (LowMemoryMonitorSource::isAvailable(bus)) return std::make_unique<LowMemoryMonitorSource>(bus);
  auto file = std::make_unique<PressureFileSource>(pressureFile);
  if (file->isAvailable()) return file;
  return nullptr;
}

}  // namespace glimmora::platform
