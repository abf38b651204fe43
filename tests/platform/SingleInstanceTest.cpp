// One instance per user and display: the lock, the socket beside it and the request to show itself,
// with later launches played by threads of the test (a launch blocks while it waits for the answer).
#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cstring>
#include <future>
#include <latch>
#include <thread>
#include <tuple>

#include "ScopedEnvironment.h"
#include "WaitUntil.h"

namespace glimmora::platform {
namespace {

using namespace std::chrono_literals;
using Role = SingleInstance::Role;

struct Outcome {
  Role role;
  bool answered;
};

// A socket bound at the path, as an instance's is; -1 when that fails.
int boundSocket(const QString& socketPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = QFile::encodeName(socketPath);
  std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class SingleInstanceTest : public testing::Test {
 protected:
  SingleInstance::Options options(const QString& display) const {
    SingleInstance::Options o;
    o.folder = dir.path();
    o.display = display;
    return o;
  }

  // A later launch on another thread; the main thread serves the running instance meanwhile.
  Outcome launchBeside(SingleInstance::Options o) {
    auto launched = std::async(std::launch::async, [o] {
      SingleInstance later(o);
      return Outcome{later.role(), later.primaryAnswered()};
    });
    EXPECT_TRUE(
        test::waitUntil([&] { return launched.wait_for(0ms) == std::future_status::ready; },
                        std::chrono::duration_cast<std::chrono::milliseconds>(o.patience) + test::kPatience,
                        "the later launch to decide"));
    return launched.get();
  }

  QTemporaryDir dir;
};

TEST_F(SingleInstanceTest, ALaterLaunchOnTheSameDisplayAsksTheFirstToShowItselfOtherDisplaysAreIndependent) {
  SingleInstance first(options(QStringLiteral(":7")));
  ASSERT_EQ(first.role(), Role::primary) << first.problem().toStdString();
  EXPECT_TRUE(first.problem().isEmpty());
  QSignalSpy shown(&first, &SingleInstance::activationRequested);

  // ":7.0" is screen 0 of the same display.
  for (const char* display : {":7", ":7.0", "unix:7"}) {
    SCOPED_TRACE(display);
    const int before = static_cast<int>(shown.count());
    const Outcome later = launchBeside(options(QString::fromLatin1(display)));
    EXPECT_EQ(later.role, Role::secondary);
    EXPECT_TRUE(later.answered);
    EXPECT_TRUE(test::waitUntil([&] { return shown.count() == before + 1; }, test::kPatience,
                                "the first instance to be asked to show itself"));
  }

  SingleInstance otherDisplay(options(QStringLiteral(":8")));
  EXPECT_EQ(otherDisplay.role(), Role::primary);
  EXPECT_NE(otherDisplay.socketPath(), first.socketPath());
  SingleInstance noDisplay(options(QString()));
  EXPECT_EQ(noDisplay.role(), Role::primary);

  // The socket is private to the user, and goes with its instance.
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(first.socketPath()).constData(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);
  const QString socket = otherDisplay.socketPath();
  {
    SingleInstance gone(options(QStringLiteral(":9")));
    ASSERT_EQ(gone.role(), Role::primary);
    EXPECT_TRUE(QFileInfo::exists(gone.socketPath()));
  }
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("glimmora-%1-:9.socket").arg(::getuid()))));
  EXPECT_TRUE(QFileInfo::exists(socket));
}

// A crashed instance leaves its socket and lock file behind, but not its lock.
TEST_F(SingleInstanceTest, ASocketLeftByACrashedInstanceIsReplaced) {
  QString socketPath;
  {
    SingleInstance probe(options(QStringLiteral(":3")));
    socketPath = probe.socketPath();
  }
  // Bound and never removed, as a process killed mid-run leaves it: nobody accepts on it.
  const int fd = boundSocket(socketPath);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_TRUE(QFileInfo::exists(socketPath));

  SingleInstance next(options(QStringLiteral(":3")));
  ASSERT_EQ(next.role(), Role::primary);
  EXPECT_TRUE(next.problem().isEmpty()) << next.problem().toStdString();
  QSignalSpy shown(&next, &SingleInstance::activationRequested);
  const Outcome later = launchBeside(options(QStringLiteral(":3")));
  EXPECT_EQ(later.role, Role::secondary);
  EXPECT_TRUE(later.answered);
  EXPECT_TRUE(test::waitUntil([&] { return shown.count() == 1; }, test::kPatience, "the request to show"));
}

