// A full-screen capture with the default settings on a 3840x2160 Xvfb of the benchmark's own: through the
// screenshot view model, from the call to the file written and the notification sent; and in the program
// itself, from the release of the shortcut's last key to the file in the save folder, for captures taken
// one after another. Run under scripts/x11-harness (the program's notifications and sound go there).
#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "desktop/capture/ScreenshotViewModel.h"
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
const bench::PrivateXvfb* screen = nullptr;
QByteArray sessionBus;  // the harness's, for the program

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

// Ten captures `interval` ms apart through the program's full-screen shortcut, each one meeting what the
// one before left running (thumbnail panels, flash, sound, clipboard, notification, history), with the
// shortcut's last key held for the quickest press and for a usual one. The time of a run is its slowest
// capture; the counters give the median and the maximum.
void BM_ShortcutToFileInProgram(benchmark::State& state) {
  const auto interval = std::chrono::milliseconds(state.range(0));
  const auto hold = std::chrono::milliseconds(state.range(1));
  const bench::TrayHost tray(screen->display());
  std::vector<double> all;
  for (auto _ : state) {
    QTemporaryDir home;
    qputenv("DBUS_SESSION_BUS_ADDRESS", sessionBus);
    bench::LaunchedProgram program(QStringLiteral(GLIMMORA_BUNDLE_EXECUTABLE), screen->display(),
                                   home.path());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!program.waitUntilLaunched()) {
      state.SkipWithError("the program did not launch");
      return;
    }
    QThread::sleep(2);  // idle after launch, as a user would be before the first capture
    const bench::FolderWatch folder(QDir(home.path()).filePath(QStringLiteral("Pictures/Glimmora")));
    const bench::XTestKeyboard keyboard(screen->display().c_str());
    std::vector<double> run;
    for (int i = 0; i < 10; ++i) {
      folder.discardEvents();
      const auto released = keyboard.ctrlShiftChord(XK_8, hold);
      keyboard.releaseModifiers();
      const auto saved = folder.waitForFile(released + std::chrono::seconds(10));
      if (!saved) {
        state.SkipWithError("no file within 10 s");
        return;
      }
      run.push_back(bench::millisecondsBetween(released, *saved));
      std::this_thread::sleep_until(released + interval);
    }
    std::string series;
    for (const double ms : run) series.append(1, ' ').append(std::to_string(int(ms + 0.5)));
    std::fprintf(stderr, "%lld ms apart, key held %lld ms, each capture (ms):%s\n",
                 static_cast<long long>(interval.count()), static_cast<long long>(hold.count()),
                 series.c_str());
    state.SetIterationTime(bench::maximum(run) / 1000.0);
    all.insert(all.end(), run.begin(), run.end());
  }
  state.counters["median_ms"] = bench::median(all);
  state.counters["max_ms"] = bench::maximum(all);
  state.counters["first_ms"] = all.empty() ? 0 : all.front();
}
BENCHMARK(BM_ShortcutToFileInProgram)
    ->ArgNames({"apart_ms", "hold_ms"})
    ->ArgsProduct({{1000, 4000},
                   {bench::XTestKeyboard::kQuickestHold.count(), bench::XTestKeyboard::kUsualHold.count()}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // A private home and a screen of the benchmark's own: nothing touches the user's files or display.
  QTemporaryDir home;
  bench::usePrivateHome(home);
  sessionBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  const bench::PrivateXvfb xvfb("3840x2160x24");
  if (!xvfb.running()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  screen = &xvfb;
  platform::SystemLog::setDefaultSink(std::make_shared<bench::NullLogSink>());
  platform::UserNotificationCenter::setCurrent(&center);
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
