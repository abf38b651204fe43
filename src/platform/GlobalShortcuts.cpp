/*
 * Keeps the system's key grabs in step with the combinations that defined names currently hold.
 * The user defaults are the source for each lookup through shortcut(), while registered_ remembers
 * the grabber's last answer for each combination. Changes are written to the defaults first, then
 * sync() grabs and releases the difference, and signals follow. Presses and releases come back
 * from the grabber and are matched to names by their current combination. A name must be defined
 * before it can be set, reset or given handlers; calls for unknown names have no effect.
 */
#include "platform/GlobalShortcuts.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <QMetaObject>
#include <QSet>
#include <algorithm>

#include "platform/UserDefaults.h"
#include "platform/X11KeyGrabber.h"

namespace glimmora::platform {

GlobalShortcuts& GlobalShortcuts::shared() {
  // The instance is never deleted, so its destructor does not run at exit; the aboutToQuit
  // connection does the releasing instead. It is made only if the application object exists at the
  // first call.
  static GlobalShortcuts* instance = [] {
    auto* shortcuts = new GlobalShortcuts(UserDefaults::standard(), makeSystemKeyGrabber());
    // Let go of the grabs while the connection is still up.
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QObject::connect(app, &QCoreApplication::aboutToQuit, shortcuts, [shortcuts] {
        for (const QString& name : shortcuts->order_) {
          shortcuts->entries_[name].handlers.clear();
          shortcuts->entries_[name].keyDownHandlers.clear();
        }
        // Makes run() ignore late key events and the claim handler turn down presses while the
        // grabs are being released.
        shortcuts->suspended_ = true;
        for (auto it = shortcuts->registered_.cbegin(); it != shortcuts->registered_.cend(); ++it) {
          if (it.value() == KeyGrabber::Result::grabbed)
            shortcuts->grabber_->ungrab(QKeyCombination::fromCombined(it.key()));
        }
        // With no entries left, a later mapping change finds nothing to grab again.
        shortcuts->registered_.clear();
        shortcuts->retryTimer_->stop();
      });
    }
    return shortcuts;
  }();
  return *instance;
}

GlobalShortcuts::GlobalShortcuts(UserDefaults& defaults, std::unique_ptr<KeyGrabber> grabber, QObject* parent,
                                 std::chrono::milliseconds retryInterval)
    : QObject(parent),
      defaults_(defaults),
      grabber_(std::move(grabber)),
      retryInterval_(retryInterval),
      retryTimer_(new QTimer(this)) {
  retryTimer_->setInterval(retryInterval_);
  // Only refused combinations are polled. An unmappable one can change only with the keyboard
  // mapping, which has its own handler below.
  connect(retryTimer_, &QTimer::timeout, this, [this] { retry({KeyGrabber::Result::refused}); });
  grabber_->setReleaseHandler([this](QKeyCombination combination) { onReleased(combination); });
  grabber_->setPressHandler([this](QKeyCombination combination) { onPressed(combination); });
  grabber_->setLostHandler(
      [this](QKeyCombination combination, KeyGrabber::Result result) { onLost(combination, result); });
  // While suspended, a press in one of our own windows stays with that window, which lets a
  // recorder see a combination that is already grabbed.
  grabber_->setClaimHandler([this](QKeyCombination) { return !suspended_; });
  // New key codes may give a combination that had none; the holder of another may have gone.
  grabber_->setMappingChangedHandler([this] {
    retry({KeyGrabber::Result::refused, KeyGrabber::Result::unmappable});
  });
}

GlobalShortcuts::~GlobalShortcuts() {
  // The handlers capture this, so they are detached before anything else; neither the ungrabbing
  // nor the grabber's own destruction can then call into an object that is going away.
  grabber_->setReleaseHandler(nullptr);
  grabber_->setPressHandler(nullptr);
  grabber_->setLostHandler(nullptr);
  grabber_->setClaimHandler(nullptr);
  grabber_->setMappingChangedHandler(nullptr);
  for (auto it = registered_.cbegin(); it != registered_.cend(); ++it) {
    if (it.value() == KeyGrabber::Result::grabbed) grabber_->ungrab(QKeyCombination::fromCombined(it.key()));
  }
}

void GlobalShortcuts::define(const QString& name, QKeyCombination initial) {
  if (entries_.contains(name)) return;
  entries_.insert(name, Entry{initial, {}});
  order_.append(name);
  // Comes before sync(), so that a stored text dropped here is not grabbed first.
  checkStored(name);
  sync();
}

