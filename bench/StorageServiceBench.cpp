// addToHistory with 500 stored records, as a save sees it: read, decode, sort, insert, trim, encode and the
// durable write of the preferences file. Runs in a temporary home.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include "BenchSupport.h"
#include "platform/Autostart.h"
#include "platform/UserDefaults.h"
#include "shared/models/CaptureSettings.h"
#include "shared/services/LoginItemManager.h"
#include "shared/services/StorageService.h"

namespace {

glimmora::CaptureItem record(const QString& folder, int i) {
  return glimmora::CaptureItem(
      QUuid::createUuid(), glimmora::CaptureItemType::screenshot, glimmora::Date::now(),
      QDir(folder).filePath(
          QStringLiteral("Glimmora_2025-03-01_14-05-09-123_%1.png").arg(i, 8, 16, QLatin1Char('0'))),
      std::nullopt, 3840, 2160, 2500000 + i, std::nullopt);
}

void BM_AddToHistory(benchmark::State& state) {
  QTemporaryDir dir;
  glimmora::platform::UserDefaults defaults(dir.filePath(QStringLiteral("prefs.plist")));
  glimmora::LoginItemManager loginItems(std::make_unique<glimmora::bench::NoLoginItem>());
  glimmora::CaptureSettings settings(defaults, loginItems);
  settings.setScreenshotLimitEnabled(false);  // the largest list: 500 records
  glimmora::StorageService storage(defaults, &settings);
  for (int i = 0; i < glimmora::StorageService::unlimitedHistoryLimit; ++i)
    storage.addToHistory(record(dir.path(), i));
  int next = 1000;
  for (auto _ : state) storage.addToHistory(record(dir.path(), next++));
  state.counters["records"] = static_cast<double>(storage.loadHistory().size());
}
BENCHMARK(BM_AddToHistory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Every folder the program touches goes into a temporary home.
  QTemporaryDir home;
  glimmora::bench::usePrivateHome(home);
  QCoreApplication app(argc, argv);
  return glimmora::bench::runBenchmarks(argc, argv);
}
