#pragma once

#include <QRect>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "desktop/recording/AudioDuckingEngine.h"
#include "platform/MediaSample.h"
#include "platform/MediaWriter.h"
#include "platform/SystemLog.h"

namespace glimmora {

class CaptureSettings;

// What a recording reports when it fails: the kind of error (shown as its type) and its text.
struct RecordingError {
  QString typeName;
  QString description;
};

// Sources that feed a running recording; stopped when the recording stops.
class RecordingSource {
 public:
  virtual ~RecordingSource() = default;
  virtual void stop() = 0;
};

// The handles of one recording, made by whoever starts it.
struct RecordingHandles {
  std::shared_ptr<platform::MediaWriter> writer;
  std::shared_ptr<platform::MediaWriterInput> videoInput;
  std::shared_ptr<platform::MediaWriterInput> systemAudioInput;
  std::shared_ptr<platform::MediaWriterInput> micAudioInput;
  std::shared_ptr<RecordingSource> stream;  // screen and system audio
  std::shared_ptr<RecordingSource> micCaptureSession;
};

// The one recording service: re-times the screen, system-audio and microphone buffers to a timeline
// whose zero is the first screen frame, ducks and applies gains through its engine, and appends them
// to the writer's tracks. The buffer callbacks run on capture threads.
class ScreenRecordingService {
 public:
  using Clock = std::function<int64_t()>;  // monotonic nanoseconds, the buffers' clock

  static ScreenRecordingService& shared();
  explicit ScreenRecordingService(Clock clock = {}, std::shared_ptr<platform::SystemLogSink> logSink =
                                                        platform::SystemLog::defaultSink());
  ~ScreenRecordingService();

  // Read by the crash report's app state from any thread.
  std::atomic<bool> isRecording{false};
  std::atomic<bool> isPaused{false};
  std::atomic<bool> captureSystemAudio{true};
  std::atomic<bool> captureMicrophone{false};

  AudioDuckingEngine& duckingEngine() { return *duckingEngine_; }

  void setOnRecordingComplete(std::function<void(const QString& path, double seconds)> handler);
  void setOnError(std::function<void(const RecordingError&)> handler);

  // The stream's buffers: screen frames, system audio and the stream's own microphone type.
  void streamDidOutput(const platform::MediaSample& buffer);
  // The microphone capture's buffers.
  void captureOutputDidOutput(const platform::MediaSample& buffer);
  // The stream stopped on its own.
  void streamDidStopWithError(const RecordingError& error);

  // Starting, pausing and stopping. Nothing in the program records yet; tests and benchmarks drive
  // these. Start takes the writer (already writing), clears the timeline and copies the audio settings
  // into the engine.
  void start(RecordingHandles handles, const CaptureSettings& settings);
  void pause();
  void resume();
  // A real recording of `pixelRect` of the root window (a screen or an area of one, in device pixels)
  // into the save folder, with the settings' format, codec, quality, frame rate and audio sources. False
  // after reporting through onError when there is no display or no sound server for the audio asked for.
  bool startRecording(const CaptureSettings& settings, const QRect& pixelRect);
  // The movie being written by startRecording (tests, benchmarks); null otherwise.
  std::shared_ptr<platform::MediaWriter> currentWriter() const;

  // Stops the sources and finishes the file; reports it through onRecordingComplete, or an error
  // (and deletes the file) when no frame was written or the writer failed.
  void stop();

  // The timeline's zero (tests).
  std::optional<int64_t> firstVideoTime() const;

 private:
  struct Snapshot;
  Snapshot snapshot() const;
  void reportWriterFailure(const QString& description);
  void reportError(const RecordingError& error);
  std::optional<platform::MediaSample> retimed(const platform::MediaSample& buffer,
                                               int64_t firstVideoTime) const;

  Clock clock_;
  platform::SystemLog log_;
  std::unique_ptr<AudioDuckingEngine> duckingEngine_;
  std::atomic<bool> sessionStarted_{false};

  mutable std::mutex mutex_;  // guards everything below
  RecordingHandles handles_;
  std::optional<int64_t> firstVideoTime_;
  std::optional<int64_t> pausedAt_;
  int64_t lastVideoEnd_ = 0;  // end of the last written frame on the timeline
  bool writerFailureReported_ = false;
  std::function<void(const QString&, double)> onRecordingComplete_;
  std::function<void(const RecordingError&)> onError_;
};

}  // namespace glimmora
