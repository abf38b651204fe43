#pragma once

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace glimmora::platform {

// How the samples of an audio block are laid out. Channels are interleaved.
struct AudioStreamDescription {
  bool isFloat = true;
  int bitsPerChannel = 32;
  int channels = 2;
  double sampleRate = 48000;
};

// One buffer of a recording: a screen frame or a block of audio, stamped on the monotonic clock.
struct MediaSample {
  enum class Kind { screen, audio, microphone, other };

  Kind kind = Kind::other;
  int64_t presentationTimeNs = 0;
  int64_t durationNs = 0;
  bool dataReady = true;

  // Screen frames.
  QImage frame;

  // Audio: one contiguous block, shared by copies of the sample (a re-timed copy scales the same
  // memory). `dataOffset` lets a block start anywhere in its storage, aligned or not.
  std::shared_ptr<std::vector<std::byte>> data;
  size_t dataOffset = 0;
  // Without a format description the block cannot be read at all; a format description without a
  // stream description is read as 16-bit samples.
  bool hasFormatDescription = false;
  std::optional<AudioStreamDescription> streamDescription;

  std::byte* bytes() const {
    return data && dataOffset <= data->size() ? data->data() + dataOffset : nullptr;
  }
  size_t byteCount() const { return data && dataOffset <= data->size() ? data->size() - dataOffset : 0; }

  double presentationSeconds() const { return static_cast<double>(presentationTimeNs) / 1e9; }
};

}  // namespace glimmora::platform
