/*
 * Exercises CrashLogger by writing real log files into temporary folders and comparing them, and
 * what reaches the system-log sink, with expected text. Lines are queued, so a test waits with
 * waitUntilWritten(), flushes the journal sink or destroys the logger before it looks at the
 * outcome. LoggerFixture bundles a logger with a recording sink and a flush counter, both held
 * through shared pointers. Tests that need files in place first, or a sink or sync function of
 * their own, construct CrashLogger directly. Rotation happens during construction, so the rotation
 * table describes a folder before and after that one step.
 */
#include "shared/services/CrashLogger.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "FakeSystemSources.h"
#include "ScopedEnvironment.h"
#include "TestSupport.h"
#include "platform/FatalSignals.h"
#include "platform/SerialQueue.h"
#include "platform/ThreadName.h"

namespace glimmora {
namespace {

using Level = CrashLogger::Level;
using platform::SystemLogType;

// A logger in a fresh folder, with its own system-log recorder and a count of flushes to disk.
struct LoggerFixture {
  // Declared first so that it is destroyed last: the logger must finish writing before its folder
  // is removed.
  QTemporaryDir dir;
  std::shared_ptr<platform::RecordingSink> sink = std::make_shared<platform::RecordingSink>();
  // Atomic and shared because the logger keeps its own copy of the sync function and may call it
  // from whichever thread does the writing.
  std::shared_ptr<std::atomic<int>> syncs = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<CrashLogger> logger;

  // An empty logsDir stands for a Glimmora folder inside dir. A test that passes a path puts the
  // logger elsewhere, and dir then stays unused.
  explicit LoggerFixture(QString logsDir = {}) {
    if (logsDir.isEmpty()) logsDir = dir.filePath(QStringLiteral("Glimmora"));
    // The sync function ignores the descriptor it is given and just counts, so a test can tell how
    // often the logger wanted its data on disk.
    logger = std::make_unique<CrashLogger>(
        CrashLogger::Options{logsDir, sink, [syncs = syncs](int) { ++*syncs; }});
  }

