// Delivery of a 3840x2160 screenshot: what the capture road waits for (the downscale from pixels to
// points, putting the item on the clipboard) and what a program pasting it waits for the first time
// (the PNG or TIFF encoding made on its request).
#include <benchmark/benchmark.h>

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include "BenchSupport.h"
#include "ScreenshotImage.h"
#include "desktop/capture/CaptureDelivery.h"
#include "desktop/capture/ClipboardService.h"
#include "platform/Pasteboard.h"

namespace {

using glimmora::ClipboardService;

const QImage& screenshot() {
  static const QImage image = glimmora::bench::screenshotImage();
  return image;
}

// Holds the last item, as the clipboard does, without a display.
struct HeldPasteboard final : glimmora::platform::Pasteboard {
  std::unique_ptr<QMimeData> item;
  void clearContents() override { item.reset(); }
  void writeItem(std::unique_ptr<QMimeData> newItem) override { item = std::move(newItem); }
  const QMimeData* contents() const override { return item.get(); }
};

void scaledDownByTwo(benchmark::State& state) {
  for (auto _ : state) {
    auto scaled = glimmora::CaptureDelivery::scaledDown(screenshot(), 2);
    if (!scaled) {
      state.SkipWithError("scaling failed");
      return;
    }
    benchmark::DoNotOptimize(scaled->constBits());
  }
}

void copyWithSavedFile(benchmark::State& state) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("Glimmora_bench.jpg"));
  QFile(file).open(QIODevice::WriteOnly);
  HeldPasteboard pasteboard;
  for (auto _ : state) ClipboardService::copyScreenshot(screenshot(), QUrl::fromLocalFile(file), pasteboard);
}

void firstRequest(benchmark::State& state, const QString& type) {
  HeldPasteboard pasteboard;
  qsizetype bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ClipboardService::copyScreenshot(screenshot(), std::nullopt, pasteboard);
    state.ResumeTiming();
    bytes = pasteboard.item->data(type).size();
  }
  state.counters["bytes"] = double(bytes);
}

BENCHMARK(scaledDownByTwo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(copyWithSavedFile)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(firstRequest, png, ClipboardService::kPNGType)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(firstRequest, tiff, ClipboardService::kTIFFType)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  return glimmora::bench::runBenchmarks(argc, argv);
}
