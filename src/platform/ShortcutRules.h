#pragma once

#include <QKeyCombination>
#include <QString>

namespace glimmora::platform {

// The modifiers a global shortcut may hold; the recorder drops any other (keypad, group switch).
inline constexpr Qt::KeyboardModifiers kShortcutModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// A key that only changes others (Shift, Ctrl, Caps Lock, ...) or that the toolkit could not name.
bool isModifierKey(int key);

// Why a combination cannot be a global shortcut, in words for the log; empty when it can. A key that
// types nothing by itself (F1-F35, Print) may stand alone or with Shift; any other needs Ctrl, Alt or
// Super, or the grab would swallow ordinary typing everywhere. The recorder records only what passes,
// and a stored combination that does not pass is not loaded.
QString shortcutFault(QKeyCombination combination);

}  // namespace glimmora::platform
