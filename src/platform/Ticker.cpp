/*
 * Runs a callback at intervals on its own thread, waiting on a condition variable so that
 * destruction can cut the wait short.
 */
#include "platform/Ticker.h"

#include "platform/FatalSignals.h"
#include "platform/ThreadName.h"

namespace glimmora::platform {

Ticker::Ticker(std::string name, std::chrono::milliseconds interval, std::function<void()> tick) {
  thread_ = std::thread([this, name = std::move(name), interval, tick = std::move(tick)] {
    setCurrentThreadName(name);
    fatal_signals::installThreadAltStack();
    std::unique_lock lock(mutex_);
    // The predicate is false on a plain time-out, which leads to a tick, and true once stopping.
    while (!wake_.wait_for(lock, interval, [this] { return stopping_; })) {
      // Unlocked so that the destructor can set stopping_ during a long tick.
      lock.unlock();
      tick();
      lock.lock();
    }
  });
}

Ticker::~Ticker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

}  // namespace glimmora::platform
