#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MemoryPressure.h"
#include "platform/PowerEvents.h"
#include "platform/ProcessInfo.h"
#include "platform/RecordQueue.h"
#include "platform/SerialQueue.h"
#include "platform/SystemLog.h"
#include "platform/ThermalState.h"
#include "platform/Ticker.h"

namespace glimmora {

// The persistent event log: one line per call of log(), appended to glimmora.log in the logs folder by
// a serial writer, and mirrored to the system log. install() adds the session marker, the crash reports
// and the memory, thermal, sleep and power observers.
class CrashLogger {
 public:
  enum class Level { debug, info, warning, error, fault, crash };

  // The application's state for the crash and memory reports, e.g. {"Is Recording", "NO"}.
  using AppStateProvider = std::function<std::map<std::string, std::string>()>;

  static constexpr const char* subsystem = "com.glimmora";
  static constexpr std::uint64_t maxLogFileSize = 1048576;
  static constexpr int maxLogFiles = 5;
  static constexpr const char* cleanShutdownMarker = "CLEAN_SHUTDOWN";

  // What an instance is made from; shared() uses the defaults (the real logs folder, the journal).
  struct Options {
    QString logsDirectory;                          // empty: platform::paths::logsFolder()
    std::shared_ptr<platform::SystemLogSink> sink;  // null: the process-wide default sink
    std::function<void(int fd)> syncFile;           // null: fdatasync; tests watch the flushes here
    // Where install() takes system conditions from; null: the system's own.
    std::unique_ptr<platform::MemoryPressureSource> memoryPressure;
    std::unique_ptr<platform::ThermalStateSource> thermalState;
    std::unique_ptr<platform::PowerEventSource> powerEvents;
    std::optional<platform::ProcessInfo> processInfo;  // absent: read from the system
    // The signal and uncaught-exception handlers are process-wide; a test's logger may leave them out.
    bool installCrashHandlers = true;
    // How often a second instance tries to take the session over from the first.
    std::chrono::milliseconds sessionRetryInterval = std::chrono::seconds(5);
  };

  static CrashLogger& shared();

  explicit CrashLogger(Options options);
  ~CrashLogger();
  CrashLogger(const CrashLogger&) = delete;
  CrashLogger& operator=(const CrashLogger&) = delete;