// An instance that is quitting still holds the lock and still has its socket, but no longer answers; it
// then lets go of both, in either order. A launch made meanwhile (Quit and an immediate start, an
// update's relaunch) becomes the running instance instead of giving up after its patience with nothing
// on screen.
TEST_F(SingleInstanceTest, ALaunchWhileTheRunningInstanceQuitsTakesOverOnceItLetsGo) {
  for (const bool lockFirst : {true, false}) {
    SCOPED_TRACE(lockFirst ? "the lock let go first" : "the socket closed first");
    const SingleInstance::Options o = options(QStringLiteral(":6"));
    QString socketPath;
    QString lockPath;
    {
      SingleInstance probe(o);
      socketPath = probe.socketPath();
      lockPath = probe.lockPath();
    }
    // The quitting instance: the lock, and a socket that takes connections nobody reads.
    const int lockFd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lockFd, 0);
    ASSERT_EQ(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
    const int listener = boundSocket(socketPath);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::listen(listener, 8), 0);

    // The launch keeps the patience users get.
    ASSERT_EQ(o.patience, std::chrono::milliseconds(5000));
    auto launched = std::async(std::launch::async, [o] {
      SingleInstance later(o);
      struct stat st {};
      const bool listening =
          ::lstat(QFile::encodeName(later.socketPath()).constData(), &st) == 0 && S_ISSOCK(st.st_mode);
      return std::make_tuple(later.role(), later.problem(), listening);
    });
    // The launch found the lock taken and waits for an answer.
    pollfd pending{listener, POLLIN, 0};
    ASSERT_TRUE(test::waitUntil([&] { return ::poll(&pending, 1, 0) == 1; }, test::kPatience,
                                "the later launch to ask the running instance"));
    const auto closeSocket = [&] {
      ::close(listener);
      ::unlink(QFile::encodeName(socketPath).constData());
    };
    if (!lockFirst) closeSocket();
    ::close(lockFd);
    if (lockFirst) closeSocket();

    ASSERT_TRUE(
        test::waitUntil([&] { return launched.wait_for(0ms) == std::future_status::ready; },
                        std::chrono::duration_cast<std::chrono::milliseconds>(o.patience) + test::kPatience,
                        "the later launch to decide"));
    const auto [role, problem, listening] = launched.get();
    EXPECT_EQ(role, Role::primary);
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    EXPECT_TRUE(listening) << "the new running instance listens for later launches";
  }
}

TEST_F(SingleInstanceTest, ARequestFromAnotherUserIsIgnored) {
  SingleInstance::Options o = options(QStringLiteral(":4"));
  o.peerUid = ::getuid() + 1;  // the test's own requests now come from "someone else"
  SingleInstance first(o);
  ASSERT_EQ(first.role(), Role::primary);
  QSignalSpy shown(&first, &SingleInstance::activationRequested);
  SingleInstance::Options laterOptions = options(QStringLiteral(":4"));
  laterOptions.patience = 300ms;
  const Outcome later = launchBeside(laterOptions);
  EXPECT_EQ(later.role, Role::secondary) << "the lock still says one is running";
  EXPECT_FALSE(later.answered);
  QCoreApplication::processEvents();
  EXPECT_EQ(shown.count(), 0);
}

TEST_F(SingleInstanceTest, OfLaunchesStartedTogetherExactlyOneRuns) {
  constexpr int kLaunches = 6;
  std::latch decided(kLaunches);
  std::vector<std::future<Role>> launches;
  for (int i = 0; i < kLaunches; ++i) {
    launches.push_back(std::async(std::launch::async, [&] {
      SingleInstance::Options o = options(QStringLiteral(":5"));
      o.patience = 200ms;  // nobody serves the socket here: the others give up after this
      SingleInstance launch(o);
      decided.arrive_and_wait();  // the winner keeps its lock until all have decided
      return launch.role();
    }));
  }
  int primaries = 0;
  for (auto& launch : launches) primaries += launch.get() == Role::primary ? 1 : 0;
  EXPECT_EQ(primaries, 1);
}

TEST(SingleInstanceFolderTest, WithoutAPrivateRuntimeFolderAFolderOfTheUsersOwnInTheTemporaryFolderIsUsed) {
  QTemporaryDir tmp;
  const QByteArray tmpPath = QFile::encodeName(tmp.path());
  const QString own = tmp.path() + QStringLiteral("/glimmora-%1").arg(::getuid());
  QTemporaryDir sharedRuntime;
  ASSERT_TRUE(QFile::setPermissions(
      sharedRuntime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                QFileDevice::WriteOther | QFileDevice::ReadOther | QFileDevice::ExeOther));
  const QByteArray shared = QFile::encodeName(sharedRuntime.path());
  struct Case {
    const char* name;
    const char* runtime;
  };
  for (const Case& row : {Case{"unset", nullptr}, Case{"relative", "run/user"},
                          Case{"writable by others", shared.constData()}}) {
    SCOPED_TRACE(row.name);
    test::ScopedEnvironment env({{"XDG_RUNTIME_DIR", row.runtime}, {"TMPDIR", tmpPath.constData()}});
    // Left by an earlier run with a mode that lets others in: tightened.
    ::mkdir(QFile::encodeName(own).constData(), 0755);
    ::chmod(QFile::encodeName(own).constData(), 0755);
    EXPECT_EQ(SingleInstance::defaultFolder(), own);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  QTemporaryDir privateRuntime;  // made 0700
  test::ScopedEnvironment env({{"XDG_RUNTIME_DIR", QFile::encodeName(privateRuntime.path()).constData()}});
  EXPECT_EQ(SingleInstance::defaultFolder(), privateRuntime.path());
}

}  // namespace
}  // namespace glimmora::platform
