/*
 * Derives a thermal state from the kernel's sysfs files and reports its changes. Each zone yields
 * the most severe trip point its temperature has reached, and the highest zone wins; a file that
 * cannot be read or parsed adds nothing. start() repeats this evaluation on a ticker thread and
 * hops to the main thread only when the result differs from the last one.
 */
#include "platform/ThermalState.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <atomic>
#include <optional>

#include "platform/MainThread.h"
#include "platform/Ticker.h"

namespace glimmora::platform {
namespace {

std::optional<long long> readNumber(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  bool ok = false;
  const long long value = file.readAll().trimmed().toLongLong(&ok);
  return ok ? std::optional<long long>(value) : std::nullopt;
}

QByteArray readText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

ThermalState stateOfTrip(const QByteArray& type) {
  if (type == "critical" || type == "hot") return ThermalState::critical;
  if (type == "passive") return ThermalState::serious;
  if (type == "active") return ThermalState::fair;
  return ThermalState::nominal;
}

// A trip counts as reached at exactly its temperature. With temp 72000, a passive trip at 70000
// and a critical one at 100000, the zone is serious.
ThermalState evaluateZone(const QDir& zone) {
  const auto temp = readNumber(zone.filePath(QStringLiteral("temp")));
  if (!temp) return ThermalState::nominal;
  ThermalState state = ThermalState::nominal;
  const QStringList trips =
      zone.entryList({QStringLiteral("trip_point_*_type")}, QDir::Files | QDir::System, QDir::Name);
  for (const QString& typeFile : trips) {
    // sizeof counts the terminating NUL, hence the 1: "trip_point_0_type" loses 4 characters and
    // becomes "trip_point_0_", to which "temp" is added.
    const QString prefix = typeFile.chopped(int(sizeof("type") - 1));
    const auto tripTemp = readNumber(zone.filePath(prefix + QStringLiteral("temp")));
    // Drivers report disabled trip points as zero or negative.
    if (!tripTemp || *tripTemp <= 0 || *temp < *tripTemp) continue;
    // max relies on the enumerators being declared from cool to hot.
    state = std::max(state, stateOfTrip(readText(zone.filePath(typeFile))));
  }
  return state;
}

}  // namespace

SysfsThermalState::SysfsThermalState(QString root, std::chrono::milliseconds interval)
    : root_(std::move(root)), interval_(interval) {}

SysfsThermalState::~SysfsThermalState() {
  // The ticker goes first because its thread still uses the context object; joining it makes
  // deleting the context safe from a late tick.
  ticker_.reset();  // no tick runs past here
  mainContext_.reset();
}

ThermalState SysfsThermalState::evaluate(const QString& root) {
  const QDir dir(root);
  ThermalState state = ThermalState::nominal;
  for (const QString& name :
       dir.entryList({QStringLiteral("thermal_zone*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
    state = std::max(state, evaluateZone(QDir(dir.filePath(name))));
  }
  return state;
}

ThermalState SysfsThermalState::current() { return evaluate(root_); }

void SysfsThermalState::start(std::function<void(ThermalState)> onChange) {
  // A second start is ignored, and the first callback stays in place.
  if (ticker_) return;
  mainContext_ = std::make_unique<QObject>();
  // start() may run on another thread; the context has to belong to the main thread for the hops
  // tied to it.
  if (QCoreApplication* app = QCoreApplication::instance()) mainContext_->moveToThread(app->thread());
  QObject* context = mainContext_.get();  // outlives the ticker
  // The state at the start is the baseline and is not reported; the callback hears only of later
  // changes.
  auto last = std::make_shared<std::atomic<int>>(static_cast<int>(current()));
  auto handler = std::make_shared<std::function<void(ThermalState)>>(std::move(onChange));
  ticker_ = std::make_unique<Ticker>("thermal-state", interval_, [this, context, last, handler] {
    const ThermalState now = current();
    if (last->exchange(static_cast<int>(now)) == static_cast<int>(now)) return;
    runOnMain([handler, now] { (*handler)(now); }, context);
  });
}

}  // namespace glimmora::platform
