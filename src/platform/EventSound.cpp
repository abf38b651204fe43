#include "platform/EventSound.h"

#include <canberra.h>

#include <mutex>
#include <vector>

namespace glimmora::platform {

namespace {
constexpr uint32_t kPlaybackId = 1;  // one id per sound: cancelling it stops this sound only

// Contexts kept to the end of the process (see the destructor), reachable from here.
void keep(void* context) {
  static std::mutex mutex;
  static auto* kept = new std::vector<void*>;
  std::lock_guard lock(mutex);
  kept->push_back(context);
}
}  // namespace

struct CanberraEventSound::Context {
  ca_context* handle = nullptr;
};

CanberraEventSound::CanberraEventSound(std::string eventId, std::string description)
    : eventId_(std::move(eventId)), description_(std::move(description)) {
  ca_context* handle = nullptr;
  if (ca_context_create(&handle) != CA_SUCCESS || !handle) return;
  ca_context_change_props(handle, CA_PROP_APPLICATION_NAME, "Glimmora", CA_PROP_APPLICATION_ID,
                          "com.glimmora.Glimmora", nullptr);
  // Opened now, so that the first capture does not wait for the sound server.
  if (ca_context_open(handle) != CA_SUCCESS) {
    ca_context_destroy(handle);
    return;
  }
  context_ = new Context{handle};
}

CanberraEventSound::~CanberraEventSound() {
  if (!context_) return;
  // Destroying a context unloads its sound-server driver while the driver's own playback thread may
  // still be finishing a sound, which then runs into unmapped code. A sound that was started stays
  // playable to its end instead: the context is only cancelled, and goes with the process.
  ca_context_cancel(context_->handle, kPlaybackId);
  if (played_) {
    keep(context_);
    return;
  }
  ca_context_destroy(context_->handle);
  delete context_;
}

void CanberraEventSound::stop() {
  if (context_) ca_context_cancel(context_->handle, kPlaybackId);
}

void CanberraEventSound::play() {
  if (!context_) {
    lastError_ = CA_ERROR_NOTAVAILABLE;
    return;
  }
  ca_context_cancel(context_->handle, kPlaybackId);
  played_ = true;
  lastError_ = ca_context_play(context_->handle, kPlaybackId, CA_PROP_EVENT_ID, eventId_.c_str(),
                               CA_PROP_EVENT_DESCRIPTION, description_.c_str(),
                               CA_PROP_CANBERRA_CACHE_CONTROL, "volatile", nullptr);
}

}  // namespace glimmora::platform