std::optional<QKeyCombination> GlobalShortcuts::initialShortcut(const QString& name) const {
  const auto it = entries_.constFind(name);
  if (it == entries_.cend()) return std::nullopt;
  return it->initial;
}

std::optional<QKeyCombination> GlobalShortcuts::shortcut(const QString& name) const {
  const auto it = entries_.constFind(name);
  if (it == entries_.cend()) return std::nullopt;
  // A missing value and an empty one differ: missing means the user never chose, so the initial
  // combination holds, while empty means no combination at all.
  const std::optional<QString> stored = defaults_.stringValue(defaultsKey(name));
  if (!stored) return it->initial;
  if (stored->isEmpty()) return std::nullopt;  // removed by the user
  // Text that names no combination was never a recording.
  const std::optional<QKeyCombination> recorded = fromStoredText(*stored);
  return recorded ? recorded : it->initial;
}

bool GlobalShortcuts::setShortcut(const QString& name, std::optional<QKeyCombination> combination) {
  if (!entries_.contains(name)) return false;
  if (combination) {
    const std::optional<QString> holder = nameFor(*combination);
    // Recording a name's own combination again is allowed; only a different holder blocks it.
    if (holder && *holder != name) return false;
  }
  // Removal is stored as an empty string. Deleting the key instead would bring the initial
  // combination back, which is what reset() does.
  defaults_.set(defaultsKey(name), combination ? toStoredText(*combination) : QString());
  sync();
  emit shortcutChanged(name);
  return true;
}

void GlobalShortcuts::reset(const QStringList& names) {
  QStringList changed;
  for (const QString& name : names) {
    if (!entries_.contains(name)) continue;
    defaults_.remove(defaultsKey(name));
    changed.append(name);
  }
  // One sync after all removals compares the grabs with the final state, so a combination that
  // merely moves between the names being reset is not released and grabbed again.
  sync();
  for (const QString& name : changed) emit shortcutChanged(name);
}

std::optional<QString> GlobalShortcuts::nameFor(QKeyCombination combination) const {
  for (const QString& name : order_) {
    // A name without a combination compares unequal to every combination, so it is skipped. If
    // several names share one, the earliest defined is returned.
    if (shortcut(name) == combination) return name;
  }
  return std::nullopt;
}

GlobalShortcuts::Status GlobalShortcuts::status(const QString& name) const {
  const std::optional<QKeyCombination> combination = shortcut(name);
  if (!combination) return Status::none;
  if (!grabber_->available()) return Status::unavailable;
  // A combination with no recorded answer counts as unavailable.
  switch (registered_.value(combination->toCombined(), KeyGrabber::Result::unavailable)) {
    case KeyGrabber::Result::grabbed: return Status::active;
    case KeyGrabber::Result::refused: return Status::refused;
    case KeyGrabber::Result::unmappable: return Status::unmappable;
    case KeyGrabber::Result::unavailable: return Status::unavailable;
  }
  return Status::unavailable;
}

void GlobalShortcuts::onKeyUp(const QString& name, std::function<void()> handler) {
  const auto it = entries_.find(name);
  // An undefined name or an empty function is dropped silently, so define() has to come first.
  if (it == entries_.end() || !handler) return;
  it->handlers.push_back(std::move(handler));
}

void GlobalShortcuts::onKeyDown(const QString& name, std::function<void()> handler) {
  const auto it = entries_.find(name);
  if (it == entries_.end() || !handler) return;
  it->keyDownHandlers.push_back(std::move(handler));
}

QString GlobalShortcuts::displayText(QKeyCombination combination) {
  return QKeySequence(combination).toString(QKeySequence::NativeText);
}

QString GlobalShortcuts::displayText(const QString& name) const {
  const std::optional<QKeyCombination> combination = shortcut(name);
  return combination ? displayText(*combination) : QString();
}

QString GlobalShortcuts::toStoredText(QKeyCombination combination) {
  return QKeySequence(combination).toString(QKeySequence::PortableText);
}

std::optional<QKeyCombination> GlobalShortcuts::fromStoredText(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
  // Exactly one combination is accepted: "Ctrl+K, Ctrl+C" parses to a sequence of two and is
  // turned down, as is text without a recognizable key.
  if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown || sequence[0].key() == 0)
    return std::nullopt;
  return sequence[0];
}

