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

// The caller's cost of one log() call while the writer keeps up with a stream of lines; the journal
// mirror goes to the real journal sink.
void BM_LogCaller(benchmark::State& state) {
  QTemporaryDir dir;
  CrashLogger logger({dir.path(), std::make_shared<glimmora::platform::JournalSink>()});
  for (auto _ : state) logger.log(CrashLogger::Level::info, "Storage", kMessage);
  logger.waitUntilWritten();
}
BENCHMARK(BM_LogCaller)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

// Lines per second from the first log() until the last line is in the file.
void BM_WriterThroughput(benchmark::State& state) {
  QTemporaryDir dir;
  auto nullSink = std::make_shared<glimmora::platform::RecordingSink>();
  const int lines = static_cast<int>(state.range(0));
  for (auto _ : state) {
    CrashLogger logger({dir.path(), nullSink});
    for (int i = 0; i < lines; ++i) logger.log(CrashLogger::Level::info, "Storage", kMessage);
    logger.waitUntilWritten();
    state.PauseTiming();
    nullSink->clear();
    QFile::remove(logger.activeLogFile());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_WriterThroughput)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
