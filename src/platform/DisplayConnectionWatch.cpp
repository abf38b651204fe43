#include "platform/DisplayConnectionWatch.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <atomic>
#include <cstdlib>

namespace glimmora::platform {
namespace {

std::atomic<DisplayConnectionWatch*> current{nullptr};

}  // namespace

DisplayConnectionWatch::DisplayConnectionWatch(std::function<void()> ended) : ended_(std::move(ended)) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  connection_ = x11 ? x11->connection() : nullptr;
  if (!connection_) return;
  // Qt gives no notice before its exit(1): an exit handler is the last point where we still run.
  static const bool registered = std::atexit(&DisplayConnectionWatch::atExit) == 0;
  if (registered) current.store(this);
}

DisplayConnectionWatch::~DisplayConnectionWatch() {
  DisplayConnectionWatch* self = this;
  current.compare_exchange_strong(self, nullptr);
}

void DisplayConnectionWatch::atExit() {
  // Taken once: an exit from the callback itself must not run it again.
  DisplayConnectionWatch* watch = current.exchange(nullptr);
  if (!watch || !watch->connection_) return;
  if (xcb_connection_has_error(static_cast<xcb_connection_t*>(watch->connection_)) == 0) return;
  if (watch->ended_) watch->ended_();
}

}  // namespace glimmora::platform
