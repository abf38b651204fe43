/*
 * Feeds captured screen, system audio and microphone samples to a media writer on one timeline
 * that begins at zero with the first video sample. start() sets up the state, the two capture
 * callbacks retime and append samples, and stop() ends the sources, finishes the file and reports
 * its path and duration. Atomic flags gate the callbacks cheaply, while mutex_ guards the handles,
 * times and handlers. Outside handlers are copied under the lock and called after it is released.
 */
#include "desktop/recording/ScreenRecordingService.h"

#include <QFile>
#include <charconv>
#include <chrono>
#include <string>

#include "shared/models/CaptureSettings.h"

namespace glimmora {

using platform::MediaSample;
using platform::MediaWriter;

namespace {

// Six decimals with a point whatever LC_NUMERIC says (the application sets the session's locale).
std::string fixedSeconds(double seconds) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 6);
  // The buffer is too small for huge values such as 1e100, and then a question mark is logged
  // instead.
  return result.ec == std::errc() ? std::string(text, result.ptr) : std::string("?");
}

}  // namespace

// The handles and the start time copied under one lock, so that a callback works on a consistent
// pair while stop() empties handles_.
struct ScreenRecordingService::Snapshot {
  RecordingHandles handles;
  std::optional<int64_t> firstVideoTime;
};

ScreenRecordingService& ScreenRecordingService::shared() {
  static ScreenRecordingService service;
  return service;
}

// Without a given clock the steady clock is used, in nanoseconds. Only differences between two
// readings matter, and changes to the system time do not disturb them.
ScreenRecordingService::ScreenRecordingService(Clock clock, std::shared_ptr<platform::SystemLogSink> logSink)
    : clock_(clock ? std::move(clock) : Clock([] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
      })),
      log_("com.glimmora", "ScreenRecording", std::move(logSink)),
      duckingEngine_(std::make_unique<AudioDuckingEngine>()) {}

ScreenRecordingService::~ScreenRecordingService() = default;

void ScreenRecordingService::setOnRecordingComplete(std::function<void(const QString&, double)> handler) {
  std::lock_guard lock(mutex_);
  onRecordingComplete_ = std::move(handler);
}

void ScreenRecordingService::setOnError(std::function<void(const RecordingError&)> handler) {
  std::lock_guard lock(mutex_);
  onError_ = std::move(handler);
}

std::optional<int64_t> ScreenRecordingService::firstVideoTime() const {
  std::lock_guard lock(mutex_);
  return firstVideoTime_;
}

ScreenRecordingService::Snapshot ScreenRecordingService::snapshot() const {
  std::lock_guard lock(mutex_);
  return {handles_, firstVideoTime_};
}

std::optional<MediaSample> ScreenRecordingService::retimed(const MediaSample& buffer,
                                                           int64_t firstVideoTime) const {
  // With the first frame at 5000000000 ns, a sample at 5040000000 ns moves to 40000000 ns, or 0.04
  // s. One older than the start would be negative and is dropped.
  const int64_t time = buffer.presentationTimeNs - firstVideoTime;
  if (time < 0) return std::nullopt;
  MediaSample copy = buffer;  // shares the sample memory, as the engine scales it in place
  copy.presentationTimeNs = time;
  return copy;
}

void ScreenRecordingService::reportError(const RecordingError& error) {
  std::function<void(const RecordingError&)> handler;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the handler runs without the lock; it may then call methods here that lock
    // mutex_ themselves.
    handler = onError_;
  }
  if (handler) handler(error);
}

// A failed writer stays failed: one line and one report, not one per buffer that still arrives.
void ScreenRecordingService::reportWriterFailure(const QString& description) {
  {
    std::lock_guard lock(mutex_);
    // The flag is tested and set under one lock, so two threads cannot both report. start() clears
    // it for the next recording.
    if (writerFailureReported_) return;
    writerFailureReported_ = true;
  }
  log_.error(("Writer failed: " + description).toStdString());
  reportError({QStringLiteral("WriterError"), description});
}