  // Drains the queue first, so every line logged before this call is in the result. An empty file
  // gives an empty list.
  QStringList lines() {
    logger->waitUntilWritten();
    QString text = QString::fromUtf8(test::readFile(logger->activeLogFile()));
    // Without this, the newline that ends the last line would add an empty entry: "a\nb\n" must
    // give two lines, not three.
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    // Splitting an empty string would give a list with one empty string, which a size check would
    // count as a line.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
  }
};

// Captures the stamp (1), level (2), category (3), thread name (4) and message (5). Category and
// thread name may not contain a closing bracket here, so a line with category "Cat [x]" does not
// match and has to be compared as whole text.
const QRegularExpression kLine(QStringLiteral(
    R"(^\[(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})\] \[([A-Z]+)\] \[([^\]]*)\] \[t:([^\]]*)\] (.*)$)"));

TEST(CrashLoggerLevel, RawValuesRoundTripAndRejectOtherSpellings) {
  const std::pair<Level, const char*> table[] = {{Level::debug, "DEBUG"},     {Level::info, "INFO"},
                                                 {Level::warning, "WARNING"}, {Level::error, "ERROR"},
                                                 {Level::fault, "FAULT"},     {Level::crash, "CRASH"}};
  for (const auto& [level, raw] : table) {
    EXPECT_EQ(CrashLogger::rawValue(level), raw);
    EXPECT_EQ(CrashLogger::levelFromRawValue(raw), level);
  }
  // Lookup is exact: another case, a shortened name, empty text and a leading blank all give an
  // empty optional instead of a nearest guess.
  for (const char* other : {"info", "Warning", "WARN", "", " INFO"}) {
    EXPECT_FALSE(CrashLogger::levelFromRawValue(other).has_value()) << other;
  }
}

// The file keeps six distinct level names, while the system log has fewer types: warning shares
// Error with error, and crash shares Fault with fault.
TEST(CrashLoggerLine, EachLevelWritesItsNameAndMirrorsWithItsSystemLogType) {
  LoggerFixture f;
  const std::tuple<Level, const char*, SystemLogType, const char*> table[] = {
      {Level::debug, "DEBUG", SystemLogType::Debug, "d"},
      {Level::info, "INFO", SystemLogType::Info, "i"},
      {Level::warning, "WARNING", SystemLogType::Error, "w"},
      {Level::error, "ERROR", SystemLogType::Error, "e"},
      {Level::fault, "FAULT", SystemLogType::Fault, "f"},
      {Level::crash, "CRASH", SystemLogType::Fault, "🔴 CRASH: c"},
  };
  for (const auto& [level, raw, type, mirrored] : table) {
    // Logs just the last byte of the expected text. For the crash row that is "c", so the "🔴
    // CRASH: " in front of it has to come from the logger.
    f.logger->log(level, "Storage", std::string(1, mirrored[std::string_view(mirrored).size() - 1]));
  }
  const QStringList lines = f.lines();
  ASSERT_EQ(lines.size(), 6);
  const auto entries = f.sink->entries();
  ASSERT_EQ(entries.size(), 6u);
  // One thread logged the rows in table order, so row i, line i and entry i belong together.
  for (std::size_t i = 0; i < 6; ++i) {
    const auto& [level, raw, type, mirrored] = table[i];
    const auto match = kLine.match(lines[static_cast<int>(i)]);
    ASSERT_TRUE(match.hasMatch()) << lines[static_cast<int>(i)].toStdString();
    EXPECT_EQ(match.captured(2), QLatin1String(raw));
    EXPECT_EQ(match.captured(3), QLatin1String("Storage"));
    EXPECT_EQ(match.captured(4), QLatin1String("main"));
    EXPECT_EQ(entries[i].subsystem, "com.glimmora");
    EXPECT_EQ(entries[i].category, "Storage");
    EXPECT_EQ(entries[i].type, type);
    EXPECT_EQ(entries[i].message, mirrored);  // the message alone, never the formatted line
  }
}

// What reaches the journal for each level: its priority, and the message alone.
TEST(CrashLoggerLine, EachLevelReachesTheJournalWithItsPriority) {
  QTemporaryDir dir;
  std::mutex mutex;
  std::vector<platform::JournalFields> sent;
  // The callback may run on a thread other than the test's, hence the mutex around the vector.
  auto sink = std::make_shared<platform::JournalSink>([&](const platform::JournalFields& fields) {
    std::lock_guard lock(mutex);
    sent.push_back(fields);
  });
  CrashLogger logger({dir.path(), sink, {}});
  const std::tuple<Level, const char*, const char*> table[] = {
      {Level::debug, "PRIORITY=7", "MESSAGE=d"},   {Level::info, "PRIORITY=6", "MESSAGE=i"},
      {Level::warning, "PRIORITY=3", "MESSAGE=w"}, {Level::error, "PRIORITY=3", "MESSAGE=e"},
      {Level::fault, "PRIORITY=2", "MESSAGE=f"},   {Level::crash, "PRIORITY=2", "MESSAGE=🔴 CRASH: c"},
  };
  for (const auto& [level, priority, message] : table) {
    // As in the test above, the last byte is the message: "MESSAGE=d" has nine bytes, and
    // substr(8) leaves "d".
    logger.log(level, "Storage", std::string_view(message).substr(std::string_view(message).size() - 1));
  }
  // Has to come before the lock is taken. With the mutex held, the callback could not append the
  // entries that the flush is waiting for.
  sink->flush();
  std::lock_guard lock(mutex);
  ASSERT_EQ(sent.size(), std::size(table));
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const auto& [level, priority, message] = table[i];
    // Compares all four fields at once, so a changed subsystem or category fails here just as a
    // wrong priority does.
    EXPECT_EQ(sent[i], (platform::JournalFields{message, priority, "GLIMMORA_SUBSYSTEM=com.glimmora",
                                                "GLIMMORA_CATEGORY=Storage"}))
        << CrashLogger::rawValue(level);
  }
}

TEST(CrashLoggerLine, ExactFormatWithTimestampOfNow) {
  LoggerFixture f;
  // Taken before the log call, as the reference for the stamp. Both it and the stamp drop
  // everything below a millisecond.
  const auto before = std::chrono::system_clock::now();
  f.logger->log(Level::info, "Cat [x]", "hello  world ] [");
  const QStringList lines = f.lines();
  ASSERT_EQ(lines.size(), 1);
  // Category and message go in unchanged, brackets and blanks included.
  const QString stamp = lines[0].mid(1, 23);
  // The stamp is cut from the line itself, 23 characters after the opening bracket, so this
  // comparison pins everything around it and leaves the stamp's value to the checks below.
  EXPECT_EQ(lines[0], QStringLiteral("[%1] [INFO] [Cat [x]] [t:main] hello  world ] [").arg(stamp));
  const QDateTime when = QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
  ASSERT_TRUE(when.isValid());
  const qint64 beforeMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
  // The stamp is parsed as local time, so one written in UTC would be off by the zone's offset and
  // fail. Two seconds leave room for a slow machine.
  EXPECT_LE(std::abs(when.toMSecsSinceEpoch() - beforeMs), 2000);
}

TEST(CrashLoggerLine, FormatDateUsesLocalTimeAndMilliseconds) {
  const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1737106865123));
  // Qt converts to local time on its own, which keeps the expected text right in whatever zone the
  // tests run.
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(1737106865123);
  EXPECT_EQ(CrashLogger::formatDate(when),
            local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString());
  // The same second twice, then the next one: the per-second cache must not leak a stale second.
  const auto next = when + std::chrono::milliseconds(900);
  // 865.123 s plus 900 ms carries into 866.023 s, so the seconds must move on and the milliseconds
  // must keep their leading zero.
  EXPECT_EQ(CrashLogger::formatDate(next), QDateTime::fromMSecsSinceEpoch(1737106866023)
                                               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                                               .toStdString());
}

