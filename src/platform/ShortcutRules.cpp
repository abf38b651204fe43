/*
 * Judges whether a key combination may become a global shortcut, from its key and modifiers alone;
 * shortcutFault() relies on isModifierKey() to rule out combinations without a real key.
 */
#include "platform/ShortcutRules.h"

namespace glimmora::platform {

bool isModifierKey(int key) {
  switch (key) {
    // Qt gives 0 for an event that comes from no known key.
    case 0:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_unknown: return true;
    default: return false;
  }
}

QString shortcutFault(QKeyCombination combination) {
  const Qt::Key key = combination.key();
  if (isModifierKey(key)) return QStringLiteral("it has no key besides modifiers");
  const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
  // Checked before any combination is let through, so F5 with the keypad modifier is refused as
  // well.
  if (modifiers & ~kShortcutModifiers)
    return QStringLiteral("it holds a modifier other than Ctrl, Alt, Super or Shift");
  if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return {};
  // Only no modifier or Shift is left here: Shift+F5 passes, Shift+A does not.
  const bool typesNothing = (key >= Qt::Key_F1 && key <= Qt::Key_F35) || key == Qt::Key_Print;
  if (typesNothing) return {};
  return QStringLiteral("a key that types without Ctrl, Alt or Super would be taken from every program");
}

}  // namespace glimmora::platform
