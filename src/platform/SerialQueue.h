#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace glimmora::platform {

// One named worker thread with a FIFO: tasks run one at a time, in the order they were queued.
// Destroying the queue runs what is already queued, then joins the worker.
class SerialQueue {
 public:
  using Task = std::function<void()>;

  explicit SerialQueue(std::string name);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& name() const { return name_; }

  // Queues a task and returns at once; false (and the task dropped) once the queue has shut down.
  bool async(Task task);

  // Queues fn(owner) holding the owner weakly: when it has gone by the time the task runs, nothing runs.
  template <class T, class F>
  void async(std::weak_ptr<T> owner, F fn) {
    async([owner = std::move(owner), fn = std::move(fn)]() mutable {
      if (auto strong = owner.lock()) fn(*strong);
    });
  }

  // Runs the task on the queue and waits for it. Called on the queue itself, it runs inline.
  void sync(const Task& task);

  // Waits until every task queued before this call has run.
  void drain();

  // True when called from this queue's worker.
  bool isCurrent() const;

  // Runs what is queued, then stops the worker. Later tasks are ignored. Idempotent.
  void shutdown();

 private:
  void run();

  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  std::atomic<bool> hasTasks_{false};
  bool stopping_ = false;
  bool sleeping_ = false;
  std::mutex joinMutex_;
  std::thread worker_;
  std::thread::id workerId_;
};

}  // namespace glimmora::platform