// The crash handlers format their own stamps from the zone noted when lines were logged: a crash right
// after a daylight-saving change, with nothing logged since the last line before it, still carries the
// new local time.
TEST(CrashLoggerLine, CrashStampsAreRightAcrossTheNextZoneChanges) {
  {
    // A POSIX rule string: one hour ahead of UTC, with summer time from the last Sunday in March
    // to the last Sunday in October. It carries its own rules, so the test does not depend on an
    // installed zone database.
    test::ScopedEnvironment tz({{"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"}});
    // localtime_r need not re-read TZ by itself, so the new zone has to be loaded explicitly.
    tzset();
    const time_t now = std::time(nullptr);
    // Called for its side effect, the result is dropped: this is where the zone is noted that
    // formatLocalTime relies on below.
    CrashLogger::formatDate(std::chrono::system_clock::from_time_t(now));  // a line logged now
    // Seconds east of UTC at t: 3600 in winter and 7200 in summer under this rule.
    const auto offsetAt = [](time_t t) {
      tm local{};
      localtime_r(&t, &local);
      return local.tm_gmtoff;
    };
    // The next two changes (spring and autumn), found hour by hour from the C library's own answer.
    std::vector<time_t> changes;
    // Any 400 days contain both changes; the bound ends the search should the zone not have been
    // applied, and the size check below then reports it.
    for (time_t t = now; changes.size() < 2 && t < now + 400 * 86400; t += 3600) {
      if (offsetAt(t + 3600) == offsetAt(t)) continue;
      // The change lies within the hour after t, which need not start on a full hour, so single
      // seconds are tried until the offset differs.
      time_t change = t + 1;
      while (offsetAt(change) == offsetAt(t)) ++change;
      changes.push_back(change);
    }
    ASSERT_EQ(changes.size(), 2u);
    for (time_t change : changes) {
      // The last second of the old offset, the first two of the new one, and a day later.
      // formatDate is not called again in between, so the formatter has just what was noted for
      // now.
      for (time_t t : {change - 1, change, change + 1, change + 86400}) {
        tm local{};
        localtime_r(&t, &local);
        char expected[32];
        std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &local);
        char out[24];
        // The text is taken by the returned length, without counting on a terminating zero.
        // Nanoseconds are zero, hence the ".000" in the expected text.
        const std::size_t n = platform::fatal_signals::formatLocalTime(timespec{t, 0}, out);
        EXPECT_EQ(std::string(out, n), std::string(expected) + ".000") << t;
      }
    }
  }
  tzset();  // back to the zone of the restored environment
}

