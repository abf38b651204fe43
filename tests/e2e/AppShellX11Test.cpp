// The real program as a user meets it: started from its bundle on an X server of the test's own,
// driven with xdotool, ended with SIGTERM, and started again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include "PrivateXServer.h"
#include "TestSupport.h"
#include "WaitUntil.h"
#include "platform/GlobalShortcuts.h"
#include "platform/Paths.h"
#include "platform/X11KeyGrabber.h"

namespace glimmora {
namespace {

using platform::KeyGrabber;
const QKeyCombination kArea(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_9);

QString eventLog() {
  return QString::fromUtf8(test::readFile(platform::paths::logsFolder() + "/glimmora.log"));
}

// Starts the program with the given environment and waits for the end of its launch sequence.
bool launch(QProcess& program, const QProcessEnvironment& env) {
  const qsizetype launchesBefore = eventLog().count(QStringLiteral("applicationDidFinishLaunching complete"));
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  program.start(QStringLiteral(GLIMMORA_BUNDLE_EXECUTABLE), {});
  if (!program.waitForStarted(10000)) return false;
  return test::waitUntil(
      [&] {
        return eventLog().count(QStringLiteral("applicationDidFinishLaunching complete")) > launchesBefore;
      },
      std::chrono::milliseconds(20000), "the launch sequence to complete");
}

bool quitWithSigterm(QProcess& program) {
  program.terminate();
  return program.waitForFinished(10000) && program.exitStatus() == QProcess::NormalExit &&
         program.exitCode() == 0;
}

TEST(AppShellX11Test, ShortcutsKeepTheProgramUpSigtermQuitsCleanlyAndTheNextStartReportsNoCrash) {
  test::PrivateXServer x;
  ASSERT_TRUE(x.ok());
  // Other tests start the program in this home too: only this test's launches count.
  const QString launchLogPath = platform::paths::logsFolder() + "/launch.log";
  const qsizetype launchesBefore =
      test::readFile(launchLogPath).count("] applicationDidFinishLaunching pid=");
  QProcess program;
  ASSERT_TRUE(launch(program, x.environment()));

  // The program holds its shortcuts: another client cannot have them.
  platform::X11KeyGrabber other(x.display());
  ASSERT_TRUE(other.available());
  EXPECT_EQ(other.grab(kArea), KeyGrabber::Result::refused);

  ASSERT_EQ(
      x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+shift+9"),
                                        QStringLiteral("ctrl+shift+8"), QStringLiteral("ctrl+shift+h")}),
      0);
  QTest::qWait(500);
  EXPECT_EQ(program.state(), QProcess::Running);

  ASSERT_TRUE(quitWithSigterm(program));
  const QString first = eventLog();
  const qsizetype decision =
      first.indexOf(QStringLiteral("[AppDelegate] [t:main] applicationShouldTerminate → terminateNow"));
  const qsizetype userQuit = first.indexOf(QStringLiteral("Clean shutdown: User-initiated quit"));
  const qsizetype willTerminate = first.indexOf(QStringLiteral("Clean shutdown: applicationWillTerminate"));
  EXPECT_GE(decision, 0);
  EXPECT_LT(decision, userQuit);
  EXPECT_LT(userQuit, willTerminate);
  EXPECT_FALSE(first.contains(QStringLiteral("rejecting")));
  EXPECT_EQ(test::readFile(platform::paths::logsFolder() + QStringLiteral("/.session_active")),
            "CLEAN_SHUTDOWN");
  // Its grabs went with it.
  EXPECT_EQ(other.grab(kArea), KeyGrabber::Result::grabbed);
  other.ungrab(kArea);

  ASSERT_TRUE(launch(program, x.environment()));
  ASSERT_TRUE(quitWithSigterm(program));
  EXPECT_FALSE(eventLog().contains(QStringLiteral("Previous session crashed")));
  // Both launches are in the file (the status item adds lines of its own to each).
  const QByteArray launchLog = test::readFile(launchLogPath);
  EXPECT_EQ(launchLog.count("] applicationDidFinishLaunching pid=") - launchesBefore, 2)
      << launchLog.toStdString();
  EXPECT_TRUE(launchLog.endsWith('\n'));
}

