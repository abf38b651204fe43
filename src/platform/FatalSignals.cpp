/*
 * Captures a crashing thread's stack, formats it and the time into fixed buffers, and controls how
 * signals are delivered and re-raised. Work that needs locks or library loading is done ahead:
 * install() runs prepareStackTrace(), and noteLocalZone() fills a table that formatLocalTime()
 * later only reads. Stack text passes through the static buffers gSymbols or gMaps into the
 * caller's SafeText, so two threads must not write traces at once. Log writers and the crash path
 * meet in two atomics, a counter of writes in progress and a flag that forbids new ones.
 */
#include "platform/FatalSignals.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

namespace glimmora::platform::fatal_signals {
namespace {

constexpr int kMaxFrames = 128;

alignas(16) char gAltStack[256 * 1024];
int gSymbolFd = -1;        // a memory file that backtrace_symbols_fd writes into
char gSymbols[64 * 1024];  // and that its text is read back into

void appendTwoDigits(SafeText& out, long value) {
  const char digits[2] = {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
  out.append(std::string_view(digits, 2));
}

}  // namespace

SafeText& SafeText::append(std::string_view text) {
  // size_ never exceeds capacity_, so the subtraction cannot wrap; with 3 bytes left, "hello" is
  // stored as "hel".
  const std::size_t n = text.size() < capacity_ - size_ ? text.size() : capacity_ - size_;
  for (std::size_t i = 0; i < n; ++i) data_[size_ + i] = text[i];
  size_ += n;
  return *this;
}

SafeText& SafeText::appendDecimal(long long value) {
  char digits[24];
  int n = 0;
  const bool negative = value < 0;
  // Negated as unsigned, because the lowest long long has no positive counterpart; its 19 digits
  // and sign still fit the 24 bytes.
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
  // Counted before the flag is read, while stopGuardedWrites() sets the flag before it reads the
  // count. Whichever comes first, the writer sees the flag or the crashing thread sees the writer;
  // checking the flag first would let a write start unnoticed.
  gGuardedWrites.fetch_add(1);
  if (gCrashing.load()) {
    gGuardedWrites.fetch_sub(1);
    return false;
  }
  return true;
}

// Call it only after beginGuardedWrite() returned true; a refused call has already taken its count
// back, and a second decrement would hide another thread's write.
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
    // The stack is switched off before memory is freed, since the destructor's body runs before
    // its members are destroyed; the kernel would otherwise keep a pointer to freed memory.
    ~ThreadAltStack() {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      ::sigaltstack(&off, nullptr);
    }
  };
  // Built on a thread's first call and destroyed when the thread ends; further calls on the same
  // thread change nothing.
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

void armWatchdog(unsigned seconds, void (*onExpiry)(int)) {
  struct sigaction action {};
  action.sa_handler = onExpiry;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGALRM, &action, nullptr);
  // SIGALRM goes to some thread that does not block it, so the calling thread makes itself
  // available. The handler is set before alarm() starts, as the default action would end the
  // process.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGALRM);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::alarm(seconds);
}

void reraiseWithDefaultAction(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  // A signal set up by install() is blocked while its own handler runs, so a raise from there
  // would stay pending until the handler returned.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
}

