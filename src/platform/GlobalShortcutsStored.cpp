// The check of what is stored for a name as it is defined.
#include "platform/GlobalShortcuts.h"
#include "platform/ShortcutRules.h"
#include "platform/UserDefaults.h"

namespace glimmora::platform {

// Checked before anything is grabbed: a stored "A" would take the letter from every program, and two
// names with one combination would both run at one press.
void GlobalShortcuts::checkStored(const QString& name) {
  const QString stored = defaults_.stringValue(defaultsKey(name)).value_or(QString());
  if (!stored.isEmpty()) {
    const std::optional<QKeyCombination> combination = fromStoredText(stored);
    const QString fault =
        combination ? shortcutFault(*combination) : QStringLiteral("it names no single key combination");
    if (!fault.isEmpty()) dropStored(name, fault);
  }
  // The later of two names gives way, unless all it has is its initial combination: then the recorded
  // one does. Each round drops one stored text, so this ends.
  const auto recorded = [this](const QString& n) {
    return !defaults_.stringValue(defaultsKey(n)).value_or(QString()).isEmpty();
  };
  for (bool collided = true; collided;) {
    collided = false;
    for (qsizetype later = 1; later < order_.size() && !collided; ++later) {
      const std::optional<QKeyCombination> combination = shortcut(order_[later]);
      if (!combination) continue;
      for (qsizetype earlier = 0; earlier < later && !collided; ++earlier) {
        if (shortcut(order_[earlier]) != combination) continue;
        const bool laterGivesWay = recorded(order_[later]);
        if (!laterGivesWay && !recorded(order_[earlier])) continue;  // equal initial combinations
        const QString loser = laterGivesWay ? order_[later] : order_[earlier];
        const QString holder = laterGivesWay ? order_[earlier] : order_[later];
        dropStored(loser, QStringLiteral("already used by ") + holder);
        collided = true;
      }
    }
  }
}

void GlobalShortcuts::dropStored(const QString& name, const QString& reason) {
  const QString stored = defaults_.stringValue(defaultsKey(name)).value_or(QString());
  defaults_.remove(defaultsKey(name));
  emit storedShortcutRejected(name, stored, reason);
}

}  // namespace glimmora::platform
