#include "platform/ParallelFor.h"

#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace glimmora::platform {
namespace {

// Threads started and ended for every call made the first captures' encodes 5 to 15 ms slower; kept
// for the program's life, no capture pays for their start.
struct HelperThreads : QThreadPool {
  HelperThreads() {
    setExpiryTimeout(-1);
    setMaxThreadCount(std::max(1, parallelWidth() - 1));
  }
};

QThreadPool& helperThreads() {
  static HelperThreads pool;
  return pool;
}

}  // namespace

int parallelWidth() { return std::max(1, QThread::idealThreadCount()); }

void parallelFor(int count, const std::function<void(int)>& fn) {
  if (count <= 0) return;
  struct Progress {
    std::atomic<int> next{0};
    std::atomic<int> finished{0};
    std::mutex mutex;
    std::condition_variable allFinished;
  };
  const auto progress = std::make_shared<Progress>();
  const std::function<void(int)>* work = &fn;
  // A helper that starts after the last index was taken finds none and never touches fn, which lives
  // only as long as this call.
  const auto run = [progress, work, count] {
    for (int i = progress->next++; i < count; i = progress->next++) {
      (*work)(i);
      if (++progress->finished == count) {
        std::lock_guard lock(progress->mutex);
        progress->allFinished.notify_all();
      }
    }
  };
  QThreadPool& helpers = helperThreads();
  for (int h = std::min(count, parallelWidth()) - 1; h > 0; --h) helpers.start(run);
  run();
  std::unique_lock lock(progress->mutex);
  progress->allFinished.wait(lock, [&] { return progress->finished.load() == count; });
}

}  // namespace glimmora::platform
