// A real recording of the harness's 1920x1080 screen at 30 fps, H.264 High with system audio and the
// microphone, as the service records it: frames written and dropped, CPU and memory, and the time from
// stop() to the reported file. Run under scripts/x11-harness; GLIMMORA_RECORD_SECONDS sets the length
// (default 60).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>
#include <chrono>

#include "BenchSupport.h"
#include "desktop/recording/ScreenRecordingService.h"
#include "platform/MovieWriter.h"
#include "platform/UserDefaults.h"
#include "shared/models/CaptureSettings.h"
#include "shared/services/LoginItemManager.h"

namespace {

// User plus system time of the whole process, all threads included, so only differences between
// two calls are useful. 2 s and 1 s with 300,000 and 400,000 microseconds give 3.7.
double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_Record1080p30(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  // A value that is not a number reads as 0, and the recording loop then ends at once.
  const int seconds = qEnvironmentVariableIsSet("GLIMMORA_RECORD_SECONDS")
                          ? qEnvironmentVariableIntValue("GLIMMORA_RECORD_SECONDS")
                          : 60;
  QTemporaryDir dir;
  glimmora::platform::UserDefaults defaults(dir.filePath(QStringLiteral("prefs.plist")));
  glimmora::LoginItemManager loginItems(std::make_unique<glimmora::bench::NoLoginItem>());
  glimmora::CaptureSettings settings(defaults, loginItems);
  settings.setSaveDirectory(dir.filePath(QStringLiteral("Movies")));
  settings.setCaptureMicrophone(true);
  // Something that changes on screen every frame.
  QWidget canvas;
  canvas.setGeometry(0, 0, 1920, 1080);
  canvas.show();
  int hue = 0;
  auto animate = [&] {
    QPalette p = canvas.palette();
    // Steps of 7 wrap from 357 to 4 and pass through all 360 hues before one repeats, so
    // consecutive frames always differ.
    p.setColor(QPalette::Window, QColor::fromHsv(hue = (hue + 7) % 360, 200, 200));
    canvas.setPalette(p);
    canvas.setAutoFillBackground(true);
    canvas.repaint();
    // Returns early once no events are pending; 30 ms is the upper limit, not a frame interval.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
  };
  // What the moving picture itself costs, to leave it out of the recorder's share.
  const double baselineCpu = cpuSeconds();
  const auto baselineStart = Clock::now();
  while (Clock::now() - baselineStart < std::chrono::seconds(5)) animate();
  // CPU seconds per second of wall time: 1.5 s used over 5 s gives 0.3. Measured before any
  // service exists.
  const double canvasShare =
      (cpuSeconds() - baselineCpu) / std::chrono::duration<double>(Clock::now() - baselineStart).count();

  for (auto _ : state) {
    glimmora::ScreenRecordingService service;
    Clock::time_point reported;
    bool done = false;
    service.setOnRecordingComplete([&](const QString&, double) {
      reported = Clock::now();
      done = true;
    });
    // Read with the canvas already up, so its memory is not charged to the recording.
    const double idle = glimmora::bench::residentMiB();
    double peak = idle;
    if (!service.startRecording(settings, QRect(0, 0, 1920, 1080))) {
      state.SkipWithError("the recording did not start");
      return;
    }
    // Holding a share keeps the writer alive for the counters read after stop(). The cast is
    // unchecked, so the service's writer must really be a MovieWriter.
    auto writer = std::static_pointer_cast<glimmora::platform::MovieWriter>(service.currentWriter());
    const double cpuStart = cpuSeconds();
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
      animate();
      peak = std::max(peak, glimmora::bench::residentMiB());
    }
    // The last animation step can run past the requested length, so rates use the measured time:
    // 60.1 s expects 1803 frames.
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // Taken before stop(), which keeps the work of finishing the file out of the CPU figure.
    const double cpu = cpuSeconds() - cpuStart;
    const auto stopAt = Clock::now();
    service.stop();
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    state.counters["frames_written"] = static_cast<double>(writer->encodedFrames());
    state.counters["frames_expected"] = wall * 30;
    state.counters["dropped_samples"] = static_cast<double>(writer->droppedSamples());
    // With 30 CPU seconds over 60 s and a canvas share of 0.3, this is 100 * (0.5 - 0.3) = 20
    // percent.
    state.counters["cpu_percent_of_one_core"] = 100 * (cpu / wall - canvasShare);
    state.counters["canvas_cpu_percent"] = 100 * canvasShare;
    state.counters["memory_above_idle_MiB"] = peak - idle;
    state.counters["stop_to_file_ms"] = std::chrono::duration<double, std::milli>(reported - stopAt).count();
  }
}
// One iteration, because each lasts the full recording length.
BENCHMARK(BM_Record1080p30)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
