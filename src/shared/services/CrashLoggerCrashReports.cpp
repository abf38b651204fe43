// Crash reports: fatal signals and uncaught C++ exceptions leave a report in the log and a file of
// their own in the crash folder.
#include <cxxabi.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <limits>
#include <typeinfo>
#include <vector>

#include "platform/FatalSignals.h"
#include "platform/ThreadName.h"
#include "platform/WriteAll.h"
#include "shared/services/CrashLogger.h"

namespace glimmora {

// Writes the report of the exception that std::terminate was called for, when there is one.
void reportUncaughtException();

namespace {

namespace fatal = platform::fatal_signals;

// The strings are literals, so the handler can print them without allocating.
// installSignalHandlers takes its signal numbers from the same rows, so a new row is both caught
// and described.
struct SignalInfo {
  int number;
  const char* name;
  const char* description;
};

// In the order of installation.
constexpr SignalInfo kSignals[] = {
    {SIGABRT, "SIGABRT",
     "Abort — called by abort() or assert failure. Common causes: an uncaught C++ exception, such as "
     "std::bad_optional_access from reading an empty optional or std::out_of_range from an index out of "
     "bounds."},
    {SIGSEGV, "SIGSEGV",
     "Segmentation Fault — invalid memory access. Dangling pointer, use-after-free, or accessing unmapped "
     "memory."},
    {SIGBUS, "SIGBUS", "Bus Error — misaligned memory access or accessing non-existent physical address."},
    {SIGFPE, "SIGFPE", "Floating Point Exception — division by zero or arithmetic overflow."},
    {SIGILL, "SIGILL", "Illegal Instruction — corrupted binary, JIT failure, or executing bad code."},
    {SIGTRAP, "SIGTRAP", "Trap — debugger breakpoint or a trap compiled into the program (a failed check)."},
};

constexpr std::string_view kRedCircle = "🔴";
constexpr std::string_view kOrangeCircle = "🟠";
constexpr int kBannerLength = 21;
constexpr std::size_t kAppStateSize = 4096;

// What the signal handler reports, prepared beforehand: the handler may not allocate, lock or format.
struct CrashSnapshot {
  int logFd = -1;
  char crashPrefix[4096] = {};  // "<crash folder>/crash_"
  char sessionID[64] = {};
  char physicalMiB[24] = {};
  // Two copies, so that updateCrashSnapshot can fill one while a crash on another thread reads the
  // other; appStateIndex names the readable one.
  char appState[2][kAppStateSize] = {};
  std::atomic<int> appStateIndex{0};
  std::atomic<int> thermal{0};
};

CrashSnapshot gSnapshot;
std::atomic<CrashLogger*> gInstalled{nullptr};
// Kernel id of the first thread to enter the signal handler, 0 while none has.
std::atomic<long> gHandlingThread{0};
char gReport[256 * 1024];
char gPath[4096 + 128];

// The handler is bounded: symbol lookup takes the dynamic loader's lock, which a thread stuck in a
// library's constructor (or the crashing thread itself) may hold for good. When the watchdog fires
// during the lookup, the report goes out with frames read from /proc/self/maps instead.
constexpr unsigned kHandlerSeconds = 2;
// Tells the watchdog how far the report is. Only in kSymbolizing are the header and the frame
// addresses complete while the lookup may be stuck, so only then does it write the fallback.
enum Stage { kGathering, kSymbolizing, kDelivering };
std::atomic<int> gCrashSignal{0};
std::atomic<int> gStage{kGathering};
// Whoever sets this first, the handler or its watchdog, writes the signal report; the other finds
// it set and does not write it again.
std::atomic<bool> gDelivered{false};
constexpr int kMaxFrames = 128;
void* gFrames[kMaxFrames];
int gFrameCount = 0;
std::size_t gHeaderSize = 0;  // the report up to and including its stack-trace title
// Separate from gReport, whose tail may hold half-written frames when the watchdog interrupts the
// lookup.
char gFallbackReport[256 * 1024];

// Cuts the text to fit and terminates it: with a capacity of 24, a text of 30 bytes keeps its
// first 23. The capacity must be at least 1, as capacity - 1 would wrap around at 0.
void copyInto(char* out, std::size_t capacity, std::string_view text) {
  const std::size_t n = std::min(text.size(), capacity - 1);
  text.copy(out, n);
  out[n] = '\0';
}

const SignalInfo* signalInfo(int number) {
  for (const SignalInfo& info : kSignals) {
    if (info.number == number) return &info;
  }
  return nullptr;
}

void appendBanner(fatal::SafeText& out, std::string_view piece) {
  for (int i = 0; i < kBannerLength; ++i) out.append(piece);
  out.append("\n");
}

// Works in place, since one character replaces one: "09:30:15.250" becomes "09-30-15.250". The
// stamp must be null-terminated.
void toFileNameStamp(char* stamp) {
  for (char* c = stamp; *c; ++c) {
    if (*c == ' ') *c = '_';
    if (*c == ':') *c = '-';
  }
}

// Writes the report into the log (one write, so no queued batch lands inside it) and into its own file.
void deliverReport(std::string_view report, int logFd, const char* path, bool syncLog) {
  fatal::stopGuardedWrites();
  if (logFd >= 0) {
    platform::writeAll(logFd, report.data(), report.size());
    // The signal path syncs here because the process is about to end; writeExceptionReport passes
    // false and calls syncFile_ itself afterwards.
    if (syncLog) ::fdatasync(logFd);
  }
  // If the open fails, for instance because the folder is gone, the report stands in the log
  // alone.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    platform::writeAll(fd, report.data(), report.size());
    ::close(fd);
  }
}

// Everything up to the stack-trace title is finished before the symbol lookup starts, so a hang
// there costs only the symbol names: the watchdog reuses the header and the captured addresses.
void writeSignalReport(int signal) {
  const SignalInfo* info = signalInfo(signal);
  const char* name = info ? info->name : "UNKNOWN";
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  char stamp[24];
  fatal::formatLocalTime(now, stamp);

  const char* thread = "Main Thread";
  if (!fatal::isMainThread()) {
    thread = platform::signalSafeThreadName();
    if (!thread) thread = "Background Thread";
  }

  fatal::SafeText report(gReport, sizeof gReport);
  report.append("\n");
  appendBanner(report, kRedCircle);
  report.append("FATAL CRASH — ").append(name).append("\n");
  appendBanner(report, kRedCircle);
  report.append("\n");
  report.append("Timestamp    : ").append(stamp).append("\n");
  report.append("Session      : ").append(gSnapshot.sessionID).append("\n");
  report.append("Signal       : ").append(name).append(" (").appendDecimal(signal).append(")\n");
  report.append("Description  : ").append(info ? info->description : "").append("\n");
  report.append("Thread       : ").append(thread).append("\n");
  report.append("Thread QoS   : ").appendDecimal(fatal::threadPriority()).append("\n");
  report.append("Process ID   : ").appendDecimal(::getpid()).append("\n");
  report.append("\n");
  report.append("── Memory Info ──\n");
  report.append("Physical RAM : ").append(gSnapshot.physicalMiB).append(" MB\n");
  report.append("Thermal State: ")
      .append(CrashLogger::thermalStateName(
          static_cast<platform::ThermalState>(gSnapshot.thermal.load(std::memory_order_relaxed))))
      .append("\n");
  report.append("\n");
  report.append("── Active State ──\n");
  // The acquire pairs with the release store in updateCrashSnapshot, so the text of the chosen
  // copy is complete.
  report.append(gSnapshot.appState[gSnapshot.appStateIndex.load(std::memory_order_acquire)]).append("\n");
  report.append("\n");
  report.append("── Stack Trace ──\n");
  gHeaderSize = report.size();

  toFileNameStamp(stamp);
  // One byte is held back for the terminator. A prefix of 4095 bytes, a name of 7, an underscore,
  // a stamp of at most 23 and the suffix of 4 make 4130, below the 4223 offered.
  fatal::SafeText path(gPath, sizeof gPath - 1);
  path.append(gSnapshot.crashPrefix).append(name).append("_").append(stamp).append(".txt");
  gPath[path.size()] = '\0';

  gFrameCount = fatal::captureStack(gFrames, kMaxFrames);
  // Set only after the frames and their count are stored, because from here on the watchdog may
  // read them together with gHeaderSize.
  gStage.store(kSymbolizing);
  fatal::appendFrames(report, gFrames, gFrameCount, true);
  if (report.size() == gHeaderSize) report.append("\n");
  report.append("\n");
  appendBanner(report, kRedCircle);
  gStage.store(kDelivering);
  if (!gDelivered.exchange(true)) deliverReport(report.view(), gSnapshot.logFd, gPath, true);
}

// SIGALRM after kHandlerSeconds: the report with frames from /proc/self/maps when the symbol lookup
// hangs, then the end the crash would have had.
void onHandlerWatchdog(int) {
  // The stage is tested first, so a watchdog that fires in another stage does not claim the
  // delivery. While terminateHandler writes its report the stage is still kGathering, so nothing
  // is written here and the process just ends.
  if (gStage.load() == kSymbolizing && !gDelivered.exchange(true)) {
    fatal::SafeText report(gFallbackReport, sizeof gFallbackReport);
    report.append(std::string_view(gReport, gHeaderSize));
    fatal::appendFrames(report, gFrames, gFrameCount, false);
    if (report.size() == gHeaderSize) report.append("\n");
    report.append("\n");
    appendBanner(report, kRedCircle);
    deliverReport(report.view(), gSnapshot.logFd, gPath, true);
  }
  const int signal = gCrashSignal.load();
  fatal::reraiseWithDefaultAction(signal != 0 ? signal : SIGABRT);
  ::_exit(128 + signal);
}

// The first thread to arrive claims gHandlingThread and writes the report. A failed claim puts the
// holder's id into expected, which tells a fault inside the handler (same id, end at once) from a
// crash on another thread.
void crashSignalHandler(int signal) {
  const long self = ::syscall(SYS_gettid);
  long expected = 0;
  if (!gHandlingThread.compare_exchange_strong(expected, self)) {
    // The same thread again is a fault inside the handler; another thread waits for the first report
    // to end the process.
    if (expected != self) {
      // 1000 pauses of 10 ms make about 10 s, well beyond the 2 s watchdog that guards the
      // reporting thread.
      for (int i = 0; i < 1000; ++i) {
        timespec pause{0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
      }
    }
    fatal::reraiseWithDefaultAction(signal);
    return;
  }
  gCrashSignal.store(signal);
  fatal::armWatchdog(kHandlerSeconds, onHandlerWatchdog);
  // The acquire pairs with the release in installSignalHandlers, which fills the log descriptor,
  // crash path and session first.
  if (gInstalled.load(std::memory_order_acquire)) writeSignalReport(signal);
  fatal::reraiseWithDefaultAction(signal);
}

// Turns "St12out_of_range" into "std::out_of_range" and hands back the input when demangling
// fails. The buffer comes from malloc, hence std::free, which accepts null.
std::string demangled(const char* name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string result = status == 0 && text ? text : name;
  std::free(text);
  return result;
}

[[noreturn]] void terminateHandler() {
  // Lets one call through: a second terminate while the report is being written goes straight to
  // the abort.
  static std::atomic<bool> entered{false};
  if (!entered.exchange(true)) {
    // The report's symbol lookup may hang like the signal handler's; then the abort comes anyway.
    gCrashSignal.store(SIGABRT);
    fatal::armWatchdog(kHandlerSeconds, onHandlerWatchdog);
    reportUncaughtException();
  }
  std::abort();  // the SIGABRT report follows
}

}  // namespace

// std::terminate can also be called without an exception, for instance when a joinable std::thread
// is destroyed. Then nothing is written here and the abort's signal report is the only one.
void reportUncaughtException() {
  const std::exception_ptr current = std::current_exception();
  CrashLogger* logger = gInstalled.load(std::memory_order_acquire);
  if (!current || !logger) return;
  const std::type_info* type = abi::__cxa_current_exception_type();
  const std::string name = type ? demangled(type->name()) : "unknown";
  std::string reason;
  // Rethrowing gives access to what(). A type outside std::exception leaves the reason empty:
  // throw 42 is reported as "int" with "no reason".
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& error) {
    reason = error.what() ? error.what() : "";
  } catch (...) {
  }
  logger->writeExceptionReport(name, reason);
}

