// Sessions: the verdict on the previous session, the marker, the session blocks and the session lock.
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "FakeSystemSources.h"
#include "TestSupport.h"
#include "WaitUntil.h"
#include "shared/services/CrashLogger.h"

namespace glimmora {
namespace {

using Level = CrashLogger::Level;

// The 59 rule frames the session blocks in the log, the 51 rule the report on a dirty shutdown.
const QString kRule59 = QString::fromUtf8(CrashLogger::rule(59).c_str());
const QString kRule51 = QString::fromUtf8(CrashLogger::rule(51).c_str());
// Matches a stamp such as 2025-01-17 09:41:05.123 anywhere in a text; tests that need the whole
// line add the anchors themselves.
const QString kStampPattern = QStringLiteral(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})");

// Loggers on one logs folder, each with fake system sources and no process-wide crash handlers.
struct SessionFixture {
  // Must stay ahead of logs, whose initializer uses it. The folder is deleted with the fixture, so
  // loggers are declared after the fixture in each test and are gone before it.
  QTemporaryDir dir;
  QString logs = dir.filePath(QStringLiteral("Glimmora"));
  std::shared_ptr<platform::RecordingSink> sink = std::make_shared<platform::RecordingSink>();

  // May be called several times on one fixture, to play successive launches or instances that run
  // side by side. syncFile stands in for the flush to disk and lets a test slow it down or block
  // it.
  std::unique_ptr<CrashLogger> make(std::function<void(int)> syncFile = {}) {
    CrashLogger::Options options{logs, sink, std::move(syncFile)};
    // Short, so that a waiting instance takes over a freed session within a test's patience.
    options.sessionRetryInterval = std::chrono::milliseconds(20);
    test::FakeSources fakes;
    fakes.fill(options);
    options.processInfo = test::fakeProcessInfo();
    // Several loggers can live in this one process, while signal handlers belong to the process as
    // a whole.
    options.installCrashHandlers = false;
    return std::make_unique<CrashLogger>(std::move(options));
  }

  QString marker() const {
    return QString::fromUtf8(test::readFile(logs + QStringLiteral("/.session_active")));
  }
  QString log() const { return QString::fromUtf8(test::readFile(logs + QStringLiteral("/glimmora.log"))); }
  // Sorting by name is also sorting by time, because the stamp in the name runs from year to
  // millisecond; the oldest report comes first.
  QStringList dirtyReports() const {
    return QDir(logs + QStringLiteral("/crashes"))
        .entryList({QStringLiteral("dirty_shutdown_*.txt")}, QDir::Files, QDir::Name);
  }
};

// One marker file as the last session left it, and the verdict expected from it. identifier and
// startTime are read only when dirty is true, so clean rows leave them null.
struct MarkerCase {
  // Becomes part of the test's name, where GoogleTest accepts only letters, digits and, with
  // restrictions, underscores.
  const char* name;
  const char* marker;  // null: no marker file
  bool dirty;
  const char* identifier;
  const char* startTime;
};

// GoogleTest finds this by argument lookup and prints the name of the case instead of the bytes of
// the struct.
void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

class PreviousSession : public testing::TestWithParam<MarkerCase> {};

TEST_P(PreviousSession, JudgesTheMarkerAndRewritesIt) {
  const MarkerCase& c = GetParam();
  SessionFixture f;
  if (c.marker) {
    // Has to be in place before install, which reads the old marker and then overwrites it.
    ASSERT_TRUE(test::writeFile(f.logs + QStringLiteral("/.session_active"), c.marker));
  }
  auto logger = f.make();
  EXPECT_FALSE(logger->didPreviousSessionCrash());  // nothing is judged before install
  logger->install(nullptr);
  // Log lines pass through a writer of their own, so the log can be compared only once that has
  // caught up.
  logger->waitUntilWritten();

  EXPECT_EQ(logger->didPreviousSessionCrash(), c.dirty);
  const QStringList reports = f.dirtyReports();
  if (!c.dirty) {
    EXPECT_FALSE(logger->previousSessionCrashInfo().has_value());
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_FALSE(f.log().contains(QStringLiteral("ended abnormally")));
  } else {
    const std::string info =
        std::string("Session ") + c.identifier + " started at " + c.startTime + " — terminated unexpectedly";
    // For the marker "abc" with a stamp on its second line this gives "Session abc started at
    // 2025-01-17 09:41:05.123 — terminated unexpectedly".
    EXPECT_EQ(logger->previousSessionCrashInfo(), info);
    ASSERT_EQ(reports.size(), 1);
    // The stamp in the file name has an underscore and hyphens where the log's stamp has a space
    // and colons.
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral(R"(^dirty_shutdown_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.\d{3}\.txt$)"))
                    .match(reports[0])
                    .hasMatch())
        << reports[0].toStdString();
    const QStringList report =
        QString::fromUtf8(test::readFile(f.logs + QStringLiteral("/crashes/") + reports[0]))
            .split(QLatin1Char('\n'));
    // 21 lines and no line break after the closing rule, which would make split return a 22nd,
    // empty entry. An empty identifier keeps its line, so the indexes below hold for that case
    // too.
    ASSERT_EQ(report.size(), 21);
    EXPECT_EQ(report[4], QStringLiteral("Previous Session: ") + QString::fromUtf8(c.identifier));
    EXPECT_EQ(report[5], QStringLiteral("Started At     : ") + QString::fromUtf8(c.startTime));
    EXPECT_TRUE(f.log().contains(
        QStringLiteral("[WARNING] [Lifecycle] [t:main] ⚠️ Previous session ended abnormally: ") +
        QString::fromStdString(info) + QLatin1Char('\n')));
  }
  // Whatever was there, the marker now holds this session: its identifier and its start.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^") +
                                 QRegularExpression::escape(QString::fromStdString(logger->sessionID())) +
                                 QStringLiteral("\n") + kStampPattern + QStringLiteral("$"))
                  .match(f.marker())
                  .hasMatch())
      << f.marker().toStdString();
}

