#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace glimmora::platform {

// Runs fn once on the main thread after delay. With a context object the call is dropped when the
// context is gone by then (the caller holds its owner weakly). Never cancelled otherwise.
void runOnMainAfter(std::chrono::milliseconds delay, std::function<void()> fn, QObject* context = nullptr);

// A clock for tests: while one exists, runOnMainAfter() queues its calls here instead of on timers,
// and advance() runs those that fall due, in the order of their due time, then of scheduling.
class ManualScheduler {
 public:
  ManualScheduler();
  ~ManualScheduler();
  ManualScheduler(const ManualScheduler&) = delete;
  ManualScheduler& operator=(const ManualScheduler&) = delete;

  // Moves the clock forward, running every call due up to the new time (calls scheduled while it
  // runs included when they fall due too).
  void advance(std::chrono::milliseconds by);
  std::chrono::milliseconds now() const { return now_; }
  // Delays still waiting, counted from now.
  std::vector<std::chrono::milliseconds> pending() const;

  void schedule(std::chrono::milliseconds delay, std::function<void()> fn, QObject* context);

 private:
  struct Entry {
    std::chrono::milliseconds due;
    std::uint64_t sequence;
    std::function<void()> fn;
    QPointer<QObject> context;
    bool hasContext;
  };
  std::vector<Entry> entries_;
  std::chrono::milliseconds now_{0};
  std::uint64_t sequence_ = 0;
  ManualScheduler* previous_;
};

}  // namespace glimmora::platform
