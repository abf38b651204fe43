#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/MediaWriter.h"

namespace glimmora::platform {

// What a movie is written as.
struct MovieSettings {
  enum class Container { mp4, mov };
  enum class Codec { h264, hevc, prores };

  QString path;
  Container container = Container::mp4;
  Codec codec = Codec::h264;
  int width = 1920;  // rounded down to even sizes
  int height = 1080;
  int frameRate = 30;  // outside 1...120: 30
  int64_t bitRate = 8'000'000;
  int audioSampleRate = 48000;
  // The audio sources recorded: each gets a track of its own, a source that is off gets none.
  bool systemAudio = true;
  bool microphone = false;
  // Samples waiting to be encoded before a track reports it is not ready: a quarter second of frames
  // (each a whole screen image), two seconds of 20 ms audio blocks.
  int videoQueueCapacity = 8;
  int audioQueueCapacity = 100;
};

// A movie written with FFmpeg: one video track (H.264 and HEVC in MP4 or MOV; ProRes only in MOV, else
// H.264) and an AAC track for each audio source, "System audio" then "Microphone". Frames are placed on
// the frame rate's grid. The file is fragmented with a key frame a second and flushed at every fragment,
// so a crash loses at most about a second; finishing writes the movie's duration into its header.
// Samples are encoded on a thread of the writer; a full queue makes its track not ready, and the caller
// drops and counts.
class MovieWriter final : public MediaWriter {
 public:
  explicit MovieWriter(MovieSettings settings);
  ~MovieWriter() override;

  const MovieSettings& settings() const { return settings_; }
  std::shared_ptr<MediaWriterInput> videoInput() const { return inputs_[0]; }
  // Null when the source is off.
  std::shared_ptr<MediaWriterInput> systemAudioInput() const { return inputs_[1]; }
  std::shared_ptr<MediaWriterInput> micAudioInput() const { return inputs_[2]; }

  Status status() const override { return status_.load(); }
  QString errorDescription() const override;
  QString outputPath() const override { return settings_.path; }
  bool startWriting() override;
  void startSession(int64_t) override {}
  void finishWriting(std::function<void()> completion) override;
  void cancelWriting() override;

  // Samples appended while a track was full, and frames and audio blocks encoded (tests, benchmarks).
  int64_t droppedSamples() const { return dropped_.load(); }
  int64_t encodedFrames() const { return encodedFrames_.load(); }

  // The effective codec after the container's rules.
  static MovieSettings::Codec effectiveCodec(const MovieSettings& settings);

 private:
  class Input;
  struct Encoder;
  struct Item {
    int track;
    MediaSample sample;
  };

  bool enqueue(int track, const MediaSample& sample);
  bool ready(int track) const;
  int capacity(int track) const;
  void run();
  void fail(const QString& message);

  MovieSettings settings_;
  std::shared_ptr<MediaWriterInput> inputs_[3];
  std::unique_ptr<Encoder> encoder_;
  std::atomic<Status> status_{Status::unknown};
  std::atomic<int64_t> dropped_{0};
  std::atomic<int64_t> encodedFrames_{0};

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  int queued_[3] = {0, 0, 0};
  bool finishing_ = false;
  bool cancelled_ = false;
  std::function<void()> completion_;
  QString error_;
  std::thread thread_;
};

}  // namespace glimmora::platform