// White space around the clean text is ignored, its case is not. In other texts the first line is
// the identifier and the second the start, with "unknown time" when there is no second line;
// further lines are dropped. An empty file counts as a dirty end, but a missing one does not, as
// on a first launch.
INSTANTIATE_TEST_SUITE_P(
    Markers, PreviousSession,
    testing::Values(MarkerCase{"Clean", "CLEAN_SHUTDOWN", false, nullptr, nullptr},
                    MarkerCase{"CleanWithLineBreak", "CLEAN_SHUTDOWN\n", false, nullptr, nullptr},
                    MarkerCase{"CleanInWhiteSpace", " \t CLEAN_SHUTDOWN \r\n ", false, nullptr, nullptr},
                    MarkerCase{"LowerCaseIsOtherText", "clean_shutdown", true, "clean_shutdown",
                               "unknown time"},
                    MarkerCase{"RunningSession", "1a2b3c4d-1737106865\n2025-01-17 09:41:05.123", true,
                               "1a2b3c4d-1737106865", "2025-01-17 09:41:05.123"},
                    MarkerCase{"ExtraLinesIgnored", "abc\n2025-01-17 09:41:05.123\nmore\n", true, "abc",
                               "2025-01-17 09:41:05.123"},
                    MarkerCase{"Empty", "", true, "", "unknown time"},
                    MarkerCase{"Missing", nullptr, false, nullptr, nullptr}),
    [](const testing::TestParamInfo<MarkerCase>& info) { return std::string(info.param.name); });