std::string_view CrashLogger::thermalStateName(platform::ThermalState state) {
  switch (state) {
    case platform::ThermalState::nominal: return "Nominal";
    case platform::ThermalState::fair: return "Fair";
    case platform::ThermalState::serious: return "Serious ⚠️";
    case platform::ThermalState::critical: return "CRITICAL 🔥";
  }
  return "Unknown";
}

std::string CrashLogger::captureAppState() const {
  AppStateProvider provider;
  {
    // The provider is copied under the lock and called after its release, so a slow provider does
    // not hold up install, which replaces it under the same mutex.
    std::lock_guard lock(appStateMutex_);
    provider = appStateProvider_;
  }
  if (!provider) return "App State: no provider registered";
  const std::map<std::string, std::string> state = provider();
  if (state.empty()) return "App State: idle";
  std::vector<std::string> entries;
  for (const auto& [key, value] : state) entries.push_back(key + ": " + value);
  // The map is sorted by key, but the joined lines can order differently: the keys "a" and "a b"
  // give "a b: 2" before "a: 1", as a blank sorts before a colon.
  std::sort(entries.begin(), entries.end());
  std::string text;
  for (const std::string& entry : entries) {
    if (!text.empty()) text.append("\n        ");
    text.append(entry);
  }
  return text;
}

