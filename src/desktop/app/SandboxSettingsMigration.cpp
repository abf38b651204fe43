#include "desktop/app/SandboxSettingsMigration.h"

#include <QDir>
#include <QVariantMap>
#include <algorithm>

#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "shared/services/CrashLogger.h"

namespace glimmora {

QString SandboxSettingsMigration::sourcePath(const QString& home, const QString& bundleIdentifier) {
  return QDir(home).filePath(QStringLiteral("Library/Containers/") + bundleIdentifier +
                             QStringLiteral("/Data/Library/Preferences/") + bundleIdentifier +
                             QStringLiteral(".plist"));
}

bool SandboxSettingsMigration::runIfNeeded() {
  const auto& bundle = platform::Bundle::main();
  return runIfNeeded(platform::UserDefaults::standard(), platform::paths::home(),
                     bundle ? std::optional<QString>(bundle->identifier) : std::nullopt);
}

bool SandboxSettingsMigration::runIfNeeded(platform::UserDefaults& defaults, const QString& home,
                                           const std::optional<QString>& bundleIdentifier) {
  const QString flag = QString::fromLatin1(importedFlagKey);
  if (defaults.boolValue(flag)) return false;
  if (!bundleIdentifier || bundleIdentifier->isEmpty()) return false;

  // A top level that is not a dictionary (every key of a parsed dictionary is a string) is no source.
  const auto source = platform::plist::readFile(sourcePath(home, *bundleIdentifier));
  if (!source || source->typeId() != QMetaType::QVariantMap) return false;

  const QVariantMap present = defaults.dictionaryRepresentation();
  QVariantMap imported;
  const QVariantMap entries = source->toMap();
  for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
    const QString& key = it.key();
    if (present.contains(key) || key.startsWith(QLatin1String("Apple")) ||
        key.startsWith(QLatin1String("com.apple")))
      continue;
    imported.insert(key, it.value());
  }
  // The keys and the flag in one write: either both or neither reach the file. Values the store
  // refuses are not imported; the flag is always stored.
  imported.insert(flag, true);
  const int count = std::max(defaults.setValues(imported) - 1, 0);

  CrashLogger::shared().log(CrashLogger::Level::info, "Migration",
                            QStringLiteral("Imported %1 settings from the sandbox container").arg(count));
  return count > 0;
}

}  // namespace glimmora