void ScreenRecordingService::streamDidOutput(const MediaSample& buffer) {
  // Samples that arrive while paused are dropped here; resume() later closes the hole they leave.
  if (!isRecording.load() || isPaused.load() || !sessionStarted_.load() || !buffer.dataReady) return;
  Snapshot s = snapshot();
  if (!s.handles.writer) return;
  const MediaWriter::Status status = s.handles.writer->status();
  if (status != MediaWriter::Status::writing) {
    // Only a failed writer is reported. In the other states that are not writing, the sample is
    // dropped silently.
    if (status == MediaWriter::Status::failed) reportWriterFailure(s.handles.writer->errorDescription());
    return;
  }

  int64_t first = 0;
  {
    std::lock_guard lock(mutex_);
    // Checked and set under the lock, so exactly one frame becomes the zero point that later
    // samples are measured from.
    if (!firstVideoTime_ && buffer.kind == MediaSample::Kind::screen) {
      firstVideoTime_ = buffer.presentationTimeNs;
      log_.info("First video sample at " + fixedSeconds(buffer.presentationSeconds()) + "s");
    }
    // Audio before the first frame would start the movie with sound and no picture.
    if (!firstVideoTime_) return;
    first = *firstVideoTime_;
  }

  switch (buffer.kind) {
    case MediaSample::Kind::microphone: return;  // the microphone comes from its own capture only
    case MediaSample::Kind::audio: {
      const auto& input = s.handles.systemAudioInput;
      if (!captureSystemAudio.load() || !input || !input->isReadyForMoreMediaData()) return;
      auto sample = retimed(buffer, first);
      if (!sample) return;
      auto ducked = duckingEngine_->applySystemVolume(*sample);
      // When the engine returns nothing, the retimed sample is written as it is, so the sound is
      // not lost.
      input->append(ducked ? *ducked : *sample);
      return;
    }
    case MediaSample::Kind::screen: {
      const auto& input = s.handles.videoInput;
      if (!input || !input->isReadyForMoreMediaData()) return;
      auto sample = retimed(buffer, first);
      if (!sample) return;
      input->append(*sample);
      std::lock_guard lock(mutex_);
      // The latest end of an appended frame, which stop() reports as the duration. A frame at
      // 2000000000 ns lasting 40000000 ns gives 2040000000; the maximum keeps an out-of-order
      // frame from moving it back.
      lastVideoEnd_ = std::max(lastVideoEnd_, sample->presentationTimeNs + sample->durationNs);
      return;
    }
    case MediaSample::Kind::other: return;
  }
}

void ScreenRecordingService::captureOutputDidOutput(const MediaSample& buffer) {
  if (!isRecording.load() || isPaused.load() || !captureMicrophone.load() || !sessionStarted_.load()) return;
  Snapshot s = snapshot();
  if (!s.handles.writer || s.handles.writer->status() != MediaWriter::Status::writing) return;
  // Voice activity is measured from the very first buffer, before any frame.
  duckingEngine_->processMicBuffer(buffer);
  const auto& input = s.handles.micAudioInput;
  // The ducking engine has already heard this buffer, so its voice measure stays current even when
  // the sample cannot be written. Without a first frame there is no zero point to retime against.
  if (!input || !input->isReadyForMoreMediaData() || !s.firstVideoTime) return;
  auto sample = retimed(buffer, *s.firstVideoTime);
  if (!sample) return;
  auto scaled = duckingEngine_->applyMicVolume(*sample);
  input->append(scaled ? *scaled : *sample);
}

void ScreenRecordingService::streamDidStopWithError(const RecordingError& error) {
  // Logs and reports only; the recording state and handles stay as they are until stop() is
  // called.
  log_.error(("Screen stream stopped with error: " + error.description).toStdString());
  reportError(error);
}

