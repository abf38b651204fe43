#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace glimmora::platform {

class Ticker;

// The machine's thermal state, from cool to hot.
enum class ThermalState { nominal, fair, serious, critical };

// Where the thermal state comes from. Tests drive their own.
class ThermalStateSource {
 public:
  virtual ~ThermalStateSource() = default;
  // The state now.
  virtual ThermalState current() = 0;
  // Starts watching; onChange runs on the main thread with the new state after each change.
  virtual void start(std::function<void(ThermalState)> onChange) = 0;
};

// The kernel's thermal zones: each zone's temperature against its trip points. An active (fan) trip
// reached is fair, a passive (throttling) trip serious, a hot or critical trip critical; the machine's
// state is its hottest zone's. Without any trip point the state is nominal.
class SysfsThermalState final : public ThermalStateSource {
 public:
  explicit SysfsThermalState(QString root = QStringLiteral("/sys/class/thermal"),
                             std::chrono::milliseconds interval = std::chrono::seconds(10));
  ~SysfsThermalState() override;

  ThermalState current() override;
  // Polls every interval on a thread of its own.
  void start(std::function<void(ThermalState)> onChange) override;

  static ThermalState evaluate(const QString& root);

 private:
  const QString root_;
  const std::chrono::milliseconds interval_;
  std::unique_ptr<QObject> mainContext_;  // pending hops to the main thread die with it
  std::unique_ptr<Ticker> ticker_;
};

}  // namespace glimmora::platform
