// A preference set on the main thread, as a toolbar click in the overlay stores the chosen tool, while every
// fsync in the preferences folder takes a second (a network home that stops answering): the time until the
// main thread's event loop runs again. Runs in a temporary home.
#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <thread>

#include "BenchSupport.h"
#include "SystemCallPause.h"
#include "platform/UserDefaults.h"

namespace {

using Clock = std::chrono::steady_clock;

QByteArray pathOfDescriptor(unsigned long long fd) {
  char target[4096];
  const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
  const ssize_t n = readlink(link.constData(), target, sizeof target);
  return n > 0 ? QByteArray(target, n) : QByteArray();
}

void BM_SetWhileFsyncStalls(benchmark::State& state) {
  const std::chrono::milliseconds stall(state.range(0));
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("prefs/glimmora.plist"));
  glimmora::platform::UserDefaults defaults(path);
  defaults.set(QStringLiteral("lastLineWidth"), 1);
  defaults.waitForPendingWrites(std::chrono::seconds(10));
  const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
  // The filter stays on this thread and the threads it starts: this program only measures.
  glimmora::test::SystemCallPause pause({SYS_fsync, SYS_fdatasync}, [&](const seccomp_data& call) {
    const QByteArray file = pathOfDescriptor(call.args[0]);
    if (file == folder || file.startsWith(folder + '/')) std::this_thread::sleep_for(stall);
    return 0;
  });
  if (!pause.unsupported().isEmpty()) {
    state.SkipWithError(pause.unsupported().toStdString().c_str());
    return;
  }
  qint64 width = 1;
  for (auto _ : state) {
    const auto start = Clock::now();
    defaults.set(QStringLiteral("lastLineWidth"), ++width);
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  defaults.waitForPendingWrites(std::chrono::minutes(1));
}
BENCHMARK(BM_SetWhileFsyncStalls)->Arg(1000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Every folder the program touches goes into a temporary home.
  QTemporaryDir home;
  glimmora::bench::usePrivateHome(home);
  QCoreApplication app(argc, argv);
  return glimmora::bench::runBenchmarks(argc, argv);
}