void ScreenRecordingService::start(RecordingHandles handles, const CaptureSettings& settings) {
  AudioDuckingEngine& engine = *duckingEngine_;
  // The settings are copied once for the recording; later changes to them do not reach the engine
  // through here.
  engine.autoDuckEnabled = settings.autoDuckSystemAudio();
  engine.duckingMultiplier = settings.duckingAmount();
  engine.systemVolume = settings.systemAudioVolume();
  engine.micVolume = settings.microphoneVolume();
  captureSystemAudio = settings.captureSystemAudio();
  captureMicrophone = settings.captureMicrophone();
  // A writer that has already been started is left alone. The session begins at 0 because the
  // samples are retimed to start there.
  if (handles.writer && handles.writer->status() == MediaWriter::Status::unknown) {
    handles.writer->startWriting();
    handles.writer->startSession(0);
  }
  {
    // A new recording has a timeline of its own.
    std::lock_guard lock(mutex_);
    handles_ = std::move(handles);
    firstVideoTime_.reset();
    pausedAt_.reset();
    lastVideoEnd_ = 0;
    writerFailureReported_ = false;
  }
  isPaused = false;
  sessionStarted_ = true;
  // Set last: the callbacks test this flag first, so once they see it true the handles, times and
  // other flags are ready.
  isRecording = true;
}

void ScreenRecordingService::pause() {
  // The exchange lets only the first call through, so a repeated pause does not overwrite the time
  // the pause began.
  if (!isRecording.load() || isPaused.exchange(true)) return;
  std::lock_guard lock(mutex_);
  pausedAt_ = clock_();
}

void ScreenRecordingService::resume() {
  if (!isRecording.load() || !isPaused.load()) return;
  {
    // The paused span is cut out of the timeline, so the movie has no gap.
    std::lock_guard lock(mutex_);
    // The zero point moves forward by the length of the pause. With a start at 10 s and a pause
    // from 14 s to 17 s it becomes 13 s, so a frame at 17.5 s lands at 4.5 s and not 7.5 s. A
    // pause before the first frame needs no shift.
    if (pausedAt_ && firstVideoTime_) *firstVideoTime_ += clock_() - *pausedAt_;
    pausedAt_.reset();
  }
  // Cleared only after the shift, so that no sample is let in with the old zero point.
  isPaused = false;
}

void ScreenRecordingService::stop() {
  // The exchange makes a second or concurrent stop return at once, so the writer is finished only
  // once.
  if (!isRecording.exchange(false)) return;
  isPaused = false;
  sessionStarted_ = false;
  RecordingHandles handles;
  std::optional<int64_t> first;
  int64_t end = 0;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock; a callback that takes its snapshot after this finds no writer and
    // returns.
    handles = std::move(handles_);
    handles_ = {};
    first = firstVideoTime_;
    end = lastVideoEnd_;
  }
  // The sources are stopped before the writer is finished, since they are what feeds it.
  if (handles.stream) handles.stream->stop();
  if (handles.micCaptureSession) handles.micCaptureSession->stop();
  const auto writer = handles.writer;
  if (!writer) return;
  const QString path = writer->outputPath();
  // No video sample came, so there is no movie to keep: the output is cancelled and removed, and
  // an error is reported in place of a completion.
  if (!first) {
    writer->cancelWriting();
    QFile::remove(path);
    reportError({QStringLiteral("RecordingError"), QStringLiteral("No frames were recorded")});
    return;
  }
  // The callback uses this object, so the service has to live until the writer has finished.
  writer->finishWriting([this, writer, path, end] {
    if (writer->status() != MediaWriter::Status::completed) {
      // Stays silent if the same recording's failure was already reported by a capture callback.
      reportWriterFailure(writer->errorDescription());
      return;
    }
    std::function<void(const QString&, double)> handler;
    {
      std::lock_guard lock(mutex_);
      handler = onRecordingComplete_;
    }
    // Nanoseconds to seconds: an end of 12500000000 is reported as 12.5. Paused time is not part
    // of it.
    if (handler) handler(path, static_cast<double>(end) / 1e9);
  });
}

}  // namespace glimmora
