#include "platform/EventSound.h"

#include <canberra.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/SerialQueue.h"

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
  SerialQueue queue{"com.glimmora.sound"};
  ca_context* handle = nullptr;  // on the queue only
  std::atomic<int> lastError{0};
};

CanberraEventSound::CanberraEventSound(std::string eventId, std::string description)
    : eventId_(std::move(eventId)), description_(std::move(description)), context_(new Context) {
  // Opened now, so that the first capture does not wait for the sound server.
  context_->queue.async([context = context_] {
    ca_context* handle = nullptr;
    if (ca_context_create(&handle) != CA_SUCCESS || !handle) return;
    ca_context_change_props(handle, CA_PROP_APPLICATION_NAME, "Glimmora", CA_PROP_APPLICATION_ID,
                            "com.glimmora.Glimmora", nullptr);
    if (ca_context_open(handle) != CA_SUCCESS) {
      ca_context_destroy(handle);
      return;
    }
    context->handle = handle;
  });
}

CanberraEventSound::~CanberraEventSound() {
  // Destroying a context unloads its sound-server driver while the driver's own playback thread may
  // still be finishing a sound, which then runs into unmapped code. A sound that was started stays
  // playable to its end instead: the context (and its thread, which may be waiting on the back-end)
  // is only cancelled, and goes with the process.
  if (played_) {
    context_->queue.async([context = context_] {
      if (context->handle) ca_context_cancel(context->handle, kPlaybackId);
    });
    keep(context_);
    return;
  }
  context_->queue.sync([context = context_] {
    if (context->handle) ca_context_destroy(context->handle);
    context->handle = nullptr;
  });
  delete context_;
}

bool CanberraEventSound::available() const {
  context_->queue.drain();
  return context_->handle != nullptr;
}

int CanberraEventSound::lastError() const {
  context_->queue.drain();
  return context_->lastError;
}

void CanberraEventSound::stop() {
  context_->queue.async([context = context_] {
    if (context->handle) ca_context_cancel(context->handle, kPlaybackId);
  });
}

void CanberraEventSound::play() {
  played_ = true;
  context_->queue.async([context = context_, eventId = eventId_, description = description_] {
    if (!context->handle) {
      context->lastError = CA_ERROR_NOTAVAILABLE;
      return;
    }
    ca_context_cancel(context->handle, kPlaybackId);
    context->lastError = ca_context_play(context->handle, kPlaybackId, CA_PROP_EVENT_ID, eventId.c_str(),
                                         CA_PROP_EVENT_DESCRIPTION, description.c_str(),
                                         CA_PROP_CANBERRA_CACHE_CONTROL, "volatile", nullptr);
  });
}

}  // namespace glimmora::platform
