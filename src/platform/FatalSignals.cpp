#include "platform/FatalSignals.h"

#include <execinfo.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <memory>

namespace glimmora::platform::fatal_signals {
namespace {

constexpr int kMaxFrames = 128;

alignas(16) char gAltStack[256 * 1024];
std::atomic<long> gUtcOffset{0};
int gSymbolFd = -1;        // a memory file that backtrace_symbols_fd writes into
char gSymbols[64 * 1024];  // and that its text is read back into

void appendTwoDigits(SafeText& out, long value) {
  const char digits[2] = {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
  out.append(std::string_view(digits, 2));
}

}  // namespace

SafeText& SafeText::append(std::string_view text) {
  const std::size_t n = text.size() < capacity_ - size_ ? text.size() : capacity_ - size_;
  for (std::size_t i = 0; i < n; ++i) data_[size_ + i] = text[i];
  size_ += n;
  return *this;
}

SafeText& SafeText::appendDecimal(long long value) {
  char digits[24];
  int n = 0;
  const bool negative = value < 0;
  unsigned long long magnitude =
      negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) digits[n++] = '-';
  char text[24];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  return append(std::string_view(text, static_cast<std::size_t>(n)));
}

void prepareStackTrace() {
  // backtrace loads its unwinder on first use; do that now, outside any handler.
  void* frames[4];
  const int n = ::backtrace(frames, 4);
  if (gSymbolFd < 0) gSymbolFd = ::memfd_create("glimmora-crash-stack", MFD_CLOEXEC);
  if (gSymbolFd >= 0) {
    ::backtrace_symbols_fd(frames, n, gSymbolFd);
    (void)::ftruncate(gSymbolFd, 0);
  }
}

namespace {
std::atomic<int> gGuardedWrites{0};
std::atomic<bool> gCrashing{false};
}  // namespace

bool beginGuardedWrite() {
  gGuardedWrites.fetch_add(1);
  if (gCrashing.load()) {
    gGuardedWrites.fetch_sub(1);
    return false;
  }
  return true;
}

void endGuardedWrite() { gGuardedWrites.fetch_sub(1); }

void stopGuardedWrites() {
  gCrashing.store(true);
  // Bounded: the crashing thread may itself be the writer.
  for (int waited = 0; gGuardedWrites.load() > 0 && waited < 200; ++waited) {
    timespec ms{0, 1000000};
    ::nanosleep(&ms, nullptr);
  }
}

void installThreadAltStack() {
  constexpr std::size_t kSize = 64 * 1024;
  struct ThreadAltStack {
    std::unique_ptr<char[]> memory{new char[kSize]};
    ThreadAltStack() {
      stack_t stack{};
      stack.ss_sp = memory.get();
      stack.ss_size = kSize;
      ::sigaltstack(&stack, nullptr);
    }
    ~ThreadAltStack() {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      ::sigaltstack(&off, nullptr);
    }
  };
  thread_local ThreadAltStack altStack;
  (void)altStack;
}

void install(std::span<const int> signalNumbers, void (*handler)(int)) {
  prepareStackTrace();

  stack_t stack{};
  stack.ss_sp = gAltStack;
  stack.ss_size = sizeof gAltStack;
  ::sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : signalNumbers) ::sigaction(signal, &action, nullptr);
}

void reraiseWithDefaultAction(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
}

void noteUtcOffset(long seconds) { gUtcOffset.store(seconds, std::memory_order_relaxed); }

std::size_t formatLocalTime(const timespec& when, char (&out)[24]) {
  const long long local = static_cast<long long>(when.tv_sec) + gUtcOffset.load(std::memory_order_relaxed);
  long long days = local / 86400;
  long long secondOfDay = local % 86400;
  if (secondOfDay < 0) {
    secondOfDay += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  SafeText text(out, 23);
  text.appendDecimal(year).append("-");
  appendTwoDigits(text, static_cast<long>(month));
  text.append("-");
  appendTwoDigits(text, static_cast<long>(day));
  text.append(" ");
  appendTwoDigits(text, static_cast<long>(secondOfDay / 3600));
  text.append(":");
  appendTwoDigits(text, static_cast<long>(secondOfDay / 60 % 60));
  text.append(":");
  appendTwoDigits(text, static_cast<long>(secondOfDay % 60));
  text.append(".");
  const long millis = when.tv_nsec / 1000000;
  const char ms[3] = {static_cast<char>('0' + millis / 100), static_cast<char>('0' + millis / 10 % 10),
                      static_cast<char>('0' + millis % 10)};
  text.append(std::string_view(ms, 3));
  out[text.size()] = '\0';
  return text.size();
}

void appendStackTrace(SafeText& out) {
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  std::size_t length = 0;
  if (gSymbolFd >= 0 && ::ftruncate(gSymbolFd, 0) == 0 && ::lseek(gSymbolFd, 0, SEEK_SET) == 0) {
    ::backtrace_symbols_fd(frames, count, gSymbolFd);
    if (::lseek(gSymbolFd, 0, SEEK_SET) == 0) {
      while (length < sizeof gSymbols) {
        const ssize_t n = ::read(gSymbolFd, gSymbols + length, sizeof gSymbols - length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        length += static_cast<std::size_t>(n);
      }
    }
  }
  // One symbol line per frame as backtrace_symbols_fd wrote it; bare addresses when that failed.
  std::size_t position = 0;
  for (int i = 0; i < count; ++i) {
    out.append("  [").appendDecimal(i).append("] ");
    std::size_t end = position;
    while (end < length && gSymbols[end] != '\n') ++end;
    if (end > position) {
      out.append(std::string_view(gSymbols + position, end - position));
    } else {
      char hex[2 + 16];
      std::size_t n = 0;
      auto address = reinterpret_cast<unsigned long long>(frames[i]);
      hex[n++] = '0';
      hex[n++] = 'x';
      for (int shift = 60; shift >= 0; shift -= 4) hex[n++] = "0123456789abcdef"[(address >> shift) & 0xf];
      out.append(std::string_view(hex, n));
    }
    position = end < length ? end + 1 : length;
    out.append("\n");
  }
}

bool isMainThread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

int threadPriority() {
  errno = 0;
  const int value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
  return errno == 0 ? value : 0;
}

}  // namespace glimmora::platform::fatal_signals
