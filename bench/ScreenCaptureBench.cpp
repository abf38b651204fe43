// The still capture of a 3840x2160 screen and the area capture up to the overlay shown with the frozen
// image, on an Xvfb of the benchmark's own, with the memory the overlay holds.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "BenchSupport.h"
#include "desktop/capture/ScreenCaptureService.h"
#include "desktop/editor/OverlayView.h"
#include "desktop/editor/ScreenSelectionOverlayController.h"
#include "platform/SystemLog.h"
#include "platform/X11DisplayCapture.h"

using namespace glimmora;

namespace {

// The program before any capture: the application up, nothing captured or shown.
double idleBytes = 0;

platform::DisplayDescription firstDisplay(platform::X11DisplayCapture& capture) {
  auto displays = capture.shareableDisplays();
  return std::get<QList<platform::DisplayDescription>>(displays).first();
}

void BM_CaptureScreen(benchmark::State& state) {
  platform::X11DisplayCapture capture;
  capture.setSharedMemoryAllowed(state.range(0) != 0);
  const platform::DisplayDescription display = firstDisplay(capture);
  for (auto _ : state) {
    auto shot = capture.captureDisplay(display, display.pixelRect.size());
    if (!std::holds_alternative<QImage>(shot)) {
      state.SkipWithError("capture failed");
      break;
    }
    benchmark::DoNotOptimize(std::get<QImage>(shot).constBits());
  }
  state.SetLabel(state.range(0) ? "shared memory" : "GetImage");
}
BENCHMARK(BM_CaptureScreen)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The service as its callers use it: worker thread, capture, back on the main thread.
void BM_CaptureFullScreenService(benchmark::State& state) {
  ScreenCaptureService service;
  for (auto _ : state) {
    bool done = false;
    service.captureFullScreen(service.activeScreen(), nullptr, [&](CaptureOutcome o) {
      done = true;
      benchmark::DoNotOptimize(o.image.constBits());
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
}
BENCHMARK(BM_CaptureFullScreenService)->Unit(benchmark::kMillisecond)->UseRealTime();

// Counts the overlay view's paints.
class PaintWatch : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint && qobject_cast<OverlayView*>(o)) ++paints;
    return false;
  }
};

// From show() to the overlay window mapped, exposed and painted with the frozen image; and the most
// memory the process held while it was up, above the idle program.
void BM_AreaCaptureToOverlayShown(benchmark::State& state) {
  PaintWatch watch;
  qApp->installEventFilter(&watch);
  double overlayBytes = 0;
  for (auto _ : state) {
    watch.paints = 0;
    auto controller = std::make_unique<ScreenSelectionOverlayController>();
    controller->show();
    while (!controller->window || !controller->window->windowHandle()->isExposed() || watch.paints == 0) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    state.PauseTiming();
    overlayBytes = std::max(overlayBytes, bench::residentBytes() - idleBytes);
    controller->dismiss();
    controller.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  qApp->removeEventFilter(&watch);
  state.counters["overlay_MiB_above_idle"] = overlayBytes / (1024.0 * 1024.0);
}
BENCHMARK(BM_AreaCaptureToOverlayShown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  // A private home and a screen of the benchmark's own: nothing touches the user's files or display.
  QTemporaryDir home;
  bench::usePrivateHome(home);
  const bench::PrivateXvfb xvfb("3840x2160x24");
  if (!xvfb.running()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  platform::SystemLog::setDefaultSink(std::make_shared<bench::NullLogSink>());
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  idleBytes = bench::residentBytes();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
