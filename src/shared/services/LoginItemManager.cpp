/*
 * Turns starting at login on or off through a platform service, keeping no copy of the state: the
 * service is asked before and after a change, and failures end up in the log.
 */
#include "shared/services/LoginItemManager.h"

namespace glimmora {

LoginItemManager& LoginItemManager::shared() {
  static LoginItemManager manager(
      std::make_unique<platform::AutostartEntry>(platform::AutostartEntry::forMainBundle()));
  return manager;
}

// Takes ownership of the service, which must not be null: the methods use it unchecked.
LoginItemManager::LoginItemManager(std::unique_ptr<platform::LoginItemService> service)
    : service_(std::move(service)) {}

bool LoginItemManager::isEnabled() const { return service_->isEnabled(); }

void LoginItemManager::repairMissingProgram() {
  const std::optional<QString> missing = service_->missingProgram();
  if (!missing) return;
  QString error;
  if (service_->registerItem(error)) {
    logger_.info(QStringLiteral("Login item started a missing program (%1); it now starts this one")
                     .arg(*missing)
                     .toStdString());
  } else {
    logger_.error(QStringLiteral("Login item starts a missing program (%1) and cannot be repaired: %2")
                      .arg(*missing, error)
                      .toStdString());
  }
}

bool LoginItemManager::setEnabled(bool enabled) {
  // Only a difference reaches the service: with enabled and on both true, neither branch runs and
  // ok stays true.
  const bool on = service_->isEnabled();
  QString error;
  bool ok = true;
  if (enabled && !on) {
    ok = service_->registerItem(error);
  } else if (!enabled && on) {
    ok = service_->unregisterItem(error);
  }
  if (ok) {
    logger_.info(enabled ? "Login item registered" : "Login item unregistered");
  } else {
    logger_.error(QStringLiteral("Login item update failed (enabled=%1): %2")
                      .arg(enabled ? QStringLiteral("true") : QStringLiteral("false"), error)
                      .toStdString());
  }
  // Asked again rather than derived from ok or enabled, so a caller that wanted true gets false if
  // the item is still off.
  return service_->isEnabled();
}

}  // namespace glimmora
