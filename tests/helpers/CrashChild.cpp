// A child process for the crash-report tests: installs the event log in the given folder, then dies the
// way it is asked to. Usage: glimmora_crash_child LOGS_FOLDER MODE
//   MODE: a signal name (raised on the main thread), "overflow" (stack overflow), "worker" (SIGSEGV on a
//   thread named Worker while other threads log), "exception" or "exception-int" (uncaught C++ exceptions),
//   or SIGSEGV on the main thread after: "thermal" (a change to critical), "memory" (the recording starts,
//   then a critical memory event), "reinstall" (a second install with another provider); "unnamed"
//   (SIGSEGV on a thread that never got a name); "loader-locked" (SIGSEGV on the main thread while another
//   thread holds the dynamic loader's lock for good).
// Or: glimmora_crash_child LOGS_FOLDER journal-exit OUT_FILE (see logThenExit).
#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QString>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FakeSystemSources.h"
#include "platform/SerialQueue.h"
#include "platform/SystemLog.h"
#include "platform/ThreadName.h"
#include "shared/services/CrashLogger.h"

using glimmora::CrashLogger;

namespace {

volatile int gKeepGoing = 1;
std::atomic<bool> gRecording{false};

int overflow(int depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  return gKeepGoing ? overflow(depth + 1) + pad[0] : pad[0];
}

int signalNamed(const char* name) {
  const std::pair<const char*, int> table[] = {{"SIGABRT", SIGABRT}, {"SIGSEGV", SIGSEGV},
                                               {"SIGBUS", SIGBUS},   {"SIGFPE", SIGFPE},
                                               {"SIGILL", SIGILL},   {"SIGTRAP", SIGTRAP}};
  for (const auto& [n, number] : table) {
    if (std::strcmp(n, name) == 0) return number;
  }
  return 0;
}

[[noreturn]] void throwInt() { throw 42; }

}  // namespace

// Logs through a logger that is never destroyed, as the application's shared one, into the default
// journal sink with a slow transport that appends each message to `out`, then returns from main: every
// line must still reach the transport.
int logThenExit(const char* logs, const char* out) {
  const std::string path = out;
  glimmora::platform::SystemLog::setDefaultSink(std::make_shared<glimmora::platform::JournalSink>(
      [path](const glimmora::platform::JournalFields& fields) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (FILE* file = std::fopen(path.c_str(), "a")) {
          std::fprintf(file, "%s\n", fields[0].c_str());
          std::fclose(file);
        }
      }));
  CrashLogger::Options options{QString::fromLocal8Bit(logs)};
  glimmora::test::FakeSources fakes;
  fakes.fill(options);
  options.installCrashHandlers = false;
  auto* logger = new CrashLogger(std::move(options));  // lives until the process ends
  for (int i = 0; i < 200; ++i) logger->log(CrashLogger::Level::info, "Exit", "line " + std::to_string(i));
  return 0;
}

int main(int argc, char** argv) {
  // Dies with the test that started it, which may have ended already.
  if (const char* parent = std::getenv("GLIMMORA_TEST_PARENT")) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != std::atoi(parent)) return 3;
  }
  if (argc == 4 && std::strcmp(argv[2], "journal-exit") == 0) return logThenExit(argv[1], argv[3]);
  if (argc != 3) return 2;
  ::prctl(PR_SET_DUMPABLE, 0);  // no core files from the deaths below

  CrashLogger::Options options{QString::fromLocal8Bit(argv[1])};
  glimmora::test::FakeSources fakes;
  fakes.fill(options, glimmora::platform::ThermalState::serious);
  options.processInfo = glimmora::test::fakeProcessInfo();
  CrashLogger logger(std::move(options));
  logger.install([] {
    return std::map<std::string, std::string>{{"Is Recording", gRecording ? "YES" : "NO"},
                                              {"Is Paused", "NO"}};
  });
  logger.waitUntilWritten();

  const std::string mode = argv[2];
  if (const int number = signalNamed(argv[2])) {
    ::raise(number);
  } else if (mode == "overflow") {
    return overflow(0);
  } else if (mode == "worker-overflow") {
    glimmora::platform::SerialQueue deep("Deep");
    deep.sync([] { overflow(0); });
  } else if (mode == "worker") {
    // Under a flood the writer may not get a batch out before the crash, so the writers pause once
    // until their first lines are in the file; then they flood again while the Worker dies.
    constexpr long kFirstLines = 50;
    constexpr int kWriters = 3;
    std::atomic<int> paused{0};
    std::atomic<bool> resume{false};
    std::atomic<long> linesAfterPause{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t) {
      writers.emplace_back([&, t] {
        glimmora::platform::setCurrentThreadName("writer" + std::to_string(t));
        const std::string filler(200, 'x');
        for (long i = 0;; ++i) {
          if (i == kFirstLines) {
            paused.fetch_add(1);
            while (!resume.load()) std::this_thread::yield();
          }
          logger.log(i % 50 == 0 ? CrashLogger::Level::error : CrashLogger::Level::info, "Filler",
                     std::to_string(i) + " " + filler);
          if (i >= kFirstLines) linesAfterPause.fetch_add(1);
        }
      });
    }
    std::thread([&] {
      glimmora::platform::setCurrentThreadName("Worker");
      while (paused.load() < kWriters) std::this_thread::yield();
      logger.waitUntilWritten();
      resume.store(true);
      while (linesAfterPause.load() < kWriters * kFirstLines) std::this_thread::yield();
      ::raise(SIGSEGV);
    }).join();
  } else if (mode == "thermal") {
    fakes.thermal->change(glimmora::platform::ThermalState::critical);
    ::raise(SIGSEGV);
  } else if (mode == "memory") {
    gRecording = true;
    fakes.memory->send(glimmora::platform::memoryPressureCritical);
    logger.waitUntilWritten();  // the event is handled on the queue, and queues the block from there
    logger.waitUntilWritten();
    ::raise(SIGSEGV);
  } else if (mode == "reinstall") {
    logger.install([] { return std::map<std::string, std::string>{{"Second", "provider"}}; });
    ::raise(SIGSEGV);
  } else if (mode == "loader-locked") {
    int ready[2];
    if (::pipe(ready) != 0) return 4;
    ::setenv("GLIMMORA_BLOCKING_READY_FD", std::to_string(ready[1]).c_str(), 1);
    std::thread([] { ::dlopen(GLIMMORA_BLOCKING_LIBRARY, RTLD_NOW); }).detach();
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1) return 5;
    ::raise(SIGSEGV);
  } else if (mode == "unnamed") {
    std::thread([] { ::raise(SIGSEGV); }).join();
  } else if (mode == "exception") {
    throw std::runtime_error("disk on fire");
  } else if (mode == "exception-int") {
    throwInt();
  }
  std::fprintf(stderr, "crash child: still alive after %s\n", argv[2]);
  return 3;
}