TEST(DirtyShutdownReport, ExactText) {
  SessionFixture f;
  ASSERT_TRUE(test::writeFile(f.logs + QStringLiteral("/.session_active"),
                              "1a2b3c4d-1737106865\n2025-01-17 09:41:05.123"));
  auto logger = f.make();
  logger->install(nullptr);
  // Unlike log lines, the report needs no wait: it is on disk when install returns.
  const QStringList reports = f.dirtyReports();
  ASSERT_EQ(reports.size(), 1);
  const QString text = QString::fromUtf8(test::readFile(f.logs + QStringLiteral("/crashes/") + reports[0]));
  // The detection time cannot be known beforehand, so it is cut from the fourth line, after the 17
  // characters of "Detection Time : ". Its form is checked on its own, and it then goes into the
  // expected text.
  const QString detected = text.section(QLatin1Char('\n'), 3, 3).mid(17);
  ASSERT_TRUE(QRegularExpression(QStringLiteral("^") + kStampPattern + QStringLiteral("$"))
                  .match(detected)
                  .hasMatch());
  const QString expected = kRule51 +
                           QStringLiteral(
                               "\n"
                               "UNEXPECTED TERMINATION DETECTED\n") +
                           kRule51 + QStringLiteral("\nDetection Time : ") + detected +
                           QStringLiteral(
                               "\n"
                               "Previous Session: 1a2b3c4d-1737106865\n"
                               "Started At     : 2025-01-17 09:41:05.123\n"
                               "Termination    : The app was terminated without calling\n"
                               "                 applicationWillTerminate or markCleanShutdown.\n"
                               "\n"
                               "Possible Causes:\n"
                               "1. SIGKILL from Linux (memory pressure / OOM killer)\n"
                               "2. Force Quit by user (xkill or kill -9)\n"
                               "3. System shutdown without graceful termination\n"
                               "4. Watchdog timeout (app unresponsive)\n"
                               "5. Kernel panic or power failure\n"
                               "6. Crash in a signal handler or re-entrant fault\n"
                               "\n"
                               "Note: If a POSIX signal crash occurred, a separate\n"
                               "crash_<signal>_<timestamp>.txt file should exist\n"
                               "in the crashes/ directory.\n") +
                           kRule51;
  EXPECT_EQ(text, expected);
  // The report goes to its file only.
  logger->waitUntilWritten();
  EXPECT_FALSE(f.log().contains(QStringLiteral("UNEXPECTED TERMINATION")));
}

TEST(SessionStart, BlockThenInstalledLineThenTheWarning) {
  SessionFixture f;
  ASSERT_TRUE(test::writeFile(f.logs + QStringLiteral("/.session_active"), "old\n2025-01-17 09:41:05.123"));
  auto logger = f.make();
  logger->install(nullptr);
  logger->waitUntilWritten();
  const QStringList lines = f.log().split(QLatin1Char('\n'));
  // An empty line, eleven lines of session block, the installed line, the warning, and the empty
  // entry that split adds after the last line break.
  ASSERT_EQ(lines.size(), 15) << f.log().toStdString();
  EXPECT_EQ(lines[0], QString());
  EXPECT_EQ(lines[1], kRule59);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^SESSION START — ") + kStampPattern + QStringLiteral("$"))
                  .match(lines[2])
                  .hasMatch());
  EXPECT_EQ(lines[3], kRule59);
  EXPECT_EQ(lines[4], QStringLiteral("Session ID   : ") + QString::fromStdString(logger->sessionID()));
  EXPECT_EQ(lines[5], QStringLiteral("App Version  : ? (?)"));  // the test runs outside a bundle
  // System, memory and process details come from the fakes, so they are the same on whatever
  // machine runs the test.
  EXPECT_EQ(lines[6],
            QStringLiteral("Linux        : Debian GNU/Linux 12 (bookworm) (Kernel 6.1.0-28-amd64)"));
  EXPECT_EQ(lines[7], QStringLiteral("RAM          : 16384 MB"));
  EXPECT_EQ(lines[8], QStringLiteral("CPU Cores    : 8"));
  EXPECT_EQ(lines[9], QStringLiteral("Process ID   : 4242"));
  EXPECT_EQ(lines[10], QStringLiteral("Process Path : /opt/Glimmora.app/Contents/bin/glimmora"));
  EXPECT_EQ(lines[11], kRule59);
  // Only the end is compared, because the line opens with a stamp that differs from run to run.
  EXPECT_TRUE(
      lines[12].endsWith(QStringLiteral("] [INFO] [Lifecycle] [t:main] CrashLogger installed successfully")));
  EXPECT_TRUE(lines[13].endsWith(QStringLiteral(
      "] [WARNING] [Lifecycle] [t:main] ⚠️ Previous session ended abnormally: Session old started at "
      "2025-01-17 09:41:05.123 — terminated unexpectedly")));
  EXPECT_EQ(lines[14], QString());  // the last line ends with its line break
}

