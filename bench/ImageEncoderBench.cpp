// Our encoders against Qt's own image writers on a 3840x2160 screenshot-like image, in memory.
// Counters: "bytes" is the size of the encoded image.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImageWriter>

#include "BenchSupport.h"
#include "ScreenshotImage.h"
#include "platform/ImageEncoder.h"

using glimmora::platform::ImageEncoder;
using glimmora::platform::ImageEncoding;

namespace {

// Times one encode of the same image per iteration, through ours or qt, with the registrations
// below choosing format and quality. The image is built on first use and kept, and both functions
// fetch it ahead of their timed loop, so building it stays out of the figures.
const QImage& screenshot() {
  static const QImage image = glimmora::bench::screenshotImage();
  return image;
}

void ours(benchmark::State& state, ImageEncoding encoding, double quality) {
  const QImage& image = screenshot();
  const ImageEncoder& encoder = ImageEncoder::forEncoding(encoding);
  qsizetype bytes = 0;
  for (auto _ : state) {
    auto data = encoder.encode(image, quality, nullptr);
    if (!data) {
      state.SkipWithError("encode failed");
      return;
    }
    // Overwritten rather than summed, so the counter holds the size of one encoded image, not a
    // total over the iterations.
    bytes = data->size();
    benchmark::DoNotOptimize(data->constData());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// quality -1 is the writer's default.
void qt(benchmark::State& state, const char* format, int quality) {
  const QImage& image = screenshot();
  qsizetype bytes = 0;
  for (auto _ : state) {
    // A new array, buffer and writer per iteration make each write start from empty output; their
    // set-up is timed too.
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image)) {
      state.SkipWithError("Qt writer failed");
      return;
    }
    bytes = data.size();
    benchmark::DoNotOptimize(data.constData());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// Quality is a fraction for ours and a percentage for Qt, so 0.85 here pairs with 85 below.
// Wall-clock time also covers work done on other threads.
BENCHMARK_CAPTURE(ours, jpeg_q085, ImageEncoding::jpeg, 0.85)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(qt, jpeg_q85, "jpeg", 85)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ours, png, ImageEncoding::png, 1.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(qt, png_default, "png", -1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ours, heic_q085, ImageEncoding::heic, 0.85)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ours, tiff, ImageEncoding::tiff, 1.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(qt, tiff_default, "tiff", -1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Must come before QGuiApplication, which loads the platform plugin when constructed; a value
  // already set wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  return glimmora::bench::runBenchmarks(argc, argv);
}
