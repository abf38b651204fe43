// A full-screen capture through the screenshot view model with the default settings, from the call to
// the file written and the notification sent, on a 3840x2160 Xvfb of the benchmark's own.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <string>

#include "desktop/viewmodels/ScreenshotViewModel.h"
#include "platform/SystemLog.h"
#include "platform/UserNotificationCenter.h"
#include "shared/models/CaptureSettings.h"
#include "shared/services/StorageService.h"

using namespace glimmora;

namespace {

struct NullSink final : platform::SystemLogSink {
  void write(std::string_view, std::string_view, platform::SystemLogType, std::string_view) override {}
};

// Stands in for the desktop's notification server, which the benchmark's screen has none of.
struct CountingCenter final : platform::UserNotificationCenter {
  int posted = 0;
  void getAuthorizationStatus(std::function<void(platform::NotificationAuthorization)> reply) override {
    reply(platform::NotificationAuthorization::authorized);
  }
  void requestAuthorization(std::function<void(bool)> reply) override { reply(true); }
  void add(const platform::NotificationRequest&) override { ++posted; }
};

CountingCenter center;

void BM_FullScreenCaptureToFileAndNotification(benchmark::State& state) {
  CaptureSettings::shared().setPlaySound(state.range(0) != 0);
  ScreenshotViewModel vm;
  qint64 bytes = 0;
  for (auto _ : state) {
    const int before = center.posted;
    vm.captureFullScreen();
    while (center.posted == before) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    state.PauseTiming();
    const auto saved = StorageService::shared().lastSavedURL();
    if (!saved) {
      state.SkipWithError("nothing saved");
      break;
    }
    bytes = QFileInfo(saved->toLocalFile()).size();
    QFile::remove(saved->toLocalFile());
    state.ResumeTiming();
  }
  state.counters["file_KiB"] = double(bytes) / 1024.0;
  state.SetLabel(fileExtension(CaptureSettings::shared().imageFormat()).toStdString() +
                 (state.range(0) ? ", sound on (default)" : ", sound off"));
}
BENCHMARK(BM_FullScreenCaptureToFileAndNotification)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

pid_t startXvfb(std::string& display) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "3840x2160x24", "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char buffer[32] = {};
  const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
  close(fds[0]);
  if (n <= 0) return -1;
  display = ":" + std::string(buffer, size_t(n));
  while (!display.empty() && (display.back() == '\n' || display.back() == ' ')) display.pop_back();
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  // A private home and a screen of the benchmark's own: nothing touches the user's files or display.
  QTemporaryDir home;
  for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    qputenv(var, home.path().toUtf8());
  }
  qunsetenv("WAYLAND_DISPLAY");
  qunsetenv("XDG_SESSION_TYPE");
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  std::string display;
  const pid_t xvfb = startXvfb(display);
  if (xvfb <= 0) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  qputenv("DISPLAY", QByteArray::fromStdString(display));
  qputenv("QT_QPA_PLATFORM", "xcb");
  platform::SystemLog::setDefaultSink(std::make_shared<NullSink>());
  platform::UserNotificationCenter::setCurrent(&center);
  int status = 0;
  {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  kill(xvfb, SIGTERM);
  waitpid(xvfb, &status, 0);
  return 0;
}
