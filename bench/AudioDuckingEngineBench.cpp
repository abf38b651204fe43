// The engine's work on one capture-sized buffer: 1024 stereo float frames measured and scaled.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <cmath>
#include <cstring>

#include "desktop/recording/AudioDuckingEngine.h"

namespace {

glimmora::platform::MediaSample stereoBlock(int frames) {
  glimmora::platform::MediaSample sample;
  sample.kind = glimmora::platform::MediaSample::Kind::audio;
  sample.hasFormatDescription = true;
  sample.streamDescription = glimmora::platform::AudioStreamDescription{true, 32, 2, 48000};
  sample.data = std::make_shared<std::vector<std::byte>>(static_cast<size_t>(frames) * 2 * sizeof(float));
  for (int i = 0; i < frames * 2; ++i) {
    const float value = 0.5f * std::sin(static_cast<float>(i) * 0.01f);
    std::memcpy(sample.data->data() + i * sizeof(float), &value, sizeof value);
  }
  return sample;
}

// A ducked system-audio buffer: one pass to scale, one to measure the scaled level.
void BM_ApplySystemVolumeDucked(benchmark::State& state) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  glimmora::AudioDuckingEngine engine;
  engine.systemVolume = 0.5f;  // a gain other than 1: every buffer is scaled
  auto sample = stereoBlock(1024);
  int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine.applySystemVolume(sample));
    // The published levels are handed to the main thread; drain them now and then like the loop would.
    if (++n % 256 == 0) {
      state.PauseTiming();
      QCoreApplication::processEvents();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_ApplySystemVolumeDucked)->Unit(benchmark::kMicrosecond);

// A microphone buffer measured for voice activity.
void BM_ProcessMicBuffer(benchmark::State& state) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  glimmora::AudioDuckingEngine engine;
  auto sample = stereoBlock(1024);
  int n = 0;
  for (auto _ : state) {
    engine.processMicBuffer(sample);
    if (++n % 256 == 0) {
      state.PauseTiming();
      QCoreApplication::processEvents();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_ProcessMicBuffer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
