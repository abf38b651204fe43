// log() as the caller sees it, and the writer's throughput to the file.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/SystemLog.h"
#include "shared/services/CrashLogger.h"

using glimmora::CrashLogger;

namespace {

const char kMessage[] =
    "Saved screenshot: /home/user/Pictures/Glimmora/Glimmora_2025-01-17_09-41-05-123_1a2b3c4d.png";

struct NullSink final : glimmora::platform::SystemLogSink {
  void write(std::string_view, std::string_view, glimmora::platform::SystemLogType,
             std::string_view) override {}
};

// Arg 1: the mirror goes to the real journal sink; arg 0: to a sink that drops it (the event log's own
// cost).
std::shared_ptr<glimmora::platform::SystemLogSink> sinkFor(const benchmark::State& state) {
  if (state.range(0)) return std::make_shared<glimmora::platform::JournalSink>();
  return std::make_shared<NullSink>();
}

// The caller's cost of one log() call while the writer works through a stream of lines.
void BM_LogCaller(benchmark::State& state) {
  QTemporaryDir dir;
  CrashLogger logger({dir.path(), sinkFor(state), {}});
  for (auto _ : state) logger.log(CrashLogger::Level::info, "Storage", kMessage);
  logger.waitUntilWritten();
}
BENCHMARK(BM_LogCaller)->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

// Every call of `threads` callers logging at once, timed one by one: the percentiles of a call's
// duration in microseconds (p50, p99, p999 and max), as counters.
void BM_LogLatency(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(1));
  constexpr int kCallsPerThread = 100000;
  std::vector<double> all;
  for (auto _ : state) {
    QTemporaryDir dir;
    CrashLogger logger({dir.path(), sinkFor(state), {}});
    std::vector<std::vector<double>> samples(static_cast<std::size_t>(threads));
    std::atomic<int> ready{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
      callers.emplace_back([&, t] {
        std::vector<double>& mine = samples[static_cast<std::size_t>(t)];
        mine.reserve(kCallsPerThread);
        ++ready;
        while (ready.load() < threads) {
        }
        for (int i = 0; i < kCallsPerThread; ++i) {
          const auto start = std::chrono::steady_clock::now();
          logger.log(CrashLogger::Level::info, "Storage", kMessage);
          const auto end = std::chrono::steady_clock::now();
          mine.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
      });
    }
    for (auto& caller : callers) caller.join();
    state.PauseTiming();
    logger.waitUntilWritten();
    for (const auto& mine : samples) all.insert(all.end(), mine.begin(), mine.end());
    state.ResumeTiming();
  }
  std::sort(all.begin(), all.end());
  const auto at = [&](double q) {
    return all[static_cast<std::size_t>(q * static_cast<double>(all.size() - 1))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["p999_us"] = at(0.999);
  state.counters["max_us"] = all.back();
  state.counters["over_1ms"] =
      static_cast<double>(all.end() - std::upper_bound(all.begin(), all.end(), 1000.0));
}
BENCHMARK(BM_LogLatency)
    ->ArgsProduct({{0, 1}, {1, 4}})
    ->ArgNames({"journal", "threads"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Lines per second from the first log() until the last line is in the file.
void BM_WriterThroughput(benchmark::State& state) {
  QTemporaryDir dir;
  auto nullSink = std::make_shared<NullSink>();
  const int lines = static_cast<int>(state.range(0));
  for (auto _ : state) {
    CrashLogger logger({dir.path(), nullSink, {}});
    for (int i = 0; i < lines; ++i) logger.log(CrashLogger::Level::info, "Storage", kMessage);
    logger.waitUntilWritten();
    state.PauseTiming();
    QFile::remove(logger.activeLogFile());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_WriterThroughput)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
