#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace glimmora::platform {

// Posted after the application came back from a temporary switch of its activation policy: the
// status item is made anew.
inline constexpr const char* kRebuildStatusItemNotification = "GlimmoraRebuildStatusItem";

// The process's default notification centre: named notifications without object or payload, posted
// and observed on the main thread. Observers are called in the order they were added.
class NotificationCenter : public QObject {
  Q_OBJECT

 public:
  static NotificationCenter& defaultCenter();

  // Calls fn on every later post of name, until context is destroyed (context is required: it is
  // the observer's owner, held weakly).
  void addObserver(const QString& name, QObject* context, std::function<void()> fn);
  // Delivers name to its observers at once, on the calling (main) thread.
  void post(const QString& name);

 signals:
  void posted(const QString& name);
};

}  // namespace glimmora::platform
