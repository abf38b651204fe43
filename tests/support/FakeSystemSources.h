/*
 * Lets a test play the machine, raising memory pressure, heat and power events by hand. Each fake
 * stores the callbacks passed to its start(), and the test later invokes them directly, on the
 * calling thread. FakeSources gives the fakes away to an options object but remembers where they
 * are, so the order is: fill the options, let their new owner start the sources, then send events.
 */
#pragma once

// Stand-ins for the event log's system-condition sources, driven by the test.
#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "platform/MemoryPressure.h"
#include "platform/PowerEvents.h"
#include "platform/ProcessInfo.h"
#include "platform/ThermalState.h"

namespace glimmora::test {

class FakeMemoryPressure final : public platform::MemoryPressureSource {
 public:
  void start(std::function<void(unsigned)> onEvent) override { onEvent_ = std::move(onEvent); }
  // Needs start() first: calling an empty std::function throws std::bad_function_call.
  void send(unsigned events) { onEvent_(events); }

 private:
  std::function<void(unsigned)> onEvent_;
};

class FakeThermalState final : public platform::ThermalStateSource {
 public:
  explicit FakeThermalState(platform::ThermalState state = platform::ThermalState::nominal) : state_(state) {}
  platform::ThermalState current() override { return state_.load(); }
  void start(std::function<void(platform::ThermalState)> onChange) override {
    onChange_ = std::move(onChange);
  }
  // Called on the main thread, as the real source delivers.
  void change(platform::ThermalState state) {
    // Stored before the callback runs, so a listener that asks current() already sees the new
    // state.
    state_ = state;
    onChange_(state);
  }

 private:
  // Atomic, so current() may be called from another thread while the test changes the state.
  std::atomic<platform::ThermalState> state_;
  std::function<void(platform::ThermalState)> onChange_;
};

class FakePowerEvents final : public platform::PowerEventSource {
 public:
  void start(platform::PowerEventHandlers handlers) override { handlers_ = std::move(handlers); }
  const platform::PowerEventHandlers& handlers() const { return handlers_; }

 private:
  platform::PowerEventHandlers handlers_;
};

// Fakes for every source, handed to a logger's options; the pointers stay valid while the logger lives.
struct FakeSources {
  FakeMemoryPressure* memory = nullptr;
  FakeThermalState* thermal = nullptr;
  FakePowerEvents* power = nullptr;

  template <class Options>
  void fill(Options& options, platform::ThermalState thermalState = platform::ThermalState::nominal) {
    auto memorySource = std::make_unique<FakeMemoryPressure>();
    auto thermalSource = std::make_unique<FakeThermalState>(thermalState);
    auto powerSource = std::make_unique<FakePowerEvents>();
    // The addresses are taken before the moves below, which leave the unique_ptrs null. Ownership
    // goes to the options; these pointers only observe.
    memory = memorySource.get();
    thermal = thermalSource.get();
    power = powerSource.get();
    options.memoryPressure = std::move(memorySource);
    options.thermalState = std::move(thermalSource);
    options.powerEvents = std::move(powerSource);
  }
};

// A machine with 16 GiB, eight processors and a fixed command line.
inline platform::ProcessInfo fakeProcessInfo() {
  platform::ProcessInfo info;
  // 16384 MiB shifted by 20 gives 17179869184 bytes. The ULL suffix matters, as the result does
  // not fit in a 32-bit int.
  info.physicalMemory = 16384ULL << 20;
  info.processorCount = 8;
  info.operatingSystemVersionString =
      QStringLiteral("Debian GNU/Linux 12 (bookworm) (Kernel 6.1.0-28-amd64)");
  info.arguments = {QStringLiteral("/opt/Glimmora.app/Contents/bin/glimmora"), QStringLiteral("--flag")};
  info.processIdentifier = 4242;
  return info;
}

}  // namespace glimmora::test
