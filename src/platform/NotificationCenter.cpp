/*
 * Sends every post through one signal that reaches all observers, whose lambdas compare the name
 * and ignore others.
 */
#include "platform/NotificationCenter.h"

namespace glimmora::platform {

NotificationCenter& NotificationCenter::defaultCenter() {
  static auto* center = new NotificationCenter;  // lives until exit, like the application's own
  return *center;
}

void NotificationCenter::addObserver(const QString& name, QObject* context, std::function<void()> fn) {
  if (!context) return;
  // The lambda holds its own copy of name, so the caller's string may go away.
  connect(this, &NotificationCenter::posted, context, [name, fn = std::move(fn)](const QString& posted) {
    if (posted == name) fn();
  });
}

void NotificationCenter::post(const QString& name) { emit posted(name); }

}  // namespace glimmora::platform
