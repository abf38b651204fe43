#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace glimmora::platform {

// A named thread that calls tick every interval (the first call one interval after start) until the
// ticker is destroyed; destruction waits for a running tick to end.
class Ticker {
 public:
  Ticker(std::string name, std::chrono::milliseconds interval, std::function<void()> tick);
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace glimmora::platform
