#pragma once
// Samples as the recording's sources hand them to the movie writer.
#include <QImage>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/MediaSample.h"

namespace glimmora::test {

// A screen frame shown from ns for durationNs.
inline platform::MediaSample screenSample(int64_t ns, int64_t durationNs, QImage image) {
  platform::MediaSample s;
  s.kind = platform::MediaSample::Kind::screen;
  s.presentationTimeNs = ns;
  s.durationNs = durationNs;
  s.frame = std::move(image);
  return s;
}

// 20 ms of a sine tone from ns, float32 stereo at 48 kHz.
inline platform::MediaSample toneSample(int64_t ns, double hz, float amplitude) {
  constexpr int kFrames = 960;
  platform::MediaSample s;
  s.kind = platform::MediaSample::Kind::audio;
  s.presentationTimeNs = ns;
  s.durationNs = 20'000'000;
  s.hasFormatDescription = true;
  s.streamDescription = platform::AudioStreamDescription{true, 32, 2, 48000};
  s.data = std::make_shared<std::vector<std::byte>>(kFrames * 2 * sizeof(float));
  for (int i = 0; i < kFrames; ++i) {
    const double t = static_cast<double>(ns) / 1e9 + i / 48000.0;
    const float v = amplitude * static_cast<float>(std::sin(2 * M_PI * hz * t));
    std::memcpy(s.data->data() + (i * 2) * sizeof(float), &v, sizeof v);
    std::memcpy(s.data->data() + (i * 2 + 1) * sizeof(float), &v, sizeof v);
  }
  return s;
}

}  // namespace glimmora::test
