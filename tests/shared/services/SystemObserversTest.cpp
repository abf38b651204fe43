// The event log's memory, thermal, sleep, power-off and quit observers, driven through fake sources.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <thread>

#include "FakeSystemSources.h"
#include "TestSupport.h"
#include "shared/services/CrashLogger.h"

namespace glimmora {
namespace {

using Level = CrashLogger::Level;
using platform::ThermalState;

const QString kStampPattern = QStringLiteral(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})");
// The bracketed stamp and the space after it take 1 + 23 + 2 = 26 characters. Some tests cut the
// same prefix off with mid(26), so a change to the stamp format must reach both places.
const QString kLinePrefix = QStringLiteral(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] )");

// Starts a real logger in a temporary directory with fake event sources. Members are destroyed in
// reverse order, so the logger, declared last, goes while its sources, sink and directory still
// exist. Keep it last.
struct ObserverFixture {
  QTemporaryDir dir;
  QString logs = dir.filePath(QStringLiteral("Glimmora"));
  std::shared_ptr<platform::RecordingSink> sink = std::make_shared<platform::RecordingSink>();
  test::FakeSources fakes;
  std::unique_ptr<CrashLogger> logger;

  explicit ObserverFixture(CrashLogger::AppStateProvider provider = nullptr,
                           ThermalState thermal = ThermalState::nominal) {
    CrashLogger::Options options{logs, sink};
    fakes.fill(options, thermal);
    options.processInfo = test::fakeProcessInfo();
    options.installCrashHandlers = false;
    logger = std::make_unique<CrashLogger>(std::move(options));
    logger->install(std::move(provider));
    logger->waitUntilWritten();
  }

  // Memory events are handled on the logger's queue, and what they log is queued from there.
  void settle() {
    // The first wait lets the handlers already queued run; the second covers the entries they
    // queued behind it. With a single wait a test could read the file before the block is in it.
    logger->waitUntilWritten();
    logger->waitUntilWritten();
  }

  // What the log gained after the session's start.
  QString logSinceStart() {
    settle();
    const QString text = QString::fromUtf8(test::readFile(logs + QStringLiteral("/glimmora.log")));
    const QString installed = QStringLiteral("CrashLogger installed successfully\n");
    return text.mid(text.indexOf(installed) + installed.size());
  }

  QString marker() const {
    return QString::fromUtf8(test::readFile(logs + QStringLiteral("/.session_active")));
  }
};

// The thermal state and memory size are fixed in the text, so this fits a nominal fixture with the
// fake process information. There is no line break after the closing rule.
QString oomBlock(const QString& stamp, const std::string& session, const QString& appState) {
  const QString rule = QString::fromStdString(CrashLogger::rule(51));
  return rule + QStringLiteral("\nPOTENTIAL OOM (Out Of Memory) RISK\n") + rule +
         QStringLiteral("\nTimestamp    : ") + stamp + QStringLiteral("\nSession      : ") +
         QString::fromStdString(session) +
         QStringLiteral(
             "\nThermal State: Nominal\n"
             "Physical RAM : 16384 MB\n") +
         appState +
         QStringLiteral(
             "\n\n"
             "This log entry was written because Linux reported\n"
             "CRITICAL memory pressure. If the app terminates\n"
             "shortly after this entry without a clean shutdown\n"
             "marker, the cause is most likely an OOM kill (OOM killer).\n") +
         rule;
}

TEST(MemoryPressureObserver, CriticalLogsAFaultThenThePotentialOOMBlock) {
  ObserverFixture f;
  // Both bits are set at once. Critical wins: the anchored pattern below leaves no room for a
  // warning line as well.
  f.fakes.memory->send(platform::memoryPressureCritical | platform::memoryPressureWarning);
  // Without this wait the next entry could be queued ahead of the block, which is queued only once
  // the event's handler runs.
  f.settle();
  f.logger->log(Level::info, "Next", "after the block");
  const QString log = f.logSinceStart();

  // The block is captured as everything up to the next opening bracket, which starts the following
  // entry's stamp. This works as long as the block itself contains no such bracket. The ^ and $
  // anchors rule out extra output before or after.
  const QRegularExpression shape(
      QStringLiteral("^") + kLinePrefix +
      QStringLiteral(R"(\[FAULT\] \[Memory\] \[t:com\.glimmora\.crashlogger\] )"
                     R"(⚠️ CRITICAL memory pressure — Linux may terminate the app! )"
                     R"(Physical: 16384MB, Thermal: Nominal\n)"
                     R"((?<block>[^\[]*)\[)") +
      kStampPattern + QStringLiteral(R"(\] \[INFO\] \[Next\] \[t:main\] after the block\n$)"));
  const auto match = shape.match(log);
  ASSERT_TRUE(match.hasMatch()) << log.toStdString();
  // The block ends without a line break: the next line starts right after its closing rule.
  const QString block = match.captured(QStringLiteral("block"));
  const QString stamp = block.section(QLatin1Char('\n'), 3, 3).mid(15);
  EXPECT_EQ(block,
            oomBlock(stamp, f.logger->sessionID(), QStringLiteral("App State: no provider registered")));
  EXPECT_EQ(f.sink->entries().back().type, platform::SystemLogType::Info);
}

