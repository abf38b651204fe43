#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "platform/MediaSample.h"

namespace glimmora::platform {

// One track of a movie being written.
class MediaWriterInput {
 public:
  virtual ~MediaWriterInput() = default;
  // False while the track's queue is full: the caller drops the sample.
  virtual bool isReadyForMoreMediaData() const = 0;
  virtual bool append(const MediaSample& sample) = 0;
};

// A movie file being written from re-timed samples.
class MediaWriter {
 public:
  enum class Status { unknown, writing, completed, failed, cancelled };
  virtual ~MediaWriter() = default;

  virtual Status status() const = 0;
  // What went wrong once the status is failed; empty otherwise.
  virtual QString errorDescription() const = 0;
  virtual QString outputPath() const = 0;

  virtual bool startWriting() = 0;
  virtual void startSession(int64_t sourceTimeNs) = 0;
  // Ends the file; the handler runs on a thread of the writer once it is complete (or failed).
  virtual void finishWriting(std::function<void()> completion) = 0;
  // Stops and leaves the file incomplete.
  virtual void cancelWriting() = 0;
};

}  // namespace glimmora::platform
