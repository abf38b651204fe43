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

// "yyyy-MM-dd HH:mm:ss.SSS" for a time in the local time zone, from the zone's offsets noted
// beforehand. Returns the 23 characters written into out.
std::size_t formatLocalTime(const timespec& when, char (&out)[24]);
// Notes the local zone's offset from UTC at `from` and every change of it (daylight saving) in the
// following 400 days, so that formatLocalTime is right across a change with nothing noted since.
// Outside any handler.
void noteLocalZone(time_t from);
// noteLocalZone(now) when nothing was noted yet, the zone's names changed (tzset) or now is past what
// was noted; otherwise next to free. Outside any handler.
void keepLocalZoneCurrent(time_t now);

// Bounds a handler: after `seconds`, SIGALRM runs onExpiry (on any thread), whatever the handler is
// stuck in. Arms the timer anew; safe inside a handler.
void armWatchdog(unsigned seconds, void (*onExpiry)(int));

// Loads what the stack capture needs, outside any handler; install() does it too.
void prepareStackTrace();
// The calling thread's call stack, innermost first: one line per frame, "  [" + index + "] " + symbol
// (bare addresses when prepareStackTrace has not run).
void appendStackTrace(SafeText& out);
// The same in two steps: the return addresses first, then their lines. Without symbols, a frame is
// written as the mapped file it lies in, its offset there and the address ("path(+0x1a2b) [0x...]"),
// found in /proc/self/maps: that takes no lock, where a symbol lookup takes the dynamic loader's.
int captureStack(void** frames, int capacity);
void appendFrames(SafeText& out, void* const* frames, int count, bool symbols);

// True on the process's initial thread; the thread's scheduling priority (its nice value).
bool isMainThread();
int threadPriority();

}  // namespace glimmora::platform::fatal_signals
