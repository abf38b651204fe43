#include "shared/services/CrashLogger.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/FatalSignals.h"
#include "platform/Paths.h"
#include "platform/ThreadName.h"
#include "platform/WriteAll.h"

namespace glimmora {
namespace {

constexpr std::string_view kFlushMarkers[] = {"[ERROR]", "[FAULT]", "[CRASH]"};

platform::SystemLogType systemLogType(CrashLogger::Level level) {
  switch (level) {
    case CrashLogger::Level::debug: return platform::SystemLogType::Debug;
    case CrashLogger::Level::info: return platform::SystemLogType::Info;
    case CrashLogger::Level::warning:
    case CrashLogger::Level::error: return platform::SystemLogType::Error;
    case CrashLogger::Level::fault:
    case CrashLogger::Level::crash: return platform::SystemLogType::Fault;
  }
  return platform::SystemLogType::Default;
}

// Opens the log for appending without ever blocking: a FIFO or device in its place would hang the
// open (or later writes), so anything but a regular file is refused.
int openLogFile(const QString& path, bool& notRegular) {
  const QByteArray name = QFile::encodeName(path);
  const int fd =
      ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  struct stat st {};
  // A FIFO without a reader refuses a non-blocking open (ENXIO): look at what is there instead.
  notRegular = fd >= 0 ? ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)
                       : ::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode);
  if (fd < 0) return -1;
  if (notRegular) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, O_APPEND);  // a regular file: back to blocking writes
  return fd;
}

QString rotatedName(const QString& logsDir, int number) {
  return logsDir + QStringLiteral("/glimmora.%1.log").arg(number);
}

}  // namespace

CrashLogger& CrashLogger::shared() {
  static CrashLogger* instance = new CrashLogger(Options{});  // lives until the process ends
  return *instance;
}

CrashLogger::CrashLogger(Options options)
    : sink_(options.sink ? options.sink : platform::SystemLog::defaultSink()),
      osLogger_(subsystem, "CrashLogger", sink_),
      syncFile_(options.syncFile ? std::move(options.syncFile) : [](int fd) { ::fdatasync(fd); }),
      sessionRetryInterval_(options.sessionRetryInterval),
      installCrashHandlers_(options.installCrashHandlers),
      processInfo_(options.processInfo ? std::move(*options.processInfo) : platform::ProcessInfo::current()),
      memorySource_(std::move(options.memoryPressure)),
      thermalSource_(std::move(options.thermalState)),
      powerSource_(std::move(options.powerEvents)),
      queue_("com.glimmora.crashlogger") {
  const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower();
  sessionID_ = uuid.toStdString() + "-" + std::to_string(static_cast<long long>(std::time(nullptr)));

  logsDirectory_ = options.logsDirectory.isEmpty() ? platform::paths::logsFolder() : options.logsDirectory;
  activeLogFile_ = logsDirectory_ + QStringLiteral("/glimmora.log");
  crashDirectory_ = logsDirectory_ + QStringLiteral("/crashes");
  sessionMarkerFile_ = logsDirectory_ + QStringLiteral("/.session_active");

  QDir().mkpath(logsDirectory_);
  QDir().mkpath(crashDirectory_);
  // The session lock: while another running instance holds it, that instance's log is not rotated
  // away under it and its marker is left alone. The kernel drops the lock when the process ends.
  lockFd_ = ::open(QFile::encodeName(logsDirectory_ + QStringLiteral("/.session_lock")).constData(),
                   O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd_ >= 0 && ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ownsSession_ = false;
  if (ownsSession_) rotateLogIfNeeded(activeLogFile_, logsDirectory_, maxLogFileSize, maxLogFiles);
  bool notRegular = false;
  fd_ = openLogFile(activeLogFile_, notRegular);
  if (notRegular)
    osLogger_.error("glimmora.log is not a regular file; the event log goes to the journal only");
}

CrashLogger::~CrashLogger() {
  sessionTicker_.reset();
  sessionContext_.reset();
  uninstallCrashHandlers();
  // No source calls back once it is gone; what they queued still runs below, and may read the thermal
  // state, so that source goes last (its callbacks come on this, the main, thread).
  memorySource_.reset();
  powerSource_.reset();
  observerContext_.reset();
  queue_.shutdown();
  writeInbox(true);  // what is left; the queue is gone, so this thread is the only writer
  thermalSource_.reset();
  if (fd_ >= 0) ::close(fd_);
  if (lockFd_ >= 0) ::close(lockFd_);
}

std::string_view CrashLogger::rawValue(Level level) {
  switch (level) {
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warning: return "WARNING";
    case Level::error: return "ERROR";
    case Level::fault: return "FAULT";
    case Level::crash: return "CRASH";
  }
  return "INFO";
}

std::optional<CrashLogger::Level> CrashLogger::levelFromRawValue(std::string_view raw) {
  for (Level level : {Level::debug, Level::info, Level::warning, Level::error, Level::fault, Level::crash}) {
    if (rawValue(level) == raw) return level;
  }
  return std::nullopt;
}

std::string CrashLogger::formatDate(std::chrono::system_clock::time_point when) {
  char out[24];
  return std::string(out, formatDate(when, out));
}

std::size_t CrashLogger::formatDate(std::chrono::system_clock::time_point when, char (&out)[24]) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
  const time_t seconds = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  const int millis = static_cast<int>(ms - static_cast<long long>(seconds) * 1000);
  // localtime_r is the costly part; one conversion per second per thread is enough.
  thread_local time_t cachedSecond = -1;
  thread_local char cachedPrefix[32];
  if (seconds != cachedSecond) {
    tm local{};
    localtime_r(&seconds, &local);
    std::strftime(cachedPrefix, sizeof cachedPrefix, "%Y-%m-%d %H:%M:%S", &local);
    cachedSecond = seconds;
    // Crash handlers cannot ask for the zone; they read what is noted, changes to come included.
    platform::fatal_signals::keepLocalZoneCurrent(std::time(nullptr));
  }
  std::memcpy(out, cachedPrefix, 19);
  out[19] = '.';
  out[20] = static_cast<char>('0' + millis / 100);
  out[21] = static_cast<char>('0' + millis / 10 % 10);
  out[22] = static_cast<char>('0' + millis % 10);
  out[23] = '\0';
  return 23;
}

