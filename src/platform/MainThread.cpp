#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace glimmora::platform {

void runOnMain(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void runOnMainAfter(int delayMs, std::function<void()> fn) {
  runOnMain([delayMs, fn = std::move(fn)]() mutable {
    QTimer::singleShot(delayMs, QCoreApplication::instance(), std::move(fn));
  });
}

}  // namespace glimmora::platform