void CrashLogger::noteThermalState(platform::ThermalState state) {
  if (gInstalled.load(std::memory_order_acquire) == this) {
    gSnapshot.thermal.store(static_cast<int>(state), std::memory_order_relaxed);
  }
}

void CrashLogger::updateCrashSnapshot() {
  if (gInstalled.load(std::memory_order_acquire) != this) return;
  // Taken before snapshotMutex_, so the provider does not run under that lock.
  const std::string appState = captureAppState();
  // One writer at a time (the main thread, the logger's queue), into the copy the handler is not
  // reading, then published.
  std::lock_guard lock(snapshotMutex_);
  const int next = 1 - gSnapshot.appStateIndex.load(std::memory_order_relaxed);
  copyInto(gSnapshot.appState[next], kAppStateSize, appState);
  gSnapshot.appStateIndex.store(next, std::memory_order_release);
}

// The order matters: the fixed data is filled in, then the logger is published, and the signals
// are hooked last, so a handler that sees the logger also sees its data.
void CrashLogger::installSignalHandlers() {
  gSnapshot.logFd = fd_;
  copyInto(gSnapshot.crashPrefix, sizeof gSnapshot.crashPrefix,
           QFile::encodeName(crashDirectory_ + QStringLiteral("/crash_")).toStdString());
  copyInto(gSnapshot.sessionID, sizeof gSnapshot.sessionID, sessionID_);
  copyInto(gSnapshot.physicalMiB, sizeof gSnapshot.physicalMiB, physicalMemoryMiB());
  gSnapshot.thermal.store(
      static_cast<int>(thermalSource_ ? thermalSource_->current() : platform::ThermalState::nominal));
  gInstalled.store(this, std::memory_order_release);
  // Has to follow the store above, since updateCrashSnapshot returns at once for a logger that is
  // not in gInstalled.
  updateCrashSnapshot();
  fatal::noteLocalZone(std::time(nullptr));  // the handler's stamps, across the zone's next changes

  std::vector<int> numbers;
  for (const SignalInfo& info : kSignals) numbers.push_back(info.number);
  fatal::install(numbers, crashSignalHandler);
  for (const SignalInfo& info : kSignals)
    osLogger_.info(std::string("Signal handler installed: ") + info.name);
}