TEST(CrashLoggerLine, ThreadNames) {
  LoggerFixture f;
  {
    platform::SerialQueue worker("Worker");
    // sync() here and join() below let each thread finish logging before the next one starts,
    // which fixes the order of the five lines.
    worker.sync([&] { f.logger->log(Level::info, "T", "named"); });
  }
  std::thread([&] { f.logger->log(Level::info, "T", "unnamed"); }).join();
  std::thread([&] {
    // A name that was set but is empty stays empty; "bg" is for a thread that was given no name.
    platform::setCurrentThreadName("");
    f.logger->log(Level::info, "T", "empty");
  }).join();
  std::thread([&] {
    // Linux keeps at most 15 bytes of a thread's name, so the full text in the log shows that the
    // logger does not take it from the kernel.
    platform::setCurrentThreadName("a name much longer than fifteen bytes");
    f.logger->log(Level::info, "T", "long");
  }).join();
  f.logger->log(Level::info, "T", "on main");

  const QStringList lines = f.lines();
  ASSERT_EQ(lines.size(), 5);
  const char* expected[] = {"[t:Worker] named", "[t:bg] unnamed", "[t:] empty",
                            "[t:a name much longer than fifteen bytes] long", "[t:main] on main"};
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(lines[i].endsWith(QLatin1String(expected[i]))) << lines[i].toStdString();
}

// A line break is written as it is, so the second physical line has no stamp or level. Whoever
// reads the log line by line must expect such continuations, while the sink gets one entry.
TEST(CrashLoggerLine, MessageWithLineBreakSpansTwoPhysicalLines) {
  LoggerFixture f;
  f.logger->log(Level::warning, "Storage", "first\nsecond");
  const QStringList lines = f.lines();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(kLine.match(lines[0]).hasMatch());
  EXPECT_TRUE(lines[0].endsWith(QLatin1String("] first")));
  EXPECT_EQ(lines[1], QLatin1String("second"));
  EXPECT_EQ(f.sink->entries().at(0).message, "first\nsecond");
}

// Error, fault and crash flush by level. Below that, the message decides: an upper-case [ERROR],
// [FAULT] or [CRASH] anywhere in it flushes, while [WARNING] and lower-case spellings do not.
TEST(CrashLoggerFlush, OnlySeriousLinesOrMarkersInTheMessageFlush) {
  const std::tuple<Level, const char*, bool> table[] = {
      {Level::debug, "plain", false},          {Level::info, "plain", false},
      {Level::warning, "plain", false},        {Level::error, "plain", true},
      {Level::fault, "plain", true},           {Level::crash, "plain", true},
      {Level::info, "got [ERROR] here", true}, {Level::debug, "[FAULT]", true},
      {Level::info, "[CRASH]x", true},         {Level::info, "[error] lower case", false},
      {Level::warning, "[WARNING]", false},
  };
  for (const auto& [level, message, flushes] : table) {
    // A new fixture for each row starts the counter at zero, so the expected count is that of a
    // single line.
    LoggerFixture f;
    f.logger->log(level, "Cat", message);
    f.logger->waitUntilWritten();
    EXPECT_EQ(*f.syncs, flushes ? 1 : 0) << CrashLogger::rawValue(level) << " " << message;
    EXPECT_EQ(f.lines().size(), 1);
  }
}

