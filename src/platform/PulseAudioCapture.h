#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "platform/MediaSample.h"

namespace glimmora::platform {

// Audio from the sound server (PulseAudio, or PipeWire through its PulseAudio service): what the
// default output plays (its monitor) or a microphone, as float32 stereo at 48 kHz in blocks of about
// 20 ms, stamped on the monotonic clock of the screen frames.
class PulseAudioCapture {
 public:
  enum class Source { systemAudio, microphone };

  // deviceId: a source name for the microphone; empty takes the default source.
  PulseAudioCapture(Source source, QString deviceId, std::function<void(const MediaSample&)> onSample);
  ~PulseAudioCapture();
  PulseAudioCapture(const PulseAudioCapture&) = delete;
  PulseAudioCapture& operator=(const PulseAudioCapture&) = delete;

  // Connects and starts reading on a thread of its own; false with the reason when the server or the
  // device is not there.
  bool start(QString* error);
  void stop();

  static constexpr int kSampleRate = 48000;
  static constexpr int kChannels = 2;
  static constexpr int kBlockFrames = 960;  // 20 ms

 private:
  struct State;

  Source source_;
  QString deviceId_;
  std::function<void(const MediaSample&)> onSample_;
  // Shared with the reading thread, which may outlive a stop() while the server sends nothing.
  std::shared_ptr<State> state_;
};

// Nanoseconds on the clock that stamps screen frames and audio blocks.
int64_t monotonicNanoseconds();

}  // namespace glimmora::platform
