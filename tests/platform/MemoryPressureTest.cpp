/*
 * Checks how kernel memory pressure text becomes a level, and how a polled file turns level
 * changes into events. The first test passes text straight to the static parser. The second runs
 * the source's polling thread against a temporary file, replaces that file step by step, and
 * collects the reported levels in a vector shared under a mutex.
 */
#include "platform/MemoryPressure.h"

#include <gtest/gtest.h>

#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <mutex>

#include "TestSupport.h"
#include "WaitUntil.h"

namespace glimmora::platform {
namespace {

QByteArray pressure(const char* some, const char* full) {
  return QByteArray("some avg10=") + some + " avg60=0.00 avg300=0.00 total=12345\nfull avg10=" + full +
         " avg60=0.00 avg300=0.00 total=678\n";
}

TEST(PressureFileSource, LevelsFromTheTenSecondAverages) {
  const std::tuple<QByteArray, unsigned> table[] = {
      {pressure("0.00", "0.00"), memoryPressureNormal},
      {pressure("9.99", "9.99"), memoryPressureNormal},
      {pressure("10.00", "0.00"), memoryPressureWarning},
      {pressure("55.10", "9.00"), memoryPressureWarning},
      {pressure("60.00", "10.00"), memoryPressureCritical},
      {pressure("0.00", "30.00"), memoryPressureCritical},
      {"some avg10=25.00 avg60=1.00 avg300=0.00 total=1\n",
       memoryPressureWarning},  // older kernels: no full line
      {"", memoryPressureNormal},
      {"garbage\n", memoryPressureNormal},
  };
  // A "some" average of 10.00 is already a warning while 9.99 is not. The "full" average decides
  // critical: 55.10 with 9.00 stays a warning, 60.00 with 10.00 is critical.
  for (const auto& [content, events] : table) {
    EXPECT_EQ(PressureFileSource::eventsForPressure(content), events) << content.toStdString();
  }
}

// Replaces the file in one step, as the kernel serves it: a poll between a truncation and the write
// would read an empty file, which is a return to normal of its own.
bool replaceFile(const QString& path, const QByteArray& content) {
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit();
}

TEST(PressureFileSource, PollsTheFileAndReportsChangesOnly) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("memory"));
  ASSERT_TRUE(test::writeFile(path, pressure("0.00", "0.00")));
  // Declared before the source, whose polling thread uses them until it is destroyed.
  std::mutex mutex;
  std::vector<unsigned> events;
  PressureFileSource source(path, std::chrono::milliseconds(10));
  EXPECT_TRUE(source.isAvailable());
  // Returns a copy taken under the lock, so the comparisons run on a vector the polling thread
  // cannot change.
  auto seen = [&] {
    std::lock_guard lock(mutex);
    return events;
  };
  source.start([&](unsigned e) {
    std::lock_guard lock(mutex);
    events.push_back(e);
  });
  // Time for several polls at 10 ms; a file that starts out normal must produce no event.
  QTest::qWait(50);
  EXPECT_TRUE(seen().empty());
  const struct {
    QByteArray content;
    const char* reported;
  } steps[] = {
      {pressure("20.00", "0.00"), "the rise to a warning is reported"},
      {pressure("80.00", "40.00"), "the rise to critical is reported"},
      {pressure("0.00", "0.00"), "the fall back to normal is reported"},
  };
  // Each step waits for its own event, the i+1st, before the next replacement. Without the wait
  // two replacements could fall between polls and a level would go unseen.
  for (size_t i = 0; i < std::size(steps); ++i) {
    ASSERT_TRUE(replaceFile(path, steps[i].content));
    ASSERT_TRUE(test::waitUntil([&] { return seen().size() > i; }, test::kPatience, steps[i].reported));
  }
  EXPECT_EQ(seen(),
            (std::vector<unsigned>{memoryPressureWarning, memoryPressureCritical, memoryPressureNormal}));

  EXPECT_FALSE(PressureFileSource(dir.filePath(QStringLiteral("missing"))).isAvailable());
}

}  // namespace
}  // namespace glimmora::platform