namespace {

// The local zone's offsets over a window of time: the one at `from`, then each change in the window.
struct ZoneOffsets {
  long long from = 0;
  long long until = 0;
  long offset = 0;
  int changes = 0;
  long long changeAt[16] = {};
  long changeTo[16] = {};
  char names[2][16] = {};  // tzname when noted: a tzset to another zone makes the table stale
};

constexpr long long kZoneWindow = 400LL * 86400;
ZoneOffsets gZones[2];
std::atomic<int> gZoneCurrent{-1};  // the table handlers read; -1 before the first note
std::mutex gZoneMutex;              // one writer at a time, into the table not being read

long offsetAt(long long seconds) {
  const time_t t = static_cast<time_t>(seconds);
  tm local{};
  localtime_r(&t, &local);
  return local.tm_gmtoff;
}

bool sameNames(const ZoneOffsets& zones) {
  for (int i = 0; i < 2; ++i) {
    const char* name = tzname[i] ? tzname[i] : "";
    if (std::strncmp(zones.names[i], name, sizeof zones.names[i] - 1) != 0) return false;
  }
  return true;
}

// Gives 0, meaning UTC, before the first note. A time before the window gets its first offset, and
// a time past it the last noted one.
long offsetFor(long long seconds) {
  const int current = gZoneCurrent.load(std::memory_order_acquire);
  if (current < 0) return 0;
  const ZoneOffsets& zones = gZones[current];
  long offset = zones.offset;
  for (int i = 0; i < zones.changes && zones.changeAt[i] <= seconds; ++i) offset = zones.changeTo[i];
  return offset;
}

}  // namespace

void noteLocalZone(time_t from) {
  std::lock_guard lock(gZoneMutex);
  tzset();
  // -1 and 1 both lead to table 0, and 0 leads to table 1, so the table that handlers are directed
  // to stays untouched until the store at the end.
  const int next = gZoneCurrent.load(std::memory_order_relaxed) == 0 ? 1 : 0;
  ZoneOffsets& zones = gZones[next];
  zones = ZoneOffsets{};
  zones.from = from;
  zones.until = from + kZoneWindow;
  zones.offset = offsetAt(from);
  for (int i = 0; i < 2; ++i)
    std::strncpy(zones.names[i], tzname[i] ? tzname[i] : "", sizeof zones.names[i] - 1);
  // Day by day; a change found between two days is narrowed down to its second.
  long before = zones.offset;
  for (long long day = from; day < zones.until && zones.changes < 16; day += 86400) {
    const long long nextDay = std::min(day + 86400, zones.until);
    if (offsetAt(nextDay) == before) continue;
    long long low = day, high = nextDay;  // offsetAt(low) == before != offsetAt(high)
    // Halving a day of 86400 seconds takes at most 17 rounds and leaves high as the first second
    // with the new offset.
    while (high - low > 1) {
      const long long middle = low + (high - low) / 2;
      (offsetAt(middle) == before ? low : high) = middle;
    }
    before = offsetAt(high);
    zones.changeAt[zones.changes] = high;
    zones.changeTo[zones.changes] = before;
    ++zones.changes;
  }
  // Release pairs with the acquire in offsetFor(): a handler that sees the new index sees the
  // filled table.
  gZoneCurrent.store(next, std::memory_order_release);
}

void keepLocalZoneCurrent(time_t now) {
  const int current = gZoneCurrent.load(std::memory_order_acquire);
  // Renewed a day before the window ends, and also when the clock was set back before its start.
  if (current >= 0 && now >= gZones[current].from && now < gZones[current].until - 86400 &&
      sameNames(gZones[current]))
    return;
  noteLocalZone(now);
}

