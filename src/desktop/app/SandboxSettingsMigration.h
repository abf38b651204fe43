#pragma once

#include <QString>
#include <optional>

namespace glimmora {

namespace platform {
class UserDefaults;
}

// The one-time import of the preferences that a sandboxed build kept in its container:
// ~/Library/Containers/<id>/Data/Library/Preferences/<id>.plist, copied into the user defaults.
class SandboxSettingsMigration {
 public:
  SandboxSettingsMigration() = delete;

  static constexpr const char* importedFlagKey = "didImportSandboxContainerSettings";

  // Imports unless an import has already run to its end. True exactly when this call copied at least
  // one key; never fails towards the caller.
  static bool runIfNeeded();
  // The same over given defaults, home folder and bundle identifier (absent outside a bundle).
  static bool runIfNeeded(platform::UserDefaults& defaults, const QString& home,
                          const std::optional<QString>& bundleIdentifier);

  // The source file under the home folder.
  static QString sourcePath(const QString& home, const QString& bundleIdentifier);
};

}  // namespace glimmora
