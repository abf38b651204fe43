#pragma once

#include <QKeyCombination>
#include <QString>

namespace glimmora {

// A name under which the global-shortcut component keeps one system-wide shortcut, with the
// combination it has until the user records another. Ctrl stands where macOS has Command.
struct GlobalShortcutName {
  QString name;  // fixed and case-sensitive: the key of the recorded combination
  QKeyCombination initialShortcut;

  static const GlobalShortcutName& captureArea();        // Ctrl+Shift+9
  static const GlobalShortcutName& captureFullScreen();  // Ctrl+Shift+8
  static const GlobalShortcutName& toggleHistory();      // Ctrl+Shift+H
};

}  // namespace glimmora
