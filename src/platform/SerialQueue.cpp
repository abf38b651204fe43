#include "platform/SerialQueue.h"

#include <chrono>
#include <future>

#include "platform/FatalSignals.h"
#include "platform/ThreadName.h"

namespace glimmora::platform {
namespace {

constexpr auto kSpin = std::chrono::microseconds(50);

}  // namespace

SerialQueue::SerialQueue(std::string name) : name_(std::move(name)) {
  std::promise<void> started;
  auto ready = started.get_future();
  worker_ = std::thread([this, &started] {
    setCurrentThreadName(name_);
    fatal_signals::installThreadAltStack();
    {
      std::lock_guard lock(mutex_);
      workerId_ = std::this_thread::get_id();
    }
    started.set_value();
    run();
  });
  ready.wait();
}

SerialQueue::~SerialQueue() { shutdown(); }

bool SerialQueue::async(Task task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
    hasTasks_.store(true, std::memory_order_release);
    // Only a sleeping worker needs the (costly) wake-up; a busy one finds the task on its next pass.
    wake = sleeping_;
    sleeping_ = false;
  }
  if (wake) wake_.notify_one();
  return true;
}

void SerialQueue::sync(const Task& task) {
  if (isCurrent()) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  // A queue that shuts down meanwhile drops the task: then there is nothing to wait for.
  if (!async([&task, &done] {
        task();
        done.set_value();
      }))
    return;
  finished.wait();
}

void SerialQueue::drain() {
  if (isCurrent()) return;
  std::promise<void> done;
  auto finished = done.get_future();
  if (!async([&done] { done.set_value(); })) return;
  finished.wait();
}

bool SerialQueue::isCurrent() const {
  std::lock_guard lock(mutex_);
  return workerId_ == std::this_thread::get_id();
}

void SerialQueue::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    sleeping_ = false;
  }
  wake_.notify_one();
  // The worker cannot join itself; the destructor, called elsewhere, does.
  if (std::this_thread::get_id() == worker_.get_id()) return;
  std::lock_guard join(joinMutex_);
  if (worker_.joinable()) worker_.join();
}

void SerialQueue::run() {
  std::deque<Task> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (tasks_.empty() && !stopping_) {
        // A steady stream of tasks would otherwise wake a sleeping worker for nearly every task, and a
        // wake-up costs the producer far more than the task. Watch for a short while before sleeping.
        lock.unlock();
        const auto until = std::chrono::steady_clock::now() + kSpin;
        while (!hasTasks_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
          std::this_thread::yield();
        }
        lock.lock();
      }
      while (tasks_.empty() && !stopping_) {
        sleeping_ = true;
        wake_.wait(lock);
      }
      sleeping_ = false;
      if (tasks_.empty()) return;  // stopping, and everything has run
      batch.swap(tasks_);
      hasTasks_.store(false, std::memory_order_relaxed);
    }
    for (Task& task : batch) task();
    batch.clear();
  }
}

}  // namespace glimmora::platform