TEST(CrashLoggerFlush, AFlushedLineIsInTheFileBeforeTheSync) {
  QTemporaryDir dir;
  const QString logs = dir.filePath(QStringLiteral("L"));
  // Filled by the sync function with the log as it stood at that moment. Reading the file after
  // the wait would not show whether the write came before the sync.
  auto seen = std::make_shared<QByteArray>();
  CrashLogger logger({logs, std::make_shared<platform::RecordingSink>(),
                      [seen, logs](int) { *seen = test::readFile(logs + QStringLiteral("/glimmora.log")); }});
  // An info line does not flush by itself; it has to be in the file by the time the error's sync
  // runs.
  logger.log(Level::info, "Cat", "before");
  logger.log(Level::error, "Cat", "boom");
  logger.waitUntilWritten();
  EXPECT_TRUE(seen->contains("] before\n"));
  EXPECT_TRUE(seen->endsWith("] boom\n"));
}

TEST(CrashLoggerConcurrency, LinesFromSeveralThreadsStayWholeAndInOrderPerThread) {
  LoggerFixture f;
  constexpr int kThreads = 6, kLines = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Appended rather than "w" + ...: GCC 12 at -O3 warns falsely (-Wrestrict) on that form.
      std::string name = "w";
      name += std::to_string(t);
      // The name carries the thread's number into the log: "w3" is read back as 3 below by
      // dropping its first character.
      platform::setCurrentThreadName(name);
      for (int i = 0; i < kLines; ++i) f.logger->log(Level::info, "Order", std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();
  const QStringList lines = f.lines();
  ASSERT_EQ(lines.size(), kThreads * kLines);
  // For each thread, the number its next line must carry.
  std::vector<int> next(kThreads, 0);
  for (const QString& line : lines) {
    const auto match = kLine.match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    const int t = match.captured(4).mid(1).toInt();
    // Each thread counts up from 0, so a lost, doubled or swapped line shows as a wrong number.
    // How lines of different threads interleave is left open.
    ASSERT_EQ(match.captured(5).toInt(), next[t]) << "thread " << t;
    ++next[t];
  }
}

TEST(CrashLoggerConcurrency, OneThreadKeepsItsOrderAcrossManyBatches) {
  LoggerFixture f;
  for (int i = 0; i < 50000; ++i) f.logger->log(Level::debug, "Seq", std::to_string(i));
  const QStringList lines = f.lines();
  ASSERT_EQ(lines.size(), 50000);
  // Samples every 997th line; the size check covers the rest. The bracket in the suffix keeps
  // "1997" from passing for "997".
  for (int i = 0; i < 50000; i += 997) EXPECT_TRUE(lines[i].endsWith(QStringLiteral("] %1").arg(i)));
}

TEST(CrashLoggerFiles, CreatingTheLoggerPreparesFoldersAndWritesNothing) {
  QTemporaryDir dir;
  // Neither a nor b exists yet, so the logger has to create the whole chain of folders.
  const QString logs = dir.filePath(QStringLiteral("a/b/Glimmora"));
  CrashLogger logger({logs, std::make_shared<platform::RecordingSink>(), {}});
  EXPECT_TRUE(QFileInfo(logs + QStringLiteral("/crashes")).isDir());
  EXPECT_TRUE(QFileInfo::exists(logs + QStringLiteral("/glimmora.log")));
  EXPECT_EQ(QFileInfo(logs + QStringLiteral("/glimmora.log")).size(), 0);
  EXPECT_EQ(logger.activeLogFile(), logs + QStringLiteral("/glimmora.log"));
  EXPECT_EQ(logger.sessionMarkerFile(), logs + QStringLiteral("/.session_active"));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9]+$"))
                  .match(QString::fromStdString(logger.sessionID()))
                  .hasMatch())
      << logger.sessionID();
}

TEST(CrashLoggerFiles, AppendsToAnExistingLog) {
  QTemporaryDir dir;
  ASSERT_TRUE(test::writeFile(dir.filePath(QStringLiteral("glimmora.log")), "old line\n"));
  {
    CrashLogger logger({dir.path(), std::make_shared<platform::RecordingSink>(), {}});
    logger.log(Level::info, "Cat", "new");
  }  // destruction writes what is queued
  const QByteArray text = test::readFile(dir.filePath(QStringLiteral("glimmora.log")));
  // The bracket right after the old text shows that the new line starts there, with nothing
  // overwritten or inserted.
  EXPECT_TRUE(text.startsWith("old line\n["));
  EXPECT_TRUE(text.endsWith("] new\n"));
}

