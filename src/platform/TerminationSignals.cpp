/*
 * Turns termination signals into ordinary calls from the event loop. The handler writes the
 * signal's number as one byte to a pipe, and a socket notifier on the other end reads it and runs
 * the callback. The pipe and the flag are globals because a signal handler receives no object. The
 * pipe must exist before the handlers are installed, and the old actions must be back before it is
 * closed.
 */
#include "platform/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <iterator>

namespace glimmora::platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int gPipe[2] = {-1, -1};
std::atomic<bool> gReceived{false};
// A handler must not take a lock that the code it interrupted may hold.
static_assert(std::atomic<bool>::is_always_lock_free);

// Only write() here: the rest happens on the main thread when the pipe turns readable.
void onSignal(int signal) {
  // write() may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  gReceived.store(true);
  const unsigned char byte = static_cast<unsigned char>(signal);
  (void)!::write(gPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignalCall, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignalCall)) {
  gReceived.store(false);
  // Non-blocking at both ends: a full pipe cannot hang the handler, and the read loop below ends
  // when the pipe is empty.
  if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    unsigned char byte = 0;
    while (::read(gPipe[0], &byte, 1) == 1) {
      if (onSignal_) onSignal_(byte);
    }
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], nullptr, &previous_[i]);
    // Started with the signal ignored (nohup, a background job): whoever started us wants it so.
    if (previous_[i].sa_handler == SIG_IGN) continue;
    ::sigaction(kSignals[i], &action, nullptr);
  }
}

TerminationSignals::~TerminationSignals() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
  delete notifier_;
  gReceived.store(false);
  for (int& fd : gPipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

bool TerminationSignals::received() { return gReceived.load(); }

const char* TerminationSignals::name(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
  }
  return "signal";
}

}  // namespace glimmora::platform