TEST(CleanShutdown, TheSessionEndIsInTheFileBeforeTheMarkerSaysClean) {
  SessionFixture f;
  // Every flush to disk takes a while, so the writer lags behind the caller.
  auto logger = f.make([](int) { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
  logger->install(nullptr);
  // Puts one more line ahead of the session end, so the shutdown call has to wait for earlier work
  // as well as its own.
  logger->log(Level::error, "Storage", "slow to flush");
  logger->markCleanShutdown("User-initiated quit");

  // No wait: by the time the call returns, the block must be on file.
  const QString log = f.log();
  // Compared exactly: the clean marker is written without a line break.
  EXPECT_EQ(f.marker(), QStringLiteral("CLEAN_SHUTDOWN"));
  // Open at the front and anchored at the back: whatever was logged before is skipped, but the
  // closing rule must be the last thing in the file.
  const QRegularExpression end(
      QStringLiteral(R"(\] \[INFO\] \[Lifecycle\] \[t:main\] Clean shutdown: User-initiated quit\n\n)") +
      kRule59 + QStringLiteral(R"(\nSESSION END \(CLEAN\) — )") + kStampPattern +
      QStringLiteral(R"(\nReason: User-initiated quit\n)") + kRule59 + QStringLiteral(R"(\n$)"));
  EXPECT_TRUE(end.match(log).hasMatch()) << log.toStdString();
}

// A log folder that stops answering (a hung network home) holds the end no longer than the program's
// patience: no marker says clean before the session's end is on file, and once the disk answers again
// both get there in that order.
TEST(CleanShutdown, ALogThatCannotReachTheDiskHoldsTheEndOnlyForItsPatience) {
  SessionFixture f;
  // The mutex guards both flags. All of these are declared before the logger because its flush
  // callback refers to them; locals die in reverse order, so they outlive its writer.
  std::mutex mutex;
  std::condition_variable changed;
  bool stalled = false, returned = false;
  auto logger = f.make([&](int) {
    std::unique_lock lock(mutex);
    // While stalled is set, the thread that flushes is held here, as it would be by a disk that
    // does not answer.
    changed.wait(lock, [&] { return !stalled; });
  });
  logger->install(nullptr);
  // Gets the start of the session onto disk before the stall, so that what is held up later is the
  // session's end.
  logger->waitUntilWritten();
  {
    std::lock_guard lock(mutex);
    stalled = true;
  }
  // Stays empty until the disk thread has filled it in, so a value that was not recorded differs
  // from a recorded false.
  std::optional<bool> returnedWhileStalled;
  QString markerWhileStalled;
  // The disk answers again once the mark has returned, or after a long while when it never does.
  std::thread disk([&] {
    std::unique_lock lock(mutex);
    // The 30 seconds keep a shutdown call that does not return from hanging the test: the wait
    // runs out, returned is still false, and the stall is lifted anyway. If the flag is set before
    // the wait starts, the predicate sees it at once, so no wake-up is lost.
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return returned; });
    returnedWhileStalled = returned;
    // Read while the mutex is held and stalled is still true. The blocked flush needs this mutex
    // to go on, so it cannot get past the stall before the marker has been read.
    markerWhileStalled = f.marker();
    stalled = false;
    changed.notify_all();
  });
  const bool written = logger->markCleanShutdown("User-initiated quit");
  {
    std::lock_guard lock(mutex);
    returned = true;
  }
  changed.notify_all();
  // The two recorded values are written by the disk thread, so they may be read only after the
  // join.
  disk.join();
  EXPECT_EQ(returnedWhileStalled, true)
      << "the end waited for the disk past " << CrashLogger::patienceAtExit.count() << " ms";
  // False tells the caller that its patience ran out before the end was on file. The work is not
  // dropped, as the checks after the reset show.
  EXPECT_FALSE(written);
  EXPECT_NE(markerWhileStalled, QStringLiteral("CLEAN_SHUTDOWN"));

  // Destruction waits for the queued writes, so the session end and the clean marker can be read
  // without a further wait.
  logger.reset();  // lets its writer finish
  EXPECT_EQ(f.marker(), QStringLiteral("CLEAN_SHUTDOWN"));
  EXPECT_TRUE(f.log().contains(QStringLiteral("SESSION END (CLEAN)"))) << f.log().toStdString();
}

