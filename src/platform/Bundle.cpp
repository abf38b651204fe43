/*
 * Finds the application bundle around an executable from the folder layout and its Info.plist.
 * main() does this once for the running program and keeps the answer, found or not.
 */
#include "platform/Bundle.h"

#include <QDir>
#include <QFileInfo>

#include "platform/PropertyList.h"

namespace glimmora::platform {

std::optional<Bundle> Bundle::forExecutable(const QString& exePath) {
  const QFileInfo exe(exePath);
  QDir bin = exe.absoluteDir();
  // cdUp() moves bin itself: for /opt/A.app/Contents/bin/a it then stands at Contents, where
  // Info.plist is read, and one more step gives /opt/A.app.
  if (bin.dirName() != QLatin1String("bin") || !bin.cdUp()) return std::nullopt;
  if (bin.dirName() != QLatin1String("Contents")) return std::nullopt;
  const auto info = plist::readFile(bin.filePath(QStringLiteral("Info.plist")));
  if (!info || info->typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QVariantMap keys = info->toMap();
  const QString identifier = keys.value(QStringLiteral("CFBundleIdentifier")).toString();
  // The identifier is required, while the two versions may be empty.
  if (identifier.isEmpty()) return std::nullopt;
  QDir app = bin;
  app.cdUp();
  return Bundle{app.absolutePath(), exe.absoluteFilePath(), identifier,
                keys.value(QStringLiteral("CFBundleShortVersionString")).toString(),
                keys.value(QStringLiteral("CFBundleVersion")).toString()};
}

const std::optional<Bundle>& Bundle::main() {
  static const std::optional<Bundle> bundle =
      forExecutable(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
  return bundle;
}

}  // namespace glimmora::platform
