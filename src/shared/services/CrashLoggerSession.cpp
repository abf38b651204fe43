// Sessions: the marker that tells the next launch whether this one ended cleanly, and the blocks that
// open and close a session in the log.
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/file.h>

#include <future>
#include <memory>
#include <string>

#include "platform/Bundle.h"
#include "platform/MainThread.h"
#include "platform/RegularFile.h"
#include "shared/services/CrashLogger.h"

namespace glimmora {
namespace {

const std::string kSessionRule = CrashLogger::rule(59);
const std::string kReportRule = CrashLogger::rule(51);
// The marker holds a session identifier and a time stamp.
constexpr qint64 kLargestMarkerBytes = 64 * 1024;

// The time stamp with blanks and colons made safe for a file name: yyyy-MM-dd_HH-mm-ss.SSS.
std::string fileNameStamp(std::string stamp) {
  for (char& c : stamp) {
    if (c == ' ') c = '_';
    if (c == ':') c = '-';
  }
  return stamp;
}

std::string now() { return CrashLogger::formatDate(std::chrono::system_clock::now()); }

std::string dirtyShutdownReport(const std::string& detectionTime, const std::string& identifier,
                                const std::string& startTime) {
  std::string text;
  text.append(kReportRule).append("\n");
  text.append("UNEXPECTED TERMINATION DETECTED\n");
  text.append(kReportRule).append("\n");
  text.append("Detection Time : ").append(detectionTime).append("\n");
  text.append("Previous Session: ").append(identifier).append("\n");
  text.append("Started At     : ").append(startTime).append("\n");
  text.append("Termination    : The app was terminated without calling\n");
  text.append(std::string(17, ' ')).append("applicationWillTerminate or markCleanShutdown.\n");
  text.append("\n");
  text.append("Possible Causes:\n");
  text.append("1. SIGKILL from Linux (memory pressure / OOM killer)\n");
  text.append("2. Force Quit by user (xkill or kill -9)\n");
  text.append("3. System shutdown without graceful termination\n");
  text.append("4. Watchdog timeout (app unresponsive)\n");
  text.append("5. Kernel panic or power failure\n");
  text.append("6. Crash in a signal handler or re-entrant fault\n");
  text.append("\n");
  text.append("Note: If a POSIX signal crash occurred, a separate\n");
  text.append("crash_<signal>_<timestamp>.txt file should exist\n");
  text.append("in the crashes/ directory.\n");
  text.append(kReportRule);
  return text;
}

bool writeWhole(const QString& path, const QByteArray& content) {
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit();
}

}  // namespace

void CrashLogger::install(AppStateProvider appStateProvider) {
  {
    // The logger's queue may be calling the provider right now (a memory event).
    std::lock_guard lock(appStateMutex_);
    appStateProvider_ = std::move(appStateProvider);
  }
  // A second run would judge this very session's marker as a dirty shutdown; the crash report shows
  // the new provider's state from now on.
  if (installed_) {
    updateCrashSnapshot();
    return;
  }
  installed_ = true;

  if (ownsSession_) {
    checkPreviousSession();
    writeSessionMarker(QByteArray::fromStdString(sessionID_ + "\n" + now()));
  }
  writeRaw(sessionStartBlock());
  if (!ownsSession_) {
    log(Level::info, "Lifecycle", "Another instance is running: the session marker stays with it");
    waitForSession();
  }

  if (!thermalSource_) thermalSource_ = std::make_unique<platform::SysfsThermalState>();
  noteThermalState(thermalSource_->current());
  if (installCrashHandlers_) {
    installSignalHandlers();
    installExceptionHandler();
  }
  startMemoryPressureMonitoring();
  installTerminationObservers();

  log(Level::info, "Lifecycle", "CrashLogger installed successfully");
  if (previousCrashDetected_ && previousCrashInfo_) {
    log(Level::warning, "Lifecycle", "⚠️ Previous session ended abnormally: " + *previousCrashInfo_);
  }
}

void CrashLogger::checkPreviousSession() {
  previousCrashInfo_ = judgePreviousSession();
  previousCrashDetected_ = previousCrashInfo_.has_value();
}

void CrashLogger::waitForSession() {
  sessionContext_ = std::make_unique<QObject>();
  QObject* context = sessionContext_.get();
  auto tried = std::make_shared<std::atomic<bool>>(false);
  sessionTicker_ =
      std::make_unique<platform::Ticker>("session-lock", sessionRetryInterval_, [this, context, tried] {
        if (tried->load() || ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) return;
        tried->store(true);
        platform::runOnMain([this] { takeOverSession(); }, context);
      });
}

void CrashLogger::takeOverSession() {
  // The instance that held the session has ended: judge how, as a launch would, and mark this one as
  // the running session, so that its own end is judged at the next launch.
  const std::optional<std::string> info = judgePreviousSession();
  writeSessionMarker(QByteArray::fromStdString(sessionID_ + "\n" + now()));
  ownsSession_ = true;
  log(Level::info, "Lifecycle", "The other instance has ended: this one now holds the session");
  if (info) log(Level::warning, "Lifecycle", "⚠️ Previous session ended abnormally: " + *info);
}

std::optional<std::string> CrashLogger::judgePreviousSession() {
  const QFileInfo markerInfo(sessionMarkerFile_);
  if (!markerInfo.exists()) return std::nullopt;
  // Only a regular file of marker size is read: opening a FIFO would block the start, a device might
  // never end. Anything else reads as empty.
  const std::string text =
      platform::readRegularFile(sessionMarkerFile_, kLargestMarkerBytes).value_or(QByteArray()).toStdString();

  std::optional<std::string> info;
  if (QString::fromStdString(text).trimmed() != QLatin1String(cleanShutdownMarker)) {
    const std::size_t firstBreak = text.find('\n');
    const std::string identifier = text.substr(0, firstBreak);
    std::string startTime = "unknown time";
    if (firstBreak != std::string::npos) {
      const std::size_t secondBreak = text.find('\n', firstBreak + 1);
      startTime =
          text.substr(firstBreak + 1,
                      secondBreak == std::string::npos ? std::string::npos : secondBreak - firstBreak - 1);
    }
    info = "Session " + identifier + " started at " + startTime + " — terminated unexpectedly";
    const std::string report = dirtyShutdownReport(now(), identifier, startTime);
    const QString name =
        QStringLiteral("/dirty_shutdown_%1.txt").arg(QString::fromStdString(fileNameStamp(now())));
    writeWhole(crashDirectory_ + name, QByteArray::fromStdString(report));
  }
  QFile::remove(sessionMarkerFile_);
  return info;
}

void CrashLogger::writeSessionMarker(const QByteArray& content) const {
  // Replaced whole: a marker cut short by a crash would read as neither form.
  writeWhole(sessionMarkerFile_, content);
}

std::string CrashLogger::physicalMemoryMiB() const {
  return std::to_string(processInfo_.physicalMemory >> 20);
}

std::string CrashLogger::sessionStartBlock() const {
  const auto& bundle = platform::Bundle::main();
  const std::string shortVersion =
      bundle && !bundle->shortVersion.isEmpty() ? bundle->shortVersion.toStdString() : "?";
  const std::string build = bundle && !bundle->version.isEmpty() ? bundle->version.toStdString() : "?";
  const std::string path =
      processInfo_.arguments.isEmpty() ? "unknown" : processInfo_.arguments.first().toStdString();

  std::string text = "\n";
  text.append(kSessionRule).append("\n");
  text.append("SESSION START — ").append(now()).append("\n");
  text.append(kSessionRule).append("\n");
  text.append("Session ID   : ").append(sessionID_).append("\n");
  text.append("App Version  : ").append(shortVersion).append(" (").append(build).append(")\n");
  text.append("Linux        : ").append(processInfo_.operatingSystemVersionString.toStdString()).append("\n");
  text.append("RAM          : ").append(physicalMemoryMiB()).append(" MB\n");
  text.append("CPU Cores    : ").append(std::to_string(processInfo_.processorCount)).append("\n");
  text.append("Process ID   : ").append(std::to_string(processInfo_.processIdentifier)).append("\n");
  text.append("Process Path : ").append(path).append("\n");
  text.append(kSessionRule).append("\n");
  return text;
}

bool CrashLogger::markCleanShutdown(std::string_view reason) {
  std::string line = "Clean shutdown: ";
  line.append(reason);
  log(Level::info, "Lifecycle", line);

  std::string block = "\n";
  block.append(kSessionRule).append("\n");
  block.append("SESSION END (CLEAN) — ").append(now()).append("\n");
  block.append("Reason: ").append(reason).append("\n");
  block.append(kSessionRule).append("\n");
  writeRaw(std::move(block));

  // The block first, then the marker: a process that ends right after this call must not leave a
  // clean marker behind a log that lacks the session's end. Both on the writer's queue, so that a log
  // folder that stops answering (a hung network home) holds the end no longer than its patience.
  const auto written = std::make_shared<std::promise<void>>();
  std::future<void> done = written->get_future();
  queue_.async([this, written] {
    writeInbox(true);
    if (ownsSession_) writeSessionMarker(cleanShutdownMarker);
    if (fd_ >= 0) syncFile_(fd_);
    written->set_value();
  });
  // Once the end has given up on the disk, a second mark waits no more.
  if (!endGaveUp_ && done.wait_for(patienceAtExit) == std::future_status::ready) return true;
  endGaveUp_ = true;
  osLogger_.error("The log did not reach the disk within " + std::to_string(patienceAtExit.count() / 1000) +
                  " s; ending without waiting for it");
  return false;
}

}  // namespace glimmora
