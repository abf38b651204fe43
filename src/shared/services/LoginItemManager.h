#pragma once

#include <memory>

#include "platform/Autostart.h"
#include "platform/SystemLog.h"

namespace glimmora {

// Starts the application at login or stops doing so, and reports the state that results.
class LoginItemManager {
 public:
  // The instance for the running bundle's autostart entry.
  static LoginItemManager& shared();
  explicit LoginItemManager(std::unique_ptr<platform::LoginItemService> service);

  // Reads the system at every call.
  bool isEnabled() const;
  // Asks for the wanted state and returns whether the item is on afterwards. Failures are logged,
  // never passed on.
  bool setEnabled(bool enabled);
  // An item left on whose program is gone (the application was moved or removed since) is pointed at
  // this program: the user asked to start the application at login, and a move should not undo that.
  // When that fails the item starts nothing, and isEnabled() says so. Logged either way.
  void repairMissingProgram();

 private:
  std::unique_ptr<platform::LoginItemService> service_;
  const platform::SystemLog logger_{"com.glimmora", "LoginItem"};
};

}  // namespace glimmora
