/*
 * Checks that a journal sink turns each write into one list of fields and hands it to its
 * transport whole and in order. A recording transport takes the place of the journal: the sink
 * calls it, and the test reads back a copy of what it kept. Sending can lag behind writing, so a
 * test reads the entries only after a flush or once the sink is destroyed.
 */
#include "platform/SystemLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace glimmora::platform {
namespace {

using namespace std::string_literals;

// Keeps what the sink sends, one entry's fields at a time; slow on request.
struct RecordingTransport {
  std::mutex mutex;
  std::vector<JournalFields> sent;
  std::chrono::milliseconds delay{0};

  // The returned function keeps a pointer to this recorder, so the recorder has to outlive the
  // sink: tests declare it first.
  JournalSink::Transport transport() {
    return [this](const JournalFields& fields) {
      // Sleeps before taking the lock, so a slow send does not hold up entries().
      std::this_thread::sleep_for(delay);
      std::lock_guard lock(mutex);
      sent.push_back(fields);
    };
  }
  std::vector<JournalFields> entries() {
    std::lock_guard lock(mutex);
    return sent;
  }
};

TEST(JournalSink, SendsTheMessageWholeWithItsPriorityAndFields) {
  RecordingTransport recorder;
  {
    JournalSink sink(recorder.transport());
    // The s suffix keeps the literal's full length; as a plain C string it would end at "before".
    sink.write("com.glimmora", "Storage", SystemLogType::Error, "before\0after\nnext line"s);
    sink.flush();
    const auto entries = recorder.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], (JournalFields{"MESSAGE=before\0after\nnext line"s, "PRIORITY=3",
                                         "GLIMMORA_SUBSYSTEM=com.glimmora", "GLIMMORA_CATEGORY=Storage"}));
  }
}

TEST(JournalSink, PriorityOfEachType) {
  const std::pair<SystemLogType, int> table[] = {{SystemLogType::Debug, 7},
                                                 {SystemLogType::Info, 6},
                                                 {SystemLogType::Default, 5},
                                                 {SystemLogType::Error, 3},
                                                 {SystemLogType::Fault, 2}};
  for (const auto& [type, priority] : table) EXPECT_EQ(JournalSink::priority(type), priority);
}

// Entries still queued when the sink goes are sent, in order, before it is gone.
TEST(JournalSink, DestroyingItSendsWhatIsStillQueued) {
  RecordingTransport recorder;
  // At 2 ms an entry, 100 entries take at least 200 ms to send, so the loop most likely ends with
  // many still queued.
  recorder.delay = std::chrono::milliseconds(2);
  {
    JournalSink sink(recorder.transport());
    for (int i = 0; i < 100; ++i) sink.write("s", "c", SystemLogType::Info, std::to_string(i));
  }
  const auto entries = recorder.entries();
  ASSERT_EQ(entries.size(), 100u);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(entries[static_cast<std::size_t>(i)][0], "MESSAGE=" + std::to_string(i));
}

TEST(JournalSink, OrderPerThreadHoldsUnderConcurrentWriters) {
  RecordingTransport recorder;
  JournalSink sink(recorder.transport());
  constexpr int kThreads = 4, kEntries = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEntries; ++i)
        sink.write("s", std::to_string(t), SystemLogType::Info, std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();
  sink.flush();
  const auto entries = recorder.entries();
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kThreads * kEntries));
  // The number expected next from each thread. Entries of different threads may interleave freely;
  // only a gap, repeat or swap within one thread fails.
  std::vector<int> next(kThreads, 0);
  for (const JournalFields& fields : entries) {
    const int t = std::stoi(fields[3].substr(std::string("GLIMMORA_CATEGORY=").size()));
    ASSERT_EQ(fields[0], "MESSAGE=" + std::to_string(next[static_cast<std::size_t>(t)]++));
  }
}

}  // namespace
}  // namespace glimmora::platform