std::size_t formatLocalTime(const timespec& when, char (&out)[24]) {
  const long long local = static_cast<long long>(when.tv_sec) + offsetFor(when.tv_sec);
  long long days = local / 86400;
  long long secondOfDay = local % 86400;
  // Division rounds toward zero, so times before 1970 need a step back: local -1 gives day 0 and
  // second -1, corrected to day -1 and second 86399, which is 1969-12-31 23:59:59.
  if (secondOfDay < 0) {
    secondOfDay += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const long long z = days + 719468;
  // z counts days from 0000-03-01, so a year begins in March and the leap day falls at its end; an
  // era is 400 years of 146097 days. For days = 0: era 4, doe 135080, yoe 369, doy 306, mp 10, so
  // day 1, month 1 and year 369 + 1600 + 1 = 1970.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  // 23 leaves the last byte of out for the terminator; a four-digit year fills the 23 exactly.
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
  appendFrames(out, frames, captureStack(frames, kMaxFrames), true);
}

int captureStack(void** frames, int capacity) { return ::backtrace(frames, capacity); }

namespace {

char gMaps[512 * 1024];  // /proc/self/maps, read when a frame is written without symbols

void appendHex(SafeText& out, unsigned long long value) {
  char hex[2 + 16];
  std::size_t n = 0;
  hex[n++] = '0';
  hex[n++] = 'x';
  // Leading zero digits are skipped but the last digit stays, so 0 becomes 0x0; for 0x1a2b shift
  // stops at 12.
  int shift = 60;
  while (shift > 0 && ((value >> shift) & 0xf) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) hex[n++] = "0123456789abcdef"[(value >> shift) & 0xf];
  out.append(std::string_view(hex, n));
}

// Reads a hexadecimal number at text[at], moving at past it.
unsigned long long readHex(const char* text, std::size_t length, std::size_t& at) {
  unsigned long long value = 0;
  for (; at < length; ++at) {
    const char c = text[at];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) break;
    value = value << 4 | static_cast<unsigned>(digit);
  }
  return value;
}

std::size_t readMaps() {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t length = 0;
  while (length < sizeof gMaps) {
    const ssize_t n = ::read(fd, gMaps + length, sizeof gMaps - length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return length;
}

// "path(+0xoffset) [0xaddress]" from the mapping that holds the address; the bare address otherwise.
void appendRawFrame(SafeText& out, unsigned long long address, std::size_t mapsLength) {
  std::size_t line = 0;
  while (line < mapsLength) {
    std::size_t end = line;
    while (end < mapsLength && gMaps[end] != '\n') ++end;
    std::size_t at = line;
    const unsigned long long start = readHex(gMaps, end, at);
    ++at;  // '-'
    const unsigned long long stop = readHex(gMaps, end, at);
    if (address >= start && address < stop) {
      while (at < end && gMaps[at] == ' ') ++at;
      while (at < end && gMaps[at] != ' ') ++at;  // permissions
      while (at < end && gMaps[at] == ' ') ++at;
      const unsigned long long offset = readHex(gMaps, end, at);
      for (int field = 0; field < 2; ++field) {  // device, inode
        while (at < end && gMaps[at] == ' ') ++at;
        while (at < end && gMaps[at] != ' ') ++at;
      }
      while (at < end && gMaps[at] == ' ') ++at;
      // A mapping without a path ends the search here and leaves the bare address.
      if (at < end) {
        out.append(std::string_view(gMaps + at, end - at)).append("(+");
        // With start 0x7f0000001000, offset 0x2000 and address 0x7f0000001a2b this writes 0xa2b +
        // 0x2000 = 0x2a2b, the position in the file rather than in memory.
        appendHex(out, address - start + offset);
        out.append(") [");
        appendHex(out, address);
        out.append("]");
        return;
      }
      break;
    }
    line = end + 1;
  }
  appendHex(out, address);
}

}  // namespace

void appendFrames(SafeText& out, void* const* frames, int count, bool symbols) {
  if (!symbols) {
    const std::size_t mapsLength = readMaps();
    for (int i = 0; i < count; ++i) {
      out.append("  [").appendDecimal(i).append("] ");
      appendRawFrame(out, reinterpret_cast<unsigned long long>(frames[i]), mapsLength);
      out.append("\n");
    }
    return;
  }
  std::size_t length = 0;
  // Emptied and rewound first, so no lines of an earlier trace are read back as this one's.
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
      appendHex(out, reinterpret_cast<unsigned long long>(frames[i]));
    }
    // Once the text runs out, position stays at length, and the remaining frames fall to the bare
    // address.
    position = end < length ? end + 1 : length;
    out.append("\n");
  }
}

bool isMainThread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

int threadPriority() {
  // -1 is a valid nice value, so only errno tells a failure, which is reported as 0.
  errno = 0;
  const int value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
  return errno == 0 ? value : 0;
}

}  // namespace glimmora::platform::fatal_signals
