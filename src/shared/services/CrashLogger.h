#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/SerialQueue.h"
#include "platform/SystemLog.h"

namespace glimmora {

// The persistent event log: one line per call of log(), appended to glimmora.log in the logs folder by
// a serial writer, and mirrored to the system log.
class CrashLogger {
 public:
  enum class Level { debug, info, warning, error, fault, crash };

  static constexpr const char* subsystem = "com.glimmora";
  static constexpr std::uint64_t maxLogFileSize = 1048576;
  static constexpr int maxLogFiles = 5;
  static constexpr const char* cleanShutdownMarker = "CLEAN_SHUTDOWN";

  // What an instance is made from; shared() uses the defaults (the real logs folder, the journal).
  struct Options {
    QString logsDirectory;                          // empty: platform::paths::logsFolder()
    std::shared_ptr<platform::SystemLogSink> sink;  // null: the process-wide default sink
    std::function<void(int fd)> syncFile;           // null: fdatasync; tests watch the flushes here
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

  // "yyyy-MM-dd HH:mm:ss.SSS" in local time, the stamp of every line, block and report.
  static std::string formatDate(std::chrono::system_clock::time_point when);

  // The start-up rotation: glimmora.log becomes glimmora.1.log once it has reached maxSize bytes.
  static void rotateLogIfNeeded(const QString& logFile, const QString& logsDir, std::uint64_t maxSize,
                                int maxFiles);

 private:
  void writeLine(std::string line);
  void writeRaw(std::string text);
  // Writer side, on queue_ only.
  void appendPending(std::string_view bytes, bool sync);
  void flushPending(bool sync);

  QString logsDirectory_;
  QString activeLogFile_;
  QString crashDirectory_;
  QString sessionMarkerFile_;
  std::string sessionID_;
  std::shared_ptr<platform::SystemLogSink> sink_;
  platform::SystemLog osLogger_;
  std::function<void(int fd)> syncFile_;
  int fd_ = -1;          // opened for appending; every batch of lines goes down in one write
  std::string pending_;  // lines queued since the last write, owned by the writer
  platform::SerialQueue queue_;
};

}  // namespace glimmora