TEST(CleanShutdown, TwiceWritesTwoBlocksAndTheNextLaunchIsClean) {
  SessionFixture f;
  {
    auto logger = f.make();
    logger->install(nullptr);
    logger->markCleanShutdown("User-initiated quit");
    logger->markCleanShutdown("applicationWillTerminate");
  }
  EXPECT_EQ(f.log().count(QStringLiteral("SESSION END (CLEAN)")), 2);
  EXPECT_TRUE(f.log().contains(QStringLiteral("Reason: applicationWillTerminate\n")));
  auto next = f.make();
  next->install(nullptr);
  EXPECT_FALSE(next->didPreviousSessionCrash());
  EXPECT_TRUE(f.dirtyReports().isEmpty());
}

// The parameterized tests run under the name Markers/PreviousSession, so this plain test can use
// the same suite name without sharing their fixture class.
TEST(PreviousSession, TwoDirtyEndsInARowEachReportTheSessionJustBefore) {
  SessionFixture f;
  std::string first, second;
  {
    auto logger = f.make();
    logger->install(nullptr);
    first = logger->sessionID();
  }  // gone without a clean shutdown
  // Report names are precise to the millisecond; the pause keeps the two reports from sharing a
  // name and keeps them in order.
  QThread::msleep(5);
  {
    auto logger = f.make();
    logger->install(nullptr);
    second = logger->sessionID();
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // "starts with". With no info, the empty string gives npos and the check fails.
    EXPECT_EQ(logger->previousSessionCrashInfo().value_or("").rfind("Session " + first + " started at ", 0),
              0u);
  }
  QThread::msleep(5);
  auto logger = f.make();
  logger->install(nullptr);
  EXPECT_EQ(logger->previousSessionCrashInfo().value_or("").rfind("Session " + second + " started at ", 0),
            0u);
  const QStringList reports = f.dirtyReports();
  // Three launches give two reports, since the first found no marker. Sorted by name, the first
  // report is about the first session and the second about the second.
  ASSERT_EQ(reports.size(), 2);
  EXPECT_TRUE(test::readFile(f.logs + QStringLiteral("/crashes/") + reports[0])
                  .contains(("Previous Session: " + first).c_str()));
  EXPECT_TRUE(test::readFile(f.logs + QStringLiteral("/crashes/") + reports[1])
                  .contains(("Previous Session: " + second).c_str()));
}

