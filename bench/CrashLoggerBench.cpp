// log() as the caller sees it, and the writer's throughput to the file.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>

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

// The caller's cost of one log() call while the writer works through a stream of lines. Arg 1: the
// mirror goes to the real journal sink; arg 0: to a sink that drops it (the event log's own cost).
void BM_LogCaller(benchmark::State& state) {
  QTemporaryDir dir;
  std::shared_ptr<glimmora::platform::SystemLogSink> sink;
  if (state.range(0)) {
    sink = std::make_shared<glimmora::platform::JournalSink>();
  } else {
    sink = std::make_shared<NullSink>();
  }
  CrashLogger logger({dir.path(), sink, {}});
  for (auto _ : state) logger.log(CrashLogger::Level::info, "Storage", kMessage);
  logger.waitUntilWritten();
}
BENCHMARK(BM_LogCaller)->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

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
