#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "platform/MediaSample.h"

class QWidget;

namespace glimmora {

// Measures the microphone, lowers the system audio while the user speaks, applies the microphone's
// gain, and publishes the smoothed levels and the ducking flag on the main thread.
class AudioDuckingEngine : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit AudioDuckingEngine(Clock clock = {}, QObject* parent = nullptr);

  // Published values (main thread).
  float currentMicLevel() const { return currentMicLevel_.load(); }
  float currentSystemLevel() const { return currentSystemLevel_.load(); }
  bool isDucking() const { return isDucking_.load(); }

  // Knobs, read on the capture threads.
  std::atomic<bool> autoDuckEnabled{true};
  std::atomic<float> duckingMultiplier{0.25f};
  std::atomic<float> systemVolume{1.0f};
  std::atomic<float> micVolume{1.0f};

  // Microphone thread: voice activity and microphone level.
  void processMicBuffer(const platform::MediaSample& buffer);
  // System-audio thread: the ramped ducking gain, applied in place. Returns the buffer to append.
  std::optional<platform::MediaSample> applySystemVolume(const platform::MediaSample& buffer);
  // Microphone thread: the microphone gain, applied in place. Returns the buffer to append.
  std::optional<platform::MediaSample> applyMicVolume(const platform::MediaSample& buffer);

  // The gain now applied to the system audio (tests).
  float currentDuckGain() const { return currentDuckGain_; }

  // RMS of the buffer's samples on the scale where 1.0 (float) or 32768 (16-bit) is full scale; 0 for
  // a buffer that cannot be read.
  static float calculateRMS(const platform::MediaSample& buffer);

 signals:
  void objectWillChange();

 private:
  static constexpr float kVadThreshold = 0.02f;
  static constexpr std::chrono::milliseconds kVadHoldTime{300};
  static constexpr float kLevelSmoothing = 0.3f;

  void updateSystemLevel(const platform::MediaSample& buffer);
  std::optional<platform::MediaSample> scaleBuffer(const platform::MediaSample& buffer, float gain,
                                                   bool updateLevel);
  enum class Level { mic, system };
  void publishLevel(Level which, float rms);
  void publishDucking(bool value);

  Clock clock_;
  std::atomic<float> currentMicLevel_{0};
  std::atomic<float> currentSystemLevel_{0};
  std::atomic<bool> isDucking_{false};
  std::optional<std::chrono::steady_clock::time_point> lastSpeechTime_;  // none: the distant past
  float currentDuckGain_ = 1.0f;                                         // system-audio thread only
};

// Holds the audio toolbar's panel; nothing shows one yet.
class AudioToolbarController {
 public:
  QPointer<QWidget> window;
  std::vector<QMetaObject::Connection> cancellables;
};

}  // namespace glimmora