TEST(CrashLoggerFiles, UnwritableLogsFolderStillMirrorsToTheSystemLog) {
  QTemporaryDir dir;
  // A regular file where a folder would have to be: nothing can be created below it, even as root.
  ASSERT_TRUE(test::writeFile(dir.filePath(QStringLiteral("blocker")), "x"));
  // Uses the test's folder, not the fixture's own, since the blocker has to sit in the path.
  LoggerFixture f(dir.filePath(QStringLiteral("blocker/Glimmora")));
  f.logger->log(Level::error, "Storage", "still here");
  f.logger->waitUntilWritten();
  EXPECT_EQ(*f.syncs, 0);  // no file, so nothing to flush
  ASSERT_EQ(f.sink->entries().size(), 1u);
  EXPECT_EQ(f.sink->entries()[0].message, "still here");
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("blocker/Glimmora/glimmora.log"))));
}

// A log that is not a regular file (here a FIFO nobody reads) must neither hang the start nor take
// lines; the system log still gets them.
TEST(CrashLoggerFiles, AFifoInPlaceOfTheLogNeitherBlocksNorTakesLines) {
  QTemporaryDir dir;
  const QString logs = dir.filePath(QStringLiteral("Glimmora"));
  ASSERT_TRUE(QDir().mkpath(logs));
  const QByteArray fifo = QFile::encodeName(logs + QStringLiteral("/glimmora.log"));
  ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
  // Also a FIFO as the session marker, which install() reads.
  ASSERT_EQ(::mkfifo(QFile::encodeName(logs + QStringLiteral("/.session_active")).constData(), 0600), 0);

  auto sink = std::make_shared<platform::RecordingSink>();
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::unique_ptr<CrashLogger> logger;
  // Runs on a thread of its own so that a blocked open becomes a failed expectation instead of a
  // test that hangs.
  std::thread start([&] {
    CrashLogger::Options options{logs, sink};
    test::FakeSources fakes;
    fakes.fill(options);
    // Set after fill() so that this value is the one that counts. The test process must keep its
    // own signal handling.
    options.installCrashHandlers = false;
    logger = std::make_unique<CrashLogger>(std::move(options));
    logger->install(nullptr);
    logger->log(Level::info, "Storage", "still logged");
    logger->waitUntilWritten();
    // Comes last, so a ready future means that the line was logged and the wait for the writer
    // returned.
    done.set_value();
  });
  const bool inTime = finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_TRUE(inTime) << "the start blocked on a FIFO";
  // Until the thread is done, the other ends of both FIFOs let a blocked open or read go on: a reader
  // held on the log (so writes find one), a writer opened and closed again on the marker (so its read
  // ends).
  int logReader = -1;
  while (finished.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    // On Linux, opening a FIFO for reading and writing succeeds at once without a partner and
    // supplies both ends, which is what wakes a blocked opener.
    if (logReader < 0) logReader = ::open(fifo.constData(), O_RDWR | O_NONBLOCK);
    const int fd =
        ::open(QFile::encodeName(logs + QStringLiteral("/.session_active")).constData(), O_RDWR | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  // The thread assigns logger, so it has to be joined before logger is touched here.
  start.join();
  if (logReader >= 0) ::close(logReader);
  logger.reset();
  bool mirrored = false;
  // Searches instead of counting, as install() may have sent entries of its own.
  for (const auto& entry : sink->entries()) mirrored = mirrored || entry.message == "still logged";
  EXPECT_TRUE(mirrored);
  struct stat st {};
  ASSERT_EQ(::stat(fifo.constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));  // left as it was
}

// Rotation -------------------------------------------------------------------------------------------

struct RotationCase {
  const char* name;
  qint64 activeSize;        // -1: no active log
  QList<int> copiesBefore;  // numbered copies present before, each holding its own number
  bool rotates;
  QList<QPair<int, QByteArray>> copiesAfter;  // copy number -> content ("active" for the old log)
  QList<int> absentAfter;
};

// Makes a failing case print its name; GoogleTest could otherwise show the struct as raw bytes.
void PrintTo(const RotationCase& c, std::ostream* os) { *os << c.name; }

class CrashLoggerRotation : public testing::TestWithParam<RotationCase> {};

TEST_P(CrashLoggerRotation, ShiftsCopies) {
  const RotationCase& c = GetParam();
  QTemporaryDir dir;
  const QString active = dir.filePath(QStringLiteral("glimmora.log"));
  if (c.activeSize >= 0) {
    ASSERT_TRUE(test::writeFile(active, QByteArray(c.activeSize, 'a')));
  }
  // A copy holds the digits of its original number, so its content later tells where it came from:
  // "1" found in copy 2 means copy 1 moved up.
  for (int n : c.copiesBefore) {
    ASSERT_TRUE(
        test::writeFile(dir.filePath(QStringLiteral("glimmora.%1.log").arg(n)), QByteArray::number(n)));
  }
  CrashLogger logger({dir.path(), std::make_shared<platform::RecordingSink>(), {}});
  // Construction leaves an active log in place in every case: empty after a rotation or when there
  // was none (-1 becomes 0), otherwise at its old size.
  EXPECT_EQ(QFileInfo(active).size(), c.rotates ? 0 : std::max<qint64>(c.activeSize, 0));
  for (const auto& [n, content] : c.copiesAfter) {
    const QByteArray actual = test::readFile(dir.filePath(QStringLiteral("glimmora.%1.log").arg(n)));
    // The old active log is recognised by its size alone, which sets it apart from the one-byte
    // copies.
    if (content == "active") {
      EXPECT_EQ(actual.size(), c.activeSize) << "copy " << n;
    } else {
      EXPECT_EQ(actual, content) << "copy " << n;
    }
  }
  for (int n : c.absentAfter) {
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("glimmora.%1.log").arg(n)))) << "copy " << n;
  }
  // The new active log is open: a line goes into it, not into the rotated copy.
  logger.log(Level::info, "Cat", "after");
  logger.waitUntilWritten();
  EXPECT_TRUE(test::readFile(active).endsWith("] after\n"));
}

