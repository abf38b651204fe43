#include "platform/ThreadName.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace glimmora::platform {
namespace {

thread_local std::optional<std::string> tName;
thread_local int tIsMain = -1;  // -1 unknown, 0 no, 1 yes
// A copy in trivially destructible storage: a signal handler may read it without running the
// thread-local initialisation that tName's destructor registration needs.
thread_local char tNameCopy[128];
thread_local bool tHasNameCopy = false;

}  // namespace

void setCurrentThreadName(const std::string& name) {
  tName = name;
  const std::size_t n = std::min(name.size(), sizeof tNameCopy - 1);
  tHasNameCopy = false;
  name.copy(tNameCopy, n);
  tNameCopy[n] = '\0';
  tHasNameCopy = true;
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

const std::optional<std::string>& currentThreadName() { return tName; }

const char* signalSafeThreadName() { return tHasNameCopy ? tNameCopy : nullptr; }

bool isMainThread() {
  if (tIsMain < 0) tIsMain = static_cast<pid_t>(syscall(SYS_gettid)) == getpid() ? 1 : 0;
  return tIsMain == 1;
}

std::string threadLabel() { return std::string(currentThreadLabel()); }

std::string_view currentThreadLabel() {
  if (isMainThread()) return "main";
  if (tName) return *tName;
  return "bg";
}

}  // namespace glimmora::platform
