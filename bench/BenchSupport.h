#pragma once

// What the benchmarks share: a private home, an X server of their own, the process's resident memory,
// a log sink that drops everything and the run of the registered benchmarks.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <string>
#include <string_view>

#include "platform/Autostart.h"
#include "platform/SystemLog.h"

namespace glimmora::bench {

// Points HOME and the XDG folders into `home`, so nothing touches the user's files.
inline void usePrivateHome(const QTemporaryDir& home) {
  qputenv("HOME", home.path().toLocal8Bit());
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    qputenv(name, QDir(home.path()).filePath(QString::fromLatin1(name)).toLocal8Bit());
}

// An Xvfb of the benchmark's own, made the display Qt connects to; stopped when this goes away.
class PrivateXvfb {
 public:
  // `screen` as Xvfb takes it, e.g. "3840x2160x24".
  explicit PrivateXvfb(const char* screen) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return;
    }
    // Xvfb writes its display number once it accepts clients.
    char buffer[32] = {};
    const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    if (n <= 0) return;
    std::string display = ":" + std::string(buffer, size_t(n));
    while (!display.empty() && (display.back() == '\n' || display.back() == ' ')) display.pop_back();
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("XDG_SESSION_TYPE");
    qputenv("DISPLAY", QByteArray::fromStdString(display));
    qputenv("QT_QPA_PLATFORM", "xcb");
    running_ = true;
  }
  ~PrivateXvfb() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  bool running() const { return running_; }

 private:
  pid_t pid_ = -1;
  bool running_ = false;
};

// Resident memory of the process in bytes.
inline double residentBytes() {
  QFile f(QStringLiteral("/proc/self/statm"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = f.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) : 0;
}
inline double residentMiB() { return residentBytes() / (1024.0 * 1024.0); }

struct NullLogSink final : platform::SystemLogSink {
  void write(std::string_view, std::string_view, platform::SystemLogType, std::string_view) override {}
};

// A login item that stays off: the benchmarks never register the program.
struct NoLoginItem final : platform::LoginItemService {
  bool isEnabled() const override { return false; }
  bool registerItem(QString&) override { return false; }
  bool unregisterItem(QString&) override { return false; }
};

// Runs the benchmarks the command line selects; 1 when it holds arguments nobody understood.
inline int runBenchmarks(int& argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace glimmora::bench
