/*
 * Records fixed blocks from the sound server on a detached thread and hands each, stamped with its
 * start time, to a callback. start() opens the stream and shares a State with the thread; stop()
 * lowers the flag there and lets go of the object's share, so the stream is freed by whichever
 * side lets go last. The callback runs under the State's lock, so stop() waits for one under way
 * and must not be called from inside it.
 */
#include "platform/PulseAudioCapture.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/ThreadName.h"

namespace glimmora::platform {

int64_t monotonicNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct PulseAudioCapture::State {
  std::atomic<bool> running{true};
  pa_simple* stream = nullptr;
  std::function<void(const MediaSample&)> onSample;
  std::mutex mutex;

  ~State() {
    if (stream) pa_simple_free(stream);
  }
};

PulseAudioCapture::PulseAudioCapture(Source source, QString deviceId,
                                     std::function<void(const MediaSample&)> onSample)
    : source_(source), deviceId_(std::move(deviceId)), onSample_(std::move(onSample)) {}

PulseAudioCapture::~PulseAudioCapture() { stop(); }

bool PulseAudioCapture::start(QString* error) {
  // Only stop() clears state_, so a restart takes a stop() first.
  if (state_) return true;
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kSampleRate, kChannels};
  // 960 frames of 2 channels at 4 bytes make 7680 bytes.
  const uint32_t blockBytes = kBlockFrames * kChannels * sizeof(float);
  // The maximum value leaves a field to the server; only the last, the fragment size for
  // recording, is set, so that data arrives block by block.
  pa_buffer_attr attr{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                      static_cast<uint32_t>(-1), blockBytes};
  const QByteArray device =
      source_ == Source::systemAudio ? QByteArray("@DEFAULT_MONITOR@") : deviceId_.toUtf8();
  int code = 0;
  pa_simple* stream = pa_simple_new(
      nullptr, "Glimmora", PA_STREAM_RECORD, device.isEmpty() ? nullptr : device.constData(),
      source_ == Source::systemAudio ? "System audio" : "Microphone", &spec, nullptr, &attr, &code);
  if (!stream) {
    if (error) *error = QString::fromUtf8(pa_strerror(code));
    return false;
  }
  auto state = std::make_shared<State>();
  state->stream = stream;
  state->onSample = onSample_;
  state_ = state;
  const MediaSample::Kind kind =
      source_ == Source::systemAudio ? MediaSample::Kind::audio : MediaSample::Kind::microphone;
  // The thread captures copies and never the object itself, which may be destroyed while a read is
  // still waiting.
  std::thread([state, blockBytes, kind] {
    setCurrentThreadName(kind == MediaSample::Kind::audio ? "com.glimmora.audio.system"
                                                          : "com.glimmora.audio.mic");
    while (state->running.load()) {
      auto block = std::make_shared<std::vector<std::byte>>(blockBytes);
      int code = 0;
      if (pa_simple_read(state->stream, block->data(), blockBytes, &code) < 0) break;
      // The block ended when it was read, less what still waits in the server.
      const pa_usec_t latency = pa_simple_get_latency(state->stream, &code);
      // 960 * 1,000,000,000 / 48,000 gives 20,000,000 ns.
      const int64_t duration = int64_t(kBlockFrames) * 1'000'000'000 / kSampleRate;
      MediaSample sample;
      sample.kind = kind;
      // Latency is in microseconds. With 5,000 of them waiting, the block began 20 ms + 5 ms
      // before now.
      sample.presentationTimeNs = monotonicNanoseconds() - duration - static_cast<int64_t>(latency) * 1000;
      sample.durationNs = duration;
      sample.data = std::move(block);
      sample.hasFormatDescription = true;
      sample.streamDescription = AudioStreamDescription{true, 32, kChannels, double(kSampleRate)};
      // Under the lock: once stop() has returned, no call is under way or to come.
      std::lock_guard lock(state->mutex);
      if (state->running.load() && state->onSample) state->onSample(sample);
    }
  }).detach();
  return true;
}

void PulseAudioCapture::stop() {
  // Moving empties state_, so a second stop() returns at once.
  const std::shared_ptr<State> state = std::move(state_);
  if (!state) return;
  {
    std::lock_guard lock(state->mutex);
    state->running = false;
  }
  // A source that sends nothing leaves the read waiting: the thread ends with its next block, holding
  // the state itself; under the lock it never calls back once the flag is down.
}

}  // namespace glimmora::platform