void GlobalShortcuts::sync() {
  // A set, so two names with the same combination share a single grab, and it is released only
  // when neither holds it.
  QSet<int> wanted;
  for (const QString& name : order_) {
    if (const std::optional<QKeyCombination> combination = shortcut(name))
      wanted.insert(combination->toCombined());
  }
  for (auto it = registered_.begin(); it != registered_.end();) {
    if (wanted.contains(it.key())) {
      ++it;
      continue;
    }
    if (it.value() == KeyGrabber::Result::grabbed) grabber_->ungrab(QKeyCombination::fromCombined(it.key()));
    it = registered_.erase(it);
  }
  QSet<int> refusedNow;
  for (const int combined : wanted) {
    // Combinations already answered are left alone, refused ones included; asking again is the job
    // of retry().
    if (registered_.contains(combined)) continue;
    const KeyGrabber::Result result = grabber_->grab(QKeyCombination::fromCombined(combined));
    registered_.insert(combined, result);
    if (result == KeyGrabber::Result::refused) refusedNow.insert(combined);
  }
  // Signals wait until registered_ and the timer are settled, because a directly connected slot
  // may call setShortcut() and so re-enter sync().
  updateRetryTimer();
  for (const QString& name : order_) {
    const std::optional<QKeyCombination> combination = shortcut(name);
    if (combination && refusedNow.contains(combination->toCombined()))
      emit registrationRefused(name, *combination);
  }
}

void GlobalShortcuts::retry(std::initializer_list<KeyGrabber::Result> results) {
  std::vector<std::pair<QKeyCombination, KeyGrabber::Result>> changed;
  for (auto it = registered_.begin(); it != registered_.end(); ++it) {
    if (std::find(results.begin(), results.end(), it.value()) == results.end()) continue;
    const QKeyCombination combination = QKeyCombination::fromCombined(it.key());
    const KeyGrabber::Result result = grabber_->grab(combination);
    // An unchanged answer is not reported, so a combination that stays refused causes no signal at
    // each timer tick.
    if (result == it.value()) continue;
    // Only the value changes, never the set of keys, so the iterator stays valid. Signals are held
    // back until the loop ends, since a slot could add or erase entries.
    it.value() = result;
    changed.emplace_back(combination, result);
  }
  updateRetryTimer();
  for (const auto& [combination, result] : changed) {
    for (const QString& name : order_) {
      if (shortcut(name) != combination) continue;
      // A change from refused to unmappable, or the reverse of being grabbed for any other reason,
      // is still announced through shortcutChanged.
      if (result == KeyGrabber::Result::grabbed) emit registrationRestored(name, combination);
      if (result == KeyGrabber::Result::refused) emit registrationRefused(name, combination);
      emit shortcutChanged(name);
    }
  }
}

bool GlobalShortcuts::retryPending() const { return retryTimer_->isActive(); }

void GlobalShortcuts::updateRetryTimer() {
  const bool anyRefused =
      std::any_of(registered_.cbegin(), registered_.cend(),
                  [](KeyGrabber::Result result) { return result == KeyGrabber::Result::refused; });
  if (!anyRefused) {
    retryTimer_->stop();
  } else if (!retryTimer_->isActive()) {
    retryTimer_->start();
  }
}

void GlobalShortcuts::onLost(QKeyCombination combination, KeyGrabber::Result result) {
  const auto it = registered_.find(combination.toCombined());
  // The combination may have been dropped by sync() already; then there is nothing to update.
  if (it == registered_.end()) return;
  *it = result;
  // A loss answered with refused starts the polling, and the recorded result also keeps later code
  // from ungrabbing what is no longer held.
  updateRetryTimer();
  for (const QString& name : order_) {
    if (shortcut(name) != combination) continue;
    if (result == KeyGrabber::Result::refused) emit registrationRefused(name, combination);
    emit shortcutChanged(name);
  }
}

void GlobalShortcuts::onReleased(QKeyCombination combination) { run(combination, &Entry::handlers); }

void GlobalShortcuts::onPressed(QKeyCombination combination) { run(combination, &Entry::keyDownHandlers); }

void GlobalShortcuts::run(QKeyCombination combination, std::vector<std::function<void()>> Entry::*handlers) {
  // Tested when the key event arrives, so handlers queued before suspension still run.
  if (suspended_) return;
  for (const QString& name : order_) {
    // The combination is looked up afresh for each event, so handlers follow a newly recorded one.
    // There is no early exit: every name holding it gets its handlers run, in definition order.
    if (shortcut(name) != combination) continue;
    // Queued, so that a handler that opens a dialog never runs inside the X event filter.
    for (const auto& handler : entries_[name].*handlers) {
      QMetaObject::invokeMethod(this, handler, Qt::QueuedConnection);
    }
  }
}

}  // namespace glimmora::platform