// An event still queued when the logger goes is handled before its sources are gone, and lands in the file.
TEST(MemoryPressureObserver, AnEventStillQueuedWhenTheLoggerGoesIsWrittenSafely) {
  QTemporaryDir dir;
  test::FakeSources fakes;
  CrashLogger::Options options{dir.filePath(QStringLiteral("Glimmora")),
                               std::make_shared<platform::RecordingSink>(),
                               [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }};
  fakes.fill(options);
  options.processInfo = test::fakeProcessInfo();
  options.installCrashHandlers = false;
  auto logger = std::make_unique<CrashLogger>(std::move(options));
  logger->install(nullptr);
  logger->waitUntilWritten();
  // Goes first so that the event is sent while the queue is occupied. On an idle queue the event
  // could be handled before the logger is destroyed, and the test would prove little.
  logger->log(CrashLogger::Level::error, "Test", "a slow flush keeps the writer busy");
  fakes.memory->send(platform::memoryPressureCritical);
  // No wait comes before this: destroying the logger must itself run the queued event and write
  // the entries that event queues in turn. The fakes are still in scope.
  logger.reset();
  const QByteArray text = test::readFile(dir.filePath(QStringLiteral("Glimmora/glimmora.log")));
  EXPECT_TRUE(text.contains("POTENTIAL OOM (Out Of Memory) RISK")) << text.toStdString();
}

TEST(MemoryPressureObserver, EveryCriticalEventWritesItsLineAndBlockAgain) {
  ObserverFixture f;
  for (int i = 0; i < 3; ++i) f.fakes.memory->send(platform::memoryPressureCritical);
  const QString log = f.logSinceStart();
  EXPECT_EQ(log.count(QStringLiteral("[FAULT] [Memory]")), 3) << log.toStdString();
  EXPECT_EQ(log.count(QStringLiteral("POTENTIAL OOM (Out Of Memory) RISK")), 3);
}

TEST(MemoryPressureObserver, WarningLogsTheWarningLineOnlyAndNormalNothing) {
  ObserverFixture f;
  f.fakes.memory->send(platform::memoryPressureWarning);
  // The normal event must add nothing: the pattern ends right after the warning line, which also
  // rules out a block.
  f.fakes.memory->send(platform::memoryPressureNormal);
  const QString log = f.logSinceStart();
  EXPECT_TRUE(
      QRegularExpression(
          QStringLiteral("^") + kLinePrefix +
          QStringLiteral(R"(\[WARNING\] \[Memory\] \[t:com\.glimmora\.crashlogger\] )"
                         R"(Memory pressure warning — system is running low on RAM\. Thermal: Nominal\n$)"))
          .match(log)
          .hasMatch())
      << log.toStdString();
}

// hasProvider tells a missing provider from one that returns an empty map; the log words these
// differently, as no provider registered and idle.
struct AppStateCase {
  const char* name;
  bool hasProvider;
  std::map<std::string, std::string> state;
  const char* text;
};

void PrintTo(const AppStateCase& c, std::ostream* os) { *os << c.name; }

class AppStateText : public testing::TestWithParam<AppStateCase> {};

TEST_P(AppStateText, InThePotentialOOMBlock) {
  const AppStateCase& c = GetParam();
  CrashLogger::AppStateProvider provider;
  if (c.hasProvider) provider = [state = c.state] { return state; };
  ObserverFixture f(provider);
  f.fakes.memory->send(platform::memoryPressureCritical);
  const QString log = f.logSinceStart();
  EXPECT_TRUE(log.contains(QStringLiteral("Physical RAM : 16384 MB\n") + QString::fromUtf8(c.text) +
                           QStringLiteral("\n\nThis log entry")))
      << log.toStdString();
}

