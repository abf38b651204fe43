#pragma once

#include <QString>
#include <optional>

namespace glimmora::platform {

// The application bundle: <path>/Contents/Info.plist and <path>/Contents/bin/<executable>.
struct Bundle {
  QString path;            // the ".app" folder
  QString executablePath;  // the running (or given) executable
  QString identifier;      // CFBundleIdentifier
  QString shortVersion;    // CFBundleShortVersionString
  QString version;         // CFBundleVersion, the build number; empty when the bundle has none

  // The bundle of the running executable; absent when it runs outside a bundle.
  static const std::optional<Bundle>& main();

  // The bundle that holds the executable at exePath; absent when it is not inside one.
  static std::optional<Bundle> forExecutable(const QString& exePath);
};

}  // namespace glimmora::platform
