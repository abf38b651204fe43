// A library whose constructor never returns, for the crash-report tests: the dynamic loader holds its
// lock while constructors run, so a thread that loads this library keeps that lock for good. It writes
// one byte to the descriptor named by GLIMMORA_BLOCKING_READY_FD once the lock is held.
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void blockForever() {
  if (const char* fd = std::getenv("GLIMMORA_BLOCKING_READY_FD")) {
    const char byte = 1;
    (void)!::write(std::atoi(fd), &byte, 1);
  }
  for (;;) ::pause();
}

}  // namespace