// Another program held the combination when the program started; once it lets go, the next keyboard-
// mapping change (here a no-op one from xmodmap) gives it to the program.
TEST(AppShellX11Test, AShortcutAnotherClientHeldAtLaunchIsTakenOnceItIsLetGo) {
  test::PrivateXServer x;
  ASSERT_TRUE(x.ok());
  platform::X11KeyGrabber other(x.display());
  ASSERT_TRUE(other.available());
  ASSERT_EQ(other.grab(kArea), KeyGrabber::Result::grabbed);
  const QString taken = QStringLiteral("Shortcut captureArea (Ctrl+Shift+9) is taken by another application");
  const QString ours = QStringLiteral("Shortcut captureArea (Ctrl+Shift+9) is registered now");
  const qsizetype takenBefore = eventLog().count(taken);
  const qsizetype oursBefore = eventLog().count(ours);
  QProcess program;
  ASSERT_TRUE(launch(program, x.environment()));
  EXPECT_EQ(eventLog().count(taken), takenBefore + 1);

  other.ungrab(kArea);
  ASSERT_EQ(
      x.run(QStringLiteral("xmodmap"), {QStringLiteral("-e"), QStringLiteral("keycode 18 = 9 parenleft")}),
      0);
  EXPECT_TRUE(test::waitUntil([&] { return eventLog().count(ours) > oursBefore; }, test::kPatience,
                              "the program to take the combination"));
  EXPECT_EQ(other.grab(kArea), KeyGrabber::Result::refused) << "the program holds it now";
  ASSERT_TRUE(quitWithSigterm(program));
}

std::string dirtyShutdownReports() {
  return QDir(platform::paths::logsFolder() + QStringLiteral("/crashes"))
      .entryList({QStringLiteral("dirty_shutdown_*.txt")}, QDir::Files)
      .join(u' ')
      .toStdString();
}

// Qt exits with status 1 when its X server goes away: a logout that sends no signal, or a server that
// crashed. The session has ended, and the next start must not take that for a crash.
TEST(AppShellX11Test, TheXServerGoingAwayEndsTheProgramAndTheNextStartReportsNoCrash) {
  struct Case {
    const char* name;
    bool kill;
  };
  for (const Case& row : {Case{"server asked to end", false}, Case{"server killed", true}}) {
    SCOPED_TRACE(row.name);
    const std::string reportsBefore = dirtyShutdownReports();
    const qsizetype cleanBefore =
        eventLog().count(QStringLiteral("Clean shutdown: display connection closed"));
    {
      test::PrivateXServer x;
      ASSERT_TRUE(x.ok());
      QProcess program;
      ASSERT_TRUE(launch(program, x.environment()));
      ASSERT_TRUE(x.end(row.kill));
      ASSERT_TRUE(program.waitForFinished(20000)) << "the program outlived its X server";
      EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    }
    EXPECT_EQ(eventLog().count(QStringLiteral("Clean shutdown: display connection closed")), cleanBefore + 1);
    EXPECT_EQ(
        test::readFile(platform::paths::logsFolder() + QStringLiteral("/.session_active")).toStdString(),
        "CLEAN_SHUTDOWN");

    const qsizetype crashedBefore = eventLog().count(QStringLiteral("Previous session crashed"));
    test::PrivateXServer next;
    ASSERT_TRUE(next.ok());
    QProcess program;
    ASSERT_TRUE(launch(program, next.environment()));
    ASSERT_TRUE(quitWithSigterm(program));
    EXPECT_EQ(eventLog().count(QStringLiteral("Previous session crashed")), crashedBefore);
    EXPECT_EQ(dirtyShutdownReports(), reportsBefore);
  }
}

TEST(AppShellX11Test, WithoutAnXDisplayTheProgramRunsAndSaysShortcutsAreUnavailable) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("DISPLAY"));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  QProcess program;
  ASSERT_TRUE(launch(program, env));
  EXPECT_TRUE(eventLog().contains(
      QStringLiteral("[WARNING] [AppDelegate] [t:main] Global shortcuts unavailable: no X11 display")));
  ASSERT_TRUE(quitWithSigterm(program));
}