void CrashLogger::installExceptionHandler() { std::set_terminate(terminateHandler); }

void CrashLogger::uninstallCrashHandlers() {
  // The value the exchange expects: gInstalled is cleared only while it still points to this
  // logger, so one installed later keeps its reports.
  CrashLogger* self = this;
  // The handlers stay; without a logger they only end the process as the signal would.
  gInstalled.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

// Runs on the terminating thread outside a signal handler, so it may use strings and the heap. The
// abort that follows normally adds a SIGABRT report, so one uncaught exception can leave two crash
// files.
void CrashLogger::writeExceptionReport(const std::string& name, const std::string& reason) const {
  const std::string stamp = formatDate(std::chrono::system_clock::now());
  std::string banner;
  for (int i = 0; i < kBannerLength; ++i) banner.append(kOrangeCircle);

  std::vector<char> frames(64 * 1024);
  fatal::SafeText stack(frames.data(), frames.size());
  fatal::appendStackTrace(stack);

  std::string report = "\n";
  report.append(banner).append("\n");
  report.append("UNCAUGHT C++ EXCEPTION\n");
  report.append(banner).append("\n");
  report.append("\n");
  report.append("Timestamp    : ").append(stamp).append("\n");
  report.append("Session      : ").append(sessionID_).append("\n");
  report.append("Exception    : ").append(name).append("\n");
  report.append("Reason       : ").append(reason.empty() ? "no reason" : reason).append("\n");
  // C++ exceptions carry no user information.
  report.append("User Info    : none\n");
  report.append("\n");
  report.append("── Stack Trace ──\n");
  report.append(stack.size() ? stack.view() : std::string_view("\n"));
  report.append("\n");
  report.append(banner).append("\n");

  std::string fileStamp = stamp;
  toFileNameStamp(fileStamp.data());
  const QByteArray path = QFile::encodeName(crashDirectory_ + QStringLiteral("/crash_exception_") +
                                            QString::fromStdString(fileStamp) + QStringLiteral(".txt"));
  deliverReport(report, fd_, path.constData(), false);
  if (fd_ >= 0) syncFile_(fd_);
}

QStringList CrashLogger::listCrashReports() const {
  const QDir dir(crashDirectory_);
  if (!dir.exists()) return {};
  std::vector<ReportEntry> entries;
  for (const QFileInfo& info : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Unsorted)) {
    // The comparison is case-sensitive and looks only at what follows the last dot. The
    // dirty-shutdown reports go to the same folder as .txt files, so they are listed too.
    if (info.suffix() != QLatin1String("txt")) continue;
    const QDateTime created = info.birthTime();
    entries.push_back({info.absoluteFilePath(),
                       created.isValid() ? std::optional(created.toMSecsSinceEpoch()) : std::nullopt});
  }
  return newestFirst(std::move(entries));
}

QStringList CrashLogger::newestFirst(std::vector<ReportEntry> entries) {
  // A report whose creation time is unknown counts as the most distant past.
  const auto key = [](const ReportEntry& entry) {
    return entry.created.value_or(std::numeric_limits<qint64>::min());
  };
  // Stable, so reports with equal or unknown times keep the order they came in: creation times 5,
  // none, 9 give 9, 5, none.
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const ReportEntry& a, const ReportEntry& b) { return key(a) > key(b); });
  QStringList paths;
  for (const ReportEntry& entry : entries) paths.append(entry.path);
  return paths;
}

}  // namespace glimmora
