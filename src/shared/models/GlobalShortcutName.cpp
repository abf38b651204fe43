/*
 * Supplies the shared shortcut definitions as function-local statics: each is built on the first
 * call, thread-safely, and later calls return a reference to that same object.
 */
#include "shared/models/GlobalShortcutName.h"

namespace glimmora {
namespace {

constexpr Qt::KeyboardModifiers kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;

}  // namespace

const GlobalShortcutName& GlobalShortcutName::captureArea() {
  // Built on first use, so a caller running during static initialisation still gets a complete
  // name.
  static const GlobalShortcutName name{QStringLiteral("captureArea"), QKeyCombination(kCtrlShift, Qt::Key_9)};
  return name;
}

const GlobalShortcutName& GlobalShortcutName::captureFullScreen() {
  static const GlobalShortcutName name{QStringLiteral("captureFullScreen"),
                                       QKeyCombination(kCtrlShift, Qt::Key_8)};
  return name;
}

const GlobalShortcutName& GlobalShortcutName::toggleHistory() {
  static const GlobalShortcutName name{QStringLiteral("toggleHistory"),
                                       QKeyCombination(kCtrlShift, Qt::Key_H)};
  return name;
}

}  // namespace glimmora