// The crash reports and the orderly quit on SIGTERM are in place before the program reads its stored
// files: here its start is stuck on preferences that are a named pipe nobody writes into.
TEST(AppShellX11Test, ASignalWhileThePreferencesLoadIsRecorded) {
  const QString prefs =
      platform::paths::configHome() + QStringLiteral("/glimmora/com.quendry.glimmora.plist");
  const QByteArray prefsPath = QFile::encodeName(prefs);
  const QString logs = platform::paths::logsFolder();
  const QString marker = logs + QStringLiteral("/.session_active");
  ASSERT_TRUE(QDir().mkpath(QFileInfo(prefs).absolutePath()));
  const auto removePipe = qScopeGuard([&] {
    QDir folder = QFileInfo(prefs).absoluteDir();
    for (const QString& name :
         folder.entryList({QFileInfo(prefs).fileName() + '*'}, QDir::System | QDir::Files))
      folder.remove(name);
    // A crashed session's marker would make the next start in this home report it.
    if (test::readFile(marker) != "CLEAN_SHUTDOWN") test::writeFile(marker, "CLEAN_SHUTDOWN");
  });

  for (const int signal : {SIGTERM, SIGSEGV}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGSEGV");
    QFile::remove(prefs);
    ASSERT_EQ(::mkfifo(prefsPath.constData(), 0600), 0);
    const auto reportsIn = [&] {
      return QDir(logs + QStringLiteral("/crashes"))
          .entryList({QStringLiteral("crash_SIGSEGV_*")}, QDir::Files);
    };
    const QStringList reportsBefore = reportsIn();
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(GLIMMORA_BUNDLE_EXECUTABLE), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    const QString started = QStringLiteral(" started (pid %1)").arg(program.processId());
    ASSERT_TRUE(test::waitUntil([&] { return eventLog().contains(started); }, std::chrono::seconds(20),
                                "the program logs that it started"));
    ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), signal), 0);
    // Opening the pipe for writing and closing it gives the start the end of the file to go on with.
    // The wait's event loop may take in the end itself, after which waitForFinished answers false.
    const bool ended = test::waitUntil(
        [&] {
          const int fd = ::open(prefsPath.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (fd >= 0) ::close(fd);
          return program.state() == QProcess::NotRunning || program.waitForFinished(20);
        },
        std::chrono::seconds(20), "the program ends");
    if (!ended) {
      // Where each of its threads waits, and what it logged, say why it did not end.
      QString waits;
      const QString tasks = QStringLiteral("/proc/%1/task").arg(program.processId());
      for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        waits += QString::fromUtf8(test::readFile(tasks + u'/' + task + QStringLiteral("/comm"))).trimmed() +
                 u' ' + QString::fromUtf8(test::readFile(tasks + u'/' + task + QStringLiteral("/wchan"))) +
                 u'\n';
      const QString log = eventLog();
      ADD_FAILURE() << "threads:\n"
                    << waits.toStdString() << "log:\n"
                    << log.mid(log.indexOf(started)).toStdString();
      program.kill();
      program.waitForFinished();
      return;
    }
    const QString log = eventLog();
    const QString session = log.mid(log.indexOf(started));
    if (signal == SIGTERM) {
      EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
      EXPECT_EQ(program.exitCode(), 0);
      EXPECT_TRUE(session.contains(QStringLiteral("Received SIGTERM, quitting"))) << session.toStdString();
      EXPECT_EQ(test::readFile(marker), "CLEAN_SHUTDOWN");
    } else {
      EXPECT_EQ(program.exitStatus(), QProcess::CrashExit);
      EXPECT_TRUE(session.contains(QStringLiteral("FATAL CRASH — SIGSEGV"))) << session.toStdString();
      EXPECT_EQ(reportsIn().size(), reportsBefore.size() + 1);
    }
  }
}

}  // namespace
}  // namespace glimmora
