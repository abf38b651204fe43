/*
 * Hands a delayed call either to a single-shot Qt timer or, while a ManualScheduler exists, to
 * that scheduler's queue. The switch is g_manual, a plain pointer without locking that the
 * scheduler's constructor sets and its destructor restores, so nested schedulers must be destroyed
 * in reverse order of creation.
 */
#include "platform/DelayedCall.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>

namespace glimmora::platform {
namespace {
ManualScheduler* g_manual = nullptr;
}

void runOnMainAfter(std::chrono::milliseconds delay, std::function<void()> fn, QObject* context) {
  if (g_manual) {
    g_manual->schedule(delay, std::move(fn), context);
    return;
  }
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  if (context) {
    // The timer lives in the application's thread; the context is only watched.
    QTimer::singleShot(delay, app, [fn = std::move(fn), guard = QPointer<QObject>(context)] {
      if (guard) fn();
    });
  } else {
    QTimer::singleShot(delay, app, std::move(fn));
  }
}

ManualScheduler::ManualScheduler() : previous_(g_manual) { g_manual = this; }

ManualScheduler::~ManualScheduler() { g_manual = previous_; }

void ManualScheduler::schedule(std::chrono::milliseconds delay, std::function<void()> fn, QObject* context) {
  // A negative delay counts as zero; the entry still waits for the next advance().
  entries_.push_back(Entry{now_ + std::max(delay, std::chrono::milliseconds(0)), sequence_++, std::move(fn),
                           QPointer<QObject>(context), context != nullptr});
}

void ManualScheduler::advance(std::chrono::milliseconds by) {
  const std::chrono::milliseconds target = now_ + by;
  for (;;) {
    auto next = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
    });
    if (next == entries_.end() || next->due > target) break;
    // Taken out before it runs, because fn may schedule more calls and reallocate entries_.
    Entry entry = std::move(*next);
    entries_.erase(next);
    // The clock stands at the due time during fn: in advance(100ms), a call due at 30 that
    // schedules another after 20 has it run at 50.
    now_ = std::max(now_, entry.due);
    if (entry.hasContext && !entry.context) continue;
    entry.fn();
  }
  now_ = target;
}

std::vector<std::chrono::milliseconds> ManualScheduler::pending() const {
  std::vector<std::chrono::milliseconds> result;
  for (const Entry& entry : entries_) result.push_back(entry.due - now_);
  std::sort(result.begin(), result.end());
  return result;
}

}  // namespace glimmora::platform
