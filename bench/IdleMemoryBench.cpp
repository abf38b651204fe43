// Resident memory of the running program when idle: tray, global shortcuts, no window open. Starts the
// program from its bundle on the current X display (run under scripts/x11-harness, which gives it a
// private home), waits until its launch has finished and it has been idle for a while, then reads VmRSS.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QThread>

#include "BenchSupport.h"

namespace {

long residentKiB(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
  }
  return -1;
}

void BM_IdleResidentMemory(benchmark::State& state) {
  for (auto _ : state) {
    glimmora::bench::LaunchedProgram program(QStringLiteral(GLIMMORA_BUNDLE_EXECUTABLE));
    if (!program.waitUntilLaunched()) {
      state.SkipWithError("the program did not launch");
      return;
    }
    QThread::sleep(3);  // idle
    const long kib = residentKiB(program.processId());
    state.counters["RSS_MiB"] = static_cast<double>(kib) / 1024.0;
  }
}
BENCHMARK(BM_IdleResidentMemory)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
