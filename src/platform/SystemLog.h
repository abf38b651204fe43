#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace glimmora::platform {

// The system log's entry types, from least to most severe.
enum class SystemLogType { Debug, Info, Default, Error, Fault };

struct SystemLogEntry {
  std::string subsystem;
  std::string category;
  SystemLogType type;
  std::string message;
};

// Where system-log entries go.
class SystemLogSink {
 public:
  virtual ~SystemLogSink() = default;
  virtual void write(std::string_view subsystem, std::string_view category, SystemLogType type,
                     std::string_view message) = 0;
};

// The systemd journal: the message with a priority from the type and the fields GLIMMORA_SUBSYSTEM
// and GLIMMORA_CATEGORY. Failures (no journal) are ignored.
class JournalSink final : public SystemLogSink {
 public:
  void write(std::string_view subsystem, std::string_view category, SystemLogType type,
             std::string_view message) override;
  static int priority(SystemLogType type);
};

// Keeps every entry in memory, for tests.
class RecordingSink final : public SystemLogSink {
 public:
  void write(std::string_view subsystem, std::string_view category, SystemLogType type,
             std::string_view message) override;
  std::vector<SystemLogEntry> entries() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<SystemLogEntry> entries_;
};

// A logger for one subsystem and category, like a unified-log logger.
class SystemLog {
 public:
  SystemLog(std::string subsystem, std::string category, std::shared_ptr<SystemLogSink> sink = defaultSink());

  void log(SystemLogType type, std::string_view message) const;
  void debug(std::string_view m) const { log(SystemLogType::Debug, m); }
  void info(std::string_view m) const { log(SystemLogType::Info, m); }
  void notice(std::string_view m) const { log(SystemLogType::Default, m); }
  void error(std::string_view m) const { log(SystemLogType::Error, m); }
  void fault(std::string_view m) const { log(SystemLogType::Fault, m); }

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  // The process-wide sink that new loggers take: the journal, unless a test replaced it.
  static std::shared_ptr<SystemLogSink> defaultSink();
  static void setDefaultSink(std::shared_ptr<SystemLogSink> sink);

 private:
  std::string subsystem_;
  std::string category_;
  std::shared_ptr<SystemLogSink> sink_;
};

}  // namespace glimmora::platform
