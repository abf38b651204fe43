#include "platform/SystemLog.h"

#include <syslog.h>
#include <systemd/sd-journal.h>

namespace glimmora::platform {
namespace {

std::mutex& defaultSinkMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<SystemLogSink>& defaultSinkSlot() {
  static std::shared_ptr<SystemLogSink> sink = std::make_shared<JournalSink>();
  return sink;
}

}  // namespace

int JournalSink::priority(SystemLogType type) {
  switch (type) {
    case SystemLogType::Debug: return LOG_DEBUG;
    case SystemLogType::Info: return LOG_INFO;
    case SystemLogType::Default: return LOG_NOTICE;
    case SystemLogType::Error: return LOG_ERR;
    case SystemLogType::Fault: return LOG_CRIT;
  }
  return LOG_NOTICE;
}

JournalSink::JournalSink() : queue_(std::make_unique<SerialQueue>("journal")) {}

JournalSink::~JournalSink() = default;

void JournalSink::write(std::string_view subsystemView, std::string_view categoryView, SystemLogType type,
                        std::string_view messageView) {
  if (backlog_->fetch_add(1, std::memory_order_relaxed) >= kMaxBacklog) {
    backlog_->fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  queue_->async([subsystem = std::string(subsystemView), category = std::string(categoryView), type,
                 message = std::string(messageView), backlog = backlog_] {
    backlog->fetch_sub(1, std::memory_order_relaxed);
    // The %.*s forms take lengths: the strings may hold anything, including a NUL.
    sd_journal_send("MESSAGE=%.*s", static_cast<int>(message.size()), message.data(), "PRIORITY=%i",
                    priority(type), "GLIMMORA_SUBSYSTEM=%.*s", static_cast<int>(subsystem.size()),
                    subsystem.data(), "GLIMMORA_CATEGORY=%.*s", static_cast<int>(category.size()),
                    category.data(), nullptr);
  });
}

void RecordingSink::write(std::string_view subsystem, std::string_view category, SystemLogType type,
                          std::string_view message) {
  std::lock_guard lock(mutex_);
  entries_.push_back({std::string(subsystem), std::string(category), type, std::string(message)});
}

std::vector<SystemLogEntry> RecordingSink::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void RecordingSink::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

SystemLog::SystemLog(std::string subsystem, std::string category, std::shared_ptr<SystemLogSink> sink)
    : subsystem_(std::move(subsystem)), category_(std::move(category)), sink_(std::move(sink)) {}

void SystemLog::log(SystemLogType type, std::string_view message) const {
  if (sink_) sink_->write(subsystem_, category_, type, message);
}

std::shared_ptr<SystemLogSink> SystemLog::defaultSink() {
  std::lock_guard lock(defaultSinkMutex());
  return defaultSinkSlot();
}

void SystemLog::setDefaultSink(std::shared_ptr<SystemLogSink> sink) {
  std::lock_guard lock(defaultSinkMutex());
  defaultSinkSlot() = std::move(sink);
}

}  // namespace glimmora::platform