// In the sorting case the texts differ at the second character: the space in "a b: 1" (32) comes
// before the colon in "a: x" (58). The last argument makes test names from the case names, so
// these must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Providers, AppStateText,
    testing::Values(AppStateCase{"NoProvider", false, {}, "App State: no provider registered"},
                    AppStateCase{"Empty", true, {}, "App State: idle"},
                    AppStateCase{"Application",
                                 true,
                                 {{"Is Recording", "NO"}, {"Is Paused", "NO"}},
                                 "Is Paused: NO\n        Is Recording: NO"},
                    // Sorted as whole texts: "a b: 1" before "a: x", though key "a" sorts before "a b".
                    AppStateCase{"SortedByWholeText",
                                 true,
                                 {{"b", "2"}, {"a", "x"}, {"a b", "1"}},
                                 "a b: 1\n        a: x\n        b: 2"}),
    [](const testing::TestParamInfo<AppStateCase>& info) { return std::string(info.param.name); });

struct ThermalCase {
  ThermalState state;
  const char* line;
};

TEST(ThermalObserver, EachChangeIsLoggedOnTheMainThreadAndOnlyCriticalAsAFault) {
  // Starts from the fixture's nominal state, so each row is a real change. Nominal comes last
  // because the memory check further down expects the source to be back there.
  const ThermalCase table[] = {
      {ThermalState::fair, "[INFO] [Thermal] [t:main] Thermal state changed: Fair"},
      {ThermalState::serious, "[INFO] [Thermal] [t:main] Thermal state changed: Serious ⚠️"},
      {ThermalState::critical,
       "[FAULT] [Thermal] [t:main] 🔥 CRITICAL thermal state — Linux may throttle or terminate the app! "
       "State: CRITICAL 🔥"},
      {ThermalState::nominal, "[INFO] [Thermal] [t:main] Thermal state changed: Nominal"},
  };
  ObserverFixture f;
  for (const ThermalCase& c : table) f.fakes.thermal->change(c.state);
  const QStringList lines = f.logSinceStart().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i].mid(26), QString::fromUtf8(table[i].line));
  }
  // The memory lines read the state of the moment.
  f.fakes.memory->send(platform::memoryPressureWarning);
  // The handler reads the thermal state when it runs, not when the event is sent. Without this
  // wait the first warning could run after the change and report Serious.
  f.settle();
  f.fakes.thermal->change(ThermalState::serious);
  f.fakes.memory->send(platform::memoryPressureWarning);
  const QString log = f.logSinceStart();
  EXPECT_TRUE(log.contains(QStringLiteral("running low on RAM. Thermal: Nominal\n")));
  EXPECT_TRUE(log.contains(QStringLiteral("running low on RAM. Thermal: Serious ⚠️\n")));
}

TEST(PowerObserver, PowerOffMarksACleanShutdown) {
  ObserverFixture f;
  f.fakes.power->handlers().willPowerOff();
  // No wait in between: the marker has to be on disk when the handler returns, since a power-off
  // may leave no time for queued work.
  EXPECT_EQ(f.marker(), QStringLiteral("CLEAN_SHUTDOWN"));
  const QString rule = QString::fromStdString(CrashLogger::rule(59));
  const QRegularExpression expected(
      QStringLiteral("^") + kLinePrefix +
      QStringLiteral(R"(\[WARNING\] \[Lifecycle\] \[t:main\] System power off detected — saving state\n)") +
      kLinePrefix +
      QStringLiteral(R"(\[INFO\] \[Lifecycle\] \[t:main\] Clean shutdown: System power off\n\n)") + rule +
      QStringLiteral(R"(\nSESSION END \(CLEAN\) — )") + kStampPattern +
      QStringLiteral(R"(\nReason: System power off\n)") + rule + QStringLiteral("\n$"));
  const QString log = f.logSinceStart();
  EXPECT_TRUE(expected.match(log).hasMatch()) << log.toStdString();
}

TEST(PowerObserver, SleepWakeAndQuitAreLogged) {
  ObserverFixture f;
  f.fakes.power->handlers().willSleep();
  f.fakes.power->handlers().didWake();
  // aboutToQuit is a private signal and can't be emitted from here, so it is invoked by name. The
  // direct connection runs it before the call returns, and the application itself keeps running.
  ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
  const QStringList lines = f.logSinceStart().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0].mid(26), QStringLiteral("[INFO] [Lifecycle] [t:main] System entering sleep mode"));
  EXPECT_EQ(lines[1].mid(26), QStringLiteral("[INFO] [Lifecycle] [t:main] System woke from sleep"));
  EXPECT_EQ(lines[2].mid(26),
            QStringLiteral("[INFO] [Lifecycle] [t:main] QCoreApplication::aboutToQuit received"));
  // None of them ends the session.
  EXPECT_NE(f.marker(), QStringLiteral("CLEAN_SHUTDOWN"));
}

}  // namespace
}  // namespace glimmora
