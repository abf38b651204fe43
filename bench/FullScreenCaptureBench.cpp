// A full-screen capture through the screenshot view model with the default settings, from the call to
// the file written and the notification sent, on a 3840x2160 Xvfb of the benchmark's own.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "desktop/viewmodels/ScreenshotViewModel.h"
#include "platform/SystemLog.h"
#include "platform/UserNotificationCenter.h"
#include "shared/models/CaptureSettings.h"
#include "shared/services/StorageService.h"

using namespace glimmora;

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  // A private home and a screen of the benchmark's own: nothing touches the user's files or display.
  QTemporaryDir home;
  bench::usePrivateHome(home);
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  const bench::PrivateXvfb xvfb("3840x2160x24");
  if (!xvfb.running()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  platform::SystemLog::setDefaultSink(std::make_shared<bench::NullLogSink>());
  platform::UserNotificationCenter::setCurrent(&center);
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
