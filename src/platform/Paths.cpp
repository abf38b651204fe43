#include "platform/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace glimmora::platform::paths {
namespace {

QString envPath(const char* name) {
  const QString value = qEnvironmentVariable(name);
  // XDG says relative values are invalid and must be ignored.
  return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}

}  // namespace

QString home() {
  const QString value = envPath("HOME");
  if (!value.isEmpty()) return value;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return QString::fromLocal8Bit(pw->pw_dir);
  return QStringLiteral("/");
}

QString configHome() {
  const QString value = envPath("XDG_CONFIG_HOME");
  return value.isEmpty() ? home() + QStringLiteral("/.config") : value;
}

QString stateHome() {
  const QString value = envPath("XDG_STATE_HOME");
  return value.isEmpty() ? home() + QStringLiteral("/.local/state") : value;
}

QString logsFolder() { return stateHome() + QStringLiteral("/Glimmora"); }

QString picturesFolder() {
  // Qt reads $XDG_CONFIG_HOME/user-dirs.dirs; it falls back to ~/Pictures itself. Without a
  // QCoreApplication it still works, only without caching.
  const QString value = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (!value.isEmpty() && value != home()) return QDir::cleanPath(value);
  return home() + QStringLiteral("/Pictures");
}

QString tempFolder() {
  // Qt gives the canonical path, which is empty when TMPDIR names no folder; "" would put our files
  // at the root.
  const QString path = QDir::tempPath();
  if (QDir::isAbsolutePath(path) && QFileInfo(path).isDir()) return QDir::cleanPath(path);
  return QStringLiteral("/tmp");
}

}  // namespace glimmora::platform::paths