// The limit itself rotates: 1048575 bytes stay, 1048576 move. With all five copies present, 4
// becomes 5 and the old 5 is lost. With copy 3 missing, 4 still becomes 5 and 2 becomes 3, so the
// gap moves to 4. A sixth copy disappears in a rotation but is left alone without one.
INSTANTIATE_TEST_SUITE_P(
    Table, CrashLoggerRotation,
    testing::Values(RotationCase{"NoActiveLog", -1, {1, 2}, false, {{1, "1"}, {2, "2"}}, {3}},
                    RotationCase{"OneByteBelowTheLimit", 1048575, {1}, false, {{1, "1"}}, {2}},
                    RotationCase{"ExactlyTheLimit", 1048576, {}, true, {{1, "active"}}, {2}},
                    RotationCase{"AllFiveCopiesPresent",
                                 1048576,
                                 {1, 2, 3, 4, 5},
                                 true,
                                 {{1, "active"}, {2, "1"}, {3, "2"}, {4, "3"}, {5, "4"}},
                                 {6}},
                    RotationCase{"MiddleCopyMissing",
                                 2000000,
                                 {1, 2, 4, 5},
                                 true,
                                 {{1, "active"}, {2, "1"}, {3, "2"}, {5, "4"}},
                                 {4, 6}},
                    RotationCase{"StraySixthCopy", 1048576, {1, 6}, true, {{1, "active"}, {2, "1"}}, {3, 6}},
                    RotationCase{"StraySixthCopyStaysWithoutRotation", 10, {6}, false, {{6, "6"}}, {1}}),
    [](const testing::TestParamInfo<RotationCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace glimmora
