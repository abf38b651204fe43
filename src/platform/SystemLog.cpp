/*
 * Takes log entries to the systemd journal without making the logging thread wait for it. A
 * SystemLog passes its subsystem, category and message to its sink; the journal sink packs them
 * into one record in pending_, and a task on its serial queue unpacks each record and hands the
 * fields to the transport. The writer and the sender share the backlog counter, which bounds what
 * waits between them. Draining and flushing both run on the serial queue.
 */
#include "platform/SystemLog.h"

#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <cstdint>
#include <cstring>

namespace glimmora::platform {
namespace {

// A function-local static exists from its first use, so a logger built during static
// initialisation elsewhere can take the default sink.
std::mutex& defaultSinkMutex() {
  static std::mutex m;
  return m;
}

// The default sink outlives nothing it serves: loggers that are never destroyed hold it too, so its
// own destructor would not run at exit. The slot's destructor flushes it instead.
struct DefaultSinkSlot {
  std::shared_ptr<SystemLogSink> sink = std::make_shared<JournalSink>();
  ~DefaultSinkSlot() {
    // The slot is null after setDefaultSink(nullptr).
    if (sink) sink->flush();
  }
};

std::shared_ptr<SystemLogSink>& defaultSinkSlot() {
  static DefaultSinkSlot slot;
  return slot.sink;
}

void sendToJournal(const JournalFields& fields) {
  std::vector<iovec> vectors;
  vectors.reserve(fields.size());
  for (const std::string& field : fields) {
    // The vectors point into the strings of fields, which must outlive the send. The cast is
    // needed because iovec has no const form; the send only reads.
    vectors.push_back({const_cast<char*>(field.data()), field.size()});
  }
  // Lengths, not C strings: a NUL inside a value does not cut it.
  sd_journal_sendv(vectors.data(), static_cast<int>(vectors.size()));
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
  // Reached only for a value outside the enumerators.
  return LOG_NOTICE;
}

JournalSink::JournalSink(Transport transport)
    : transport_(transport ? std::move(transport) : Transport(sendToJournal)),
      queue_(std::make_unique<SerialQueue>("journal")) {}

JournalSink::~JournalSink() {
  // Queued tasks use transport_, backlog_ and pending_, so the queue is flushed and ended while
  // those members still exist.
  flush();
  queue_.reset();
}

JournalFields JournalSink::fields(std::string_view subsystem, std::string_view category, SystemLogType type,
                                  std::string_view message) {
  const auto field = [](std::string_view name, std::string_view value) {
    std::string text(name);
    text.push_back('=');
    text.append(value);
    return text;
  };
  // Error with the message "x=1" gives "MESSAGE=x=1" and "PRIORITY=3": the first '=' ends the
  // name, so later ones belong to the value.
  return {field("MESSAGE", message), field("PRIORITY", std::to_string(priority(type))),
          field("GLIMMORA_SUBSYSTEM", subsystem), field("GLIMMORA_CATEGORY", category)};
}

void JournalSink::write(std::string_view subsystem, std::string_view category, SystemLogType type,
                        std::string_view message) {
  // fetch_add returns the count before this entry: at 9999 the entry is taken, at 10000 it is
  // dropped and its count given back. Adding before comparing keeps two writers from both taking
  // the last place.
  if (backlog_.fetch_add(1, std::memory_order_relaxed) >= kMaxBacklog) {
    backlog_.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  // Copied once, into a pooled record: nothing here meets the sender on a lock, the allocator's included.
  const std::uint32_t lengths[2] = {static_cast<std::uint32_t>(subsystem.size()),
                                    static_cast<std::uint32_t>(category.size())};
  // The message needs no stored length, being the rest of the record. For "app" and "net" the
  // header holds 3 and 3, and the message starts 6 bytes after it.
  const std::string_view header(reinterpret_cast<const char*>(lengths), sizeof lengths);
  if (pending_.push({header, subsystem, category, message}, static_cast<std::uint32_t>(type))) {
    queue_->async([this] { sendPending(); });
  }
}

void JournalSink::sendAll(bool everythingQueuedBefore) {
  const auto send = [this](std::uint32_t type, std::string_view record) {
    // The place is given back before the transport runs, so an entry being sent no longer counts
    // against the limit.
    backlog_.fetch_sub(1, std::memory_order_relaxed);
    std::uint32_t lengths[2];
    // Copied out because the record's bytes need not be aligned for a 32-bit read.
    std::memcpy(lengths, record.data(), sizeof lengths);
    record.remove_prefix(sizeof lengths);
    const std::string_view subsystem = record.substr(0, lengths[0]);
    const std::string_view category = record.substr(lengths[0], lengths[1]);
    // Widened first so that the sum of the two lengths cannot wrap at 32 bits.
    const std::string_view message = record.substr(std::size_t{lengths[0]} + lengths[1]);
    transport_(fields(subsystem, category, static_cast<SystemLogType>(type), message));
  };
  if (everythingQueuedBefore) {
    pending_.takeAllAddedBefore(send);
  } else {
    pending_.takeAll(send);
  }
}

// Drains until finishRound() reports the end. After 64 rounds it posts itself again instead of
// looping on, so that steady writers cannot keep a waiting flush() off the queue.
void JournalSink::sendPending() {
  for (int round = 0; round < 64; ++round) {
    sendAll();
    if (pending_.finishRound()) return;
  }
  queue_->async([this] { sendPending(); });
}

void JournalSink::flush() {
  // Takes only what was added before, so entries written meanwhile cannot prolong the wait.
  queue_->sync([this] { sendAll(true); });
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
  // The caller gets its own reference, taken under the lock, so a replacement right afterwards
  // does not destroy the sink it holds.
  std::lock_guard lock(defaultSinkMutex());
  return defaultSinkSlot();
}

void SystemLog::setDefaultSink(std::shared_ptr<SystemLogSink> sink) {
  // Loggers built earlier keep the sink they took; only later calls to defaultSink() see the new
  // one.
  std::lock_guard lock(defaultSinkMutex());
  defaultSinkSlot() = std::move(sink);
}

}  // namespace glimmora::platform
