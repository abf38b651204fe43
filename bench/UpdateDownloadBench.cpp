// How long the main thread's event loop goes without a turn, and how much processor time it spends, while
// the updater downloads a release archive from a loopback HTTPS server, against the same loop left idle.
// A late turn is a late answer to a shortcut or to the window manager's ping.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>

#include "BenchSupport.h"
#include "LoopbackHttpsServer.h"
#include "desktop/updater/AppUpdater.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"

namespace {

using glimmora::AppUpdater;
using glimmora::test::LoopbackHttpsServer;

const QString kFeedPath = QStringLiteral("/glimmora/releases/latest.json");
const QString kArchivePath = QStringLiteral("/glimmora/releases/2.0/Glimmora.app.tar.gz");

QByteArray answer(const QByteArray& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The release server, run by this program in a process of its own (as a real server is elsewhere), so
// that the main thread shares the machine only with the updater's own work. Prints its port, serves until
// its standard input closes.
int serveRelease(int argc, char** argv, qint64 archiveSize) {
  QCoreApplication app(argc, argv);
  QByteArray archive(archiveSize, Qt::Uninitialized);
  QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(archive.data()), archiveSize / 4);
  const QByteArray archiveAnswer = answer(archive);
  archive.clear();
  LoopbackHttpsServer server;
  const QByteArray feedAnswer =
      answer(R"({"version":"2.0","platforms":{"linux-x86_64":{"url":")" +
             server.url(kArchivePath).toEncoded() + R"(","signature":"untrusted comment: none\nAAAA"}}})");
  server.setResponder([&](const LoopbackHttpsServer::Request& request) -> std::optional<QByteArray> {
    if (request.target == kArchivePath.toUtf8()) return archiveAnswer;
    if (request.target == kFeedPath.toUtf8()) return feedAnswer;
    return LoopbackHttpsServer::response(404, "Not Found");
  });
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char byte = 0;
    if (::read(STDIN_FILENO, &byte, 1) <= 0) app.quit();
  });
  std::printf("%u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  return app.exec();
}

constexpr const char* kServeOption = "--serve-release-mib";

class ReleaseServer {
 public:
  explicit ReleaseServer(qint64 archiveMiB) {
    process_.start(QCoreApplication::applicationFilePath(),
                   {QString::fromLatin1(kServeOption), QString::number(archiveMiB)});
    if (!process_.waitForReadyRead(120000)) return;
    const uint port = process_.readLine().trimmed().toUInt();
    if (port) feedURL_ = QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port).arg(kFeedPath));
  }
  ~ReleaseServer() {
    process_.closeWriteChannel();
    process_.waitForFinished(10000);
  }
  // Empty when the server did not start.
  QUrl feedURL() const { return feedURL_; }

 private:
  QProcess process_;
  QUrl feedURL_;
};

// The calling thread's processor time so far, in nanoseconds.
qint64 threadCpuNs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The longest time between two turns of the main thread's event loop while it runs until done() holds,
// seen by a 1 ms timer, in milliseconds.
double longestGap(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed(), longest = 0;
  QTimer turn;
  turn.setTimerType(Qt::PreciseTimer);
  turn.setInterval(1);
  QObject::connect(&turn, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  turn.start();
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  longest = std::max(longest, clock.nsecsElapsed() - last);
  return static_cast<double>(longest) / 1e6;
}

// Arg: the archive's size in MiB. From the press of "Install and Restart" to the archive's hand-over
// to the installation's background work (its signature check is not measured). Counters: the longest
// gap between turns, the main thread's processor time and the download's duration.
void BM_MainThreadGapDuringDownload(benchmark::State& state) {
  const qint64 size = state.range(0) << 20;
  ReleaseServer server(state.range(0));
  if (server.feedURL().isEmpty()) {
    state.SkipWithError("the release server did not start");
    return;
  }
  QTemporaryDir root;
  glimmora::platform::UserDefaults defaults(root.filePath(QStringLiteral("defaults.plist")));
  const QString work = root.filePath(QStringLiteral("tmp"));
  double longest = 0, total = 0, cpu = 0;
  for (auto _ : state) {
    QDir(work).removeRecursively();
    QDir().mkpath(work);
    bool handedOn = false;
    AppUpdater::Configuration config = AppUpdater::configurationForHost(QStringLiteral("127.0.0.1"));
    config.manifestURL = server.feedURL();
    config.tls = LoopbackHttpsServer::clientConfiguration();
    config.defaults = &defaults;
    config.currentVersion = [] { return QStringLiteral("1.0"); };
    config.downloadLimit = size + (1 << 20);
    config.currentBundle = [&root] {
      return std::optional<glimmora::platform::Bundle>({root.filePath(QStringLiteral("Glimmora.app")),
                                                        {},
                                                        QStringLiteral("com.quendry.glimmora"),
                                                        {},
                                                        {}});
    };
    config.canWrite = [](const QString&) { return true; };
    config.workRoot = work;
    config.runInBackground = [&handedOn](const std::function<void()>&) { handedOn = true; };
    AppUpdater updater(config);
    updater.checkForUpdates(true);
    while (updater.state() == AppUpdater::State::checking)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (updater.state() != AppUpdater::State::available) {
      state.SkipWithError("the feed was not read");
      break;
    }
    QElapsedTimer elapsed;
    elapsed.start();
    const qint64 cpuBefore = threadCpuNs();
    updater.installAvailableUpdate();
    longest = std::max(
        longest, longestGap([&] { return handedOn || updater.state() != AppUpdater::State::installing; }));
    cpu += static_cast<double>(threadCpuNs() - cpuBefore) / 1e6;
    total += static_cast<double>(elapsed.elapsed());
    if (!handedOn) {
      state.SkipWithError("the download failed");
      break;
    }
  }
  state.counters["max_gap_ms"] = longest;
  state.counters["main_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.counters["download_ms"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MainThreadGapDuringDownload)
    ->Arg(127)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same loop with nothing to do, for 2 s (about as long as the download); the machine's own noise.
void BM_MainThreadGapIdle(benchmark::State& state) {
  double longest = 0, cpu = 0;
  for (auto _ : state) {
    QElapsedTimer elapsed;
    elapsed.start();
    const qint64 cpuBefore = threadCpuNs();
    longest = std::max(longest, longestGap([&] { return elapsed.elapsed() >= 2000; }));
    cpu += static_cast<double>(threadCpuNs() - cpuBefore) / 1e6;
  }
  state.counters["max_gap_ms"] = longest;
  state.counters["main_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MainThreadGapIdle)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kServeOption) == 0)
    return serveRelease(argc, argv, QByteArray(argv[2]).toLongLong() << 20);
  QTemporaryDir home;
  glimmora::bench::usePrivateHome(home);
  QCoreApplication app(argc, argv);
  return glimmora::bench::runBenchmarks(argc, argv);
}
