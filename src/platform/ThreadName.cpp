#include "platform/ThreadName.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace glimmora::platform {
namespace {

thread_local std::optional<std::string> tName;
thread_local int tIsMain = -1;  // -1 unknown, 0 no, 1 yes

}  // namespace

void setCurrentThreadName(const std::string& name) {
  tName = name;
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

const std::optional<std::string>& currentThreadName() { return tName; }

bool isMainThread() {
  if (tIsMain < 0) tIsMain = static_cast<pid_t>(syscall(SYS_gettid)) == getpid() ? 1 : 0;
  return tIsMain == 1;
}

std::string threadLabel() {
  if (isMainThread()) return "main";
  if (tName) return *tName;
  return "bg";
}

}  // namespace glimmora::platform