  // Formats one line on the calling thread, queues its append and mirrors the message to the system
  // log. Never blocks on the disk; callable from any thread.
  void log(Level level, std::string_view category, std::string_view message);
  void log(Level level, std::string_view category, QStringView message) {
    const QByteArray utf8 = message.toUtf8();
    log(level, category, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  }

  // The level's name as written in a line, and the level of a name (exact, case-sensitive).
  static std::string_view rawValue(Level level);
  static std::optional<Level> levelFromRawValue(std::string_view raw);

  const QString& logsDirectory() const { return logsDirectory_; }
  const QString& activeLogFile() const { return activeLogFile_; }
  const QString& crashDirectory() const { return crashDirectory_; }
  const QString& sessionMarkerFile() const { return sessionMarkerFile_; }
  const std::string& sessionID() const { return sessionID_; }

  // Waits until everything queued so far is in the file.
  void waitUntilWritten();
  // How long a program that is ending waits for its log to reach the disk, as for its saves.
  static constexpr std::chrono::milliseconds patienceAtExit{5000};

  // The start-up of the diagnostics, once: judges the previous session, marks this one as running,
  // opens it in the log and installs the crash handlers and the system-condition observers. A second
  // call only replaces the provider (also in the crash snapshot). Call it on the main thread, after the
  // QCoreApplication exists.
  void install(AppStateProvider appStateProvider);
  // An orderly end: the SESSION END block is in the file before the marker says CLEAN_SHUTDOWN. Both are
  // written by the log's writer; the caller waits up to patienceAtExit for them. False when the disk did
  // not answer by then: the writer may still be at work, and the process must end without waiting for it.
  bool markCleanShutdown(std::string_view reason);
  // The verdict on the previous session; final once install() has returned.
  bool didPreviousSessionCrash() const { return previousCrashDetected_; }
  const std::optional<std::string>& previousSessionCrashInfo() const { return previousCrashInfo_; }
  // True while this logger holds the session lock; a second running instance leaves the marker and
  // the rotation to the first, and takes the session over once the first has ended.
  bool ownsSession() const { return ownsSession_.load(); }

  // The report files in the crash folder (.txt, not hidden), newest first.
  QStringList listCrashReports() const;
  // The order of that list: by creation time (ms since the epoch), newest first and stable; a report
  // whose creation time cannot be read sorts last.
  struct ReportEntry {
    QString path;
    std::optional<qint64> created;
  };
  static QStringList newestFirst(std::vector<ReportEntry> entries);

  // A rule of "═" of the given width, as the blocks and reports draw them.
  static std::string rule(int width);

  // The name of a thermal state as the reports write it.
  static std::string_view thermalStateName(platform::ThermalState state);

  // "yyyy-MM-dd HH:mm:ss.SSS" in local time, the stamp of every line, block and report.
  static std::string formatDate(std::chrono::system_clock::time_point when);
  // The same into out, without touching the heap; returns its length (23).
  static std::size_t formatDate(std::chrono::system_clock::time_point when, char (&out)[24]);

  // The start-up rotation: glimmora.log becomes glimmora.1.log once it has reached maxSize bytes.
  static void rotateLogIfNeeded(const QString& logFile, const QString& logsDir, std::uint64_t maxSize,
                                int maxFiles);

 private:
  // Queues the line made of the parts, followed by a line break.
  void writeLine(std::initializer_list<std::string_view> parts);
  void writeRaw(std::string_view text);

  // Sessions.
  void checkPreviousSession();
  // The verdict on the session the marker names, with its report when it ended unexpectedly: the
  // information text then, nothing when it ended cleanly or there is no marker. Deletes the marker.
  std::optional<std::string> judgePreviousSession();
  void waitForSession();
  void takeOverSession();
  void writeSessionMarker(const QByteArray& content) const;
  std::string sessionStartBlock() const;
  // Crash reports.
  std::string captureAppState() const;
  void installSignalHandlers();
  void installExceptionHandler();
  void updateCrashSnapshot();
  void noteThermalState(platform::ThermalState state);
  void uninstallCrashHandlers();
  void writeExceptionReport(const std::string& name, const std::string& reason) const;
  friend void reportUncaughtException();
  // Observers.
  void startMemoryPressureMonitoring();
  void handleMemoryPressure(unsigned events);
  void writePotentialOOMReport();
  void installTerminationObservers();
  std::string physicalMemoryMiB() const;
  // Queues a writer task; runWriter writes until nothing is pending.
  void scheduleWriter();
  void runWriter();
  // Writes what is pending in one write, then syncs when a line asked for it; on queue_ only. With
  // everythingQueuedBefore, also what a caller on another thread is still linking in.
  void writeInbox(bool everythingQueuedBefore = false);

  QString logsDirectory_;
  QString activeLogFile_;
  QString crashDirectory_;
  QString sessionMarkerFile_;
  std::string sessionID_;
  std::shared_ptr<platform::SystemLogSink> sink_;
  platform::SystemLog osLogger_;
  std::function<void(int fd)> syncFile_;
  int fd_ = -1;                    // opened for appending; every batch of lines goes down in one write
  platform::RecordQueue pending_;  // lines and blocks not yet taken by the writer; tag 1: sync after it
  std::string batch_;              // what the writer is writing; queue_ only
  int lockFd_ = -1;                // the session lock, held for the life of the logger
  std::atomic<bool> ownsSession_{true};
  std::atomic<bool> endGaveUp_{false};  // a clean-shutdown mark stopped waiting for the disk
  std::chrono::milliseconds sessionRetryInterval_;
  std::unique_ptr<QObject> sessionContext_;          // the takeover's hop to the main thread dies with it
  std::unique_ptr<platform::Ticker> sessionTicker_;  // tries the lock while another instance holds it
  bool installed_ = false;
  bool installCrashHandlers_ = true;
  bool previousCrashDetected_ = false;
  std::optional<std::string> previousCrashInfo_;
  mutable std::mutex appStateMutex_;  // guards appStateProvider_ (not its call)
  AppStateProvider appStateProvider_;
  std::mutex snapshotMutex_;  // one writer of the crash snapshot at a time
  platform::ProcessInfo processInfo_;
  std::unique_ptr<platform::MemoryPressureSource> memorySource_;
  std::unique_ptr<platform::ThermalStateSource> thermalSource_;
  std::unique_ptr<platform::PowerEventSource> powerSource_;
  std::unique_ptr<QObject> observerContext_;  // the aboutToQuit connection ends with it
  platform::SerialQueue queue_;
};

}  // namespace glimmora
