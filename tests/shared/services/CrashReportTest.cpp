// Crash reports from child processes that die by a fatal signal or an uncaught exception.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <string>
#include <vector>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include "FakeSystemSources.h"
#include "TestSupport.h"
#include "shared/services/CrashLogger.h"

// POSIX leaves it to the program to declare this. runChild copies it so that the child inherits
// the environment.
extern char** environ;

namespace glimmora {
namespace {

// The stamp as it appears in file names, with an underscore for the blank and hyphens for the
// colons, such as 2025-01-17_09-41-05.123.
const QString kStamp = QStringLiteral(R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.\d{3})");

struct ChildResult {
  pid_t pid = -1;
  // The raw value from waitpid, to be taken apart with WIFSIGNALED, WTERMSIG and their relatives.
  int status = 0;
};

// Runs the child and waits for its end; one that is still alive after a minute is killed.
ChildResult runChild(const QString& logs, const char* mode, const char* extra = nullptr) {
  // A named variable because argv points into it; it has to live until the spawn call has
  // returned.
  const QByteArray folder = QFile::encodeName(logs);
  // The list ends at its first null pointer, so a null extra simply leaves the child with one
  // argument less. The casts are needed for the C signature of posix_spawn, which does not change
  // the strings.
  char* argv[] = {const_cast<char*>(GLIMMORA_CRASH_CHILD), const_cast<char*>(folder.constData()),
                  const_cast<char*>(mode), const_cast<char*>(extra), nullptr};
  // AddressSanitizer gives every thread an alternate signal stack of its own; without that the child
  // shows whether ours are in place.
  std::vector<std::string> variables;
  bool hadAsan = false;
  for (char** e = environ; *e; ++e) {
    std::string variable = *e;
    if (variable.rfind("ASAN_OPTIONS=", 0) == 0) {
      // Appended to the existing value, so the options the test run was started with still reach
      // the child.
      variable += ":use_sigaltstack=0";
      hadAsan = true;
    }
    variables.push_back(std::move(variable));
  }
  if (!hadAsan) variables.emplace_back("ASAN_OPTIONS=use_sigaltstack=0");
  // So that it dies with this process.
  variables.push_back("GLIMMORA_TEST_PARENT=" + std::to_string(::getpid()));
  // Pointers are taken once variables is complete. A later push_back could move the strings and
  // leave these pointers dangling.
  std::vector<char*> env;
  for (std::string& variable : variables) env.push_back(variable.data());
  env.push_back(nullptr);
  ChildResult result;
  if (posix_spawn(&result.pid, GLIMMORA_CRASH_CHILD, nullptr, nullptr, argv, env.data()) != 0) return result;
  // 6000 rounds of 10 ms make up the minute. Polling with WNOHANG lets the loop give up, which a
  // blocking wait could not do.
  for (int waited = 0; waited < 60 * 100; ++waited) {
    const pid_t ended = waitpid(result.pid, &result.status, WNOHANG);
    // An interrupted call is tried again in the next round. Any other error means there is nothing
    // left to wait for.
    if (ended == result.pid || (ended < 0 && errno != EINTR)) return result;
    usleep(10 * 1000);
  }
  ADD_FAILURE() << "crash child " << mode << " (pid " << result.pid
                << ") still running after a minute: killed";
  ::kill(result.pid, SIGKILL);
  // The killed child still has to be collected, or it would remain as a zombie. Its status then
  // says SIGKILL, so a caller expecting another signal fails as well.
  while (waitpid(result.pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

// Declared ahead because DeadChild::report() calls it before its definition.
QString onlyReport(const QString& logs, const QString& pattern);

// A child that was asked to die in a fresh logs folder, and died by the expected signal.
struct DeadChild {
  QTemporaryDir dir;
  // Initialised from dir, so it must stay declared after it. The folder itself does not exist yet
  // when the child starts.
  QString logs = dir.filePath(QStringLiteral("Glimmora"));
  ChildResult result;

  // The assertions in here end just this method. Callers wrap the call in ASSERT_NO_FATAL_FAILURE
  // so that the test stops too, instead of searching for reports of a child that did not crash as
  // planned.
  void run(const char* mode, int expectedSignal) {
    result = runChild(logs, mode);
    ASSERT_GT(result.pid, 0);
    // The child has to be ended by the signal itself. One that writes its report and then exits
    // with a code does not pass.
    ASSERT_TRUE(WIFSIGNALED(result.status)) << "status " << result.status;
    EXPECT_EQ(WTERMSIG(result.status), expectedSignal);
  }

  // The one report named prefix + a file-name time stamp + ".txt"; empty when there is not exactly one.
  QString report(const QString& prefix) const {
    // The prefix becomes part of a regular expression, so it has to be free of characters with a
    // meaning there.
    return onlyReport(logs, prefix + kStamp + QStringLiteral("\\.txt"));
  }
};

// The one report in the crash folder whose name matches pattern; empty when there is not exactly one.
QString onlyReport(const QString& logs, const QString& pattern) {
  // Anchored at both ends, so a file with anything before or after the expected name does not
  // count.
  const QRegularExpression name(QStringLiteral("^") + pattern + QStringLiteral("$"));
  QStringList found;
  for (const QString& entry : QDir(logs + QStringLiteral("/crashes")).entryList(QDir::Files)) {
    if (name.match(entry).hasMatch()) found.append(entry);
  }
  // Two matching reports are as wrong as none. Both give an empty string, which the callers check
  // before they read the file.
  return found.size() == 1 ? logs + QStringLiteral("/crashes/") + found.first() : QString();
}

// The line of 21 equal symbols that opens and closes a report.
QString banner(const char* piece) { return QString::fromUtf8(piece).repeated(21); }

// What the report of a child says about the process beyond its signal.
struct ReportState {
  QString thread = QStringLiteral("Main Thread");
  QString thermal = QStringLiteral("Serious ⚠️");
  // One entry for each line of the report. The second one includes its indentation, which is
  // compared as well.
  QStringList appState = {QStringLiteral("Is Paused: NO"), QStringLiteral("        Is Recording: NO")};
};

// The exact description each signal's report carries.
QString descriptionOf(const char* name) {
  const std::pair<const char*, const char*> table[] = {
      {"SIGABRT",
       "Abort — called by abort() or assert failure. Common causes: an uncaught C++ exception, such as "
       "std::bad_optional_access from reading an empty optional or std::out_of_range from an index out of "
       "bounds."},
      {"SIGSEGV",
       "Segmentation Fault — invalid memory access. Dangling pointer, use-after-free, or accessing unmapped "
       "memory."},
      {"SIGBUS", "Bus Error — misaligned memory access or accessing non-existent physical address."},
      {"SIGFPE", "Floating Point Exception — division by zero or arithmetic overflow."},
      {"SIGILL", "Illegal Instruction — corrupted binary, JIT failure, or executing bad code."},
      {"SIGTRAP", "Trap — debugger breakpoint or a trap compiled into the program (a failed check)."},
  };
  for (const auto& [signal, description] : table) {
    // Compares the text; comparing the two char pointers would test addresses.
    if (std::string_view(signal) == name) return QString::fromUtf8(description);
  }
  return {};
}

// Checks the FATAL CRASH layout line by line.
void expectSignalReport(const QString& text, const char* name, int number, pid_t pid,
                        const ReportState& state = {}) {
  // A report is framed by a newline on either side, which keeps it apart from its neighbours in
  // the log. Both are cut off before splitting, so lines[0] is the banner.
  ASSERT_TRUE(text.startsWith(QLatin1Char('\n')) && text.endsWith(QLatin1Char('\n')));
  const QStringList lines = text.mid(1, text.size() - 2).split(QLatin1Char('\n'));
  // 17 lines up to the state heading, a blank, the trace heading, one frame, a blank and the
  // closing banner make 22, plus the state lines. This has to hold before the fixed indexes below
  // are used.
  ASSERT_GE(lines.size(), 22 + state.appState.size()) << text.toStdString();
  const QString red = banner("🔴");
  EXPECT_EQ(lines[0], red);
  EXPECT_EQ(lines[1], QStringLiteral("FATAL CRASH — %1").arg(QLatin1String(name)));
  EXPECT_EQ(lines[2], red);
  EXPECT_EQ(lines[3], QString());
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral(R"(^Timestamp    : \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}$)"))
          .match(lines[4])
          .hasMatch())
      << lines[4].toStdString();
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^Session      : [0-9a-f]{8}-\\d+$")).match(lines[5]).hasMatch());
  EXPECT_EQ(lines[6], QStringLiteral("Signal       : %1 (%2)").arg(QLatin1String(name)).arg(number));
  EXPECT_EQ(lines[7], QStringLiteral("Description  : ") + descriptionOf(name));
  EXPECT_EQ(lines[8], QStringLiteral("Thread       : ") + state.thread);
  // The value depends on the system, so any whole number passes, negative ones included.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^Thread QoS   : -?\\d+$")).match(lines[9]).hasMatch());
  EXPECT_EQ(lines[10], QStringLiteral("Process ID   : %1").arg(pid));
  EXPECT_EQ(lines[11], QString());
  EXPECT_EQ(lines[12], QStringLiteral("── Memory Info ──"));
  EXPECT_EQ(lines[13], QStringLiteral("Physical RAM : 16384 MB"));
  EXPECT_EQ(lines[14], QStringLiteral("Thermal State: ") + state.thermal);
  EXPECT_EQ(lines[15], QString());
  EXPECT_EQ(lines[16], QStringLiteral("── Active State ──"));
  int at = 17;
  for (const QString& expected : state.appState) EXPECT_EQ(lines[at++], expected);
  EXPECT_EQ(lines[at++], QString());
  EXPECT_EQ(lines[at++], QStringLiteral("── Stack Trace ──"));
  const QRegularExpression frame(QStringLiteral(R"(^  \[(\d+)\] \S.*$)"));
  int frames = 0;
  // Stops before the last two lines, the blank and the banner. Every line in between has to be a
  // frame, numbered from 0 without gaps.
  for (int i = at; i < lines.size() - 2; ++i, ++frames) {
    const auto match = frame.match(lines[i]);
    ASSERT_TRUE(match.hasMatch()) << lines[i].toStdString();
    EXPECT_EQ(match.captured(1).toInt(), frames);
  }
  // At least three frames, so a trace that breaks off at once does not pass.
  EXPECT_GT(frames, 2);
  EXPECT_EQ(lines[lines.size() - 2], QString());
  EXPECT_EQ(lines.last(), red);
}

// The name serves three purposes: it is the mode given to the child, part of the report's file
// name and the text expected inside.
struct SignalCase {
  const char* name;
  int number;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class FatalSignalReport : public testing::TestWithParam<SignalCase> {};

TEST_P(FatalSignalReport, LeavesAReportInTheLogAndItsOwnFileThenDiesByTheSignal) {
  const SignalCase& c = GetParam();
  DeadChild dead;
  ASSERT_NO_FATAL_FAILURE(dead.run(c.name, c.number));
  const QString& logs = dead.logs;
  const ChildResult& child = dead.result;

  const QString file = dead.report(QStringLiteral("crash_%1_").arg(QLatin1String(c.name)));
  // Prints the names in the crash folder on failure, which shows whether a report is missing,
  // doubled or differently named.
  ASSERT_FALSE(file.isEmpty()) << QDir(logs + QStringLiteral("/crashes")).entryList().join(' ').toStdString();
  const QString report = QString::fromUtf8(test::readFile(file));
  expectSignalReport(report, c.name, c.number, child.pid);
  // The log holds the same text, and the file's name carries the report's own time stamp.
  const QString log = QString::fromUtf8(test::readFile(logs + QStringLiteral("/glimmora.log")));
  // Searching for the complete text also shows that no other line was written into the middle of
  // the report.
  EXPECT_TRUE(log.contains(report));
  // The report starts with a newline, so field 0 is empty and field 5 is the Timestamp line. Its
  // label, "Timestamp    : ", is 15 characters long.
  QString stamp = report.section(QLatin1Char('\n'), 5, 5).mid(15);
  // Turns the report's form into that of the file name: "2025-01-17 09:41:05.123" becomes
  // "2025-01-17_09-41-05.123".
  stamp.replace(QLatin1Char(' '), QLatin1Char('_')).replace(QLatin1Char(':'), QLatin1Char('-'));
  EXPECT_TRUE(file.endsWith(QStringLiteral("_%1.txt").arg(stamp))) << file.toStdString();
}

// Linux's numbers, not another system's: SIGBUS is 7 here.
INSTANTIATE_TEST_SUITE_P(Signals, FatalSignalReport,
                         testing::Values(SignalCase{"SIGABRT", 6}, SignalCase{"SIGSEGV", 11},
                                         SignalCase{"SIGBUS", 7}, SignalCase{"SIGFPE", 8},
                                         SignalCase{"SIGILL", 4}, SignalCase{"SIGTRAP", 5}),
                         [](const testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

// With the stack used up, a handler has no room to run on it, so a report here depends on an
// alternate signal stack.
TEST(FatalSignalReportCases, AStackOverflowStillLeavesItsReport) {
  DeadChild dead;
  ASSERT_NO_FATAL_FAILURE(dead.run("overflow", SIGSEGV));
  const QString file = dead.report(QStringLiteral("crash_SIGSEGV_"));
  ASSERT_FALSE(file.isEmpty());
  expectSignalReport(QString::fromUtf8(test::readFile(file)), "SIGSEGV", SIGSEGV, dead.result.pid);
}

// An alternate signal stack belongs to a single thread, so the one of the main thread does not
// help a worker; it needs its own.
TEST(FatalSignalReportCases, AStackOverflowOnAWorkerStillLeavesItsReport) {
  DeadChild dead;
  ASSERT_NO_FATAL_FAILURE(dead.run("worker-overflow", SIGSEGV));
  const QString file = dead.report(QStringLiteral("crash_SIGSEGV_"));
  ASSERT_FALSE(file.isEmpty());
  // A looser check than the full layout: the report has to mention Deep, and is printed whole if
  // it does not.
  EXPECT_TRUE(test::readFile(file).contains("Deep")) << test::readFile(file).toStdString();
}

// Symbol lookup waits for the dynamic loader's lock; a thread that never lets it go must not keep the
// crashing process alive, nor cost the report.
TEST(FatalSignalReportCases, ALoaderLockHeldForGoodStillEndsWithAReport) {
  DeadChild dead;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(dead.run("loader-locked", SIGSEGV));
  // Well below the minute after which runChild kills the child, so a slow end fails here even
  // though the signal is right.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  const QString file = dead.report(QStringLiteral("crash_SIGSEGV_"));
  ASSERT_FALSE(file.isEmpty());
  const QString report = QString::fromUtf8(test::readFile(file));
  expectSignalReport(report, "SIGSEGV", SIGSEGV, dead.result.pid);
  // The frames come from the mappings instead: the file, its offset and the address.
  EXPECT_TRUE(QRegularExpression(
                  QStringLiteral(R"(\n  \[\d+\] \S*glimmora_crash_child\(\+0x[0-9a-f]+\) \[0x[0-9a-f]+\]\n)"))
                  .match(report)
                  .hasMatch())
      << report.toStdString();
  // Even in this case the log must hold the same text as the report's own file.
  EXPECT_TRUE(
      QString::fromUtf8(test::readFile(dead.logs + QStringLiteral("/glimmora.log"))).contains(report));
}

TEST(FatalSignalReportCases, ACrashOnAWorkerWhileOthersLogKeepsEveryLineAndTheReportWhole) {
  DeadChild dead;
  ASSERT_NO_FATAL_FAILURE(dead.run("worker", SIGSEGV));
  const QString& logs = dead.logs;
  const ChildResult& child = dead.result;
  const QString file = dead.report(QStringLiteral("crash_SIGSEGV_"));
  ASSERT_FALSE(file.isEmpty());
  const QString report = QString::fromUtf8(test::readFile(file));
  // Sets the thread and leaves the other fields at their defaults.
  expectSignalReport(report, "SIGSEGV", SIGSEGV, child.pid, {.thread = QStringLiteral("Worker")});

  QString log = QString::fromUtf8(test::readFile(logs + QStringLiteral("/glimmora.log")));
  // Finds the report as one unbroken piece, which is what shows that lines of the other threads
  // did not get into it.
  const qsizetype at = log.indexOf(report);
  ASSERT_GE(at, 0);
  // Outside the report and the session block, every line is one whole log line.
  ASSERT_TRUE(at == 0 || log[at - 1] == QLatin1Char('\n'));
  // With the report taken out, what remains can be held to the format of ordinary log lines.
  log.remove(at, report.size());
  const QRegularExpression line(QStringLiteral(
      R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \[[A-Z]+\] \[[^\]]*\] \[t:[^\]]*\] .*$)"));
  // The complete shape of a filler line: a writer's number, a counter and exactly 200 x. A line
  // cut short by the crash would fail here even if its head were intact.
  const QRegularExpression filler(QStringLiteral(R"(\[t:writer\d\] \d+ x{200}$)"));
  // Takes what follows the third rule line, which skips the session block at the top of the log.
  const QStringList afterSession = log.section(CrashLogger::rule(59).c_str(), 3).split(QLatin1Char('\n'));
  int fillers = 0;
  for (const QString& text : afterSession) {
    if (text.isEmpty()) continue;
    ASSERT_TRUE(line.match(text).hasMatch()) << text.left(300).toStdString();
    if (text.contains(QLatin1String("[Filler]"))) {
      ASSERT_TRUE(filler.match(text).hasMatch()) << text.left(300).toStdString();
      ++fillers;
    }
  }
  // Without any filler lines the loop above would have proved nothing about writing during the
  // crash.
  EXPECT_GT(fillers, 0);
}

// The picture of the process is the one of the moment of the crash, not of the installation.
struct StateCase {
  const char* mode;
  ReportState state;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.mode; }

class CrashReportState : public testing::TestWithParam<StateCase> {};

TEST_P(CrashReportState, ShowsTheStateOfTheMoment) {
  const StateCase& c = GetParam();
  DeadChild dead;
  ASSERT_NO_FATAL_FAILURE(dead.run(c.mode, SIGSEGV));
  const QString file = dead.report(QStringLiteral("crash_SIGSEGV_"));
  ASSERT_FALSE(file.isEmpty());
  expectSignalReport(QString::fromUtf8(test::readFile(file)), "SIGSEGV", SIGSEGV, dead.result.pid, c.state);
}

// A case lists what its mode changes and inherits the rest: "unnamed" expects another thread text
// but the usual thermal state and both NO lines. "reinstall" expects one state line in place of
// two, so nothing of the earlier state may be left.
INSTANTIATE_TEST_SUITE_P(
    Moments, CrashReportState,
    testing::Values(StateCase{"thermal", {.thermal = QStringLiteral("CRITICAL 🔥")}},
                    StateCase{"memory",
                              {.appState = {QStringLiteral("Is Paused: NO"),
                                            QStringLiteral("        Is Recording: YES")}}},
                    StateCase{"reinstall", {.appState = {QStringLiteral("Second: provider")}}},
                    StateCase{"unnamed", {.thread = QStringLiteral("Background Thread")}}),
    [](const testing::TestParamInfo<StateCase>& info) { return std::string(info.param.mode); });

// What is thrown, as the report shows it. The type is the readable C++ name, not the mangled one.
struct ExceptionCase {
  const char* mode;
  const char* type;
  const char* reason;
};

void PrintTo(const ExceptionCase& c, std::ostream* os) { *os << c.mode; }

class UncaughtExceptionReport : public testing::TestWithParam<ExceptionCase> {};

TEST_P(UncaughtExceptionReport, ReportsTypeAndReasonThenTheAbort) {
  const ExceptionCase& c = GetParam();
  DeadChild dead;
  // An uncaught exception ends in std::terminate, which by default aborts, so the signal is
  // SIGABRT whatever was thrown.
  ASSERT_NO_FATAL_FAILURE(dead.run(c.mode, SIGABRT));
  const QString& logs = dead.logs;

  const QString file = dead.report(QStringLiteral("crash_exception_"));
  ASSERT_FALSE(file.isEmpty());
  const QString report = QString::fromUtf8(test::readFile(file));
  ASSERT_TRUE(report.startsWith(QLatin1Char('\n')) && report.endsWith(QLatin1Char('\n')));
  const QStringList lines = report.mid(1, report.size() - 2).split(QLatin1Char('\n'));
  // Eleven lines up to the trace heading, one frame, a blank and the banner make 14, so the
  // indexes below are within range.
  ASSERT_GE(lines.size(), 14);
  const QString orange = banner("🟠");
  EXPECT_EQ(lines[0], orange);
  EXPECT_EQ(lines[1], QStringLiteral("UNCAUGHT C++ EXCEPTION"));
  EXPECT_EQ(lines[2], orange);
  EXPECT_EQ(lines[3], QString());
  EXPECT_TRUE(lines[4].startsWith(QStringLiteral("Timestamp    : ")));
  EXPECT_TRUE(lines[5].startsWith(QStringLiteral("Session      : ")));
  EXPECT_EQ(lines[6], QStringLiteral("Exception    : ") + QLatin1String(c.type));
  EXPECT_EQ(lines[7], QStringLiteral("Reason       : ") + QString::fromUtf8(c.reason));
  EXPECT_EQ(lines[8], QStringLiteral("User Info    : none"));
  EXPECT_EQ(lines[9], QString());
  EXPECT_EQ(lines[10], QStringLiteral("── Stack Trace ──"));
  EXPECT_TRUE(lines[11].startsWith(QStringLiteral("  [0] ")));
  EXPECT_EQ(lines[lines.size() - 2], QString());
  EXPECT_EQ(lines.last(), orange);

  // The abort that follows leaves its own report, after the exception's in the log.
  const QString abortFile = dead.report(QStringLiteral("crash_SIGABRT_"));
  ASSERT_FALSE(abortFile.isEmpty());
  const QString abortReport = QString::fromUtf8(test::readFile(abortFile));
  const QString log = QString::fromUtf8(test::readFile(logs + QStringLiteral("/glimmora.log")));
  ASSERT_GE(log.indexOf(report), 0);
  // Also fails when the abort's report is not in the log at all: indexOf then gives -1, which is
  // below the exception report's position.
  EXPECT_GT(log.indexOf(abortReport), log.indexOf(report));
}

INSTANTIATE_TEST_SUITE_P(Exceptions, UncaughtExceptionReport,
                         testing::Values(ExceptionCase{"exception", "std::runtime_error", "disk on fire"},
                                         ExceptionCase{"exception-int", "int", "no reason"}),
                         [](const testing::TestParamInfo<ExceptionCase>& info) {
                           // GoogleTest accepts letters, digits and underscores in such names, so
                           // "exception-int" has to become "exceptionint".
                           return QString::fromLatin1(info.param.mode).remove(QLatin1Char('-')).toStdString();
                         });

TEST(CrashReportList, OnlyVisibleTextFilesNewestFirst) {
  QTemporaryDir dir;
  CrashLogger::Options options{dir.path(), std::make_shared<platform::RecordingSink>()};
  // Declared before the logger so that it is destroyed after it.
  test::FakeSources fakes;
  fakes.fill(options);
  CrashLogger logger(std::move(options));
  EXPECT_TRUE(logger.listCrashReports().isEmpty());

  const QString crashes = logger.crashDirectory();
  // Of these five, a.txt and c.txt qualify. The others fail by ending, by the leading dot of a
  // hidden file, or by the upper-case ending, since the match is case-sensitive.
  for (const char* name : {"a.txt", "b.log", ".x.txt", "d.TXT", "c.txt"}) {
    ASSERT_TRUE(test::writeFile(crashes + QLatin1Char('/') + QLatin1String(name), "r"));
    QThread::msleep(20);  // creation times one after another
  }
  EXPECT_EQ(logger.listCrashReports(),
            QStringList({crashes + QStringLiteral("/c.txt"), crashes + QStringLiteral("/a.txt")}));

  // A crash folder that has vanished counts as having no reports, not as an error.
  QDir(crashes).removeRecursively();
  EXPECT_TRUE(logger.listCrashReports().isEmpty());
}

TEST(CrashReportList, UnknownCreationTimesSortLastInListingOrder) {
  const std::optional<qint64> unknown;
  // Equal times keep their input order, so same1 stays ahead of same2 and u1 ahead of u2. An
  // unknown time sorts behind even the oldest known one.
  const QStringList ordered = CrashLogger::newestFirst({{QStringLiteral("u1"), unknown},
                                                        {QStringLiteral("old"), 1000},
                                                        {QStringLiteral("u2"), unknown},
                                                        {QStringLiteral("new"), 3000},
                                                        {QStringLiteral("same1"), 2000},
                                                        {QStringLiteral("same2"), 2000}});
  EXPECT_EQ(ordered, QStringList({QStringLiteral("new"), QStringLiteral("same1"), QStringLiteral("same2"),
                                  QStringLiteral("old"), QStringLiteral("u1"), QStringLiteral("u2")}));
}

// The journal mirror of a logger that is never destroyed (the application's shared one) still sends
// every line that was queued when the process returned from main.
TEST(JournalAtExit, LinesStillQueuedAreSent) {
  QTemporaryDir dir;
  const QString out = dir.filePath(QStringLiteral("journal.txt"));
  // The extra argument is the file the child writes its journal lines to. The temporary holding
  // the path lives until runChild returns, so the pointer stays valid for the child's start.
  const ChildResult child =
      runChild(dir.filePath(QStringLiteral("Glimmora")), "journal-exit", QFile::encodeName(out).constData());
  ASSERT_GT(child.pid, 0);
  // The lines count only if the child ended normally through main; a crash or an error code would
  // make it another scenario.
  ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
  const QList<QByteArray> lines = test::readFile(out).split('\n');
  // 200 lines, each ending in a newline, split into 201 parts, the last of them empty. That is why
  // the message subtracts one.
  ASSERT_EQ(lines.size(), 201) << "sent " << lines.size() - 1 << " of 200";
  EXPECT_EQ(lines[0], "MESSAGE=line 0");
  // Together with the count, the first and last line show that the queue was sent from its start
  // to its end.
  EXPECT_EQ(lines[199], "MESSAGE=line 199");
}

}  // namespace
}  // namespace glimmora
