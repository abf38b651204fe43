#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace glimmora::platform {

// Names the calling thread. The name is kept exactly (any length, empty allowed) in a thread-local of
// ours; the kernel's copy, which is cut at 15 bytes and inherited by child threads, only serves debuggers.
void setCurrentThreadName(const std::string& name);

// The name given by setCurrentThreadName on this thread, absent when it never got one.
const std::optional<std::string>& currentThreadName();

// The name given by setCurrentThreadName (cut at 127 bytes), or null when it never got one. Reads only
// plain thread-local memory, so a signal handler may call it.
const char* signalSafeThreadName();

// True on the process's initial thread.
bool isMainThread();

// The label of the calling thread in log lines: "main" on the main thread, else its name exactly as
// set (empty stays empty), else "bg".
std::string threadLabel();
// The same without a copy; valid until the thread is renamed or ends.
std::string_view currentThreadLabel();

}  // namespace glimmora::platform
