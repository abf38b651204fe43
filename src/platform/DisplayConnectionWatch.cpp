#include "platform/DisplayConnectionWatch.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>
#include <atomic>
#include <cstdlib>

namespace glimmora::platform {
namespace {

std::atomic<DisplayConnectionWatch*> current{nullptr};
QtMessageHandler previousHandler = nullptr;

}  // namespace

DisplayConnectionWatch::DisplayConnectionWatch(std::function<void()> ended) : ended_(std::move(ended)) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  connection_ = x11 ? x11->connection() : nullptr;
  if (!connection_) return;
  // Qt says so in a warning just before its exit(1), while everything still stands; an exit handler
  // is the fallback, by when some of the process may have been taken down.
  static const bool registered = [] {
    previousHandler = qInstallMessageHandler(&DisplayConnectionWatch::onMessage);
    return std::atexit(&DisplayConnectionWatch::atExit) == 0;
  }();
  if (registered) current.store(this);
}

DisplayConnectionWatch::~DisplayConnectionWatch() {
  DisplayConnectionWatch* self = this;
  current.compare_exchange_strong(self, nullptr);
}

void DisplayConnectionWatch::onMessage(QtMsgType type, const QMessageLogContext& context,
                                       const QString& message) {
  if (previousHandler) previousHandler(type, context, message);
  if (type != QtWarningMsg || !message.startsWith(QLatin1String("The X11 connection broke"))) return;
  // Qt's exit follows on the main thread; a worker's words about it are not the end.
  if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread())
    return;
  endIfBroken();
}

void DisplayConnectionWatch::atExit() { endIfBroken(); }

void DisplayConnectionWatch::endIfBroken() {
  DisplayConnectionWatch* watch = current.load();
  if (!watch || !watch->connection_) return;
  if (xcb_connection_has_error(static_cast<xcb_connection_t*>(watch->connection_)) == 0) return;
  // Taken once: an exit from the callback itself must not run it again.
  if (!current.compare_exchange_strong(watch, nullptr)) return;
  if (watch->ended_) watch->ended_();
}

}  // namespace glimmora::platform
