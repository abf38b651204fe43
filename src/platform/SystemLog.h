#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RecordQueue.h"
#include "platform/SerialQueue.h"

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
  // Returns once every entry written so far has gone out.
  virtual void flush() {}
};

// One journal entry: "NAME=value" fields, each value whole (NUL bytes and line breaks included).
using JournalFields = std::vector<std::string>;

// The systemd journal: the message with a priority from the type and the fields GLIMMORA_SUBSYSTEM
// and GLIMMORA_CATEGORY. Entries are sent in order from a worker thread of the sink, so that a caller
// never waits on the journal's socket (nor on a lock); failures (no journal) are ignored. Like the
// journal's own rate limit, entries beyond a backlog of kMaxBacklog are dropped rather than held in
// memory. Destroying the sink sends what is still queued.
class JournalSink final : public SystemLogSink {
 public:
  // Sends one entry; null: sd_journal_sendv. Tests record here.
  using Transport = std::function<void(const JournalFields&)>;

  explicit JournalSink(Transport transport = {});
  ~JournalSink() override;
  void write(std::string_view subsystem, std::string_view category, SystemLogType type,
             std::string_view message) override;
  void flush() override;
  static int priority(SystemLogType type);
  static JournalFields fields(std::string_view subsystem, std::string_view category, SystemLogType type,
                              std::string_view message);
  static constexpr int kMaxBacklog = 10000;

 private:
  void sendPending();
  void sendAll(bool everythingQueuedBefore = false);

  Transport transport_;
  std::atomic<int> backlog_{0};
  RecordQueue pending_;  // per entry: the two lengths, subsystem, category, message; tag: the type
  std::unique_ptr<SerialQueue> queue_;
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

  // The process-wide sink that new loggers take: the journal, unless a test replaced it. At the
  // process's exit it is flushed, even while a logger that lives on still holds it.
  static std::shared_ptr<SystemLogSink> defaultSink();
  static void setDefaultSink(std::shared_ptr<SystemLogSink> sink);

 private:
  std::string subsystem_;
  std::string category_;
  std::shared_ptr<SystemLogSink> sink_;
};

}  // namespace glimmora::platform
