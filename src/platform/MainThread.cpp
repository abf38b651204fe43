/*
 * Hands a callable to Qt as a queued call on the context object, or on the application object by
 * default.
 */
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace glimmora::platform {

void runOnMain(std::function<void()> fn, QObject* context) {
  if (!context) context = QCoreApplication::instance();
  if (!context) return;
  QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

}  // namespace glimmora::platform
