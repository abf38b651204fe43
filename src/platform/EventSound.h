#pragma once

#include <memory>
#include <string>

namespace glimmora::platform {

// A short sound that is restarted rather than layered: play() first stops the previous playback.
class EventSound {
 public:
  virtual ~EventSound() = default;
  // Stops a playback still running; nothing when none is.
  virtual void stop() = 0;
  // Starts the sound from its beginning; returns at once, the sound plays asynchronously.
  virtual void play() = 0;
};

// A freedesktop theme sound played through libcanberra (PulseAudio or ALSA, whatever the desktop uses).
// When no sound back-end can be opened, play() and stop() do nothing. The sound server is talked to on a
// thread of the sound's own: stopping a playback can wait on the back-end for a good part of a second,
// and the caller (a capture) must not.
class CanberraEventSound final : public EventSound {
 public:
  explicit CanberraEventSound(std::string eventId, std::string description = {});
  ~CanberraEventSound() override;
  CanberraEventSound(const CanberraEventSound&) = delete;
  CanberraEventSound& operator=(const CanberraEventSound&) = delete;

  void stop() override;
  void play() override;

  // Whether a sound context could be made (waits until the sound's thread has tried).
  bool available() const;
  // Error code of the last play() (0: started), once the sound's thread has handed it over.
  int lastError() const;

 private:
  struct Context;
  std::string eventId_;
  std::string description_;
  Context* context_ = nullptr;
  bool played_ = false;  // a sound was started: the context stays (see the destructor)
};

}  // namespace glimmora::platform
