/*
 * Compares three predefined shortcuts, reached through static accessors, with a table of name and
 * key that shares one pair of modifiers. It also pins the text form of one of them and the
 * identity of the object behind an accessor.
 */
#include "shared/models/GlobalShortcutName.h"

#include <gtest/gtest.h>

#include <QKeySequence>

namespace glimmora {
namespace {

TEST(GlobalShortcutNameTest, NamesAndInitialCombinations) {
  // Rows hold references, so the loop reads the accessors' own objects.
  const std::tuple<const GlobalShortcutName&, const char*, Qt::Key> rows[] = {
      {GlobalShortcutName::captureArea(), "captureArea", Qt::Key_9},
      {GlobalShortcutName::captureFullScreen(), "captureFullScreen", Qt::Key_8},
      {GlobalShortcutName::toggleHistory(), "toggleHistory", Qt::Key_H},
  };
  for (const auto& [shortcut, name, key] : rows) {
    SCOPED_TRACE(name);
    EXPECT_EQ(shortcut.name, QLatin1String(name));
    EXPECT_EQ(shortcut.initialShortcut.key(), key);
    EXPECT_EQ(shortcut.initialShortcut.keyboardModifiers(), Qt::ControlModifier | Qt::ShiftModifier);
  }
  // Portable text is independent of locale, unlike the native form.
  EXPECT_EQ(
      QKeySequence(GlobalShortcutName::toggleHistory().initialShortcut).toString(QKeySequence::PortableText),
      "Ctrl+Shift+H");
  EXPECT_EQ(&GlobalShortcutName::captureArea(), &GlobalShortcutName::captureArea()) << "made once";
}

}  // namespace
}  // namespace glimmora
