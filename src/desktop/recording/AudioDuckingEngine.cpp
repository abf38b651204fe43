/*
 * Measures the loudness of microphone buffers to detect speech, and scales system audio down while
 * speech is flagged. processMicBuffer raises or drops the ducking flag through the main thread;
 * applySystemVolume reads that flag for each system buffer and moves its gain a step towards the
 * matching target. The knobs, the flag and the levels are atomics because threads share them,
 * while the last speech time and the current gain are plain members, each used by one audio path.
 */
#include "desktop/recording/AudioDuckingEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/MainThread.h"

namespace glimmora {

using platform::MediaSample;

namespace {

enum class SampleFormat { float32, int16, unreadable };

// Only 32-bit float and 16-bit integer samples are understood; any other described format is left
// alone rather than misread as 16-bit pairs.
SampleFormat formatOf(const MediaSample& buffer) {
  if (!buffer.hasFormatDescription || !buffer.bytes()) return SampleFormat::unreadable;
  // Without a stream description the bytes are taken as 16-bit integers.
  if (!buffer.streamDescription) return SampleFormat::int16;
  const auto& description = *buffer.streamDescription;
  if (description.isFloat && description.bitsPerChannel == 32) return SampleFormat::float32;
  if (!description.isFloat && description.bitsPerChannel == 16) return SampleFormat::int16;
  return SampleFormat::unreadable;
}

// Samples are copied in and out byte-wise: the block may start at any address.
template <typename T>
T readSample(const std::byte* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <typename T>
void writeSample(std::byte* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

// Leftover bytes too few for a whole sample are ignored. Dividing by 32768 puts 16-bit samples on
// the float scale: a constant 16384 gives 0.5.
float rmsOf(const std::byte* bytes, size_t length, SampleFormat format) {
  double sum = 0;
  size_t count = 0;
  if (format == SampleFormat::float32) {
    count = length / 4;
    for (size_t i = 0; i < count; ++i) {
      const double s = readSample<float>(bytes + i * 4);
      sum += s * s;
    }
  } else if (format == SampleFormat::int16) {
    count = length / 2;
    for (size_t i = 0; i < count; ++i) {
      const double s = readSample<int16_t>(bytes + i * 2) / 32768.0;
      sum += s * s;
    }
  }
  // The floor of 1 makes an empty block come out as 0 instead of 0/0, which would be NaN and stick
  // in the smoothed level.
  return static_cast<float>(std::sqrt(sum / static_cast<double>(std::max<size_t>(count, 1))));
}

}  // namespace

AudioDuckingEngine::AudioDuckingEngine(Clock clock, QObject* parent)
    : QObject(parent),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

float AudioDuckingEngine::calculateRMS(const MediaSample& buffer) {
  const SampleFormat format = formatOf(buffer);
  if (format == SampleFormat::unreadable) return 0;
  return rmsOf(buffer.bytes(), buffer.byteCount(), format);
}

void AudioDuckingEngine::publishLevel(Level which, float rms) {
  QPointer<AudioDuckingEngine> weak(this);
  platform::runOnMain(
      [weak, which, rms] {
        if (!weak) return;
        emit weak->objectWillChange();
        auto& level = which == Level::mic ? weak->currentMicLevel_ : weak->currentSystemLevel_;
        // Separate load and store are enough because both levels are written on the main thread
        // alone. From 0, two readings of 0.5 give 0.15, then 0.255.
        level.store(level.load() * (1 - kLevelSmoothing) + rms * kLevelSmoothing);
      },
      this);
}

void AudioDuckingEngine::publishDucking(bool value) {
  platform::runOnMain(
      [this, value] {
        emit objectWillChange();
        isDucking_.store(value);
      },
      this);
}

void AudioDuckingEngine::processMicBuffer(const MediaSample& buffer) {
  const float rms = calculateRMS(buffer);
  publishLevel(Level::mic, rms);
  const auto now = clock_();
  // Each loud buffer renews the speech time, even when ducking is already on or disabled, so the
  // hold counts from the last loud one.
  if (rms > kVadThreshold) {
    lastSpeechTime_ = now;
    if (!isDucking_.load() && autoDuckEnabled.load()) publishDucking(true);
  } else {
    // Short pauses keep the ducking: a quiet buffer 300 ms after speech still holds it, one at 301
    // ms releases it.
    const bool holdOver = !lastSpeechTime_ || now - *lastSpeechTime_ > kVadHoldTime;
    if (holdOver && isDucking_.load()) publishDucking(false);
  }
}

void AudioDuckingEngine::updateSystemLevel(const MediaSample& buffer) {
  publishLevel(Level::system, calculateRMS(buffer));
}

std::optional<MediaSample> AudioDuckingEngine::applySystemVolume(const MediaSample& buffer) {
  const float volume = systemVolume.load();
  const float target =
      isDucking_.load() && autoDuckEnabled.load() ? volume * duckingMultiplier.load() : volume;
  // One step of at most 0.1 per buffer avoids an abrupt jump, and min/max stop it overshooting.
  // From 1.0 to a target of 0.25 takes eight buffers: 0.9, 0.8 and so on to 0.3, then 0.25.
  if (target > currentDuckGain_) {
    currentDuckGain_ = std::min(target, currentDuckGain_ + 0.1f);
  } else if (target < currentDuckGain_) {
    currentDuckGain_ = std::max(target, currentDuckGain_ - 0.1f);
  }
  // At unity gain the samples stay untouched, but the level still has to be published, since
  // scaleBuffer is skipped.
  if (std::fabs(currentDuckGain_ - 1.0f) < 0.001f) {
    updateSystemLevel(buffer);
    return buffer;
  }
  return scaleBuffer(buffer, currentDuckGain_, true);
}

std::optional<MediaSample> AudioDuckingEngine::applyMicVolume(const MediaSample& buffer) {
  const float gain = micVolume.load();
  if (std::fabs(gain - 1.0f) < 0.001f) return buffer;
  // The microphone level already comes from processMicBuffer, so none is published here.
  return scaleBuffer(buffer, gain, false);
}

std::optional<MediaSample> AudioDuckingEngine::scaleBuffer(const MediaSample& buffer, float gain,
                                                           bool updateLevel) {
  const SampleFormat format = formatOf(buffer);
  if (format == SampleFormat::unreadable) return buffer;
  std::byte* bytes = buffer.bytes();
  const size_t length = buffer.byteCount();
  if (format == SampleFormat::float32) {
    for (size_t i = 0; i + 4 <= length; i += 4) writeSample(bytes + i, readSample<float>(bytes + i) * gain);
  } else {
    for (size_t i = 0; i + 2 <= length; i += 2) {
      // Clamping comes before the cast because converting an out-of-range float to int16_t is
      // undefined: 30000 at gain 1.5 is 45000 and becomes 32767.
      const float scaled =
          std::clamp(static_cast<float>(readSample<int16_t>(bytes + i)) * gain, -32768.0f, 32767.0f);
      writeSample(bytes + i, static_cast<int16_t>(scaled));
    }
  }
  // Measured after scaling, so the system level shows what is heard after ducking.
  if (updateLevel) publishLevel(Level::system, rmsOf(bytes, length, format));
  return buffer;
}

}  // namespace glimmora
