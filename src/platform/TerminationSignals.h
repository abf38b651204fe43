#pragma once

#include <signal.h>

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace glimmora::platform {

// SIGTERM, SIGINT and SIGHUP — how a Linux session, a service manager or a terminal asks a program to
// end — delivered as a call on the main thread instead of ending the process on the spot, so that the
// program can quit in order. A signal the process was started with ignored (nohup) stays ignored. One
// instance at a time; destroying it restores the actions found at its creation.
class TerminationSignals : public QObject {
 public:
  explicit TerminationSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
  ~TerminationSignals() override;

  // Whether one of the signals has come while this instance lives (set in the handler itself): for a
  // wait on the main thread that would keep the call from being made.
  static bool received();

  // "SIGTERM", "SIGINT" or "SIGHUP".
  static const char* name(int signal);

 private:
  std::function<void(int)> onSignal_;
  QSocketNotifier* notifier_ = nullptr;
  struct sigaction previous_[3] = {};  // SIGTERM, SIGINT, SIGHUP as found
};

}  // namespace glimmora::platform
