// System-condition observers: memory pressure, thermal state, sleep, wake, power-off and quitting.
#include <QCoreApplication>
#include <QObject>

#include "shared/services/CrashLogger.h"

namespace glimmora {
namespace {

// The same width as the rule of the dirty-shutdown report; the session blocks use 59.
const std::string kOOMRule = CrashLogger::rule(51);

}  // namespace

void CrashLogger::startMemoryPressureMonitoring() {
  // A source set beforehand is kept. When the system offers none, the logger runs without
  // memory-pressure events.
  if (!memorySource_) memorySource_ = platform::makeSystemMemoryPressureSource();
  if (!memorySource_) return;
  // Events are handled on the logger's own queue, whatever thread the source reports on.
  memorySource_->start(
      [this](unsigned events) { queue_.async([this, events] { handleMemoryPressure(events); }); });
}

// Critical is tested first, so an event carrying both bits gives only the fault line and the OOM
// block, not the warning as well. thermalSource_ must be set by now, which install does before it
// starts the monitoring.
void CrashLogger::handleMemoryPressure(unsigned events) {
  const std::string_view thermal = thermalStateName(thermalSource_->current());
  if (events & platform::memoryPressureCritical) {
    std::string line = "⚠️ CRITICAL memory pressure — Linux may terminate the app! ";
    line.append("Physical: ").append(physicalMemoryMiB()).append("MB, ");
    line.append("Thermal: ").append(thermal);
    log(Level::fault, "Memory", line);
    writePotentialOOMReport();
  } else if (events & platform::memoryPressureWarning) {
    std::string line = "Memory pressure warning — system is running low on RAM. ";
    line.append("Thermal: ").append(thermal);
    log(Level::warning, "Memory", line);
  }
}

void CrashLogger::writePotentialOOMReport() {
  const std::string appState = captureAppState();
  // Refreshes the state a later crash report would show, while the process is still able to call
  // the provider.
  updateCrashSnapshot();
  std::string text;
  text.append(kOOMRule).append("\n");
  text.append("POTENTIAL OOM (Out Of Memory) RISK\n");
  text.append(kOOMRule).append("\n");
  text.append("Timestamp    : ").append(formatDate(std::chrono::system_clock::now())).append("\n");
  text.append("Session      : ").append(sessionID_).append("\n");
  text.append("Thermal State: ").append(thermalStateName(thermalSource_->current())).append("\n");
  text.append("Physical RAM : ").append(physicalMemoryMiB()).append(" MB\n");
  text.append(appState).append("\n");
  text.append("\n");
  text.append("This log entry was written because Linux reported\n");
  text.append("CRITICAL memory pressure. If the app terminates\n");
  text.append("shortly after this entry without a clean shutdown\n");
  text.append("marker, the cause is most likely an OOM kill (OOM killer).\n");
  // No line break after the closing rule: that is the block's stored form.
  text.append(kOOMRule);
  writeRaw(std::move(text));
}

void CrashLogger::installTerminationObservers() {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    // The connection is bound to this object, so destroying it ends the callback that captures
    // this. Without an application object, quitting is not observed.
    observerContext_ = std::make_unique<QObject>();
    QObject::connect(app, &QCoreApplication::aboutToQuit, observerContext_.get(),
                     [this] { log(Level::info, "Lifecycle", "QCoreApplication::aboutToQuit received"); });
  }

  if (!powerSource_) powerSource_ = std::make_unique<platform::LogindPowerEvents>();
  powerSource_->start({
      .willPowerOff =
          [this] {
            log(Level::warning, "Lifecycle", "System power off detected — saving state");
            // Blocks until the logger's queue has written the session's end and, if this instance
            // owns the session, the clean marker, or until patienceAtExit has run out. Without
            // that marker the next launch would judge this session as terminated unexpectedly.
            markCleanShutdown("System power off");
          },
      .willSleep = [this] { log(Level::info, "Lifecycle", "System entering sleep mode"); },
      .didWake = [this] { log(Level::info, "Lifecycle", "System woke from sleep"); },
  });

  thermalSource_->start([this](platform::ThermalState state) {
    // Comes before the logging, so a crash from here on already reports the new state. The
    // starting value was noted by install, as this callback handles only what the source reports
    // later.
    noteThermalState(state);
    const std::string_view name = thermalStateName(state);
    // Only the critical state is logged as a fault; the others, a return to nominal included, are
    // plain information.
    if (state == platform::ThermalState::critical) {
      std::string line = "🔥 CRITICAL thermal state — Linux may throttle or terminate the app! State: ";
      log(Level::fault, "Thermal", line.append(name));
    } else {
      std::string line = "Thermal state changed: ";
      log(Level::info, "Thermal", line.append(name));
    }
  });
}

}  // namespace glimmora