void CrashLogger::log(Level level, std::string_view category, std::string_view message) {
  // Made on the spot from views (the stamp on the stack): the record is the only copy.
  char stamp[24];
  const std::string_view stampText(stamp, formatDate(std::chrono::system_clock::now(), stamp));
  writeLine({"[", stampText, "] [", rawValue(level), "] [", category, "] [t:", platform::currentThreadLabel(),
             "] ", message});

  if (level == Level::crash) {
    std::string entry = "🔴 CRASH: ";
    entry.append(message);
    sink_->write(subsystem, category, systemLogType(level), entry);
  } else {
    sink_->write(subsystem, category, systemLogType(level), message);
  }
}

std::string CrashLogger::rule(int width) {
  std::string text;
  for (int i = 0; i < width; ++i) text.append("═");
  return text;
}

void CrashLogger::writeLine(std::initializer_list<std::string_view> parts) {
  const auto needsSync = [](std::string_view record) -> std::uint32_t {
    record.remove_suffix(1);  // the line break
    for (std::string_view marker : kFlushMarkers) {
      if (record.find(marker) != std::string_view::npos) return 1;
    }
    return 0;
  };
  if (pending_.push(parts, "\n", needsSync)) scheduleWriter();
}

void CrashLogger::writeRaw(std::string_view text) {
  if (pending_.push({text}, 1u)) scheduleWriter();
}

void CrashLogger::scheduleWriter() {
  queue_.async([this] { runWriter(); });
}

void CrashLogger::runWriter() {
  for (int round = 0; round < 64; ++round) {
    writeInbox();
    // Lines that came meanwhile are this writer's too, unless one of their callers started another.
    if (pending_.finishRound()) return;
  }
  // Still busy: the other tasks on the queue (memory events, waits) get their turn first.
  queue_.async([this] { runWriter(); });
}

void CrashLogger::writeInbox(bool everythingQueuedBefore) {
  bool sync = false;
  const auto take = [&](std::uint32_t tag, std::string_view bytes) {
    batch_.append(bytes);
    sync = sync || tag != 0;
  };
  if (everythingQueuedBefore) {
    pending_.takeAllAddedBefore(take);
  } else {
    pending_.takeAll(take);
  }
  if (!batch_.empty()) {
    // One write for the whole batch: lines never interleave with the crash handlers' own writes.
    if (fd_ >= 0 && platform::fatal_signals::beginGuardedWrite()) {
      platform::writeAll(fd_, batch_.data(), batch_.size());
      platform::fatal_signals::endGuardedWrite();
    }
    batch_.clear();
  }
  if (sync && fd_ >= 0) syncFile_(fd_);
}

void CrashLogger::waitUntilWritten() {
  queue_.sync([this] { writeInbox(true); });
}

void CrashLogger::rotateLogIfNeeded(const QString& logFile, const QString& logsDir, std::uint64_t maxSize,
                                    int maxFiles) {
  struct stat st {};
  if (::stat(QFile::encodeName(logFile).constData(), &st) != 0) return;
  const std::uint64_t size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (size < maxSize) return;
  for (int i = maxFiles - 1; i >= 1; --i) {
    QFile::remove(rotatedName(logsDir, i + 1));
    QFile::rename(rotatedName(logsDir, i), rotatedName(logsDir, i + 1));
  }
  QFile::remove(rotatedName(logsDir, 1));
  QFile::rename(logFile, rotatedName(logsDir, 1));
  QFile::remove(rotatedName(logsDir, maxFiles + 1));
}

}  // namespace glimmora
