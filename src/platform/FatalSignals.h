#pragma once

#include <cstddef>
#include <ctime>
#include <span>
#include <string_view>

// What a fatal-signal handler needs, in forms that are safe inside signal delivery: no allocation,
// no locks, plain system calls only.
namespace glimmora::platform::fatal_signals {

// Text assembled in a caller's fixed buffer. What does not fit is cut.
class SafeText {
 public:
  SafeText(char* buffer, std::size_t capacity) : data_(buffer), capacity_(capacity) {}
  SafeText& append(std::string_view text);
  SafeText& append(const char* text) { return append(text ? std::string_view(text) : std::string_view()); }
  SafeText& appendDecimal(long long value);
  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  void clear() { size_ = 0; }

 private:
  char* data_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

// Installs handler for each signal, running on an alternate stack of the calling thread (so that a
// stack overflow there still gets its report) and replacing any earlier handler. Loads what the stack
// capture needs beforehand, so its first use inside a handler loads no library.
void install(std::span<const int> signalNumbers, void (*handler)(int));

// The event log's writer and the crash handlers agree here, so that a crash never kills the process in
// the middle of a queued batch's write (which would leave half a line at the end of the log).
// beginGuardedWrite is false once a crash report has begun: the caller then writes nothing.
bool beginGuardedWrite();
void endGuardedWrite();
// In a handler: no guarded write starts any more; waits (at most 200 ms) for one in progress.
void stopGuardedWrites();

// Gives the calling thread an alternate signal stack of its own for as long as it runs, so that a
// stack overflow on it can still be reported (sigaltstack is per thread; install() covers its caller).
void installThreadAltStack();

// Restores the signal's default action, unblocks it and raises it: the process ends as that default
// action ends it. Returns only when the signal's default action does not end the process.
void reraiseWithDefaultAction(int signal);

// "yyyy-MM-dd HH:mm:ss.SSS" for a time in the local time zone, using the UTC offset last noted.
// Returns the 23 characters written into out.
std::size_t formatLocalTime(const timespec& when, char (&out)[24]);
// Keeps the local time zone's current offset from UTC for formatLocalTime.
void noteUtcOffset(long seconds);

// Loads what the stack capture needs, outside any handler; install() does it too.
void prepareStackTrace();
// The calling thread's call stack, innermost first: one line per frame, "  [" + index + "] " + symbol
// (bare addresses when prepareStackTrace has not run).
void appendStackTrace(SafeText& out);

// True on the process's initial thread; the thread's scheduling priority (its nice value).
bool isMainThread();
int threadPriority();

}  // namespace glimmora::platform::fatal_signals