TEST(SessionLock, ASecondInstanceLeavesTheFirstOnesLogAndMarkerAlone) {
  SessionFixture f;
  auto first = f.make();
  first->install(nullptr);
  first->waitUntilWritten();
  const QString runningMarker = f.marker();
  // The first instance's log has grown past the rotation threshold.
  QFile active(f.logs + QStringLiteral("/glimmora.log"));
  ASSERT_TRUE(active.open(QIODevice::Append));
  // Together with the session start already in the file, this takes the log beyond the limit, so
  // the next owner of the session has to rotate it.
  active.write(QByteArray(CrashLogger::maxLogFileSize, 'a'));
  active.close();

  auto second = f.make();
  EXPECT_TRUE(first->ownsSession());
  EXPECT_FALSE(second->ownsSession());
  // Checked before install because rotation belongs to construction; it is left out here since the
  // first instance still writes to that file.
  EXPECT_FALSE(QFileInfo::exists(f.logs + QStringLiteral("/glimmora.1.log")));
  second->install(nullptr);
  EXPECT_FALSE(second->didPreviousSessionCrash());
  EXPECT_TRUE(f.dirtyReports().isEmpty());
  // An instance without the session may log its own end, but the marker must stay as the running
  // owner wrote it.
  second->markCleanShutdown("User-initiated quit");
  EXPECT_EQ(f.marker(), runningMarker);
  EXPECT_TRUE(
      f.log().contains(QStringLiteral("Another instance is running: the session marker stays with it")));
  // Goes before the first one. Otherwise it would take over the freed session at its next retry,
  // and the third launch would not find the first one's marker.
  second.reset();

  // The first instance dies without a clean shutdown: the next launch owns the session again.
  first.reset();
  auto third = f.make();
  EXPECT_TRUE(third->ownsSession());
  // The same log that the second instance left alone is rotated now, by an instance that owns the
  // session.
  EXPECT_TRUE(QFileInfo::exists(f.logs + QStringLiteral("/glimmora.1.log")));
  third->install(nullptr);
  EXPECT_TRUE(third->didPreviousSessionCrash());
  EXPECT_EQ(f.dirtyReports().size(), 1);
}

// A second instance takes the session over once the first has ended, cleanly or not, so that its own
// end is judged at the next launch.
TEST(SessionLock, TheSecondInstanceTakesTheSessionOverWhenTheFirstEnds) {
  for (const bool firstEndsCleanly : {true, false}) {
    SCOPED_TRACE(firstEndsCleanly ? "clean" : "dirty");
    // Made anew on each pass, so the dirty run does not see the marker or the reports of the clean
    // one.
    SessionFixture f;
    auto first = f.make();
    first->install(nullptr);
    // Kept now, because the logger is gone by the time the warning about it is checked.
    const std::string firstSession = first->sessionID();
    auto second = f.make();
    second->install(nullptr);
    ASSERT_FALSE(second->ownsSession());
    if (firstEndsCleanly) first->markCleanShutdown("User-initiated quit");
    first.reset();

    // The takeover happens in the background at the retry interval, so it has to be polled for
    // rather than expected right after the reset.
    ASSERT_TRUE(test::waitUntil([&] { return second->ownsSession(); }, test::kPatience,
                                "the second instance holds the session"));
    // Read without a wait: once an instance says it owns the session, the marker must already
    // carry its identifier.
    EXPECT_TRUE(f.marker().startsWith(QString::fromStdString(second->sessionID() + "\n")))
        << f.marker().toStdString();
    second->waitUntilWritten();
    // The second instance judges the first one's marker when it takes over, just as a new launch
    // would: no report after a clean end, one after a dirty end.
    EXPECT_EQ(f.dirtyReports().size(), firstEndsCleanly ? 0 : 1);
    EXPECT_EQ(f.log().contains(QString::fromStdString("⚠️ Previous session ended abnormally: Session " +
                                                      firstSession)),
              !firstEndsCleanly);

    // Now it is the one whose death the next launch reports.
    const std::string secondSession = second->sessionID();
    // Ends without a clean shutdown, which leaves its own marker for the third launch to judge.
    second.reset();
    auto third = f.make();
    third->install(nullptr);
    EXPECT_TRUE(third->ownsSession());
    ASSERT_TRUE(third->didPreviousSessionCrash());
    EXPECT_EQ(
        third->previousSessionCrashInfo().value_or("").rfind("Session " + secondSession + " started at ", 0),
        0u);
  }
}

TEST(SessionInstall, ASecondCallOnlyReplacesTheProvider) {
  SessionFixture f;
  auto logger = f.make();
  logger->install(nullptr);
  // By now the marker holds this very session. Judging it again would report the running session
  // as one that ended abnormally, so the second call must leave the marker alone and write no
  // second start block.
  logger->install(nullptr);
  logger->waitUntilWritten();
  EXPECT_FALSE(logger->didPreviousSessionCrash());
  EXPECT_TRUE(f.dirtyReports().isEmpty());
  EXPECT_EQ(f.log().count(QStringLiteral("SESSION START")), 1);
}

}  // namespace
}  // namespace glimmora
